#pragma once
// Cryptographic primitives of the local service, written straight against
// OpenSSL so that nothing is shared with the client library: a mistake made
// in both places would otherwise pass every round trip unnoticed.
#include <cstdint>
#include <stdexcept>
#include <string>

namespace LocalService {

// Thrown when a base64 text holds a character outside the standard alphabet
// or ends in a group of one character.
struct Base64Error : std::runtime_error {
    Base64Error() : std::runtime_error("invalid base64 text") {}
};

std::string base64Encode(const std::string& bytes);
// Accepts the standard alphabet with or without "=" padding.
std::string base64Decode(const std::string& text);

std::string hexEncode(const std::string& bytes, bool upper = false);
// Returns false on odd length or a non-hexadecimal character.
bool hexDecode(const std::string& text, std::string& out);

std::string sha1Raw(const std::string& data);
std::string sha1Hex(const std::string& data);      // lower case
std::string sha1Base64(const std::string& data);   // 28 characters
std::string md5Hex(const std::string& data);       // lower case
std::string sha256Raw(const std::string& data);
std::string hmacSha256(const std::string& key, const std::string& data);

// CRC-32 as zlib computes it, returned as the signed 32-bit reading the
// upload protocol uses for "body_sum".
int32_t crc32Signed(const std::string& data);

// AES-128-CBC with PKCS#7 padding. The key must hold at least 16 bytes (only
// the first 16 are used) and the IV exactly 16. Decryption returns false on a
// bad length or bad padding instead of handing back half a plaintext.
std::string aesCbcEncrypt(const std::string& plain, const std::string& key, const std::string& iv);
bool aesCbcDecrypt(const std::string& cipher, const std::string& key, const std::string& iv,
                   std::string& plain);

// RC4 over the whole buffer with a fresh key schedule. Uses OpenSSL's legacy
// provider; rc4UsesOpenSsl() tells whether it could be loaded (otherwise a
// small implementation of our own does the work).
std::string rc4(const std::string& key, const std::string& data);
bool rc4UsesOpenSsl();

// SHA-1 over data fed in pieces (a file assembled from its blocks).
class Sha1Stream {
public:
    Sha1Stream();
    ~Sha1Stream();
    Sha1Stream(const Sha1Stream&) = delete;
    Sha1Stream& operator=(const Sha1Stream&) = delete;
    void update(const std::string& data);
    std::string finalHex(); // lower case; ends the digest

private:
    void* ctx_;
};

// Password hashing for the account store (PBKDF2-HMAC-SHA256).
std::string pbkdf2(const std::string& secret, const std::string& salt, int iterations);

std::string randomBytes(size_t n);
std::string randomHex(size_t bytes);
uint64_t randomUint64();

// Comparison whose time does not depend on where the texts differ.
bool constantTimeEquals(const std::string& a, const std::string& b);

} // namespace LocalService
