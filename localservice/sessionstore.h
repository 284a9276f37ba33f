#pragma once
// Signed-in gallery sessions, in memory only: the service token names the
// session, which holds the user id, the security value that keys the
// gallery cipher, and the "ph" cookie value.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace LocalService {

struct Session {
    std::string serviceToken;
    int64_t userId = 0;
    std::string security; // base64 of 16 random bytes
    std::string ph;
    std::string slh;
};

class SessionStore {
public:
    Session create(int64_t userId, const std::string& security);
    std::optional<Session> find(const std::string& serviceToken) const;
    // The caller's session when the "serviceToken" and "userId" cookies agree.
    std::optional<Session> fromCookies(const std::string& serviceToken, const std::string& userIdText) const;

private:
    mutable std::mutex mutex_;
    std::map<std::string, Session> sessions_;
};

} // namespace LocalService
