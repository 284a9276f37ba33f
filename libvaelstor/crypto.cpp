#include "libvaelstor/crypto.h"

#include <cstdint>
#include <memory>

#include <openssl/evp.h>

#include "libvaelstor/hexutil.h"
#include "libvaelstor/utils.h"

namespace Vaelstor {

std::string hexUpper(const unsigned char *bytes, std::size_t length)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(length * 2);
    for (std::size_t n = 0; n < length; ++n) {
        text += digits[bytes[n] >> 4];
        text += digits[bytes[n] & 0x0F];
    }
    return text;
}

namespace {

std::string rawDigest(const EVP_MD *md, const char *data, int length)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(data, length > 0 ? static_cast<std::size_t>(length) : 0, digest, &size, md, nullptr) != 1)
        throw std::bad_alloc(); // only fails when the context cannot be made
    return std::string(reinterpret_cast<const char *>(digest), size);
}

std::string hexDigest(const EVP_MD *md, const char *data, int length)
{
    const std::string raw = rawDigest(md, data, length);
    return hexUpper(reinterpret_cast<const unsigned char *>(raw.data()), raw.size());
}

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

std::string runCipher(const std::string &data, const std::string &key, const std::string &iv, bool encrypt)
{
    // The cipher reads a fixed number of key and IV bytes from the pointers it is
    // given: shorter strings would make it read past them.
    if (key.size() < kCipherKeyLength)
        throw CipherError("cipher key too short");
    if (iv.size() < kCipherIvLength)
        throw CipherError("cipher IV too short");
    if (data.size() > static_cast<std::size_t>(INT32_MAX) - 32)
        throw CipherError("cipher input too long");

    CipherContext ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!ctx)
        throw CipherError("cipher context unavailable");
    const auto *keyBytes = reinterpret_cast<const unsigned char *>(key.data());
    const auto *ivBytes = reinterpret_cast<const unsigned char *>(iv.data());
    if (EVP_CipherInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, keyBytes, ivBytes, encrypt ? 1 : 0) != 1)
        throw CipherError("cipher set-up failed");

    // Room for the data plus one block of padding (encryption) or the data (decryption;
    // the update step may hold back the last block, never write more than it got).
    std::string out(data.size() + 16, '\0');
    auto *outBytes = reinterpret_cast<unsigned char *>(&out[0]);
    int written = 0;
    if (EVP_CipherUpdate(ctx.get(), outBytes, &written, reinterpret_cast<const unsigned char *>(data.data()),
                         static_cast<int>(data.size()))
        != 1)
        throw CipherError("cipher update failed");
    int last = 0;
    // A failed final step means a wrong key, damaged or cut data: never hand out the
    // blocks that came out before it as if they were the plain text.
    if (EVP_CipherFinal_ex(ctx.get(), outBytes + written, &last) != 1)
        throw CipherError(encrypt ? "cipher final step failed" : "decryption failed: bad padding or data");
    out.resize(static_cast<std::size_t>(written) + static_cast<std::size_t>(last));
    return out;
}

} // namespace

std::string sha1Hex(const char *data, int length)
{
    return hexDigest(EVP_sha1(), data, length);
}

std::string sha1Base64(const char *data, int length)
{
    return base64Encode(rawDigest(EVP_sha1(), data, length));
}

std::string md5Hex(const char *data, int length)
{
    return hexDigest(EVP_md5(), data, length);
}

std::string cipherEncrypt(const std::string &data, const std::string &key, const std::string &iv)
{
    return runCipher(data, key, iv, true);
}

std::string cipherDecrypt(const std::string &data, const std::string &key, const std::string &iv)
{
    return runCipher(data, key, iv, false);
}

} // namespace Vaelstor
