// The client library and the local service implement the gallery protection and
// the block helpers independently. Here each side consumes what the other
// produced: requests signed by the library go through the service's own gate,
// replies encoded by the service are decoded by the library, and blocks ciphered
// and digested by one are checked by the other. A mistake made on one side only
// shows up here rather than as a puzzling failure of a whole flow.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <functional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include <httplib.h>

#include "libvaelstor/crypto.h"
#include "libvaelstor/utils.h"

#include "exchange.h"
#include "faultrules.h"
#include "gallerycodec.h"
#include "gallerygate.h"
#include "servicecrypto.h"
#include "sessionstore.h"

namespace lib = Vaelstor;
namespace svc = LocalService;
using json_spirit::mObject;
using json_spirit::mValue;

namespace {

constexpr int64_t kUserId = 7;
const std::string kPath = "/user/7/album/list";

std::string seededBytes(std::size_t n, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::string out(n, '\0');
    for (char &c : out)
        c = static_cast<char>(rng() & 0xFF);
    return out;
}

std::string lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

int len(const std::string &s)
{
    return static_cast<int>(s.size());
}

// Security values as the sign-in hands them out: base64 of random bytes. The
// lengths cover every base64 padding; only the first 16 bytes key the cipher
// while the signature uses the whole text. One value is fresh on every run.
struct SecurityRow {
    std::string name;
    std::string security;
};

const std::vector<SecurityRow> &securityRows()
{
    static const std::vector<SecurityRow> rows = {
        {"seeded16", svc::base64Encode(seededBytes(16, 1))},
        {"seeded17", svc::base64Encode(seededBytes(17, 2))},
        {"seeded18", svc::base64Encode(seededBytes(18, 3))},
        {"seeded32", svc::base64Encode(seededBytes(32, 4))},
        {"seeded64", svc::base64Encode(seededBytes(64, 5))},
        {"fresh16", svc::base64Encode(svc::randomBytes(16))},
    };
    return rows;
}

struct ItemsRow {
    std::string name;
    lib::ParamMap items;
    bool utf8; // whether the values may also travel inside a JSON reply
};

std::string longText()
{
    std::string text;
    while (text.size() < 100000)
        text += "Album Ærø 写真 #" + std::to_string(text.size()) + " & more=+/? ";
    return text;
}

std::string allBytes()
{
    std::string bytes;
    for (int b = 0; b < 256; ++b)
        bytes += static_cast<char>(b);
    return bytes;
}

const std::vector<ItemsRow> &itemRows()
{
    static const std::vector<ItemsRow> rows = {
        {"none", {}, true},
        {"emptyValue", {{"albumId", ""}}, true},
        {"ascii", {{"name", "Holiday 2023 - beach & sea?a=b+c/d%20"}}, true},
        {"utf8", {{"name", "Фотографии 写真 📷 éàü"}}, true},
        {"blockEdges", {{"v15", std::string(15, 'x')}, {"v16", std::string(16, 'y')}, {"v17", std::string(17, 'z')}},
         true},
        {"long", {{"data", longText()}}, true},
        {"several",
         {{"B", "2"},
          {"a", "1"},
          {"pageNum", "0"},
          {"pageSize", "500"},
          {"startTime", "1577836800000"},
          {"data", lib::jsonToText(mValue{{"name", "Ünï \"q\" \\ \n\t"}, {"albumId", 1234567890123LL}})}},
         true},
        {"binary", {{"raw", allBytes()}}, false},
    };
    return rows;
}

// Failure messages name the rows instead of dumping their bytes.
void PrintTo(const SecurityRow &row, std::ostream *os)
{
    *os << row.name << " (" << row.security << ")";
}
void PrintTo(const ItemsRow &row, std::ostream *os)
{
    *os << row.name;
}

struct GateOutcome {
    bool accepted = false;
    svc::Items items;      // what the service's handlers would see
    std::string replyBody; // the service's (encrypted) refusal, if any
};

// Hands sent items to the service's gate exactly as its HTTP layer would after
// decoding the query or form: the library's values contain no "?", so its URL
// encoding leaves them as they travel.
GateOutcome presentToGate(const std::string &security, const std::string &method, const std::string &path,
                          const lib::ParamMap &sent)
{
    svc::SessionStore sessions;
    svc::FaultRules faults;
    svc::GalleryGate gate(sessions, faults);
    const svc::Session session = sessions.create(kUserId, security);

    httplib::Request req;
    httplib::Response res;
    svc::Exchange x(req, res);
    x.method = method;
    x.path = path;
    (method == "GET" ? x.query : x.form) = sent;
    x.cookies = {{"serviceToken", session.serviceToken}, {"userId", std::to_string(kUserId)}};

    svc::GalleryCall call;
    GateOutcome out;
    out.accepted = gate.open(x, kUserId, call);
    out.items = call.items;
    out.replyBody = res.body;
    return out;
}

class CrossCheck : public ::testing::TestWithParam<std::tuple<SecurityRow, ItemsRow>>
{
protected:
    const std::string &security() const { return std::get<0>(GetParam()).security; }
    const ItemsRow &row() const { return std::get<1>(GetParam()); }
};

std::string rowName(const ::testing::TestParamInfo<CrossCheck::ParamType> &info)
{
    return std::get<0>(info.param).name + "_" + std::get<1>(info.param).name;
}

// A reply as the gallery sends it, with the row's values where they are text.
mValue replyFor(const ItemsRow &row)
{
    mValue data = mValue::object();
    if (row.utf8)
        for (const auto &item : row.items)
            data[item.first] = item.second;
    data["count"] = int64_t(9007199254740993);
    data["negative"] = int64_t(-5);
    data["ratio"] = 0.1;
    data["flag"] = true;
    data["nothing"] = nullptr;
    data["list"] = mValue::array({1, "two", mValue::object({{"three", 3}})});
    return mValue{{"code", 0}, {"description", "成功"}, {"data", data}};
}

} // namespace

