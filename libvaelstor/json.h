#pragma once
// The JSON values of the library. The protocol code was written against map-based
// JSON values (objects keep their members in ascending byte order of the names);
// nlohmann::json with its default std::map objects is exactly that, so these names
// are plain aliases. Parsing goes through nlohmann; the compact writer the protocol
// needs is our own (Vaelstor::jsonToText in utils.h).

#include <string>

#include <nlohmann/json.hpp>

namespace json_spirit {

// One value: object, array, string, boolean, integer (signed or unsigned 64-bit),
// real or null.
using mValue = nlohmann::json;
// Member name to value, visited in ascending byte order of the names.
using mObject = mValue::object_t;
using mArray = mValue::array_t;

// Parses text into value. On any syntax error value is left null and false is
// returned: a partly parsed value is never handed out. Never throws for bad text.
bool read(const std::string &text, mValue &value);

} // namespace json_spirit
