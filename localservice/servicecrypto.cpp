/*
 * Implements the encoding, hashing, cipher and random helpers declared in the header, directly
 * over OpenSSL and zlib. Base64 and hex are coded by hand, every one-shot digest goes through one
 * EVP helper, and AES-CBC and RC4 each build a short-lived cipher context that a shared deleter
 * frees. RC4 depends on a lazily built static: the first call to rc4 or rc4UsesOpenSsl loads the
 * providers, and when RC4 cannot be fetched a byte-by-byte implementation is used instead.
 * Sha1Stream keeps one EVP digest context across its update calls until finalHex ends it.
 */
#include "servicecrypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/provider.h>
#include <openssl/rand.h>
#include <zlib.h>

#include <array>
#include <memory>
#include <mutex>
#include <vector>

namespace LocalService {

namespace {

// Indexed by a 6-bit value; base64Value below is its inverse.
const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Returns -1 for every other character, '=' included, so padding must be stripped before a text
// reaches this.
int base64Value(unsigned char c)
{
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// One deleter type with an overload per context kind, so both unique_ptr kinds free their context
// on every exit, including a throw.
struct CtxDeleter {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// Returns the raw digest, whose length the algorithm sets (20 bytes for SHA-1, 16 for MD5, 32 for
// SHA-256). It throws instead of returning a short or empty result.
std::string digest(const EVP_MD* md, const std::string& data)
{
    std::unique_ptr<EVP_MD_CTX, CtxDeleter> ctx(EVP_MD_CTX_new());
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1
        || EVP_DigestUpdate(ctx.get(), data.data(), data.size()) != 1
        || EVP_DigestFinal_ex(ctx.get(), out, &len) != 1)
        throw std::runtime_error("digest failed");
    return std::string(reinterpret_cast<char*>(out), len);
}

// RC4 lives in OpenSSL 3's legacy provider. Loading any provider by hand
// switches off the implicit default one, so both are loaded together, once.
struct Rc4Provider {
    EVP_CIPHER* cipher = nullptr;
    Rc4Provider()
    {
        OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(nullptr, "legacy");
        OSSL_PROVIDER* deflt = OSSL_PROVIDER_load(nullptr, "default");
        // The cipher stays null if either provider failed to load, which sends rc4 to the
        // fallback.
        if (legacy && deflt)
            cipher = EVP_CIPHER_fetch(nullptr, "RC4", nullptr);
    }
};

Rc4Provider& rc4Provider()
{
    // A function-local static is built once, even with concurrent callers, so the providers load
    // on first use and never at startup.
    static Rc4Provider provider;
    return provider;
}

// Builds the standard RC4 key schedule, then XORs each byte with the keystream. key[n %
// key.size()] repeats a short key across all 256 positions; a 5-byte key is read as key[0..4] over
// and over. rc4 rejects an empty key before calling this.
std::string rc4Fallback(const std::string& key, const std::string& data)
{
    std::array<unsigned char, 256> s;
    for (int n = 0; n < 256; ++n)
        s[n] = static_cast<unsigned char>(n);
    unsigned j = 0;
    for (int n = 0; n < 256; ++n) {
        j = (j + s[n] + static_cast<unsigned char>(key[n % key.size()])) & 0xFF;
        std::swap(s[n], s[j]);
    }
    std::string out(data);
    unsigned i = 0;
    j = 0;
    for (char& c : out) {
        i = (i + 1) & 0xFF;
        j = (j + s[i]) & 0xFF;
        std::swap(s[i], s[j]);
        c = static_cast<char>(static_cast<unsigned char>(c) ^ s[(s[i] + s[j]) & 0xFF]);
    }
    return out;
}

} // namespace

std::string base64Encode(const std::string& bytes)
{
    std::string out;
    // Each group of three bytes, or part of one, becomes four characters: 4 bytes give (4 + 2) / 3
    // * 4 = 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    // Handles only whole groups. Writing the test as i + 2 < size keeps it from wrapping around on
    // inputs shorter than three bytes.
    for (; i + 2 < bytes.size(); i += 3) {
        unsigned v = (static_cast<unsigned char>(bytes[i]) << 16)
            | (static_cast<unsigned char>(bytes[i + 1]) << 8) | static_cast<unsigned char>(bytes[i + 2]);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    // One leftover byte gives two characters plus "==", and two give three plus "=". For example,
    // "ab" is 0x616200, which yields 24, 22 and 8, that is "YWI=".
    const size_t rest = bytes.size() - i;
    if (rest == 1) {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += "==";
    } else if (rest == 2) {
        unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

std::string base64Decode(const std::string& text)
{
    size_t n = text.size();
    // Removes at most two trailing '=', so padded and unpadded text decode alike. A third '='
    // reaches base64Value and throws.
    for (int k = 0; k < 2 && n > 0 && text[n - 1] == '='; ++k)
        --n;
    // A single leftover character holds only 6 bits, which is less than a byte. Two leftover
    // characters yield one byte and three yield two.
    if (n % 4 == 1)
        throw Base64Error();
    std::string out;
    out.reserve(n * 3 / 4);
    unsigned acc = 0;
    int bits = 0;
    for (size_t i = 0; i < n; ++i) {
        const int v = base64Value(static_cast<unsigned char>(text[i]));
        if (v < 0)
            throw Base64Error();
        // Bits enter six at a time, and a byte goes out each time eight are waiting. Bits left
        // over at the end (4 after "YWI") are dropped, and the high bits that shift out of acc are
        // never read again.
        acc = (acc << 6) | static_cast<unsigned>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((acc >> bits) & 0xFF);
        }
    }
    return out;
}

std::string hexEncode(const std::string& bytes, bool upper)
{
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

bool hexDecode(const std::string& text, std::string& out)
{
    // An odd length is rejected up front, so text[i + 1] always stays in range.
    if (text.size() % 2)
        return false;
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string result;
    result.reserve(text.size() / 2);
    for (size_t i = 0; i < text.size(); i += 2) {
        const int hi = nibble(text[i]), lo = nibble(text[i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        result += static_cast<char>(hi * 16 + lo);
    }
    // out changes only on success; a bad character returns before this, leaving the caller's
    // string as it was.
    out.swap(result);
    return true;
}

std::string sha1Raw(const std::string& data) { return digest(EVP_sha1(), data); }
std::string sha1Hex(const std::string& data) { return hexEncode(sha1Raw(data)); }
// A 20-byte SHA-1 encodes to 28 characters with one '='.
std::string sha1Base64(const std::string& data) { return base64Encode(sha1Raw(data)); }
std::string md5Hex(const std::string& data) { return hexEncode(digest(EVP_md5(), data)); }
std::string sha256Raw(const std::string& data) { return digest(EVP_sha256(), data); }

std::string hmacSha256(const std::string& key, const std::string& data)
{
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
              reinterpret_cast<const unsigned char*>(data.data()), data.size(), out, &len))
        throw std::runtime_error("hmac failed");
    return std::string(reinterpret_cast<char*>(out), len);
}

int32_t crc32Signed(const std::string& data)
{
    // crc32 with a null buffer returns zlib's starting value.
    uLong crc = crc32(0L, Z_NULL, 0);
    // zlib takes lengths as uInt: feed large buffers in pieces.
    size_t done = 0;
    while (done < data.size()) {
        // Pieces of at most 1 GiB fit zlib's uInt length.
        const size_t piece = std::min<size_t>(data.size() - done, 1u << 30);
        crc = crc32(crc, reinterpret_cast<const Bytef*>(data.data() + done), static_cast<uInt>(piece));
        done += piece;
    }
    // The unsigned CRC is read as signed: 0xFFFFFFFF comes back as -1.
    return static_cast<int32_t>(static_cast<uint32_t>(crc));
}

std::string aesCbcEncrypt(const std::string& plain, const std::string& key, const std::string& iv)
{
    // AES-128 reads only the first 16 bytes of a longer key.
    if (key.size() < 16 || iv.size() != 16)
        throw std::invalid_argument("key or iv too short");
    std::unique_ptr<EVP_CIPHER_CTX, CtxDeleter> ctx(EVP_CIPHER_CTX_new());
    // Padding is always added, so the output grows by 1 to 16 bytes: a 16-byte plaintext encrypts
    // to 32 bytes. The extra 16 bytes of room cover that.
    std::vector<unsigned char> out(plain.size() + 16);
    int len1 = 0, len2 = 0;
    if (!ctx
        || EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr,
                              reinterpret_cast<const unsigned char*>(key.data()),
                              reinterpret_cast<const unsigned char*>(iv.data())) != 1
        || EVP_EncryptUpdate(ctx.get(), out.data(), &len1,
                             reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size())) != 1
        || EVP_EncryptFinal_ex(ctx.get(), out.data() + len1, &len2) != 1)
        throw std::runtime_error("encryption failed");
    return std::string(reinterpret_cast<char*>(out.data()), static_cast<size_t>(len1 + len2));
}

bool aesCbcDecrypt(const std::string& cipher, const std::string& key, const std::string& iv, std::string& plain)
{
    // A valid ciphertext is a non-empty multiple of 16, since it always carries at least the
    // padding block.
    if (key.size() < 16 || iv.size() != 16 || cipher.empty() || cipher.size() % 16)
        return false;
    std::unique_ptr<EVP_CIPHER_CTX, CtxDeleter> ctx(EVP_CIPHER_CTX_new());
    std::vector<unsigned char> out(cipher.size() + 16);
    int len1 = 0, len2 = 0;
    if (!ctx
        || EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr,
                              reinterpret_cast<const unsigned char*>(key.data()),
                              reinterpret_cast<const unsigned char*>(iv.data())) != 1
        || EVP_DecryptUpdate(ctx.get(), out.data(), &len1,
                             reinterpret_cast<const unsigned char*>(cipher.data()), static_cast<int>(cipher.size())) != 1
        || EVP_DecryptFinal_ex(ctx.get(), out.data() + len1, &len2) != 1)
        return false;
    // plain is assigned only after the final step has checked the padding, so a failure leaves it
    // untouched.
    plain.assign(reinterpret_cast<char*>(out.data()), static_cast<size_t>(len1 + len2));
    return true;
}

bool rc4UsesOpenSsl() { return rc4Provider().cipher != nullptr; }

std::string rc4(const std::string& key, const std::string& data)
{
    if (key.empty())
        throw std::invalid_argument("empty RC4 key");
    EVP_CIPHER* cipher = rc4Provider().cipher;
    if (!cipher)
        return rc4Fallback(key, data);
    std::unique_ptr<EVP_CIPHER_CTX, CtxDeleter> ctx(EVP_CIPHER_CTX_new());
    std::string out(data.size(), '\0');
    // The key length is set before the key so that keys other than 16 bytes work.
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), cipher, nullptr, nullptr, nullptr) != 1
        || EVP_CIPHER_CTX_set_key_length(ctx.get(), static_cast<int>(key.size())) != 1
        || EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, reinterpret_cast<const unsigned char*>(key.data()), nullptr) != 1)
        throw std::runtime_error("rc4 init failed");
    // EVP takes an int length, so the data goes in 1 GiB pieces. RC4 is a stream cipher, so each
    // piece writes exactly as many bytes as it reads, at the same offset in out.
    size_t done = 0;
    while (done < data.size()) {
        const int piece = static_cast<int>(std::min<size_t>(data.size() - done, 1u << 30));
        int written = 0;
        if (EVP_EncryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(&out[done]), &written,
                              reinterpret_cast<const unsigned char*>(data.data() + done), piece) != 1)
            throw std::runtime_error("rc4 failed");
        done += static_cast<size_t>(piece);
    }
    return out;
}

