#pragma once
// The RC4 stream cipher that protects block contents in transfers. The state lives
// in the object, so one long stream may be processed in several calls. Used by one
// thread at a time.

#include <cstddef>
#include <string>

namespace Vaelstor {

class Rc4Cipher
{
public:
    // All-zero state: processing without a key leaves data unchanged.
    Rc4Cipher();

    // (Re)starts the keystream from length bytes at key and returns 1. An empty or
    // missing key (length < 1 or key null) is refused: returns 0, state unchanged.
    int setKey(const char *key, int length);
    // Writes length bytes of in XOR keystream to out (in and out may be the same).
    void process(const char *in, char *out, int length);
    // process in place; encoding and decoding are the same operation.
    void encode(char *data, int length);
    void decode(char *data, int length);

private:
    unsigned char m_s[256];
    unsigned char m_i;
    unsigned char m_j;
};

// Enciphers many blocks, each from the start of one key's keystream, as a fresh
// Rc4Cipher keyed anew for every block would. The keystream does not depend on
// the data, so it is made once per key and each block is only XORed with it:
// the cipher's byte-at-a-time loop runs once per file instead of once per block.
// Up to `limit` bytes of keystream are kept; bytes of a longer block beyond that
// go through a cipher that continues the kept stream. Used by one thread at a time.
class Rc4Keystream
{
public:
    static constexpr size_t kDefaultLimit = size_t(8) << 20;

    explicit Rc4Keystream(size_t limit = kDefaultLimit);
    ~Rc4Keystream();
    Rc4Keystream(const Rc4Keystream &) = delete;
    Rc4Keystream &operator=(const Rc4Keystream &) = delete;

    // Makes the first min(length, limit) bytes of key's keystream ahead of need.
    void prepare(const std::string &key, size_t length);
    // data XOR key's keystream from its start, in place; an empty key leaves data
    // as it was, as Rc4Cipher does.
    void apply(const std::string &key, char *data, size_t length);

private:
    bool select(const std::string &key);
    void extend(size_t length);

    size_t m_limit;
    std::string m_key;
    Rc4Cipher m_cipher; // positioned at the end of m_stream
    std::string m_stream;
};

} // namespace Vaelstor