TEST_P(CrossCheck, librarySignedRequestIsAcceptedByTheServiceGate)
{
    for (const std::string method : {"GET", "POST"}) {
        SCOPED_TRACE(method + " with security " + security());
        const lib::ParamMap sent = lib::signParams(method, row().items, kPath, security());

        // Both sides build byte-identical requests from the same plain items.
        EXPECT_EQ(sent, svc::GalleryCodec::signItems(method, row().items, kPath, security()));

        const GateOutcome outcome = presentToGate(security(), method, kPath, sent);
        EXPECT_TRUE(outcome.accepted);
        EXPECT_EQ(outcome.items, row().items);
    }
}

TEST_P(CrossCheck, serviceReplyDecodesInTheLibraryAndBack)
{
    const mValue reply = replyFor(row());

    const mObject decoded = lib::decodeGalleryReply(svc::GalleryCodec::encodeReply(reply, security()), security());
    EXPECT_EQ(mValue(decoded), reply);
    EXPECT_EQ(lib::replyResultCode(mValue(decoded), 200), 0);
    EXPECT_EQ(mValue(lib::fetchObjectFromKey(decoded, "data", {})), reply["data"]);

    // JSON the library writes and encrypts (a "data" item of a request) reads
    // back the same on the service side.
    mValue back;
    ASSERT_TRUE(svc::GalleryCodec::decodeReply(lib::encryptParam(lib::jsonToText(reply), security()), security(),
                                               back));
    EXPECT_EQ(back, reply);
}

INSTANTIATE_TEST_SUITE_P(Rows, CrossCheck,
                         ::testing::Combine(::testing::ValuesIn(securityRows()), ::testing::ValuesIn(itemRows())),
                         rowName);

TEST(CrossCheckRetry, retryItemsAreEncryptedTwiceAndReadBackByTheService)
{
    struct Case {
        int retry;
        bool needReRequest;
    };
    const Case cases[] = {{0, false}, {3, true}, {-1, false}, {2147483647, true}};
    const std::string security = securityRows()[1].security;

    for (const Case &c : cases) {
        SCOPED_TRACE(c.retry);
        lib::ParamMap params = {{"albumId", "42"}};
        lib::addRetryParams(params, c.retry, c.needReRequest, security);
        const GateOutcome outcome = presentToGate(security, "POST", kPath, lib::signParams("POST", params, kPath, security));
        ASSERT_TRUE(outcome.accepted);
        EXPECT_EQ(outcome.items.at("albumId"), "42");

        // After the gate's decryption the retry items are still cipher texts.
        std::string retry, flag;
        EXPECT_TRUE(svc::GalleryCodec::decryptValue(outcome.items.at("retry"), security, retry));
        EXPECT_TRUE(svc::GalleryCodec::decryptValue(outcome.items.at("needReRequest"), security, flag));
        EXPECT_EQ(retry, std::to_string(c.retry));
        EXPECT_EQ(flag, c.needReRequest ? "TRUE" : "FALSE");
    }
}

TEST(CrossCheckRefusal, tamperedRequestIsRefusedWithAnErrorTheLibraryReads)
{
    const std::string security = securityRows()[0].security;
    const std::string other = securityRows()[3].security;
    const lib::ParamMap items = {{"albumId", "42"}, {"name", "Holiday"}};

    struct Case {
        const char *name;
        std::function<void(lib::ParamMap &sent, std::string &method, std::string &path)> tamper;
    };
    const Case cases[] = {
        {"signature with one character changed",
         [](lib::ParamMap &s, std::string &, std::string &) { s["signature"][3] = s["signature"][3] == 'A' ? 'B' : 'A'; }},
        {"no signature", [](lib::ParamMap &s, std::string &, std::string &) { s.erase("signature"); }},
        {"sent to another path",
         [](lib::ParamMap &, std::string &, std::string &p) { p = "/user/7/album/delete"; }},
        {"sent with another method", [](lib::ParamMap &, std::string &m, std::string &) { m = "POST"; }},
        {"item value replaced",
         [&](lib::ParamMap &s, std::string &, std::string &) { s["albumId"] = lib::encryptParam("43", security); }},
        {"item added", [&](lib::ParamMap &s, std::string &, std::string &) { s["extra"] = lib::encryptParam("1", security); }},
        {"item removed", [](lib::ParamMap &s, std::string &, std::string &) { s.erase("name"); }},
        {"signed under another security value",
         [&](lib::ParamMap &s, std::string &, std::string &) { s = lib::signParams("GET", items, kPath, other); }},
    };

    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        lib::ParamMap sent = lib::signParams("GET", items, kPath, security);
        std::string method = "GET", path = kPath;
        c.tamper(sent, method, path);

        const GateOutcome outcome = presentToGate(security, method, path, sent);
        EXPECT_FALSE(outcome.accepted);
        const mObject refusal = lib::decodeGalleryReply(outcome.replyBody, security);
        EXPECT_EQ(lib::replyResultCode(mValue(refusal), 200), svc::kCodeBadRequest);
    }
}

