// Base64 and URL encoding.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "libvaelstor/utils.h"

using namespace Vaelstor;
using boost::archive::iterators::dataflow_exception;

// Checks base64Encode and base64Decode, and urlEncodeChar and urlEncodeQuery, against tables of
// inputs and expected outputs. Decoding accepts missing padding and an '=' inside the text. It
// refuses anything outside the standard alphabet by throwing boost's dataflow_exception.
TEST(Base64, encodesRfc4648Examples)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(base64Encode(c.first), c.second) << c.first;
        // Each pair is checked in both directions, so decoding must give back the exact input.
        EXPECT_EQ(base64Decode(c.second), c.first) << c.second;
    }
}

TEST(Base64, roundTripsEveryByteValueWithoutLineBreaks)
{
    std::string bytes;
    // 768 bytes is a multiple of three, so the 1024-character result needs no padding. The cast
    // keeps the low eight bits, giving every byte value three times.
    for (int i = 0; i < 256 * 3; ++i)
        bytes += static_cast<char>(i);
    const std::string text = base64Encode(bytes);
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_EQ(base64Decode(text), bytes);
    // The explicit length keeps the leading NUL. Bits 00000000 11111111 split as 000000 001111
    // 111100, giving A, P, 8 and one '='.
    EXPECT_EQ(base64Encode(std::string("\0\xff", 2)), "AP8=");
}

TEST(Base64, decodeAcceptsMissingPaddingAndInnerPadding)
{
    // Q=16, U=20, '='=0 and D=3 give bits 010000 010100 000000 000011, which regroup as 0x41,
    // 0x40, 0x03.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"QQ==", "A"}, {"QQ", "A"},   {"QUI=", "AB"}, {"QUI", "AB"},
        {"", ""},      {"=", ""},     {"==", ""},
        {"QU=D", std::string("A\x40\x03", 3)}, // "=" inside counts as six zero bits
    };
    for (const auto &c : cases)
        EXPECT_EQ(base64Decode(c.first), c.second) << c.first;
}

TEST(Base64, decodeRefusesWhatIsNotBase64)
{
    const std::vector<std::string> bad = {
        "QUJDR", "QUJDR=", "Q", "QUJD===", // a final group of one character
        "QU\nJD", "QU JD", "QU-D", "QU_D", std::string("QU\0D", 4), "QU\xC3\xA9", "QUJD\r\n",
    };
    for (const auto &text : bad) {
        try {
            base64Decode(text);
            // This line is reached only when decoding returned instead of throwing.
            ADD_FAILURE() << "accepted " << text;
        } catch (const dataflow_exception &e) {
            EXPECT_STREQ(e.what(), "attempt to decode a value not in base64 char set");
        }
    }
}

TEST(UrlEncoding, encodesEverythingButLettersAndDigits)
{
    EXPECT_EQ(urlEncodeChar('Z'), "Z");
    EXPECT_EQ(urlEncodeChar('7'), "7");
    EXPECT_EQ(urlEncodeChar('~'), "%7E");
    EXPECT_EQ(urlEncodeChar(' '), "%20");
    EXPECT_EQ(urlEncodeChar('\n'), "%0A");
    // A byte above 0x7F is encoded from its unsigned value, not from a sign-extended one.
    EXPECT_EQ(urlEncodeChar('\xE4'), "%E4");
    EXPECT_EQ(urlEncodeChar('\0'), "%00");
    for (const char c : std::string("-_.+/="))
        EXPECT_EQ(urlEncodeChar(c).size(), 3u) << c;
}

TEST(UrlEncoding, queryIsEncodedAfterTheFirstQuestionMarkOnly)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a=b", "a=b"},
        {"x?a=b&c", "x?a%3Db%26c"},
        {"x?a?b", "x?a%3Fb"},
        {"path?", "path?"},
        {"Zm9v+/==", "Zm9v+/=="}, // base64 values pass unchanged
        {"?a b", "?a%20b"},
    };
    // Only text after the first '?' is encoded, so a string without one passes as it is, including
    // base64 text with '+', '/' and '='.
    for (const auto &c : cases)
        EXPECT_EQ(urlEncodeQuery(c.first), c.second) << c.first;
}
