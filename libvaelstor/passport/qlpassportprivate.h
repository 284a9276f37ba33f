#pragma once
// The account sign-in of one QLPassport: its state, every request of the sign-in
// protocol, the gate every reply passes first, and the decisions on the replies.
// Owned by the QLPassport handles through a shared pointer (always made with
// std::make_shared); reply handlers reach it only through a weak reference, so a
// reply that arrives after the last handle is gone does nothing.
//
// Everything runs on the transport's thread (the application's GUI thread); there
// is no lock. Each public operation makes one Operation that carries the caller's
// callback along the chain of requests and calls it exactly once.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "libvaelstor/http.h"
#include "libvaelstor/json.h"
#include "libvaelstor/qlpassport.h"

namespace Vaelstor {

class QLPassportPrivate : public std::enable_shared_from_this<QLPassportPrivate>
{
public:
    using LoginCallback = QLPassport::LoginCallback;
    using LoginResult = QLPassport::LoginResult;
    using ImageDataCallback = QLPassport::ImageDataCallback;

    // The most requests one operation may send; a chain that would send more (the
    // service keeps sending us round in circles) ends with UnknownError.
    static constexpr int kMaxRequestsPerOperation = 10;

    // accountBase: the sign-in endpoint's base URL, ending in "/" (by default the
    // configured one, read once here).
    QLPassportPrivate();
    explicit QLPassportPrivate(std::string accountBase);
    ~QLPassportPrivate();
    QLPassportPrivate(const QLPassportPrivate &) = delete;
    QLPassportPrivate &operator=(const QLPassportPrivate &) = delete;

    void setLoginParams(const LoginParams &params);
    // Throws make_error_code(CallbackNull) for an empty factory, changing nothing.
    void setMethods(const Http::MethodsFactory &factory);

    // The operations. Each callback runs exactly once on the transport's thread, or
    // at once when no complete transport table is installed (NetworkError); it is
    // dropped when this object is destroyed first.
    void serviceLogin(const LoginCallback &cb);    // a whole sign-in from the service login
    void secondStepLogin(const LoginCallback &cb);
    void sendMessage(const LoginCallback &cb);
    void sendPhoneTicket(const LoginCallback &cb);
    void verifyPhone(const LoginCallback &cb);
    // cb runs once with the image bytes or empty bytes, on the transport's thread;
    // at once (empty bytes) when there is no usable captcha URL or no transport.
    void loadCaptchaImageData(const ImageDataCallback &cb);
    void purge();

    const LoginParams &loginParams() const { return m_params; }
    const Http::CookieMap &cookies() const { return m_cookies; }
    const std::string &passToken() const { return m_passToken; }
    const std::string &serviceToken() const { return m_serviceToken; }
    const std::string &ssecurity() const { return m_ssecurity; }
    const std::string &deviceId() const { return m_deviceId; }
    const std::string &ph() const { return m_ph; }
    const std::string &slh() const { return m_slh; }
    const std::string &phone() const { return m_phone; }
    const std::string &captchaUrl() const { return m_captchaUrl; }
    const std::string &accountBase() const { return m_accountBase; }
    int64_t userId() const { return m_userId; }
    int32_t smsQuota() const { return m_smsQuota; }

    // The fixed expiry of the cookies this object makes, whatever the time.
    static std::string cookieExpiryText(int64_t now);
    // The 32-bit decimal value of the quota reply's "info"; 0 for anything else.
    static int32_t parseQuota(const std::string &text);
    // A security value the gallery can use: base64 of at least 16 bytes.
    static bool isUsableSecurity(const std::string &ssecurity);
    // Only http and https URLs named by a reply are followed.
    static bool isFollowableUrl(const std::string &url);
    // The object of a reply body (reply marker removed); empty for anything else.
    static json_spirit::mObject passportReplyObj(const std::string &body);

private:
    // One public operation: the caller's callback, called once, and the number of
    // requests the operation has sent.
    struct Operation
    {
        LoginCallback cb;
        int requests = 0;
        bool finished = false;
    };
    using OpPtr = std::shared_ptr<Operation>;
    using ReplyHandler = std::function<void(QLPassportPrivate &self, Http::Response &reply)>;

    OpPtr newOperation(const LoginCallback &cb);
    void finish(const OpPtr &op, LoginResult result);
    // Checks, before a request of op is built, that a transport is installed and
    // that the operation may send one more; otherwise ends op and returns false.
    bool beginRequest(const OpPtr &op);
    bool hasTransport() const;
    // A response callback that reaches handler only while this object lives, and
    // only for the first answer.
    Http::ResponseCallback guarded(ReplyHandler handler);
    Http::HeaderMap headers(bool formContent) const;
    std::string requestUrl(const std::string &path) const;
    // The follow-up URLs of replies: absolute ones unchanged, relative ones appended
    // to the base.
    std::string absoluteReplyUrl(const std::string &url) const;