TEST(CrossCheckRefusal, replyUnderAnotherKeyOrCutShortDoesNotDecode)
{
    const std::string security = securityRows()[0].security;
    const mValue reply = replyFor(itemRows()[3]);
    const std::string body = svc::GalleryCodec::encodeReply(reply, security);

    const std::string key = svc::base64Decode(security);
    std::string differentKey = key;
    differentKey[0] = static_cast<char>(differentKey[0] ^ 1);

    struct Case {
        const char *name;
        std::string body;
        bool decodes;
    };
    const Case cases[] = {
        {"another key", svc::GalleryCodec::encodeReply(reply, securityRows()[2].security), false},
        {"a key differing in one bit", svc::GalleryCodec::encodeReply(reply, svc::base64Encode(differentKey)), false},
        {"last block cut off", body.substr(0, body.size() - 24), false},
        {"cut inside a block", body.substr(0, body.size() - 4), false},
        // Only the first 16 bytes key the cipher: a longer security value sharing
        // them encrypts the same reply.
        {"same key, longer security value", svc::GalleryCodec::encodeReply(reply, svc::base64Encode(key + "tail")),
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const mObject decoded = lib::decodeGalleryReply(c.body, security);
        if (c.decodes)
            EXPECT_EQ(mValue(decoded), reply);
        else
            EXPECT_TRUE(decoded.empty());
    }
}

// Block contents: the library ciphers uploads and deciphers downloads with its own
// RC4, the service with OpenSSL's (or its fallback); digests go upper case from
// the library and lower case from the service, and each side compares ignoring case.
TEST(CrossCheckBlocks, rc4AndDigestsAgreeInBothDirections)
{
    RecordProperty("serviceRc4", svc::rc4UsesOpenSsl() ? "openssl" : "fallback");
    const std::string keys[] = {svc::randomBytes(16), std::string(1, '\x9c'), seededBytes(300, 11)};
    const std::size_t sizes[] = {1, 15, 4096 + 7, 4194304};

    lib::Sha1Hasher libFile;
    svc::Sha1Stream serviceFile;
    std::string file;
    uint32_t seed = 100;
    for (const std::string &key : keys) {
        for (const std::size_t size : sizes) {
            SCOPED_TRACE("key of " + std::to_string(key.size()) + " bytes, block of " + std::to_string(size));
            const std::string plain = seededBytes(size, ++seed);

            // Upload: the library ciphers in pieces, the service deciphers at once.
            std::string body = plain;
            lib::Rc4Cipher up;
            ASSERT_EQ(up.setKey(key.data(), len(key)), 1);
            const std::size_t cut1 = size / 3, cut2 = 2 * size / 3;
            up.encode(&body[0], static_cast<int>(cut1));
            up.encode(&body[cut1], static_cast<int>(cut2 - cut1));
            up.encode(&body[cut2], static_cast<int>(size - cut2));
            EXPECT_EQ(svc::rc4(key, body), plain);

            // Download: the service ciphers, the library deciphers.
            std::string down = svc::rc4(key, plain);
            lib::Rc4Cipher reader;
            reader.setKey(key.data(), len(key));
            reader.decode(&down[0], len(down));
            EXPECT_EQ(down, plain);

            EXPECT_EQ(lower(lib::sha1Hex(plain.data(), len(plain))), svc::sha1Hex(plain));
            EXPECT_EQ(lower(lib::md5Hex(plain.data(), len(plain))), svc::md5Hex(plain));
            EXPECT_EQ(lib::sha1Base64(plain.data(), len(plain)), svc::sha1Base64(plain));

            libFile.update(plain.data(), len(plain));
            file += plain;
        }
    }
    // The whole-file digest, fed in different pieces on each side.
    for (std::size_t at = 0; at < file.size(); at += 1000003)
        serviceFile.update(file.substr(at, 1000003));
    EXPECT_EQ(lower(libFile.finalHex()), serviceFile.finalHex());
    EXPECT_EQ(svc::sha1Hex(std::string()), lower(lib::sha1Hex("", 0)));
    EXPECT_EQ(svc::md5Hex(std::string()), lower(lib::md5Hex("", 0)));
}
