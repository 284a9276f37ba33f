/*
 * Wraps one OpenSSL EVP SHA-1 context. The constructor creates and initialises it, update feeds
 * bytes into it, and finalHex seals it once and caches the hex text. The destructor frees the
 * context.
 */
#include "libvaelstor/sha1hasher.h"

#include <new>

#include <openssl/evp.h>

#include "libvaelstor/hexutil.h"

namespace Vaelstor {



namespace {
// Turns the opaque void pointer stored in the header back into the OpenSSL type, so the header
// does not have to name OpenSSL types.
EVP_MD_CTX *context(void *p)
{
    return static_cast<EVP_MD_CTX *>(p);
}
} // namespace

Sha1Hasher::Sha1Hasher() : m_context(EVP_MD_CTX_new())
{
    // If allocation or initialisation fails, the context is freed and bad_alloc is thrown, so no
    // half-built hasher exists; OpenSSL accepts a null context here.
    if (!m_context || EVP_DigestInit_ex(context(m_context), EVP_sha1(), nullptr) != 1) {
        EVP_MD_CTX_free(context(m_context));
        throw std::bad_alloc();
    }
}

Sha1Hasher::~Sha1Hasher()
{
    EVP_MD_CTX_free(context(m_context));
}

void Sha1Hasher::update(const char *data, int length)
{
    if (m_finished || length <= 0)
        return;
    EVP_DigestUpdate(context(m_context), data, static_cast<std::size_t>(length));
}

std::string Sha1Hasher::finalHex()
{
    // m_finished makes a second call return the cached text instead of finalising the context
    // again.
    if (!m_finished) {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int size = 0;
        EVP_DigestFinal_ex(context(m_context), digest, &size);
        m_result = hexUpper(digest, size);
        m_finished = true;
    }
    return m_result;
}

} // namespace Vaelstor