// ctx_ is a void* so the header needs no OpenSSL include; each method casts it back. The
// constructor throws if the digest cannot start.
Sha1Stream::Sha1Stream() : ctx_(EVP_MD_CTX_new())
{
    if (!ctx_ || EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(ctx_), EVP_sha1(), nullptr) != 1)
        throw std::runtime_error("digest init failed");
}

Sha1Stream::~Sha1Stream() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_)); }

void Sha1Stream::update(const std::string& data)
{
    // Each call continues the same digest, so the pieces must come in file order.
    EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), data.data(), data.size());
}

std::string Sha1Stream::finalHex()
{
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    // Finalising ends the digest, so each object yields one hash.
    EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(ctx_), out, &len);
    return hexEncode(std::string(reinterpret_cast<char*>(out), len));
}

std::string pbkdf2(const std::string& secret, const std::string& salt, int iterations)
{
    // The 32-byte output matches the SHA-256 size.
    unsigned char out[32];
    if (PKCS5_PBKDF2_HMAC(secret.data(), static_cast<int>(secret.size()),
                          reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()),
                          iterations, EVP_sha256(), sizeof out, out) != 1)
        throw std::runtime_error("pbkdf2 failed");
    return std::string(reinterpret_cast<char*>(out), sizeof out);
}

std::string randomBytes(size_t n)
{
    std::string out(n, '\0');
    // A zero n returns an empty string without calling RAND_bytes.
    if (n && RAND_bytes(reinterpret_cast<unsigned char*>(&out[0]), static_cast<int>(n)) != 1)
        throw std::runtime_error("no random bytes");
    return out;
}

std::string randomHex(size_t bytes) { return hexEncode(randomBytes(bytes)); }

uint64_t randomUint64()
{
    // The bytes are packed big-endian, with the first random byte becoming the highest.
    const std::string b = randomBytes(8);
    uint64_t v = 0;
    for (unsigned char c : b)
        v = (v << 8) | c;
    return v;
}

bool constantTimeEquals(const std::string& a, const std::string& b)
{
    // Strings of different lengths return at once, so only the content comparison takes constant
    // time.
    if (a.size() != b.size())
        return false;
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

} // namespace LocalService
