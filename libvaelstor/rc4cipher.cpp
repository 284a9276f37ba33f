#include "libvaelstor/rc4cipher.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

#include "libvaelstor/bufferpool.h"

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

Rc4Keystream::Rc4Keystream(size_t limit) : m_limit(limit)
{
}

Rc4Keystream::~Rc4Keystream()
{
    // The stream's pages serve the next transfer's blocks.
    if (m_stream.capacity() > 0)
        BufferPool::instance().give(std::move(m_stream));
}

bool Rc4Keystream::select(const std::string &key)
{
    if (key.empty())
        return false;
    if (key != m_key || m_stream.capacity() == 0) {
        m_key = key;
        m_cipher = Rc4Cipher();
        m_cipher.setKey(key.data(), int(key.size()));
        m_stream.clear();
    }
    return true;
}

void Rc4Keystream::extend(size_t length)
{
    length = std::min(length, m_limit);
    const size_t have = m_stream.size();
    if (length <= have)
        return;
    if (m_stream.capacity() < length) {
        // A pooled string keeps its pages from block to block and file to file.
        std::string bigger = BufferPool::instance().take(std::max(length, std::min(m_limit, size_t(4) << 20)));
        bigger.assign(m_stream);
        if (m_stream.capacity() > 0)
            BufferPool::instance().give(std::move(m_stream));
        m_stream = std::move(bigger);
    }
    m_stream.resize(length, '\0');
    m_cipher.encode(&m_stream[have], int(length - have));
}

void Rc4Keystream::prepare(const std::string &key, size_t length)
{
    if (select(key))
        extend(length);
}

void Rc4Keystream::apply(const std::string &key, char *data, size_t length)
{
    if (!select(key))
        return;
    extend(length);
    const size_t kept = std::min(length, m_stream.size());
    const char *stream = m_stream.data();
    size_t n = 0;
    for (; n + 8 <= kept; n += 8) {
        uint64_t a, b;
        std::memcpy(&a, data + n, 8);
        std::memcpy(&b, stream + n, 8);
        a ^= b;
        std::memcpy(data + n, &a, 8);
    }
    for (; n < kept; ++n)
        data[n] = char(data[n] ^ stream[n]);
    if (kept < length) {
        // Beyond what is kept the stream goes on from where the kept part ends.
        Rc4Cipher rest = m_cipher;
        rest.encode(data + kept, int(length - kept));
    }
}

} // namespace Vaelstor
