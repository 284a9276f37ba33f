// JSON getters and writers, header and cookie texts.
#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "libvaelstor/utils.h"

using namespace Vaelstor;
using json_spirit::mArray;
using json_spirit::mObject;
using json_spirit::mValue;

namespace {

// Reads text as JSON and returns its top-level object; a failed read is recorded as a non-fatal
// failure naming the text, so the calling test goes on.
mObject parseObject(const std::string &text)
{
    mValue v;
    EXPECT_TRUE(json_spirit::read(text, v)) << text;
    return v.get<mObject>();
}

} // namespace

TEST(JsonRead, failureLeavesNullNeverAPartialValue)
{
    // Reading into a value that already holds an object shows that a failed read resets it to null
    // instead of keeping old or partly parsed content.
    mValue v = mValue::object();
    v["old"] = 1;
    EXPECT_FALSE(json_spirit::read("{\"a\":1,\"b\":[1,2", v));
    EXPECT_TRUE(v.is_null());
    // Empty input and trailing text after a complete value both count as failures.
    EXPECT_FALSE(json_spirit::read("", v));
    EXPECT_FALSE(json_spirit::read("{} trailing", v));
    // Number kinds survive reading: 1.0 stays a real, and the largest unsigned 64-bit value is
    // still an integer.
    ASSERT_TRUE(json_spirit::read("{\"n\":1.0,\"i\":1,\"u\":18446744073709551615}", v));
    EXPECT_TRUE(v["n"].is_number_float());
    EXPECT_TRUE(v["i"].is_number_integer());
    EXPECT_TRUE(v["u"].is_number_integer());
}

// Nesting beyond the limit is unreadable, however the levels are made;
// brackets inside strings are text. Everything read can be copied, walked and
// written back without recursing past the limit.
TEST(JsonRead, nestingIsBounded)
{
    // arrays(n) builds n opening and n closing brackets, so arrays(limit) sits exactly at the
    // library's depth limit and arrays(limit + 1) is one level past it.
    const int limit = json_spirit::kMaxDepth;
    const auto arrays = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    // Nests limit + 1 objects, each under the key "a", so objects cross the limit the same way
    // arrays do.
    std::string objects;
    for (int i = 0; i < limit + 1; ++i)
        objects += "{\"a\":";
    objects += "1" + std::string(limit + 1, '}');
    struct Case
    {
        const char *name;
        std::string text;
        bool readable;
    };
    const std::vector<Case> cases = {
        {"at the limit", arrays(limit), true},
        {"one beyond", arrays(limit + 1), false},
        {"objects beyond", objects, false},
        {"far beyond", arrays(300000), false},
        {"unclosed and deep", std::string(300000, '['), false},
        {"brackets in strings", "[\"" + std::string(1000, '[') + "\\\"\"," + arrays(10) + "]", true},
        {"escaped quote does not end the string", "{\"a\":\"\\\"[[[[\"}", true},
    };
    // Each read starts from a non-null object so a failure is seen turning it to null. The inputs
    // have no spaces, so a readable text written back from a copy must have the same length as the
    // input.
    for (const Case &c : cases) {
        mValue v = mValue::object();
        EXPECT_EQ(json_spirit::read(c.text, v), c.readable) << c.name;
        if (!c.readable) {
            EXPECT_TRUE(v.is_null()) << c.name;
            continue;
        }
        const mValue copy = v;
        EXPECT_EQ(jsonToText(copy).size(), c.text.size()) << c.name;
    }
}

