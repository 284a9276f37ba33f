#pragma once
// The helpers every library source uses: JSON getters and writers, header and
// cookie texts for the log, base64 and URL encoding, and the protection of gallery
// requests (parameter cipher, signature, reply decoding, result code). None keeps
// state; all may run on any thread at once.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include <boost/archive/iterators/dataflow_exception.hpp>

#include "libvaelstor/http.h"
#include "libvaelstor/json.h"

namespace Vaelstor {

// ---- JSON getters ------------------------------------------------------------
// None throws for a missing or mistyped member; each returns a copy.

// The value's text when it is a string, else fallback.
std::string jsonValueString(const json_spirit::mValue &value, const std::string &fallback);
// Empty object or missing member: fallback. A string member: its text. A member of
// any other kind: the empty string (not the fallback).
std::string jsonString(const json_spirit::mObject &obj, const char *key, const std::string &fallback);
// Integer members only (an unsigned one reads back with the same 64 bits: the
// largest unsigned value gives -1); reals, digit strings, booleans, null: fallback.
int64_t jsonInt64(const json_spirit::mObject &obj, const char *key, int64_t fallback);
// Boolean members only; 0, 1, "true", "false": fallback.
bool jsonBool(const json_spirit::mObject &obj, const char *key, bool fallback);
// Array members only, else a copy of fallback.
json_spirit::mArray jsonArray(const json_spirit::mObject &obj, const char *key, const json_spirit::mArray &fallback);
// Object members only, else a copy of fallback; writes its steps to the log (info).
json_spirit::mObject fetchObjectFromKey(const json_spirit::mObject &obj, const char *key,
                                        const json_spirit::mObject &fallback);

// ---- Text writers ------------------------------------------------------------

// Compact JSON as the service expects it: no white space, members in map order,
// UTF-8 written raw; in strings \" \\ \b \f \n \r \t are escaped, other control
// bytes become \u00XX and invalid UTF-8 is replaced by U+FFFD, so the text is
// always valid JSON; reals with 17 significant digits.
std::string jsonToText(const json_spirit::mValue &value);
// The same, indented by four spaces per level; for log records only.
std::string jsonToPrettyText(const json_spirit::mValue &value);
// "key: value\n" per header in key order. The values of Cookie, Set-Cookie and
// Authorization headers are masked (maskSecret), as this text is for the log.
std::string headersToText(const Http::HeaderMap &headers);
// "name=value; expires=E; domain=D; path=P; \n" per cookie in key order; a
// non-empty value is masked (maskSecret(name, value)), as this text is for the log.
std::string cookiesToText(const Http::CookieMap &cookies);

// ---- Base64 and URL encoding -------------------------------------------------

// Standard padded base64, no line breaks.
std::string base64Encode(const std::string &bytes);
// Decodes standard base64; up to two trailing "=" are optional, an "=" inside
// counts as six zero bits. Throws boost::archive::iterators::dataflow_exception
// ("attempt to decode a value not in base64 char set") for a character outside the
// alphabet or a final group of one character; nothing is returned then.
std::string base64Decode(const std::string &text);
// Letters and digits unchanged; every other byte as "%XX" (upper-case hex).
std::string urlEncodeChar(char c);
// Everything after the first "?" encoded with urlEncodeChar; text without "?" unchanged.
std::string urlEncodeQuery(const std::string &text);

// ---- Gallery request protection ---------------------------------------------

// The fixed IV of the gallery parameter cipher: the ASCII bytes of these 16 digits.
extern const char *const kGalleryCipherIv;
// Gallery result codes that are never a service code.
constexpr int64_t kResultNoReply = 600;          // status 0: no HTTP reply came
constexpr int64_t kResultUndecodableReply = 601; // a non-empty body that could not be decoded

// Parameter maps: QueryMap and PostFormMap (the same type).
using ParamMap = std::map<std::string, std::string>;

// base64 of the value encrypted with the decoded security value as key. Throws
// dataflow_exception when security is not base64, CipherError (crypto.h) when it
// decodes to fewer than 16 bytes.
std::string encryptParam(const std::string &value, const std::string &security);
// Sets "retry" and "needReRequest" ("TRUE"/"FALSE") to their encrypted texts.
// Throws as encryptParam, before params is changed.
void addRetryParams(ParamMap &params, int retry, bool needReRequest, const std::string &security);
// sha1Base64 of "method&path&name=encrypted&...&security" (empty method or path
// left out); the empty text for an empty security. Throws as encryptParam.
std::string computeSignature(const std::string &method, const std::string &path, const ParamMap &params,
                             const std::string &security);
// A new map: every value encrypted, plus "signature". params is unchanged. Throws
// as encryptParam.
ParamMap signParams(const std::string &method, const ParamMap &params, const std::string &path,
                    const std::string &security);
// The most JSON text of one gallery reply the library parses. The largest
// honest reply, a page of 500 photos, is a few hundred KB; parsing costs many
// times the text in memory, so a body far above that is refused unread.
constexpr std::size_t kMaxGalleryReplyBytes = 8 * 1024 * 1024;
// Decodes, decrypts and parses a reply body; any failure (empty body, a body or
// text beyond kMaxGalleryReplyBytes, bad base64, short key, failed decryption,
// bad JSON, a value that is not an object) gives an empty object and a warning
// record. Never throws.
json_spirit::mObject decodeGalleryReply(const std::string &body, const std::string &security);
// The same, also handing over in text the decrypted JSON text the object was
// read from (empty when it gives an empty object for a failure), so that a
// caller can drop the parsed object and read the same object again later.
json_spirit::mObject decodeGalleryReply(const std::string &body, const std::string &security, std::string &text);
// The reply's integer "code" when not 0; else 0 for status 200, kResultNoReply for
// status 0, the status itself otherwise.
int64_t replyResultCode(const json_spirit::mValue &reply, int status);

} // namespace Vaelstor
