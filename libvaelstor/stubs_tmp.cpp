// Placeholder bodies so that the declarations compile; replaced piece by piece.
#include "libvaelstor/config.h"
#include "libvaelstor/crypto.h"
#include "libvaelstor/json.h"
#include "libvaelstor/log.h"
#include "libvaelstor/privatedir.h"
#include "libvaelstor/utils.h"

namespace json_spirit {
// Any input text resets value to a default mValue and reports failure, so every caller takes its
// parse-failure path.
bool read(const std::string &, mValue &value) { value = mValue(); return false; }
}

namespace Vaelstor {
Sha1Hasher::Sha1Hasher() : m_context(nullptr) {}
Sha1Hasher::~Sha1Hasher() {}
void Sha1Hasher::update(const char *, int) {}
std::string Sha1Hasher::finalHex() { return {}; }
Rc4Cipher::Rc4Cipher() : m_s{}, m_i(0), m_j(0) {}
int Rc4Cipher::setKey(const char *, int) { return 0; }
void Rc4Cipher::process(const char *, char *, int) {}
void Rc4Cipher::encode(char *, int) {}
void Rc4Cipher::decode(char *, int) {}
std::string sha1Hex(const char *, int) { return {}; }
std::string sha1Base64(const char *, int) { return {}; }
std::string md5Hex(const char *, int) { return {}; }
std::string cipherEncrypt(const std::string &, const std::string &, const std::string &) { return {}; }
std::string cipherDecrypt(const std::string &, const std::string &, const std::string &) { return {}; }

void initLogging() {}
void initLoggingOnce() {}
void setLogExceptionHandler() {}
// Only the name and the value's length reach the text: maskSecret("passToken", "abcd") gives
// "passToken(len=4)", so a log record never holds the secret bytes.
std::string maskSecret(const std::string &name, const std::string &value)
{
    return name + "(len=" + std::to_string(value.size()) + ")";
}
// "callback" is the category name that setMethods' error code carries.
const char *callback_category_impl::name() const noexcept { return "callback"; }
std::string callback_category_impl::message(int) const { return {}; }
std::error_condition callback_category_impl::default_error_condition(int value) const noexcept
{
    // Each value maps to a condition of this same category, so an error_code and an
    // error_condition with equal numbers compare equal.
    return std::error_condition(value, *this);
}
const std::error_category &callback_category()
{
    // The function-local static is built once on first use, and since C++11 that initialisation is
    // thread-safe. Every code and condition therefore refers to one instance, which category
    // comparison requires.
    static callback_category_impl instance;
    return instance;
}
// make_error_code(2) is what QLPassport::setMethods throws for an empty factory.
std::error_code make_error_code(int value) { return std::error_code(value, callback_category()); }
std::error_condition make_error_condition(int value) { return std::error_condition(value, callback_category()); }

namespace Config {
// Each base URL and host function returns the empty text for every call.
std::string accountBaseUrl() { return {}; }
std::string galleryBaseUrl() { return {}; }
std::string relocationBaseUrl() { return {}; }
std::string cookieDomain() { return {}; }
std::string updateHostUrl() { return {}; }
std::string statsUrl() { return {}; }
std::string hostOfUrl(const std::string &) { return {}; }
} // namespace Config

boost::filesystem::path privateTempDir(std::error_code &) { return {}; }
boost::filesystem::path privateTempDir() { return {}; }
// Both file creators return -1 and leave the error_code argument as the caller passed it.
int createPrivateFile(const boost::filesystem::path &, const std::string &, std::error_code &) { return -1; }
int createUniquePrivateFile(const boost::filesystem::path &, const std::string &, const std::string &,
                            boost::filesystem::path &, std::error_code &)
{
    return -1;
}
boost::filesystem::path createPrivateSubDir(const boost::filesystem::path &, const std::string &, std::error_code &)
{
    return {};
}

// Each getter returns its fallback for every object and key, so callers behave as if the member
// were missing.
std::string jsonValueString(const json_spirit::mValue &, const std::string &fallback) { return fallback; }
std::string jsonString(const json_spirit::mObject &, const char *, const std::string &fallback) { return fallback; }
int64_t jsonInt64(const json_spirit::mObject &, const char *, int64_t fallback) { return fallback; }
bool jsonBool(const json_spirit::mObject &, const char *, bool fallback) { return fallback; }
json_spirit::mArray jsonArray(const json_spirit::mObject &, const char *, const json_spirit::mArray &fallback)
{
    return fallback;
}
json_spirit::mObject fetchObjectFromKey(const json_spirit::mObject &, const char *, const json_spirit::mObject &fallback)
{
    return fallback;
}
std::string jsonToText(const json_spirit::mValue &) { return {}; }
std::string jsonToPrettyText(const json_spirit::mValue &) { return {}; }
std::string headersToText(const Http::HeaderMap &) { return {}; }
std::string cookiesToText(const Http::CookieMap &) { return {}; }
std::string base64Encode(const std::string &) { return {}; }
std::string base64Decode(const std::string &) { return {}; }
// urlEncodeChar returns the byte as a one-character text, and urlEncodeQuery returns its input as
// is.
std::string urlEncodeChar(char c) { return std::string(1, c); }
std::string urlEncodeQuery(const std::string &text) { return text; }
const char *const kGalleryCipherIv = "0102030405060708";
std::string encryptParam(const std::string &, const std::string &) { return {}; }
void addRetryParams(ParamMap &, int, bool, const std::string &) {}
std::string computeSignature(const std::string &, const std::string &, const ParamMap &, const std::string &)
{
    return {};
}
ParamMap signParams(const std::string &, const ParamMap &params, const std::string &, const std::string &)
{
    // The result is a copy of params with nothing encrypted and no "signature" member.
    return params;
}
json_spirit::mObject decodeGalleryReply(const std::string &, const std::string &) { return {}; }
// Gives 0 for every reply and status.
int64_t replyResultCode(const json_spirit::mValue &, int) { return 0; }
} // namespace Vaelstor
