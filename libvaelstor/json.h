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

// Deepest nesting of arrays and objects that read accepts. No real reply comes
// near it; it keeps every recursive copy, walk and write of a parsed value far
// from the end of the stack, whatever a hostile host sends.
constexpr int kMaxDepth = 256;

// Parses text into value. On any syntax error, and for text nested deeper than
// kMaxDepth, value is left null and false is returned: a partly parsed value is
// never handed out. Never throws for bad text. Every JSON text from outside the
// program is read here.
bool read(const std::string &text, mValue &value);

// Whether text nests arrays and objects at most maxDepth deep (brackets inside
// strings do not count). Linear, without recursion.
bool nestingWithin(const std::string &text, int maxDepth);

} // namespace json_spirit