// The getters' quirks callers rely on, one object per row.
TEST(JsonGetters, followTheKindRules)
{
    const mObject empty;
    // A present key of any non-string kind gives an empty string; only a missing key or an empty
    // object gives the fallback.
    EXPECT_EQ(jsonString(parseObject(R"({"info":5})"), "info", "0"), "");
    EXPECT_EQ(jsonString(parseObject(R"({"other":"x"})"), "info", "0"), "0");
    EXPECT_EQ(jsonString(parseObject(R"({"info":"7"})"), "info", "0"), "7");
    EXPECT_EQ(jsonString(empty, "info", "0"), "0");
    for (const char *kind : {"null", "true", "{}", "[]", "1.5"})
        EXPECT_EQ(jsonString(parseObject(std::string("{\"d\":") + kind + "}"), "d", "CN_LG"), "") << kind;

    const struct
    {
        const char *json;
        int64_t expected;
    } ints[] = {
        {R"({"v":1.0})", 0},   {R"({"v":"12"})", 0}, {R"({"v":-1})", -1}, {R"({"v":18446744073709551615})", -1},
        {R"({"v":true})", 0},  {R"({"v":null})", 0}, {R"({"v":42})", 42}, {R"({"v":9223372036854775807})", INT64_MAX},
        {R"({"w":3})", 0},
    };
    // Only integer values come through; reals, numeric strings, bools and null give 0, which here
    // also equals the fallback. The largest unsigned 64-bit value comes back as -1, its bits read
    // as signed.
    for (const auto &c : ints)
        EXPECT_EQ(jsonInt64(parseObject(c.json), "v", 0), c.expected) << c.json;
    EXPECT_EQ(jsonInt64(empty, "v", 9), 9);

    // Only real booleans are taken; a number or a string gives the fallback, so "false" with
    // fallback true yields true.
    EXPECT_FALSE(jsonBool(parseObject(R"({"b":1})"), "b", false));
    EXPECT_FALSE(jsonBool(parseObject(R"({"b":"true"})"), "b", false));
    EXPECT_TRUE(jsonBool(parseObject(R"({"b":"false"})"), "b", true));
    EXPECT_TRUE(jsonBool(parseObject(R"({"b":true})"), "b", false));
    EXPECT_FALSE(jsonBool(parseObject(R"({"b":false})"), "b", true));

    const mArray fallbackArray = {mValue(7)};
    // A null value or a missing key gives the fallback; otherwise the stored array or object comes
    // back as is, with mixed element kinds.
    EXPECT_EQ(jsonArray(parseObject(R"({"a":null})"), "a", fallbackArray), fallbackArray);
    EXPECT_EQ(jsonArray(parseObject(R"({"a":[1,"x"]})"), "a", fallbackArray).size(), 2u);
    const mObject fallbackObject = {{"f", mValue(1)}};
    EXPECT_EQ(fetchObjectFromKey(parseObject(R"({"o":null})"), "o", fallbackObject), fallbackObject);
    EXPECT_EQ(fetchObjectFromKey(parseObject(R"({"o":{"x":2}})"), "o", fallbackObject), parseObject(R"({"x":2})"));
    EXPECT_EQ(fetchObjectFromKey(empty, "o", fallbackObject), fallbackObject);

    // Works on a bare value rather than an object and key; a non-string gives the fallback.
    EXPECT_EQ(jsonValueString(mValue("s"), "f"), "s");
    EXPECT_EQ(jsonValueString(mValue(1), "f"), "f");
}

TEST(JsonText, isCompactInMapOrderWithRawUtf8)
{
    const mObject obj = parseObject(R"({"b":[1,-2,true,null,"x"],"a":{"z":"\u00e9\u4e2d"},"C":1.5,"u":18446744073709551615})");
    // Output is compact, with keys in map order, so upper-case "C" sorts before the lower-case
    // keys. Escaped characters come back as raw UTF-8, and the big unsigned integer keeps every
    // digit.
    EXPECT_EQ(jsonToText(obj),
              "{\"C\":1.5,\"a\":{\"z\":\"\xC3\xA9\xE4\xB8\xAD\"},\"b\":[1,-2,true,null,\"x\"],"
              "\"u\":18446744073709551615}");
    EXPECT_EQ(jsonToText(mValue(mObject())), "{}");
    EXPECT_EQ(jsonToText(mValue(mArray())), "[]");
}

