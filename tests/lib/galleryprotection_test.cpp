// Encryption and signature of gallery parameters, reply decoding and result codes.
// The expected texts were computed with an independent AES/SHA-1 implementation for
// the security value below (the 16 bytes 00..0f) and the IV "0102030405060708".
#include <gtest/gtest.h>

#include <string>

#include "libvaelstor/crypto.h"
#include "libvaelstor/utils.h"

using namespace Vaelstor;
using boost::archive::iterators::dataflow_exception;
using json_spirit::mObject;
using json_spirit::mValue;

namespace {

const std::string kSecurity = "AAECAwQFBgcICQoLDA0ODw==";
const std::string kEncrypted1 = "Bo1RjiwVfbmJIFwcKuTTKA==";
const std::string kEncrypted2 = "GoxAjHcDPbNmCNUdAyLKgg==";

std::string sealed(const std::string &plain)
{
    return base64Encode(cipherEncrypt(plain, base64Decode(kSecurity), kGalleryCipherIv));
}

} // namespace

TEST(GalleryParams, encryptionMatchesTheProtocol)
{
    EXPECT_STREQ(kGalleryCipherIv, "0102030405060708");
    EXPECT_EQ(encryptParam("1", kSecurity), kEncrypted1);
    EXPECT_EQ(encryptParam("2", kSecurity), kEncrypted2);
    // Even an empty value gives 24 base64 characters, which is one full 16-byte cipher block, so
    // an empty parameter is never sent as an empty string.
    EXPECT_EQ(encryptParam("", kSecurity), "/R0aC8WEVtynbMWEsTaCpg==");
    // A longer security value: only its first 16 bytes are the key.
    EXPECT_EQ(encryptParam("1", base64Encode(base64Decode(kSecurity) + "more bytes")), kEncrypted1);
}

TEST(GalleryParams, signatureOfTheWorkedExample)
{
    // GET&/p&a=E1&b=E2&S
    const ParamMap params = {{"b", "2"}, {"a", "1"}};
    EXPECT_EQ(computeSignature("GET", "/p", params, kSecurity), "0dne6/h73JDCrUymvY8lF1DGbXc=");

    const std::string joined = "GET&/p&a=" + kEncrypted1 + "&b=" + kEncrypted2 + "&" + kSecurity;
    EXPECT_EQ(computeSignature("GET", "/p", params, kSecurity), sha1Base64(joined.data(), int(joined.size())));
}

TEST(GalleryParams, signatureLeavesOutEmptyPartsAndSortsByBytes)
{
    const auto sha = [](const std::string &s) { return sha1Base64(s.data(), static_cast<int>(s.size())); };
    // With an empty method and path, those fields are dropped rather than left as empty fields, so
    // only the security value is hashed, with no leading '&'.
    EXPECT_EQ(computeSignature("", "", {}, kSecurity), "oBbYbxIbKXRZhoJ2zEzYy458+YU="); // security alone
    EXPECT_EQ(computeSignature("", "", {{"a", "1"}}, kSecurity), sha("a=" + kEncrypted1 + "&" + kSecurity));
    EXPECT_EQ(computeSignature("POST", "", {}, kSecurity), sha("POST&" + kSecurity));
    // Keys sort by byte value, and 'B' (0x42) is below 'a' (0x61), so "B=..." comes first.
    EXPECT_EQ(computeSignature("B", "", {{"a", "1"}, {"B", "2"}}, kSecurity),
              sha("B&B=" + kEncrypted2 + "&a=" + kEncrypted1 + "&" + kSecurity));
    EXPECT_EQ(computeSignature("GET", "/p", {{"a", "1"}}, ""), "");
}

TEST(GalleryParams, signParamsEncryptsEveryValueAndAddsTheSignature)
{
    // The caller's own "signature" entry is replaced by the computed one, not kept alongside it,
    // so the sent map stays at three items.
    const ParamMap params = {{"b", "2"}, {"a", "1"}, {"signature", "mine"}};
    const ParamMap sent = signParams("GET", params, "/p", kSecurity);
    EXPECT_EQ(sent.at("a"), kEncrypted1);
    EXPECT_EQ(sent.at("b"), kEncrypted2);
    EXPECT_EQ(sent.at("signature"), computeSignature("GET", "/p", params, kSecurity));
    EXPECT_EQ(sent.size(), 3u);
    EXPECT_EQ(params.at("signature"), "mine"); // input untouched

    const ParamMap none = signParams("GET", {}, "/p", kSecurity);
    ASSERT_EQ(none.size(), 1u);
    EXPECT_EQ(none.at("signature"), computeSignature("GET", "/p", {}, kSecurity));
    // Without a security value, signing still succeeds and adds an empty signature.
    EXPECT_EQ(signParams("GET", {}, "/p", ""), (ParamMap{{"signature", ""}}));
}

