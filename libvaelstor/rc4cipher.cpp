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
    for (int n = 0; n < length; ++n) {
        m_i = static_cast<unsigned char>(m_i + 1);
        m_j = static_cast<unsigned char>(m_j + m_s[m_i]);
        std::swap(m_s[m_i], m_s[m_j]);
        const unsigned char k = m_s[static_cast<unsigned char>(m_s[m_i] + m_s[m_j])];
        out[n] = static_cast<char>(static_cast<unsigned char>(in[n]) ^ k);
    }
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
