// Base64 and URL encoding.
#include <boost/archive/iterators/dataflow_exception.hpp>

#include "libvaelstor/utils.h"

namespace Vaelstor {

namespace {

// Indexed by a six-bit value, from 'A' for 0 to '/' for 63; the encoder writes '+' and '/', not a
// URL-safe alphabet.
const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Six-bit value of a base64 character; "=" counts as zero bits; -1 outside the alphabet.
int sextet(unsigned char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    if (c == '=')
        return 0;
    return -1;
}

// Both decode failures, a length that cannot be base64 and a character outside the alphabet, end
// here with the same exception.
[[noreturn]] void invalidCharacter()
{
    using boost::archive::iterators::dataflow_exception;
    throw dataflow_exception(dataflow_exception::invalid_base64_character);
}

} // namespace

std::string base64Encode(const std::string &bytes)
{
    std::string text;
    // Four characters for each started group of three bytes: 5 bytes give (5+2)/3*4 = 8.
    text.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t n = 0;
    const auto byte = [&bytes](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    for (; n + 3 <= bytes.size(); n += 3) {
        // Three bytes make 24 bits, cut into four sextets from the top: "Man" is 0x4D616E, sextets
        // 19, 22, 5, 46, text "TWFu".
        const unsigned v = (byte(n) << 16) | (byte(n + 1) << 8) | byte(n + 2);
        text += kAlphabet[(v >> 18) & 63];
        text += kAlphabet[(v >> 12) & 63];
        text += kAlphabet[(v >> 6) & 63];
        text += kAlphabet[v & 63];
    }
    // One leftover byte gives two characters and "==", two leftover bytes give three characters
    // and "=".
    const std::size_t rest = bytes.size() - n;
    if (rest == 1) {
        const unsigned v = byte(n) << 16;
        text += kAlphabet[(v >> 18) & 63];
        text += kAlphabet[(v >> 12) & 63];
        text += "==";
    } else if (rest == 2) {
        const unsigned v = (byte(n) << 16) | (byte(n + 1) << 8);
        text += kAlphabet[(v >> 18) & 63];
        text += kAlphabet[(v >> 12) & 63];
        text += kAlphabet[(v >> 6) & 63];
        text += '=';
    }
    return text;
}

std::string base64Decode(const std::string &text)
{
    std::size_t n = text.size();
    // At most two trailing '=' are stripped before counting; an '=' elsewhere reaches sextet and
    // counts as zero bits.
    if (n > 0 && text[n - 1] == '=') {
        --n;
        if (text.size() > 1 && text[text.size() - 2] == '=')
            --n;
    }
    if (n == 0)
        return {};
    // One leftover character holds six bits, less than a byte; a remainder of 2 or 3 gives 1 or 2
    // bytes.
    if (n % 4 == 1)
        invalidCharacter();

    std::string bytes;
    bytes.reserve(n * 3 / 4);
    unsigned buffer = 0;
    int bits = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const int v = sextet(static_cast<unsigned char>(text[i]));
        if (v < 0)
            invalidCharacter();
        // The 24-bit mask keeps the shift from overflowing: for "TQ", 19<<6|16 = 1232 with 12
        // bits, so 1232>>4 = 77 ('M') and 4 bits stay.
        buffer = ((buffer << 6) | static_cast<unsigned>(v)) & 0xFFFFFFu;
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes += static_cast<char>((buffer >> bits) & 0xFF);
        }
    }
    // Bits left over after the last whole byte are dropped.
    return bytes;
}

std::string urlEncodeChar(char c)
{
    const auto u = static_cast<unsigned char>(c);
    // Only ASCII letters and digits pass; '-', '.', '~' and space become %XX, so ' ' gives "%20".
    if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9'))
        return std::string(1, c);
    static const char digits[] = "0123456789ABCDEF";
    return std::string{'%', digits[u >> 4], digits[u & 0x0F]};
}

std::string urlEncodeQuery(const std::string &text)
{
    // Only text after the first '?' is encoded, '&' and '=' too: "a?x=1" gives "a?x%3D1".
    const auto mark = text.find('?');
    if (mark == std::string::npos)
        return text;
    std::string out = text.substr(0, mark + 1);
    for (std::size_t i = mark + 1; i < text.size(); ++i)
        out += urlEncodeChar(text[i]);
    return out;
}

} // namespace Vaelstor
