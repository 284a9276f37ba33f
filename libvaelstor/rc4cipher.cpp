#include "libvaelstor/rc4cipher.h"

#include <utility>

namespace Vaelstor {

Rc4Cipher::Rc4Cipher() : m_s{}, m_i(0), m_j(0)
{
}

int Rc4Cipher::setKey(const char *key, int length)
{
    // The schedule repeats the key over 256 bytes: an empty key has nothing to repeat.
    if (!key || length < 1)
        return 0;
    m_i = 0;
    m_j = 0;
    for (int n = 0; n < 256; ++n)
        m_s[n] = static_cast<unsigned char>(n);
    unsigned char index = 0;
    for (int n = 0; n < 256; ++n) {
        index = static_cast<unsigned char>(index + m_s[n] + static_cast<unsigned char>(key[n % length]));
        std::swap(m_s[n], m_s[index]);
    }
    return 1;
}

void Rc4Cipher::process(const char *in, char *out, int length)
{
    // The indexes live in locals for the loop: as members the compiler must
    // reload them after every store into the table, which costs two thirds of
    // the speed. The stream goes on from call to call through the members.
    unsigned char *const s = m_s;
    unsigned int i = m_i;
    unsigned int j = m_j;
    const unsigned char *src = reinterpret_cast<const unsigned char *>(in);
    unsigned char *dst = reinterpret_cast<unsigned char *>(out);
    for (int n = 0; n < length; ++n) {
        i = (i + 1) & 0xff;
        const unsigned int si = s[i];
        j = (j + si) & 0xff;
        const unsigned int sj = s[j];
        s[i] = static_cast<unsigned char>(sj);
        s[j] = static_cast<unsigned char>(si);
        dst[n] = static_cast<unsigned char>(src[n] ^ s[(si + sj) & 0xff]);
    }
    m_i = static_cast<unsigned char>(i);
    m_j = static_cast<unsigned char>(j);
}

void Rc4Cipher::encode(char *data, int length)
{
    process(data, data, length);
}

void Rc4Cipher::decode(char *data, int length)
{
    process(data, data, length);
}

} // namespace Vaelstor
