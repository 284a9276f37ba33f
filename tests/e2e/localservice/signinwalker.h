#pragma once
// Walks the account sign-in protocol the way the client library decides
// it, with the answers a user would give (captcha, code, SMS, ticket), and
// reports where it ended.
#include <cstdint>
#include <string>
#include <vector>

#include "wireclient.h"

namespace WireTest {

struct Answers {
    bool solveCaptcha = false;  // read the captcha's answer from the control endpoint
    std::string code;           // second-step code
    bool requestSms = false;    // ask for the SMS key before sending the code
    std::string ticket;         // the safe phone's SMS ticket
    std::string passToken;      // sign in with a remembered pass token
    int64_t userId = 0;
};

struct Outcome {
    std::string result; // success, wrongPassword, invalidAccount, locked, needCaptcha, needSecondStep,
                        // needPhoneVerify, wrongTicket, noSafePhone, serverBusy, serverError, networkError, unknown
    std::vector<std::string> steps; // path of every request, in order
    WireClient::Session session;
};

Outcome signIn(WireClient& client, const std::string& user, const std::string& password, const Answers& answers);

} // namespace WireTest
