// Reading JSON through nlohmann, and our own writer of the protocol's compact text.
#include "libvaelstor/json.h"

#include <charconv>
#include <cmath>

#include "libvaelstor/utils.h"

namespace json_spirit {

bool nestingWithin(const std::string &text, int maxDepth)
{
    int depth = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\')
                ++i; // the escaped character cannot end the string
            else if (c == '"')
                inString = false;
            continue;
        }
        switch (c) {
        case '"':
            inString = true;
            break;
        case '[':
        case '{':
            if (++depth > maxDepth)
                return false;
            break;
        case ']':
        case '}':
            --depth;
            break;
        default:
            break;
        }
    }
    return true;
}

bool read(const std::string &text, mValue &value)
{
    // The parser itself copes with any depth, but copying, walking or writing
    // the value recurses once per level.
    if (!nestingWithin(text, kMaxDepth)) {
        value = mValue();
        return false;
    }
    mValue parsed = mValue::parse(text, nullptr, /*allow_exceptions=*/false);
    if (parsed.is_discarded()) {
        value = mValue();
        return false;
    }
    value = std::move(parsed);
    return true;
}

} // namespace json_spirit

namespace Vaelstor {

namespace {

// Length of the well-formed UTF-8 sequence at s[i], or 0 when the bytes there are
// not one (stray continuation byte, overlong form, surrogate, beyond U+10FFFF, cut).
std::size_t utf8SequenceLength(const std::string &s, std::size_t i)
{
    const auto byte = [&s](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char b0 = byte(i);
    std::size_t length;
    unsigned char lo = 0x80, hi = 0xBF; // allowed range of the second byte
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3;
        if (b0 == 0xE0)
            lo = 0xA0; // no overlong forms
        else if (b0 == 0xED)
            hi = 0x9F; // no surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4;
        if (b0 == 0xF0)
            lo = 0x90;
        else if (b0 == 0xF4)
            hi = 0x8F; // nothing beyond U+10FFFF
    } else {
        return 0;
    }
    if (i + length > s.size())
        return 0;
    if (byte(i + 1) < lo || byte(i + 1) > hi)
        return 0;
    for (std::size_t k = 2; k < length; ++k)
        if (byte(i + k) < 0x80 || byte(i + k) > 0xBF)
            return 0;
    return length;
}

void writeString(const std::string &s, std::string &out)
{
    static const char digits[] = "0123456789abcdef";
    out += '"';
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    // A raw control byte would make the text invalid JSON.
                    out += "\\u00";
                    out += digits[c >> 4];
                    out += digits[c & 0x0F];
                } else {
                    out += static_cast<char>(c);
                }
            }
            ++i;
            continue;
        }
        const std::size_t length = utf8SequenceLength(s, i);
        if (length == 0) {
            out += "\xEF\xBF\xBD"; // U+FFFD for each byte that is not part of valid UTF-8
            ++i;
        } else {
            out.append(s, i, length);
            i += length;
        }
    }
    out += '"';
}

void writeReal(double d, std::string &out)
{
    if (!std::isfinite(d)) {
        out += "null"; // JSON has no infinities or NaN
        return;
    }
    // to_chars ignores the C locale, which the application may set to one with a
    // decimal comma.
    char buffer[40];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, d, std::chars_format::general, 17);
    std::string text(buffer, result.ptr);
    // Keep a real recognisable as one when it has no fraction ("1" would read back as an integer).
    if (text.find_first_of(".e") == std::string::npos)
        text += ".0";
    out += text;
}

// Values come from read or from the program itself, so their depth is bounded;
// a value built deeper still is cut off here rather than overflowing the stack.
constexpr int kMaxWriteDepth = 4 * json_spirit::kMaxDepth;

void write(const json_spirit::mValue &v, std::string &out, bool pretty, int level)
{
    using Kind = json_spirit::mValue::value_t;
    if (level > kMaxWriteDepth) {
        out += "null";
        return;
    }
    const auto newline = [&out, pretty](int depth) {
        if (pretty) {
            out += '\n';
            out.append(static_cast<std::size_t>(depth) * 4, ' ');
        }
    };
    switch (v.type()) {
    case Kind::null:
    case Kind::discarded:
        out += "null";
        break;
    case Kind::boolean:
        out += v.get<bool>() ? "true" : "false";
        break;
    case Kind::number_integer:
        out += std::to_string(v.get<int64_t>());
        break;
    case Kind::number_unsigned:
        out += std::to_string(v.get<uint64_t>());
        break;
    case Kind::number_float:
        writeReal(v.get<double>(), out);
        break;
    case Kind::string:
        writeString(v.get_ref<const std::string &>(), out);
        break;
    case Kind::binary:
        out += "null"; // never produced by the parser
        break;
    case Kind::object: {
        const auto &obj = v.get_ref<const json_spirit::mObject &>();
        out += '{';
        bool first = true;
        for (const auto &member : obj) {
            if (!first)
                out += ',';
            first = false;
            newline(level + 1);
            writeString(member.first, out);
            out += pretty ? " : " : ":";
            write(member.second, out, pretty, level + 1);
        }
        if (!obj.empty())
            newline(level);
        out += '}';
        break;
    }
    case Kind::array: {
        const auto &arr = v.get_ref<const json_spirit::mArray &>();
        out += '[';
        bool first = true;
        for (const auto &item : arr) {
            if (!first)
                out += ',';
            first = false;
            newline(level + 1);
            write(item, out, pretty, level + 1);
        }
        if (!arr.empty())
            newline(level);
        out += ']';
        break;
    }
    }
}

} // namespace

std::string jsonToText(const json_spirit::mValue &value)
{
    std::string out;
    write(value, out, false, 0);
    return out;
}

std::string jsonToPrettyText(const json_spirit::mValue &value)
{
    std::string out;
    write(value, out, true, 0);
    return out;
}

} // namespace Vaelstor
