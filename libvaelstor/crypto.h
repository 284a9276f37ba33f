#pragma once
// Digests and ciphers of the protocol, as thin wrappers over byte strings and
// upper-case hexadecimal or base64 text. SHA-1, MD5 and the block cipher come from
// OpenSSL; RC4 is our own (rc4cipher.h).

#include <stdexcept>
#include <string>

#include "libvaelstor/rc4cipher.h"
#include "libvaelstor/sha1hasher.h"

namespace Vaelstor {

// The block cipher: AES-128 in CBC mode with PKCS#7 padding, 16-byte IV.
constexpr std::size_t kCipherKeyLength = 16;
constexpr std::size_t kCipherIvLength = 16;

// Raised by cipherEncrypt/cipherDecrypt when they refuse their input or the crypto
// library fails: a key shorter than kCipherKeyLength, an IV shorter than
// kCipherIvLength, or (decryption) data that does not decrypt with a valid padding
// (wrong key, damaged or cut data). No partial output is ever returned.
class CipherError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Digests of length bytes at data (a negative length counts as 0).
std::string sha1Hex(const char *data, int length);    // 40 upper-case hex digits
std::string sha1Base64(const char *data, int length); // 28 characters of base64
std::string md5Hex(const char *data, int length);     // 32 upper-case hex digits

// Encrypts data with the first kCipherKeyLength bytes of key and the first
// kCipherIvLength bytes of iv; the result is a whole number of 16-byte blocks (one
// block of padding more when data already is). Throws CipherError (see above).
std::string cipherEncrypt(const std::string &data, const std::string &key, const std::string &iv);
// Decrypts and removes the padding. Throws CipherError when key or iv are too short
// or the data does not decrypt to validly padded plain text.
std::string cipherDecrypt(const std::string &data, const std::string &key, const std::string &iv);

} // namespace Vaelstor
