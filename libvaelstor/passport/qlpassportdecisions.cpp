// What the sign-in does with each reply: the gate, the cookies and tokens it
// takes, the reply it keeps, and the decision on the next step or the result.
#include "libvaelstor/passport/qlpassportprivate.h"

#include "libvaelstor/crypto.h"
#include "libvaelstor/log.h"
#include "libvaelstor/passport/passportlogtext.h"
#include "libvaelstor/utils.h"

namespace Vaelstor {

namespace {

// A presence test, needed where jsonInt64 or jsonString with a default cannot tell a missing
// member from one equal to the default.
bool hasMember(const json_spirit::mObject &obj, const char *name) { return obj.find(name) != obj.end(); }

} // namespace

// ---- Reply handlers ------------------------------------------------------------

void QLPassportPrivate::onServiceLoginReply(const OpPtr &op, Http::Response &reply)
{
    // A reply stopped by the gate has already finished the operation. Every handler below returns
    // on it before touching any state.
    if (checkHttpStatus(reply.status, op))
        return;
    // The store is replaced by this reply's cookies. cookieValue overwrites a token only when its
    // cookie is present, so a token from an earlier reply survives a reply that lacks it.
    m_cookies = reply.cookies;
    cookieValue(m_cookies, "passToken", m_passToken);
    takeUserIdCookie(m_cookies);
    // Kept so that processServiceLogin, and later hasSecurityStatus, can read it.
    m_serviceReply = passportReplyObj(reply.body);
    processServiceLogin(op);
}

void QLPassportPrivate::onLoginReply(const OpPtr &op, Http::Response &reply)
{
    if (checkHttpStatus(reply.status, op))
        return;
    m_cookies = reply.cookies;
    cookieValue(m_cookies, "passToken", m_passToken);
    cookieValue(m_cookies, "serviceToken", m_serviceToken);
    takeUserIdCookie(m_cookies);
    cookieValue(m_cookies, "pwdToken", m_pwdToken);
    cookieValue(m_cookies, "step1Token", m_step1Token);
    m_loginReply = passportReplyObj(reply.body);
    VAELSTOR_LOG(debug) << "serviceLogin2 result: " << "\n"
                        << PassportLogText::json(m_loginReply) << "\n"
                        << cookiesToText(m_cookies);
    processLogin(op);
}

void QLPassportPrivate::onFollowLoginReply(const OpPtr &op, Http::Response &reply)
{
    if (checkHttpStatus(reply.status, op))
        return;
    m_cookies = reply.cookies;
    cookieValue(m_cookies, "passToken", m_passToken);
    cookieValue(m_cookies, "serviceToken", m_serviceToken);
    takeUserIdCookie(m_cookies);
    // These cookie names are built from the sid parameter: sid "abc" gives "abc_ph" and "abc_slh".
    cookieValue(m_cookies, m_params.sid + "_ph", m_ph);
    cookieValue(m_cookies, m_params.sid + "_slh", m_slh);
    VAELSTOR_LOG(debug) << "followLogin response " << PassportLogText::body(reply.body) << "\n";
    // Success depends only on a service token being held, and that token may also come from an
    // earlier reply to this object.
    finish(op, m_serviceToken.empty() ? QLPassport::UnknownError : QLPassport::Success);
}

void QLPassportPrivate::onSecondStepReply(const OpPtr &op, Http::Response &reply)
{
    if (checkHttpStatus(reply.status, op))
        return;
    m_cookies = reply.cookies;
    cookieValue(m_cookies, "passToken", m_passToken);
    takeUserIdCookie(m_cookies);
    m_stepTwoReply = passportReplyObj(reply.body);
    processSecondStepLogin(op);
}

void QLPassportPrivate::onSendMessageReply(const OpPtr &op, Http::Response &reply)
{
    if (checkHttpStatus(reply.status, op))
        return;
    m_cookies = reply.cookies;
    // No token is taken from this reply; processSendMessage looks only at its code.
    m_smsKeyReply = passportReplyObj(reply.body);
    processSendMessage(op);
}

void QLPassportPrivate::onPhoneTicketReply(const OpPtr &op, Http::Response &reply)
{
    // Unlike the other handlers, this one leaves the cookie store and the tokens untouched.
    if (checkHttpStatus(reply.status, op)) {
        VAELSTOR_LOG(debug) << "sendPhoneTicket status code: " << reply.status << "\n";
        return;
    }
    m_phoneTicketReply = passportReplyObj(reply.body);
    VAELSTOR_LOG(debug) << "sendPhoneTicket response: " << PassportLogText::json(m_phoneTicketReply) << "\n";
    processSendPhoneTicket(op);
}

void QLPassportPrivate::onVerifyPhoneReply(const OpPtr &op, Http::Response &reply)
{
    // Logged before the gate, so the status shows even when the gate ends the operation.
    VAELSTOR_LOG(debug) << "verifyPhone response: " << reply.status << "\n";
    if (checkHttpStatus(reply.status, op))
        return;
    // The store is kept; the tokens come from what this reply set.
    cookieValue(reply.cookies, "passToken", m_passToken);
    if (cookieValue(reply.cookies, "serviceToken", m_serviceToken)) {
        VAELSTOR_LOG(debug) << "get serviceToken:" << maskSecret("serviceToken", m_serviceToken) << "\n";
    }
    takeUserIdCookie(reply.cookies);
    cookieValue(reply.cookies, m_params.sid + "_ph", m_ph);
    cookieValue(reply.cookies, m_params.sid + "_slh", m_slh);
    m_phoneReply = passportReplyObj(reply.body);
    VAELSTOR_LOG(debug) << "verifyPhone response: " << PassportLogText::json(m_phoneReply) << "\n";
    processVerifyPhone(op);
}

void QLPassportPrivate::onTryVerifyPhoneReply(const OpPtr &op, Http::Response &reply)
{
    if (checkHttpStatus(reply.status, op))
        return;
    const json_spirit::mObject body = passportReplyObj(reply.body);
    VAELSTOR_LOG(debug) << "tryVerifyPhone response: " << PassportLogText::json(body) << "\n";
    // A missing code reads as -1 and ends as UnknownError, like every code other than 0 and 2.
    const int64_t code = jsonInt64(body, "code", -1);
    if (code == 0) {
        finish(op, QLPassport::NeedPhoneVerify);
    } else if (code == 2) {
        // Code 2 carries the next URL in "location". followAuthCheckUrl goes on from it, and
        // onAuthCheckReply brings that reply back to processServiceLogin.
        m_authCheckUrl = jsonString(body, "location", "");
        followAuthCheckUrl(op);
    } else {
        finish(op, QLPassport::UnknownError);
    }
}

void QLPassportPrivate::onNotificationReply(const OpPtr &op, Http::Response &reply)
{
    if (checkHttpStatus(reply.status, op))
        return;
    json_spirit::mObject body = passportReplyObj(reply.body);
    const int64_t status = jsonInt64(body, "securityStatus", -1);
    // With status 0 the reply is treated as a fresh sign-in reply. It replaces m_serviceReply, and
    // processServiceLogin decides what happens next; hasSecurityStatus then depends on whether
    // m_stepTwoReply carries the member. A missing member, or any other value, goes on to phone
    // verification.
    if (hasMember(body, "securityStatus") && status != -1 && status == 0) {
        m_serviceReply = std::move(body);
        cookieValue(reply.cookies, "pwdToken", m_pwdToken);
        cookieValue(reply.cookies, "step1Token", m_step1Token);
        processServiceLogin(op);
        return;
    }
    takeUserIdCookie(reply.cookies);
    // Stored in the cookie store as session cookies, with no path or expiry, so later requests
    // carry them.
    if (cookieValue(reply.cookies, "auth_s", m_authS))
        putCookie("auth_s", m_authS, false);
    if (cookieValue(reply.cookies, "auth_b", m_authB))
        putCookie("auth_b", m_authB, false);
    tryVerifyPhone(op);
}

void QLPassportPrivate::onAuthCheckReply(const OpPtr &op, Http::Response &reply)
{
    if (checkHttpStatus(reply.status, op))
        return;
    m_cookies = reply.cookies;
    cookieValue(m_cookies, "pwdToken", m_pwdToken);
    cookieValue(m_cookies, "step1Token", m_step1Token);
    m_serviceReply = passportReplyObj(reply.body);
    VAELSTOR_LOG(debug) << "followAuthCheckUrl response " << PassportLogText::body(reply.body) << "\n"
                        << "cookies\n"
                        << cookiesToText(reply.cookies) << "\n";
    processServiceLogin(op);
}

// ---- Decisions -----------------------------------------------------------------

void QLPassportPrivate::unknownSituation(const OpPtr &op, int64_t code)
{
    VAELSTOR_LOG(info) << "unknown situation " << code << "\n";
    finish(op, QLPassport::UnknownError);
}

// True only when both the second-step reply and the service reply hold securityStatus. Either
// reply alone, or a cleared reply, gives false.
bool QLPassportPrivate::hasSecurityStatus() const
{
    // Both replies must carry the member; its value does not matter.
    return jsonInt64(m_stepTwoReply, "securityStatus", -1) != -1 &&
           jsonInt64(m_serviceReply, "securityStatus", -1) != -1;
}

bool QLPassportPrivate::takeCaptchaUrl(const json_spirit::mObject &reply)
{
    // A relative captcha URL is made absolute against the account base before the scheme test.
    std::string url = jsonString(reply, "captchaUrl", "");
    if (!url.empty() && m_methods.isRelativeUrl(url))
        url = absoluteReplyUrl(url);
    // Only http and https pass; a refused URL is cleared and false is returned. An empty URL
    // passes, so a reply without captchaUrl still yields true, leaving m_captchaUrl empty.
    if (!url.empty() && !isFollowableUrl(url)) {
        VAELSTOR_LOG(warning) << "captcha URL refused: " << PassportLogText::url(url) << "\n";
        m_captchaUrl.clear();
        return false;
    }
    m_captchaUrl = url;
    return true;
}

void QLPassportPrivate::takeSignInSecrets(const json_spirit::mObject &reply)
{
    m_ssecurity = jsonString(reply, "ssecurity", "");
    // The nonce is read as an integer and kept as its decimal text for the client signature; a
    // missing nonce gives "0".
    m_nonce = std::to_string(jsonInt64(reply, "nonce", 0));
    // This "location" becomes the callback that followWithClientSign signs, replacing any callback
    // stored under code 70016.
    m_callback = jsonString(reply, "location", "");
}

void QLPassportPrivate::processServiceLogin(const OpPtr &op)
{
    VAELSTOR_LOG_FUNCTION();
    const json_spirit::mObject &reply = m_serviceReply;
    const int64_t code = jsonInt64(reply, "code", -1);
    // A reply with no code, including the empty object made from an unreadable body, ends as
    // UnknownError.
    if (code == -1) {
        VAELSTOR_LOG(info) << "unknown situation " << code << PassportLogText::json(reply) << "\n";
        finish(op, QLPassport::UnknownError);
        return;
    }
    // The lock test runs before the switch, so a locked account takes precedence over any code.
    if (hasSecurityStatus()) {
        finish(op, QLPassport::SecurityLocked);
        return;
    }
    // Kept in m_params, where applyServiceParam reads it.
    if (hasMember(reply, "serviceParam"))
        m_params.serviceParam = jsonString(reply, "serviceParam", "");
    switch (code) {
    // Here 70016 leads to login, after storing whichever of callback, _sign and qs this reply
    // carries. In processLogin the same code means a wrong password.
    case 70016:
        if (hasMember(reply, "callback"))
            m_callback = jsonString(reply, "callback", "");
        if (hasMember(reply, "_sign"))
            m_sign = jsonString(reply, "_sign", "");
        if (hasMember(reply, "qs"))
            m_qs = jsonString(reply, "qs", "");
        login(op);
        break;
    // The caller has to do the second step; userId and _sign are taken only when present.
    case 81003:
        if (hasMember(reply, "userId"))
            m_userId = jsonInt64(reply, "userId", 0);
        if (hasMember(reply, "_sign"))
            m_sign = jsonString(reply, "_sign", "");
        finish(op, QLPassport::NeedSecondStep);
        break;
    case 87001:
        finish(op, takeCaptchaUrl(reply) ? QLPassport::NeedCaptcha : QLPassport::UnknownError);
        break;
    // Signed in: the secrets are taken, and the callback is followed with the client signature.
    case 0:
        takeSignInSecrets(reply);
        followWithClientSign(op);
        break;
    default:
        unknownSituation(op, code);
    }
}

void QLPassportPrivate::processLogin(const OpPtr &op)
{
    const json_spirit::mObject &reply = m_loginReply;
    const int64_t code = jsonInt64(reply, "code", -1);
    switch (code) {
    case -1:
        finish(op, QLPassport::UnknownError);
        break;
    case 70016:
        finish(op, QLPassport::WrongPassword);
        break;
    case 20003:
        finish(op, QLPassport::InvalidAccount);
        break;
    case 81003:
        // Unlike processServiceLogin, this overwrites userId and _sign even when they are missing,
        // giving 0 and an empty text.
        m_userId = jsonInt64(reply, "userId", 0);
        m_sign = jsonString(reply, "_sign", "");
        // A refused captcha URL is not needed for the second step: it is dropped.
        takeCaptchaUrl(reply);
        finish(op, QLPassport::NeedSecondStep);
        break;
    case 87001:
        finish(op, takeCaptchaUrl(reply) ? QLPassport::NeedCaptcha : QLPassport::UnknownError);
        break;
    case 0: {
        VAELSTOR_LOG(debug) << "processLogin: " << PassportLogText::json(reply) << "\n";
        m_qs = jsonString(reply, "qs", "");
        // securityStatus is tested as a bit set, and a missing member reads as 0. 0x20 is tested
        // first, so 0x30 gives NoSafePhone, while 0x10 alone takes the notification path.
        const int64_t status = jsonInt64(reply, "securityStatus", 0);
        if (status & 0x20) {
            finish(op, QLPassport::NoSafePhone);
        } else if (status & 0x10) {
            m_sign = jsonString(reply, "_sign", "");
            m_phone = jsonString(reply, "phone", "");
            m_notificationUrl = jsonString(reply, "notificationUrl", "");
            // userQuota runs first. Its continuation receives the object as self and follows the
            // notification URL, with op captured so the same operation continues.
            userQuota(op, [op](QLPassportPrivate &self) { self.followNotificationUrl(op); });
        } else {
            takeSignInSecrets(reply);
            followWithClientSign(op);
        }
        break;
    }
    default:
        unknownSituation(op, code);
    }
}

void QLPassportPrivate::processSecondStepLogin(const OpPtr &op)
{
    VAELSTOR_LOG_FUNCTION();
    const json_spirit::mObject &reply = m_stepTwoReply;
    const int64_t code = jsonInt64(reply, "code", -1);
    if (code == -1) {
        finish(op, QLPassport::UnknownError);
        return;
    }
    if (hasSecurityStatus()) {
        finish(op, QLPassport::SecurityLocked);
        return;
    }
    // The same codes as processServiceLogin, except that 70016 here means a wrong password, and no
    // serviceParam is read.
    switch (code) {
    case 70016:
        finish(op, QLPassport::WrongPassword);
        break;
    case 81003:
        m_userId = jsonInt64(reply, "userId", 0);
        m_sign = jsonString(reply, "_sign", "");
        finish(op, QLPassport::NeedSecondStep);
        break;
    case 87001:
        finish(op, takeCaptchaUrl(reply) ? QLPassport::NeedCaptcha : QLPassport::UnknownError);
        break;
    case 0:
        takeSignInSecrets(reply);
        followWithClientSign(op);
        break;
    default:
        unknownSituation(op, code);
    }
}

void QLPassportPrivate::processSendMessage(const OpPtr &op)
{
    // Only code 0 counts as success; a missing code or an empty reply is a server error.
    finish(op, jsonInt64(m_smsKeyReply, "code", -1) == 0 ? QLPassport::Success : QLPassport::ServerError);
}

void QLPassportPrivate::processSendPhoneTicket(const OpPtr &op)
{
    finish(op, jsonInt64(m_phoneTicketReply, "code", -1) == 0 ? QLPassport::Success : QLPassport::ServerError);
}

void QLPassportPrivate::processVerifyPhone(const OpPtr &op)
{
    const int64_t code = jsonInt64(m_phoneReply, "code", -1);
    // 0 carries the next URL in "location", 70014 means a wrong phone ticket, and anything else, a
    // missing code included, is a server error.
    if (code == 0) {
        m_authCheckUrl = jsonString(m_phoneReply, "location", "");
        followAuthCheckUrl(op);
    } else if (code == 70014) {
        finish(op, QLPassport::WrongPhoneTicket);
    } else {
        finish(op, QLPassport::ServerError);
    }
}

bool QLPassportPrivate::isUsableSecurity(const std::string &ssecurity)
{
    if (ssecurity.empty())
        return false;
    try {
        // The value must decode to at least 16 bytes. Text that is not base64 throws here and
        // counts as unusable.
        return base64Decode(ssecurity).size() >= 16;
    } catch (...) { // not base64
        return false;
    }
}

void QLPassportPrivate::computeClientSign()
{
    // The signature input: nonce 42 and security value "S" give "nonce=42&S", which sha1Base64
    // turns into the signature.
    const std::string text = "nonce=" + m_nonce + "&" + m_ssecurity;
    m_clientSign = sha1Base64(text.data(), static_cast<int>(text.size()));
}

void QLPassportPrivate::followWithClientSign(const OpPtr &op)
{
    // Without a usable security value the gallery cannot work, so a sign-in that
    // lacks one is no success; stop before the signature goes out.
    if (!isUsableSecurity(m_ssecurity)) {
        VAELSTOR_LOG(warning) << "sign-in reply without a usable security value ("
                              << maskSecret("ssecurity", m_ssecurity) << ")\n";
        finish(op, QLPassport::UnknownError);
        return;
    }
    // Computed only after the check, so no signature is ever built from an unusable value.
    computeClientSign();
    // The signature goes out as a clientSign query item added to the callback URL.
    const std::string url = m_methods.addQueryItems(m_callback, {{"clientSign", m_clientSign}});
    followLogin(url, op);
}

} // namespace Vaelstor
