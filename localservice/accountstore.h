#pragma once
// The accounts of the local service, kept in "accounts.json" of the data
// folder. Each account names the sign-in path it takes; its password and its
// one-time code (second step, SMS and phone ticket) are stored only as salted
// PBKDF2 hashes.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace LocalService {

enum class SignInPath {
    Password,     // credentials, then the signed follow-up
    Captcha,      // a captcha before the credentials are looked at
    SecondStep,   // a second step with a token code
    Sms,          // a second step whose code is sent by SMS first
    Phone,        // the safe phone is checked by an SMS ticket
    PhoneTrusted, // the phone check knows the device and lets it through
    Locked,       // the account is locked for security reasons
    NoSafePhone,  // no safe phone is bound to the account
    Busy,         // the service refuses with HTTP 403
    Broken,       // the service fails with HTTP 503
};

const char* signInPathName(SignInPath path);
std::optional<SignInPath> signInPathFromName(const std::string& name);

struct Account {
    std::string user;
    int64_t userId = 0;
    SignInPath path = SignInPath::Password;
    std::string salt;         // hex
    std::string passwordHash; // hex
    std::string codeHash;     // hex
    int64_t basicQuota = 0;
};

class AccountStore {
public:
    // Builds an account with fresh salt and hashes of the two secrets.
    static Account make(const std::string& user, int64_t userId, SignInPath path, const std::string& password,
                        const std::string& code, int64_t basicQuota);

    bool load(const std::string& file, std::string& error);
    bool save(const std::string& file, std::string& error) const;

    void add(const Account& account);
    std::optional<Account> byName(const std::string& user) const;
    std::optional<Account> byId(int64_t userId) const;
    std::vector<Account> all() const;

    static bool checkPassword(const Account& account, const std::string& password);
    static bool checkCode(const Account& account, const std::string& code);

private:
    mutable std::mutex mutex_;
    std::vector<Account> accounts_;
};

} // namespace LocalService
