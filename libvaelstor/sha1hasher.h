#pragma once
// A streaming SHA-1 digest, for data that arrives in pieces (a whole file being
// uploaded). Owns one digest context; used by one thread at a time; not copied.

#include <string>

namespace Vaelstor {

class Sha1Hasher
{
public:
    Sha1Hasher();
    ~Sha1Hasher();
    Sha1Hasher(const Sha1Hasher &) = delete;
    Sha1Hasher &operator=(const Sha1Hasher &) = delete;

    // Feeds length bytes at data (a negative length counts as 0). Ignored after finalHex.
    void update(const char *data, int length);
    // Ends the digest and returns its 40 upper-case hexadecimal digits; a later call
    // returns the same text. A new digest needs a new hasher.
    std::string finalHex();

private:
    void *m_context; // the crypto library's digest context
    std::string m_result;
    bool m_finished = false;
};

} // namespace Vaelstor