TEST(GalleryParams, retryParamsAreEncryptedAndReplaced)
{
    ParamMap params = {{"albumId", "5"}, {"retry", "old"}};
    addRetryParams(params, 3, true, kSecurity);
    // A second call overwrites both retry items. Entries it does not own, such as albumId, keep
    // their plain values.
    addRetryParams(params, 0, false, kSecurity);
    EXPECT_EQ(params.at("retry"), "SxgPxOLkvTDmnr2+GOdIaw==");        // "0"
    EXPECT_EQ(params.at("needReRequest"), "CdNeVzOEWGAlhbF/Vgwd+A=="); // "FALSE"
    EXPECT_EQ(params.at("albumId"), "5");
    EXPECT_EQ(params.size(), 3u);
    addRetryParams(params, 3, true, kSecurity);
    EXPECT_EQ(params.at("retry"), "5zKoKllxbZIh3jOmOm4b0w==");        // "3"
    EXPECT_EQ(params.at("needReRequest"), "sAK8rTcy3VC7e21NWrlFKw=="); // "TRUE"
    EXPECT_EQ(encryptParam("-1", kSecurity), sealed("-1"));
}

TEST(GalleryParams, badSecurityValueIsRefusedBeforeAnythingChanges)
{
    ParamMap params = {{"a", "1"}};
    EXPECT_THROW(addRetryParams(params, 0, false, "not base64!"), dataflow_exception);
    EXPECT_THROW(addRetryParams(params, 0, false, base64Encode("short")), CipherError);
    EXPECT_EQ(params, (ParamMap{{"a", "1"}}));
    // Fifteen bytes is one short of the 16 the cipher needs, so signing is refused.
    EXPECT_THROW(signParams("GET", params, "/p", base64Encode("fifteen bytes!!")), CipherError);
    EXPECT_THROW(encryptParam("x", ""), CipherError);
}

TEST(GalleryReply, decodesAnEncryptedObject)
{
    // Round trip through decryption and JSON parsing; the non-ASCII name shows that UTF-8 text
    // survives.
    const mObject reply = decodeGalleryReply(sealed(R"({"code":0,"data":{"name":"é"}})"), kSecurity);
    EXPECT_EQ(jsonInt64(reply, "code", -1), 0);
    EXPECT_EQ(jsonString(fetchObjectFromKey(reply, "data", {}), "name", ""), "é");
    // Computed independently: the same reply as the service would send it.
    EXPECT_EQ(decodeGalleryReply("VeaX26ZagICG3h3IWlrEoqb749Q3aCbc7QgenQWOVhEKwms+iOJICfHIQHGwL9FL", kSecurity),
              reply);
}

TEST(GalleryReply, everyFailureGivesAnEmptyObject)
{
    const std::string good = sealed(R"({"code":0,"data":{"a":1}})");
    std::string damaged = base64Decode(good);
    // Flipping bits in the last byte damages the final cipher block.
    damaged[damaged.size() - 1] ^= 0x55;
    const struct
    {
        const char *what;
        std::string body;
        std::string security;
    } cases[] = {
        {"empty body", "", kSecurity},
        {"outside the alphabet", "QUJD*", kSecurity},
        {"security not base64", good, "%%%"},
        {"security too short", good, base64Encode("short")},
        {"empty security", good, ""},
        {"wrong key", good, base64Encode(std::string(16, 'w'))},
        {"cut body", base64Encode(base64Decode(good).substr(0, 16)), kSecurity},
        {"damaged last block", base64Encode(damaged), kSecurity},
        {"cut JSON", "VeaX26ZagICG3h3IWlrEokLXOEacn7E5+IKjjSSSSOA=", kSecurity}, // {"code":0,"data":{"a":1
        {"JSON null", "Y8Q9RnpTgzeRSdSscbvLXA==", kSecurity},
        {"JSON array", "9/5Ds4c/dM+PTKMwlj6MfA==", kSecurity},
        {"JSON string", sealed("\"text\""), kSecurity},
        {"not JSON", sealed("code=0"), kSecurity},
        {"empty plain text", sealed(""), kSecurity},
        {"invalid UTF-8", sealed("{\"a\":\"\xFF\"}"), kSecurity},
    };
    // None of these inputs may throw. Non-object JSON (null, array, string) counts as failure just
    // like broken cipher text.
    for (const auto &c : cases)
        EXPECT_EQ(decodeGalleryReply(c.body, c.security), mObject()) << c.what;
}

TEST(GalleryReply, resultCodeTable)
{
    const auto obj = [](const char *text) {
        mValue v;
        json_spirit::read(text, v);
        return v;
    };
    // Worked cases: any status other than 200 wins over the body's code (404, 500, 302). With
    // status 200, a missing or non-integer code reads as 0. With status 0, a present code is used
    // (-3), and otherwise kResultNoReply.
    const struct
    {
        const char *reply;
        int status;
        int64_t expected;
    } cases[] = {
        {R"({"code":50006})", 200, 50006},
        {R"({})", 200, 0},
        {R"({"code":0})", 404, 404},
        {R"({})", 0, kResultNoReply}, // no HTTP reply is never success
        {R"({"code":"7"})", 500, 500},
        {R"({"code":1.0})", 200, 0},
        {R"({"code":-3})", 0, -3},
        {R"({"code":0})", 302, 302},
    };
    for (const auto &c : cases)
        EXPECT_EQ(replyResultCode(obj(c.reply), c.status), c.expected) << c.reply << " " << c.status;
    // Both values sit above the 599 ceiling of HTTP status codes, so they cannot be mistaken for a
    // status passed through.
    EXPECT_EQ(kResultNoReply, 600);
    EXPECT_EQ(kResultUndecodableReply, 601);
}
