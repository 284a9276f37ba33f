#pragma once
// A client of the local service for end-to-end tests, written apart from
// the service: it speaks the sign-in protocol, encrypts and signs gallery
// items and deciphers blocks with code of its own (OpenSSL for base64, AES
// and digests; its own RC4 and CRC-32), so that a mistake in the service's
// codecs cannot cancel out against the same mistake here.
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

namespace WireTest {

using Items = std::map<std::string, std::string>;

std::string b64Encode(const std::string& bytes);
std::string b64Decode(const std::string& text); // throws std::runtime_error on bad input
std::string sha1Hex(const std::string& data);
std::string sha1B64(const std::string& data);
std::string md5Hex(const std::string& data);
std::string hexToBytes(const std::string& hex);
std::string aesEncrypt(const std::string& plain, const std::string& key16);
bool aesDecrypt(const std::string& cipher, const std::string& key16, std::string& plain);
std::string rc4(const std::string& key, const std::string& data);
int32_t crc32(const std::string& data);
std::string formEncode(const Items& items);

struct Reply {
    int status = 0; // 0: no HTTP reply
    std::string body;
    httplib::Headers headers;
    std::map<std::string, std::string> setCookies;
    nlohmann::json json; // parsed body of a sign-in reply (marker removed), else null
};

// Reads the service's port from the file the test fixture names.
int fixturePort();

class WireClient {
public:
    explicit WireClient(int port);

    // Raw requests; `cookies` go out as one Cookie header.
    Reply get(const std::string& pathAndQuery, const Items& cookies, const httplib::Headers& headers = {});
    Reply postForm(const std::string& path, const Items& form, const Items& cookies,
                   const httplib::Headers& headers = {});
    Reply postBody(const std::string& pathAndQuery, const std::string& body, const std::string& type);
    static std::string withQuery(const std::string& path, const Items& query);

    // A signed-in gallery session.
    struct Session {
        int64_t userId = 0;
        std::string serviceToken;
        std::string security;
        std::string ph;
        std::string passToken;
        Items cookies() const;
    };

    // Gallery request: items encrypted and signed; the reply decrypted into
    // `reply` (null when it does not decode). Returns the HTTP reply.
    Reply gallery(const Session& s, const std::string& method, const std::string& path, const Items& plainItems,
                  nlohmann::json& reply, const httplib::Headers& extraHeaders = {});
    static Items signItems(const std::string& method, const std::string& path, const Items& plain,
                           const std::string& security);
    static std::string encryptItem(const std::string& plain, const std::string& security);

    int port() const { return port_; }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

private:
    int port_;
};

} // namespace WireTest
