#pragma once
// The RC4 stream cipher that protects block contents in transfers. The state lives
// in the object, so one long stream may be processed in several calls. Used by one
// thread at a time.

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

} // namespace Vaelstor
