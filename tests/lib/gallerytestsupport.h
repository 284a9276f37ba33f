#pragma once
// Helpers of the gallery tests: the test account's cipher key, encrypted JSON
// replies as the service sends them, decryption of the items a request sent,
// and a recorder that collects callback calls from the transport thread.

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "libvaelstor/crypto.h"
#include "libvaelstor/utils.h"
#include "tests/lib/fakemethods.h"

namespace GalleryTest {

// The endpoints of the tests, set before any test builds a gallery (the
// handles read the configuration when they are built).
inline const bool kEndpointsSet = [] {
    setenv("VAELSTOR_GALLERY_URL", "http://gallery.test/", 1);
    setenv("VAELSTOR_RELOCATION_URL", "http://relocation.test", 1);
    setenv("VAELSTOR_COOKIE_DOMAIN", ".gallery.test", 1);
    return true;
}();

// The raw cipher key of the test account and its security value (base64).
inline const std::string &rawKey()
{
    static const std::string key = "k3y-0f-T3st-4cct";
    return key;
}

inline std::string security()
{
    return Vaelstor::base64Encode(rawKey());
}

// A reply body: base64 of the cipher text of the JSON text.
inline std::string encryptBody(const std::string &json)
{
    return Vaelstor::encryptParam(json, security());
}

// A gallery JSON reply as the service sends it.
inline Vaelstor::Http::Response jsonReply(const std::string &json, int status = 200)
{
    return Vaelstor::Testing::FakeMethods::reply(status, encryptBody(json),
                                                 {{"Content-Type", "application/json;charset=UTF-8"}});
}

// One layer of the parameter cipher taken off a sent value.
inline std::string decrypt(const std::string &value)
{
    return Vaelstor::cipherDecrypt(Vaelstor::base64Decode(value), rawKey(), Vaelstor::kGalleryCipherIv);
}

// Every sent item decrypted once, "signature" left out.
inline std::map<std::string, std::string> decryptItems(const std::map<std::string, std::string> &sent)
{
    std::map<std::string, std::string> plain;
    for (const auto &item : sent) {
        if (item.first != "signature")
            plain[item.first] = decrypt(item.second);
    }
    return plain;
}

// Collects the calls of one callback; waits with a bound.
template <class T>
class Recorder
{
public:
    void add(T value)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.push_back(std::move(value));
        m_changed.notify_all();
    }

    bool waitFor(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10))
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, timeout, [&] { return m_calls.size() >= count; });
    }

    std::vector<T> calls() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<T> m_calls;
};

} // namespace GalleryTest
