#pragma once
// The public sign-in handle of the library and the records the application fills
// for it. The handle is a thin shared reference to the sign-in object: copies share
// one sign-in, and the sign-in object dies with the last copy.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "libvaelstor/http.h"

namespace Vaelstor {

class QLPassportPrivate;

// The library's version number (40), shown by the application in its user agent.
int64_t sdkVersion();

// What the application hands to a sign-in. A new record has every text empty,
// userId 0 and both flags false.
struct LoginParams
{
    std::string sid;          // service id; also the first part of the "<sid>_ph" and "<sid>_slh" cookie names
    std::string callback;     // callback URL sent with the service login
    std::string user;         // account name
    std::string pwd;          // password: never logged
    std::string captCode;     // captcha answer
    std::string deviceId;     // device id (cookie "deviceId")
    std::string userAgent;    // "User-Agent" of every sign-in request
    std::string serviceParam; // JSON text; its "checkSafePhone" member goes with the service login
    std::string code;         // second-step code
    std::string passToken;    // long-lived pass token of an earlier sign-in
    std::string ticket;       // SMS ticket of the safe-phone check
    int64_t userId = 0;       // account user id
    bool json = false;        // the "_json" field of the requests that carry it
    bool trust = false;       // the "trust" field of the second step and of the phone check
};

// The sign-in handle. Every member runs synchronously on the caller's thread, which
// must be the thread on which the transport calls back (the application's GUI
// thread); the handle takes no lock.
class QLPassport
{
public:
    // The outcome of every sign-in operation.
    enum LoginResult : int32_t
    {
        Success = 0,          // signed in, or the SMS / ticket request was accepted
        WrongPassword = 1,    // the password or the second-step code was refused
        InvalidAccount = 2,   // no such account
        SecurityLocked = 3,   // the account is locked for security reasons
        NeedCaptcha = 4,      // a captcha is needed: loadCaptchaImageData, fill captCode, login again
        NeedSecondStep = 5,   // a second-step code is needed: fill code, secondStepLogin
        NeedPhoneVerify = 6,  // the safe phone must be verified: sendPhoneTicket, fill ticket, verifyPhone
        WrongPhoneTicket = 7, // the SMS ticket was refused
        NetworkError = 8,     // no HTTP reply (or no transport installed)
        ServerError = 9,      // HTTP 500-509, or a refused SMS, ticket or verification request
        ServerBusy = 10,      // HTTP 403
        NoSafePhone = 11,     // the account has no safe phone
        UnknownError = 12,    // any other outcome
    };

    // Receives the one outcome of an operation.
    using LoginCallback = std::function<void(LoginResult)>;
    // Receives the captcha image bytes (empty when the image could not be fetched).
    using ImageDataCallback = std::function<void(const std::string &imageData)>;

    // A new sign-in: no parameters, no transport, empty state.
    QLPassport();
    ~QLPassport();
    QLPassport(const QLPassport &) = default;
    QLPassport &operator=(const QLPassport &) = default;

    // Copies the whole record; also sets the sign-in's sid, deviceId, userAgent,
    // passToken and userId from it (even when they are empty or 0).
    void setLoginParams(const LoginParams &params);
    // Calls factory exactly once and keeps the table it returns for the handle's
    // life. An empty factory throws the std::error_code make_error_code(2) of the
    // "callback" category (log.h) and changes nothing.
    void setMethods(const Http::MethodsFactory &factory);

    // The sign-in operations. Each calls its callback exactly once, on the
    // transport's thread, unless the last copy of the handle is destroyed before the
    // operation ends (then it is dropped, never called). Before setMethods, or with
    // an incomplete table, the callback gets NetworkError at once, before the call
    // returns.
    void login(const LoginCallback &cb);           // starts a sign-in at the service login
    void secondStepLogin(const LoginCallback &cb); // sends the second-step code (code, trust)
    void sendMessage(const LoginCallback &cb);     // asks for the second-step SMS key
    void sendPhoneTicket(const LoginCallback &cb); // asks for an SMS ticket to the safe phone
    void verifyPhone(const LoginCallback &cb);     // sends the SMS ticket (ticket, trust)
    // Fetches the captcha image named by the last captcha reply. cb runs once on the
    // transport's thread with the bytes, or with empty bytes when fetching failed;
    // at once, before the call returns, when there is no usable captcha URL or no
    // transport. Dropped when the handle dies first.
    void loadCaptchaImageData(const ImageDataCallback &cb);

    bool isEmpty() const; // no pass token and user id 0
    std::string passToken() const;
    std::string serviceToken() const;
    int64_t userId() const;
    std::string deviceId() const;
    std::string ssecurity() const; // key material of the gallery requests: never log it
    Http::CookieMap cookies() const;
    std::string ph() const;
    std::string slh() const;
    std::string phone() const; // the masked safe-phone number
    int32_t smsQuota() const;

    // Clears the sign-in state for a fresh attempt; the transport, the device id,
    // the user agent, "ick", ph and slh survive.
    void purge();

private:
    std::shared_ptr<QLPassportPrivate> d;
};

using LoginCallback = QLPassport::LoginCallback;

} // namespace Vaelstor