    // Cookies this object makes, stored in m_cookies.
    void putCookie(const std::string &name, const std::string &value, bool longLived);
    void genDeviceIdCookie();
    void addDeviceIdCookie();
    // A cookie's value, when the map has it.
    static bool cookieValue(const Http::CookieMap &cookies, const std::string &name, std::string &value);
    void takeUserIdCookie(const Http::CookieMap &cookies);
    static int64_t parseUserId(const std::string &text);

    // The reply gate: true when the status ended the operation.
    bool checkHttpStatus(int32_t status, const OpPtr &op);
    void applyServiceParam(Http::QueryMap &query) const;

    // Requests of a running operation.
    void serviceLogin(const OpPtr &op);
    void login(const OpPtr &op);
    void followLogin(const std::string &url, const OpPtr &op);
    void secondStepLogin(const OpPtr &op);
    void sendMessage(const OpPtr &op);
    void sendPhoneTicket(const OpPtr &op);
    void verifyPhone(const OpPtr &op);
    void tryVerifyPhone(const OpPtr &op);
    void userQuota(const OpPtr &op, std::function<void(QLPassportPrivate &)> next);
    void followNotificationUrl(const OpPtr &op);
    void followAuthCheckUrl(const OpPtr &op);
    // Sends the GET of a follow-up, or ends op with UnknownError when url is not an
    // http or https URL.
    void followUrl(const std::string &url, const Http::QueryMap &query, const OpPtr &op, const char *what,
                   ReplyHandler handler);

    // Reply handlers (after the transport answered).
    void onServiceLoginReply(const OpPtr &op, Http::Response &reply);
    void onLoginReply(const OpPtr &op, Http::Response &reply);
    void onFollowLoginReply(const OpPtr &op, Http::Response &reply);
    void onSecondStepReply(const OpPtr &op, Http::Response &reply);
    void onSendMessageReply(const OpPtr &op, Http::Response &reply);
    void onPhoneTicketReply(const OpPtr &op, Http::Response &reply);
    void onVerifyPhoneReply(const OpPtr &op, Http::Response &reply);
    void onTryVerifyPhoneReply(const OpPtr &op, Http::Response &reply);
    void onNotificationReply(const OpPtr &op, Http::Response &reply);
    void onAuthCheckReply(const OpPtr &op, Http::Response &reply);

    // Decisions on the kept replies.
    void processServiceLogin(const OpPtr &op);
    void processLogin(const OpPtr &op);
    void processSecondStepLogin(const OpPtr &op);
    void processSendMessage(const OpPtr &op);
    void processSendPhoneTicket(const OpPtr &op);
    void processVerifyPhone(const OpPtr &op);
    void takeSignInSecrets(const json_spirit::mObject &reply);
    void computeClientSign();
    void followWithClientSign(const OpPtr &op);
    bool hasSecurityStatus() const;
    // Stores the reply's "captchaUrl" made absolute; false (and nothing stored) when
    // it names a URL that must not be followed.
    bool takeCaptchaUrl(const json_spirit::mObject &reply);
    void unknownSituation(const OpPtr &op, int64_t code);

    LoginParams m_params;
    Http::Methods m_methods;
    Http::CookieMap m_cookies;
    json_spirit::mObject m_loginReply;
    json_spirit::mObject m_smsKeyReply;
    json_spirit::mObject m_phoneTicketReply;
    json_spirit::mObject m_stepTwoReply;
    json_spirit::mObject m_serviceReply;
    json_spirit::mObject m_phoneReply;
    std::string m_sid;
    std::string m_passToken;
    std::string m_serviceToken;
    std::string m_pwdToken;
    std::string m_step1Token;
    std::string m_callback;
    std::string m_sign;
    std::string m_qs;
    std::string m_clientSign;
    std::string m_ssecurity;
    std::string m_nonce;
    std::string m_captchaUrl;
    std::string m_ick;
    std::string m_deviceId;
    std::string m_ph;
    std::string m_slh;
    std::string m_userAgent;
    std::string m_phone;
    std::string m_notificationUrl;
    std::string m_authS;
    std::string m_authB;
    std::string m_authCheckUrl;
    int64_t m_userId = 0;
    int32_t m_smsQuota = 0;
    const std::string m_accountBase;
};

} // namespace Vaelstor
