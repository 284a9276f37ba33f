#pragma once
// The account sign-in endpoints: service login, credential login, captcha,
// second step (token code or SMS), the safe-phone check with its SMS ticket,
// the SMS quota, and the signed follow-up that opens a gallery session.
// Which of these a sign-in goes through is chosen by the account's path.
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "exchange.h"

namespace LocalService {

class AccountStore;
class SessionStore;
struct Account;

class SignInService {
public:
    SignInService(AccountStore& accounts, SessionStore& sessions);

    // True when the request was for one of the sign-in paths (and was answered).
    bool handle(Exchange& x);

    // The answer to a captcha, for tests that cannot read the image; empty
    // when the key is unknown or was used.
    std::string captchaCode(const std::string& ick) const;

    // The pass token the service hands to a signed-in user; a later service
    // login that presents it signs in without a password.
    std::string passTokenFor(int64_t userId) const;

private:
    using Cookies = std::vector<std::pair<std::string, std::string>>;

    void serviceLogin(Exchange& x);
    void credentialLogin(Exchange& x);
    void captchaImage(Exchange& x);
    void secondStep(Exchange& x);
    void smsKey(Exchange& x);
    void userQuota(Exchange& x);
    void notification(Exchange& x);
    void tryVerifyPhone(Exchange& x);
    void sendPhoneTicket(Exchange& x);
    void verifyPhone(Exchange& x);
    void authCheck(Exchange& x);
    void followUp(Exchange& x);

    // A code-0 reply: nonce, security value and the follow-up location, all
    // remembered until the follow-up comes back with its client signature.
    nlohmann::json grant(const Exchange& x, int64_t userId, const std::string& sid);
    Cookies signedInCookies(int64_t userId) const;
    std::string newSign();
    bool knownSign(const std::string& sign) const;
    static void reply(Exchange& x, const nlohmann::json& body, const Cookies& cookies = {});
    static std::string sidOf(const Exchange& x, const Items& items);

    struct Step {
        int64_t userId = 0;
        std::string pwdToken;
        bool smsSent = false;
    };
    struct Pending {
        int64_t userId = 0;
        std::string security;
        std::string sid;
    };
    struct PhoneFlow {
        int64_t userId = 0;
        std::string authS;
        std::string authB;
        bool ticketSent = false;
        bool verified = false;
    };
    PhoneFlow* phoneFlowOf(const Exchange& x, std::string* id = nullptr);

    AccountStore& accounts_;
    SessionStore& sessions_;
    const std::string passKey_;

    mutable std::mutex mutex_;
    std::set<std::string> signs_;
    std::map<std::string, std::string> captchas_;
    std::map<std::string, Step> steps_;
    std::map<std::string, Pending> nonces_;
    std::map<std::string, PhoneFlow> phoneFlows_;
};

} // namespace LocalService
