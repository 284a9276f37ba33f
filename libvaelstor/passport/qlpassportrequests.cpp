// The requests of the sign-in: what each one sends (method, URL, items, cookies,
// headers) and which handler takes its reply.
#include "libvaelstor/passport/qlpassportprivate.h"

#include "libvaelstor/gallery/weburl.h"
#include "libvaelstor/log.h"
#include "libvaelstor/passport/passportlogtext.h"
#include "libvaelstor/utils.h"

namespace Vaelstor {

namespace {

// Paths of the sign-in endpoint, appended to the account base.
const char *const kPathLoginStep2 = "/pass/loginStep2";
// requestUrl turns each of these paths into a full URL; the verifyPhone path serves both the POST
// of verifyPhone and the GET of tryVerifyPhone.
const char *const kPathSmsKey = "/pass/2StepLogin/smsKey";
const char *const kPathSendPhoneTicket = "/auth/sendPhoneTicket";
const char *const kPathVerifyPhone = "/auth/verifyPhone";
const char *const kPathUserQuota = "/pass/sms/userQuota";
const char *const kPathServiceLogin = "/pass/serviceLogin";
const char *const kPathServiceLoginAuth2 = "/pass/serviceLoginAuth2";

// Flags travel as the words "true" and "false" in forms and queries, e.g. m_params.trust set gives
// "trust"="true".
const char *boolText(bool value) { return value ? "true" : "false"; }

} // namespace

// ---- Requests ------------------------------------------------------------------

void QLPassportPrivate::serviceLogin(const OpPtr &op)
{
    VAELSTOR_LOG_FUNCTION();
    // beginRequest comes before any state changes, so an operation with no transport, or one
    // already at its request limit, ends without touching m_callback or the cookies.
    if (!beginRequest(op))
        return;
    // m_callback is taken from the parameters here, and the forms of login and secondStepLogin
    // reuse it later in the chain.
    m_callback = m_params.callback;
    VAELSTOR_LOG(debug) << "serviceLogin is about to start...";
    VAELSTOR_LOG(debug) << "serviceLogin is looking for..." << "\n";
    VAELSTOR_LOG(debug) << "serviceLogin is looking for..." << m_params.callback << "\n";
    VAELSTOR_LOG(debug) << "serviceLogin is looking for..." << m_params.userId << "\n";
    VAELSTOR_LOG(debug) << "serviceLogin is looking for..." << m_params.serviceParam << "\n";
    VAELSTOR_LOG(debug) << "serviceLogin is looking for..." << maskSecret("passToken", m_passToken) << "\n";
    VAELSTOR_LOG(debug) << "serviceLogin is looking for..." << maskSecret("deviceId", m_deviceId) << "\n";
    VAELSTOR_LOG(debug) << "serviceLogin is looking for..." << m_sid << "\n";
    VAELSTOR_LOG(debug) << "serviceLogin is looking for..." << m_userAgent << "\n";

    // Each cookie goes into m_cookies, which every later request sends; a passToken cookie is set
    // only once one is held, so a first sign-in sends none.
    if (!m_passToken.empty())
        putCookie("passToken", m_passToken, false);
    // Here the device id cookie is set only when a device id is already held; the later requests
    // add it through addDeviceIdCookie instead.
    if (!m_deviceId.empty()) {
        VAELSTOR_LOG(debug) << "inserting deviceId...";
        genDeviceIdCookie();
    }
    // A user id of 0 means none is known, and no userId cookie is set then.
    if (m_userId != 0)
        putCookie("userId", std::to_string(m_userId), false);

    VAELSTOR_LOG(debug) << "generating loginUrl...";
    const std::string url = requestUrl(kPathServiceLogin);
    VAELSTOR_LOG(debug) << "loginUrl generated " << url << "\n";
    VAELSTOR_LOG(debug) << "generating query map...";
    // In this query "_json" is always "true"; in the later requests it follows m_params.json.
    Http::QueryMap query{{"sid", m_sid}, {"_json", "true"}};
    VAELSTOR_LOG(debug) << "query map generated" << PassportLogText::itemsText(query) << "\n";
    VAELSTOR_LOG(debug) << "constructing serviceParam...";
    applyServiceParam(query);
    VAELSTOR_LOG(debug) << "serviceParam constructed";
    VAELSTOR_LOG(debug) << "generating callback";
    // The callback item is added only when it is non-empty, whereas the login and second-step
    // forms always carry it, even empty.
    if (!m_callback.empty())
        query["callback"] = m_callback;
    VAELSTOR_LOG(debug) << "generating headers";
    const Http::HeaderMap hdrs = headers(false);
    VAELSTOR_LOG(debug) << "headers: " << headersToText(hdrs) << "\n";
    VAELSTOR_LOG(debug) << "serviceLogin get request is about to send..." << "\n"
                        << url << "\n"
                        << headersToText(hdrs) << "\n"
                        << cookiesToText(m_cookies) << "\n"
                        << PassportLogText::itemsText(query);
    // guarded lets onServiceLoginReply run only while this object lives and only for the first
    // answer; op is captured by shared pointer, which keeps the operation and its callback alive
    // until then.
    m_methods.get(url, hdrs, m_cookies, query,
                  guarded([op](QLPassportPrivate &self, Http::Response &r) { self.onServiceLoginReply(op, r); }), {});
    VAELSTOR_LOG(debug) << "serviceLogin request is made";
}

// The credential POST: user, pwd and captCode come from the parameters, while sid, callback, _sign
// and qs are the values held from earlier in the chain.
void QLPassportPrivate::login(const OpPtr &op)
{
    if (!beginRequest(op))
        return;
    addDeviceIdCookie();
    if (m_userId != 0)
        putCookie("userId", std::to_string(m_userId), false);
    // m_ick is set when loadCaptchaImageData got an "ick" cookie, so the answer sent in captCode
    // goes together with the cookie of that image.
    if (!m_ick.empty())
        putCookie("ick", m_ick, false);
    const std::string url = requestUrl(kPathServiceLoginAuth2);
    // Every item is sent even when empty, e.g. captCode "" when no captcha was asked for.
    const Http::PostFormMap form{
        {"sid", m_sid},
        {"_json", boolText(m_params.json)},
        {"callback", m_callback},
        {"user", m_params.user},
        {"pwd", m_params.pwd},
        {"_sign", m_sign},
        {"serviceParam", m_params.serviceParam},
        {"captCode", m_params.captCode},
        {"qs", m_qs},
    };
    VAELSTOR_LOG(debug) << "serviceLogin2 request: " << url << "\n"
                        << cookiesToText(m_cookies) << "\n"
                        << PassportLogText::itemsText(form);
    m_methods.post(url, headers(true), m_cookies, form,
                   guarded([op](QLPassportPrivate &self, Http::Response &r) { self.onLoginReply(op, r); }), {});
}

// Callers have already passed beginRequest, so this request counts against the operation only
// once; either refusal ends op through finish with UnknownError and sends nothing.
void QLPassportPrivate::followUrl(const std::string &url, const Http::QueryMap &query, const OpPtr &op,
                                  const char *what, ReplyHandler handler)
{
    if (!isFollowableUrl(url)) {
        VAELSTOR_LOG(warning) << what << ": refusing to follow " << PassportLogText::url(url) << "\n";
        finish(op, QLPassport::UnknownError);
        return;
    }
    // Over plain http the sign-in's cookies, and the session the answer
    // brings, would travel in clear: a sign-in held over https stays on it.
    if (WebUrl::isHttpsUrl(m_accountBase) && !WebUrl::isHttpsUrl(url)) {
        VAELSTOR_LOG(warning) << what << ": refusing to leave https for " << PassportLogText::url(url) << "\n";
        finish(op, QLPassport::UnknownError);
        return;
    }
    // The device id cookie is added before each follow, as it is for the other requests.
    addDeviceIdCookie();
    VAELSTOR_LOG(info) << "follow to " << PassportLogText::url(url) << "\n";
    // query is sent as given: empty for followLogin, and "_json"="true" for the notification and
    // auth-check follows.
    m_methods.get(url, headers(false), m_cookies, query, guarded(std::move(handler)), {});
}

void QLPassportPrivate::followLogin(const std::string &url, const OpPtr &op)
{
    VAELSTOR_LOG_FUNCTION();
    if (!beginRequest(op))
        return;
    // A relative location is appended to the account base through requestUrl; an absolute one is
    // used as given, and followUrl then checks it either way.
    const std::string target = m_methods.isRelativeUrl(url) ? requestUrl(url) : url;
    followUrl(target, Http::QueryMap(), op, "followLogin",
              [op](QLPassportPrivate &self, Http::Response &r) { self.onFollowLoginReply(op, r); });
}

void QLPassportPrivate::followNotificationUrl(const OpPtr &op)
{
    VAELSTOR_LOG_FUNCTION();
    if (!beginRequest(op))
        return;
    // m_notificationUrl was taken from an earlier reply; absoluteReplyUrl makes a relative value
    // absolute before followUrl checks its scheme.
    followUrl(absoluteReplyUrl(m_notificationUrl), {{"_json", "true"}}, op, "followNotificationUrl",
              [op](QLPassportPrivate &self, Http::Response &r) { self.onNotificationReply(op, r); });
}

void QLPassportPrivate::followAuthCheckUrl(const OpPtr &op)
{
    VAELSTOR_LOG_FUNCTION();
    if (!beginRequest(op))
        return;
    followUrl(absoluteReplyUrl(m_authCheckUrl), {{"_json", "true"}}, op, "followAuthCheckUrl",
              [op](QLPassportPrivate &self, Http::Response &r) { self.onAuthCheckReply(op, r); });
}

void QLPassportPrivate::secondStepLogin(const OpPtr &op)
{
    if (!beginRequest(op))
        return;
    addDeviceIdCookie();
    // pwdToken and step1Token are put in as long-lived cookies, unlike the passToken and userId
    // cookies of serviceLogin and login.
    if (!m_pwdToken.empty())
        putCookie("pwdToken", m_pwdToken, true);
    if (!m_step1Token.empty()) {
        putCookie("step1Token", m_step1Token, true);
        VAELSTOR_LOG(debug) << "step1Token is inserted in request " << maskSecret("step1Token", m_step1Token) << "\n";
    }
    // Beside the one-time code and the trust flag, the form repeats the sid, callback, _sign and
    // qs that login sent.
    const Http::PostFormMap form{
        {"user", m_params.user}, {"_json", boolText(m_params.json)}, {"sid", m_sid},
        {"callback", m_callback}, {"_sign", m_sign},                 {"qs", m_qs},
        {"trust", boolText(m_params.trust)},                         {"code", m_params.code},
    };
    m_methods.post(requestUrl(kPathLoginStep2), headers(true), m_cookies, form,
                   guarded([op](QLPassportPrivate &self, Http::Response &r) { self.onSecondStepReply(op, r); }), {});
}

void QLPassportPrivate::sendMessage(const OpPtr &op)
{
    if (!beginRequest(op))
        return;
    addDeviceIdCookie();
    // The user id goes out as decimal text; with no id known it is "0".
    const Http::QueryMap query{{"userId", std::to_string(m_userId)}};
    m_methods.get(requestUrl(kPathSmsKey), headers(false), m_cookies, query,
                  guarded([op](QLPassportPrivate &self, Http::Response &r) { self.onSendMessageReply(op, r); }), {});
}

void QLPassportPrivate::sendPhoneTicket(const OpPtr &op)
{
    if (!beginRequest(op))
        return;
    addDeviceIdCookie();
    const Http::PostFormMap form{{"userId", std::to_string(m_userId)}};
    m_methods.post(requestUrl(kPathSendPhoneTicket), headers(true), m_cookies, form,
                   guarded([op](QLPassportPrivate &self, Http::Response &r) { self.onPhoneTicketReply(op, r); }), {});
}

void QLPassportPrivate::verifyPhone(const OpPtr &op)
{
    if (!beginRequest(op))
        return;
    addDeviceIdCookie();
    const Http::PostFormMap form{{"userId", std::to_string(m_userId)},
                                 {"ticket", m_params.ticket},
                                 {"trust", boolText(m_params.trust)},
                                 {"_json", boolText(m_params.json)}};
    m_methods.post(requestUrl(kPathVerifyPhone), headers(true), m_cookies, form,
                   guarded([op](QLPassportPrivate &self, Http::Response &r) { self.onVerifyPhoneReply(op, r); }), {});
}

void QLPassportPrivate::tryVerifyPhone(const OpPtr &op)
{
    if (!beginRequest(op))
        return;
    addDeviceIdCookie();
    // This is a GET on the same path that verifyPhone POSTs to, with the user id and the json flag
    // in the query.
    const Http::QueryMap query{{"userId", std::to_string(m_userId)}, {"_json", boolText(m_params.json)}};
    m_methods.get(requestUrl(kPathVerifyPhone), headers(true), m_cookies, query,
                  guarded([op](QLPassportPrivate &self, Http::Response &r) { self.onTryVerifyPhoneReply(op, r); }),
                  {});
}

// next runs after any reply, whatever its status or result, but not when beginRequest ends the
// operation and not when this object is gone first.
void QLPassportPrivate::userQuota(const OpPtr &op, std::function<void(QLPassportPrivate &)> next)
{
    if (!beginRequest(op))
        return;
    addDeviceIdCookie();
    const Http::PostFormMap form{{"userId", std::to_string(m_userId)},
                                 {"_json", boolText(m_params.json)},
                                 {"addressType", "PH"},
                                 {"contentType", "160010"}};
    // No gate here: the quota only informs, and the chain goes on whatever came.
    m_methods.post(requestUrl(kPathUserQuota), headers(true), m_cookies, form,
                   guarded([next = std::move(next)](QLPassportPrivate &self, Http::Response &r) {
                       VAELSTOR_LOG(debug) << "userQuota response: " << r.status << "\n";
                       // The quota is reset before the checks, so a failed or refused reply leaves
                       // 0 rather than an earlier figure.
                       self.m_smsQuota = 0;
                       if (r.status == 200) {
                           const json_spirit::mObject reply = passportReplyObj(r.body);
                           VAELSTOR_LOG(debug) << "userQuota response: " << PassportLogText::json(reply) << "\n";
                           // The reply's "result" must be 0; a missing one reads as -1 and keeps
                           // the quota at 0, and a missing "info" reads as "0".
                           if (jsonInt64(reply, "result", -1) == 0)
                               self.m_smsQuota = parseQuota(jsonString(reply, "info", "0"));
                       }
                       next(self);
                   }),
                   {});
}

// This is not an operation: it makes no Operation, counts no request and skips beginRequest, and
// deliver tolerates an empty cb.
void QLPassportPrivate::loadCaptchaImageData(const ImageDataCallback &cb)
{
    auto deliver = [cb](const std::string &bytes) {
        if (cb)
            cb(bytes);
    };
    if (!hasTransport() || !isFollowableUrl(m_captchaUrl)) {
        VAELSTOR_LOG(warning) << "no captcha image to load\n";
        deliver(std::string());
        return;
    }
    // The request goes out with an empty cookie map, so none of the sign-in's cookies are sent to
    // the captcha URL.
    m_methods.get(m_captchaUrl, headers(false), Http::CookieMap(), Http::QueryMap(),
                  guarded([deliver](QLPassportPrivate &self, Http::Response &r) {
                      if (r.status != 200) {
                          deliver(std::string());
                          return;
                      }
                      // The reply's "ick" cookie is kept both as m_ick and in m_cookies, so the
                      // following login sends it back.
                      const auto ick = r.cookies.find("ick");
                      if (ick != r.cookies.end()) {
                          self.m_ick = ick->second.value;
                          self.m_cookies["ick"] = ick->second;
                          VAELSTOR_LOG(debug) << "ick: " << maskSecret("ick", self.m_ick) << "\n";
                      }
                      // On status 200 the body is passed on as it came, even when it is empty.
                      deliver(r.body);
                  }),
                  {});
}

} // namespace Vaelstor
