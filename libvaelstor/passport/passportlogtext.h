#pragma once
// Texts of the sign-in's log records with every secret masked. Replies of the
// account service carry the security value, the nonce and tokens, forms carry the
// password, and followed URLs carry the client signature: these helpers render
// such values for the log as "<name>(len=N)" (the password not even that), so a
// debug log can be handed around without giving an account away.

#include <map>
#include <string>

#include "libvaelstor/http.h"
#include "libvaelstor/json.h"

namespace Vaelstor {
namespace PassportLogText {

// True for the names of form items, query items and reply members whose values
// must never reach the log ("pwd", the tokens, "ssecurity", "nonce", the captcha
// answer "captCode", "sp", ...).
bool isSecretName(const std::string &name);

// "key: value\n" per item in key order, the values of secret items masked and the
// password replaced by a fixed text.
std::string itemsText(const std::map<std::string, std::string> &items);

// url for the log: scheme and host (no user information), the path with every
// segment that is not one of the service's own words (isServicePathWord) shown
// as "(len=N)", the value of every query item masked, no fragment.
std::string url(const std::string &url);

// Indented JSON of obj with secret members masked (at any depth) and the query of
// the URLs it names masked.
std::string json(const json_spirit::mObject &obj);

// A reply body: masked JSON when it is a JSON object (after the reply marker),
// otherwise only its length, since it may hold anything.
std::string body(const std::string &body);

} // namespace PassportLogText
} // namespace Vaelstor
