// Encryption and signature of gallery parameters, and decoding of gallery replies.
#include <vector>

#include <boost/algorithm/string/join.hpp>
#include <boost/archive/iterators/dataflow_exception.hpp>

#include "libvaelstor/crypto.h"
#include "libvaelstor/gallery/logredact.h"
#include "libvaelstor/json.h"
#include "libvaelstor/log.h"
#include "libvaelstor/utils.h"

namespace Vaelstor {

const char *const kGalleryCipherIv = "0102030405060708";

namespace {

const std::string &galleryIv()
{
    static const std::string iv(kGalleryCipherIv);
    return iv;
}

} // namespace

std::string encryptParam(const std::string &value, const std::string &security)
{
    return base64Encode(cipherEncrypt(value, base64Decode(security), galleryIv()));
}

void addRetryParams(ParamMap &params, int retry, bool needReRequest, const std::string &security)
{
    // Both texts first: a bad security value leaves params as it was.
    std::string retryText = urlEncodeQuery(encryptParam(std::to_string(retry), security));
    std::string flagText = urlEncodeQuery(encryptParam(needReRequest ? "TRUE" : "FALSE", security));
    params["retry"] = std::move(retryText);
    params["needReRequest"] = std::move(flagText);
}

std::string computeSignature(const std::string &method, const std::string &path, const ParamMap &params,
                             const std::string &security)
{
    if (security.empty())
        return {};
    std::vector<std::string> parts;
    if (!method.empty())
        parts.push_back(method);
    if (!path.empty())
        parts.push_back(path);
    for (const auto &param : params)
        parts.push_back(param.first + "=" + encryptParam(param.second, security));
    parts.push_back(security);
    const std::string joined = boost::algorithm::join(parts, "&");
    return sha1Base64(joined.data(), static_cast<int>(joined.size()));
}

ParamMap signParams(const std::string &method, const ParamMap &params, const std::string &path,
                    const std::string &security)
{
    ParamMap sent;
    for (const auto &param : params)
        sent[param.first] = urlEncodeQuery(encryptParam(param.second, security));
    sent["signature"] = urlEncodeQuery(computeSignature(method, path, params, security));
    return sent;
}

json_spirit::mObject decodeGalleryReply(const std::string &body, const std::string &security)
{
    std::string text;
    return decodeGalleryReply(body, security, text);
}

json_spirit::mObject decodeGalleryReply(const std::string &body, const std::string &security, std::string &text)
{
    text.clear();
    if (body.empty()) {
        VAELSTOR_LOG(warning) << "gallery reply is empty\n";
        return {};
    }

    // The enciphered text is base64 of the JSON text padded to whole cipher
    // blocks: a body longer than that of the largest text is refused before
    // it is decoded or parsed.
    const std::size_t maxBody = (kMaxGalleryReplyBytes + 16 + 2) / 3 * 4;
    if (body.size() > maxBody) {
        VAELSTOR_LOG(warning) << "gallery reply of " << body.size() << " bytes is beyond the bound of "
                              << maxBody << ", not decoded\n";
        return {};
    }

    std::string plain;
    try {
        const std::string key = base64Decode(security);
        const std::string data = base64Decode(body);
        plain = cipherDecrypt(data, key, galleryIv());
    } catch (const boost::archive::iterators::dataflow_exception &) {
        VAELSTOR_LOG(warning) << "cannot decode gallery reply object\n" << bodyForLog(body) << "\n";
        return {};
    } catch (...) {
        // A short key, a wrong key or damaged data: no plain text to parse.
        VAELSTOR_LOG(warning) << "cannot decode gallery reply object, and got unhandled exception\n"
                              << bodyForLog(body) << "\n";
        return {};
    }

    if (plain.size() > kMaxGalleryReplyBytes) {
        VAELSTOR_LOG(warning) << "gallery reply text of " << plain.size() << " bytes is beyond the bound, not parsed\n";
        return {};
    }
    json_spirit::mValue value;
    if (!json_spirit::read(plain, value)) {
        // Only a completely parsed reply, nested no deeper than the reader
        // allows, is ever used.
        VAELSTOR_LOG(warning) << "cannot parse gallery json object\n" << bodyForLog(body) << "\n";
        return {};
    }

    if (value.is_null()) {
        VAELSTOR_LOG(warning) << "cannot parse gallery reply object\n" << bodyForLog(plain) << "\n";
        return {};
    }
    if (!value.is_object()) {
        // Not the decrypted text itself: it could carry what the service meant to protect.
        VAELSTOR_LOG(warning) << "cannot parse gallery reply object\n"
                              << "a JSON " << value.type_name() << " of " << plain.size() << " bytes\n";
        return {};
    }
    text = std::move(plain);
    // Moved out, not copied: a large reply's parsed form costs many times its text.
    return std::move(value.get_ref<json_spirit::mObject &>());
}

int64_t replyResultCode(const json_spirit::mValue &reply, int status)
{
    const int64_t code = reply.is_object() ? jsonInt64(reply.get_ref<const json_spirit::mObject &>(), "code", 0) : 0;
    if (code != 0)
        return code;
    if (status == 200)
        return 0;
    if (status == 0)
        return kResultNoReply; // no HTTP reply must never read as success
    return status;
}

} // namespace Vaelstor
