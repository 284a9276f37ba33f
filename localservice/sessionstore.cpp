/*
 * Keeps signed-in sessions in a map keyed by a random service token, guarded by one mutex. create
 * fills a session with random hex values and stores it under its token, while find and fromCookies
 * look it up and return it by value inside a std::optional.
 */
#include "sessionstore.h"

#include "servicecrypto.h"

namespace LocalService {

Session SessionStore::create(int64_t userId, const std::string& security)
{
    Session s;
    s.serviceToken = randomHex(24);
    s.userId = userId;
    s.security = security;
    s.ph = randomHex(12);
    s.slh = randomHex(12);
    std::lock_guard<std::mutex> lock(mutex_);
    sessions_[s.serviceToken] = s;
    return s;
}

std::optional<Session> SessionStore::find(const std::string& serviceToken) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = sessions_.find(serviceToken);
    if (it == sessions_.end())
        return std::nullopt;
    return it->second;
}

std::optional<Session> SessionStore::fromCookies(const std::string& serviceToken, const std::string& userIdText) const
{
    if (serviceToken.empty())
        return std::nullopt;
    auto s = find(serviceToken);
    // The user id is compared as decimal text, so "042" or "+42" does not match user 42, and an
    // empty userId cookie never matches.
    if (!s || std::to_string(s->userId) != userIdText)
        return std::nullopt;
    return s;
}

} // namespace LocalService
