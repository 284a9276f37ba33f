#pragma once
// Log forms of decoded gallery replies and of reply bodies. Replies can carry
// secrets (block keys, tokens) and upload capabilities (the block, file and
// commit metas that alone let a block be stored); a log shows their name and
// length only.

#include <cstddef>
#include <string>

#include "libvaelstor/json.h"

namespace Vaelstor {

// How much of a reply body that cannot be decoded reaches the log: enough to
// tell an error page, a proxy's message or the start of a JSON text apart,
// while a host that answers megabytes of rubbish cannot fill the log files.
constexpr std::size_t kLoggedBodyBytes = 256;

// True for a name whose value never reaches the log in the clear: the sign-in's
// secret names, any name holding "key", "token", "secret", "password",
// "signature", "ticket", "nonce" or "cookie" in any letter case, and the upload
// capabilities "block_meta", "file_meta" and "commit_meta".
bool isSecretForLog(const std::string &name);

// A copy of value in which every member whose name isSecretForLog is replaced
// by maskSecret(name, text) (text: the string itself, or the compact JSON of
// any other value), and every string that is a URL is shown as
// PassportLogText::url shows it (block URLs carry their access token in the
// query or the path).
json_spirit::mValue redactSecrets(const json_spirit::mValue &value);
// jsonToPrettyText of the redacted copy.
std::string prettyForLog(const json_spirit::mValue &value);

// At most kLoggedBodyBytes of body, as the log may show them: the values of
// secret members ("name": value) and items (name=value), and every value of a
// query (?name=value&...), masked as maskSecret does, every URL's path as
// PassportLogText::url shows it; control bytes written as
// \xNN so that a body cannot forge records. A longer body is marked as cut,
// with its full length.
std::string bodyForLog(const std::string &body);

} // namespace Vaelstor
