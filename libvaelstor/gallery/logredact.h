#pragma once
// Log forms of decoded gallery replies. Replies can carry secrets (block keys,
// tokens); a log shows their name and length only.

#include <string>

#include "libvaelstor/json.h"

namespace Vaelstor {

// A copy of value in which every string member whose name looks like a secret
// ("key", "token", "secret", "password", "signature", "ticket", "nonce" or
// "cookie" in any letter case) is replaced by maskSecret(name, text), and every
// string that is a URL has the values of its query masked (block URLs carry
// their access token there).
json_spirit::mValue redactSecrets(const json_spirit::mValue &value);
// jsonToPrettyText of the redacted copy.
std::string prettyForLog(const json_spirit::mValue &value);

} // namespace Vaelstor