TEST(JsonText, stringsAreEscapedIntoValidJson)
{
    const struct
    {
        std::string in;
        std::string out;
    } cases[] = {
        {"tab\there", R"("tab\there")"},
        {"q\"b\\s/", R"("q\"b\\s/")"},
        {"\b\f\n\r", R"("\b\f\n\r")"},
        {std::string("nul\0x\x1f\x7f", 7), "\"nul\\u0000x\\u001f\x7f\""},
        {"\xFF" "a\xC3", "\"\xEF\xBF\xBD" "a\xEF\xBF\xBD\""},     // stray and cut bytes
        {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},             // overlong form
        {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""}, // surrogate
        {"\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},             // four-byte UTF-8 kept
    };
    for (const auto &c : cases) {
        const std::string text = jsonToText(mValue(c.in));
        EXPECT_EQ(text, c.out);
        mValue back;
        EXPECT_TRUE(json_spirit::read(text, back)) << text; // always valid JSON
    }
}

TEST(JsonText, realsKeepTheirKindAndIgnoreTheLocale)
{
    // The numeric locale is saved and restored so later tests see it unchanged; if the German
    // locale is missing, setlocale fails and the checks run in the current one.
    const char *old = std::setlocale(LC_NUMERIC, nullptr);
    const std::string saved = old ? old : "C";
    std::setlocale(LC_NUMERIC, "de_DE.UTF-8"); // a decimal comma, when installed
    // Reals always keep a decimal point or an exponent, so 1.0 reads back as a real, and they
    // carry enough digits to round-trip, so 0.1 shows 17 significant digits.
    EXPECT_EQ(jsonToText(mValue(0.5)), "0.5");
    EXPECT_EQ(jsonToText(mValue(1.0)), "1.0");
    EXPECT_EQ(jsonToText(mValue(0.1)), "0.10000000000000001");
    EXPECT_EQ(jsonToText(mValue(1e300)), "1.0000000000000001e+300");
    std::setlocale(LC_NUMERIC, saved.c_str());
}

TEST(JsonText, prettyTextIndentsByFourSpaces)
{
    const mObject obj = parseObject(R"({"a":[1],"b":{}})");
    // Pretty text puts " : " between key and value and places each element on its own line, four
    // spaces deeper, while an empty object stays {}.
    EXPECT_EQ(jsonToPrettyText(obj), "{\n    \"a\" : [\n        1\n    ],\n    \"b\" : {}\n}");
}

TEST(LogTexts, headersAreSortedAndSecretsMasked)
{
    Http::HeaderMap headers;
    headers["B"] = "2";
    headers["A"] = "1";
    EXPECT_EQ(headersToText(headers), "A: 1\nB: 2\n");
    EXPECT_EQ(headersToText({}), "");
    // A Set-Cookie value is replaced by the header name and the value's length (27 here), so no
    // token reaches the log.
    EXPECT_EQ(headersToText({{"Set-Cookie", "serviceToken=abcdef; path=/"}}), "Set-Cookie: Set-Cookie(len=27)\n");
}

TEST(LogTexts, cookiesShowAttributesButNotValues)
{
    Http::CookieMap cookies;
    cookies["key"] = Http::CookieItem();
    // A default cookie prints its empty name and value with all four attributes empty; the map key
    // is not used.
    EXPECT_EQ(cookiesToText(cookies), "=; expires=; domain=; path=; \n");

    Http::CookieItem token;
    token.name = "serviceToken";
    token.value = "secret-token-value";
    token.expires = "2050-01-15T13:21:40.000Z";
    token.domain = "h.example";
    token.path = "/";
    token.maxAge = "60";
    token.secure = true;
    const std::string text = cookiesToText({{"serviceToken", token}});
    // The value is replaced by the cookie name and the value length (18 here); maxAge and secure
    // are not printed.
    EXPECT_EQ(text, "serviceToken=serviceToken(len=18); expires=2050-01-15T13:21:40.000Z; domain=h.example; path=/; \n");
    EXPECT_EQ(text.find("secret"), std::string::npos);
    EXPECT_EQ(cookiesToText({}), "");
}
