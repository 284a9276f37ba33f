// State, requests, cookies and the reply gate of the sign-in. The decisions on
// the replies are in qlpassportdecisions.cpp.
#include "libvaelstor/passport/qlpassportprivate.h"

#include <cctype>
#include <charconv>

#include "libvaelstor/config.h"
#include "libvaelstor/log.h"
#include "libvaelstor/passport/passportlogtext.h"
#include "libvaelstor/utils.h"

namespace Vaelstor {

namespace {

// Paths of the sign-in endpoint, appended to the account base.
const char *const kPathLoginStep2 = "/pass/loginStep2";
const char *const kPathSmsKey = "/pass/2StepLogin/smsKey";
const char *const kPathSendPhoneTicket = "/auth/sendPhoneTicket";
const char *const kPathVerifyPhone = "/auth/verifyPhone";
const char *const kPathUserQuota = "/pass/sms/userQuota";
const char *const kPathServiceLogin = "/pass/serviceLogin";
const char *const kPathServiceLoginAuth2 = "/pass/serviceLoginAuth2";

const char *const kReplyMarker = "&&&START&&&";

const char *boolText(bool value) { return value ? "true" : "false"; }

} // namespace

QLPassportPrivate::QLPassportPrivate() : QLPassportPrivate(Config::accountBaseUrl()) {}

QLPassportPrivate::QLPassportPrivate(std::string accountBase) : m_accountBase(std::move(accountBase))
{
    initLoggingOnce();
}

QLPassportPrivate::~QLPassportPrivate()
{
    // The transport may answer pending requests from inside remove(); the handlers
    // find the weak reference expired by now and do nothing.
    if (m_methods.remove)
        m_methods.remove();
}

void QLPassportPrivate::setLoginParams(const LoginParams &params)
{
    m_params = params;
    m_sid = params.sid;
    m_deviceId = params.deviceId;
    m_userAgent = params.userAgent;
    m_passToken = params.passToken;
    m_userId = params.userId;
}

void QLPassportPrivate::setMethods(const Http::MethodsFactory &factory)
{
    if (!factory)
        throw make_error_code(CallbackNull);
    m_methods = factory();
}

void QLPassportPrivate::purge()
{
    m_params = LoginParams();
    m_cookies.clear();
    m_loginReply.clear();
    m_smsKeyReply.clear();
    m_phoneTicketReply.clear();
    m_stepTwoReply.clear();
    m_serviceReply.clear();
    m_phoneReply.clear();
    for (std::string *text : {&m_sid, &m_passToken, &m_serviceToken, &m_pwdToken, &m_step1Token, &m_callback,
                              &m_sign, &m_qs, &m_clientSign, &m_ssecurity, &m_nonce, &m_captchaUrl, &m_phone,
                              &m_notificationUrl, &m_authS, &m_authB, &m_authCheckUrl})
        text->clear();
    m_userId = 0;
    m_smsQuota = 0;
    // ick, deviceId, ph, slh, the user agent and the transport survive on purpose:
    // a new attempt on the same machine goes on with them.
}

// ---- Operations ----------------------------------------------------------------

QLPassportPrivate::OpPtr QLPassportPrivate::newOperation(const LoginCallback &cb)
{
    auto op = std::make_shared<Operation>();
    op->cb = cb;
    return op;
}

void QLPassportPrivate::finish(const OpPtr &op, LoginResult result)
{
    if (op->finished)
        return;
    op->finished = true;
    if (op->cb)
        op->cb(result);
}

bool QLPassportPrivate::hasTransport() const
{
    return m_methods.get && m_methods.post && m_methods.buildUrl && m_methods.addQueryItems &&
           m_methods.isRelativeUrl && m_methods.urlHost;
}

bool QLPassportPrivate::beginRequest(const OpPtr &op)
{
    if (!hasTransport()) {
        VAELSTOR_LOG(warning) << "sign-in request without a transport\n";
        finish(op, QLPassport::NetworkError);
        return false;
    }
    if (op->requests >= kMaxRequestsPerOperation) {
        VAELSTOR_LOG(warning) << "sign-in gave up after " << op->requests << " requests\n";
        finish(op, QLPassport::UnknownError);
        return false;
    }
    ++op->requests;
    return true;
}

Http::ResponseCallback QLPassportPrivate::guarded(ReplyHandler handler)
{
    std::weak_ptr<QLPassportPrivate> weak = weak_from_this();
    auto answered = std::make_shared<bool>(false);
    return [weak, answered, handler = std::move(handler)](Http::ResponsePointer reply) {
        if (*answered)
            return;
        *answered = true;
        // The handle may be gone; then the reply has nobody to go to.
        std::shared_ptr<QLPassportPrivate> self = weak.lock();
        if (!self)
            return;
        if (!reply)
            reply = std::make_shared<Http::Response>();
        handler(*self, *reply);
    };
}

void QLPassportPrivate::serviceLogin(const LoginCallback &cb) { serviceLogin(newOperation(cb)); }
void QLPassportPrivate::secondStepLogin(const LoginCallback &cb) { secondStepLogin(newOperation(cb)); }
void QLPassportPrivate::sendMessage(const LoginCallback &cb) { sendMessage(newOperation(cb)); }
void QLPassportPrivate::sendPhoneTicket(const LoginCallback &cb) { sendPhoneTicket(newOperation(cb)); }
void QLPassportPrivate::verifyPhone(const LoginCallback &cb) { verifyPhone(newOperation(cb)); }

// ---- Request helpers -----------------------------------------------------------

Http::HeaderMap QLPassportPrivate::headers(bool formContent) const
{
    Http::HeaderMap headers{{"User-Agent", m_userAgent}};
    if (formContent)
        headers["Content-Type"] = "application/x-www-form-urlencoded";
    return headers;
}

std::string QLPassportPrivate::requestUrl(const std::string &path) const
{
    return m_methods.buildUrl(m_accountBase, path, "", "");
}

std::string QLPassportPrivate::absoluteReplyUrl(const std::string &url) const
{
    if (!m_methods.isRelativeUrl(url))
        return url;
    return m_methods.buildUrl(m_accountBase + url, "", "", "");
}

bool QLPassportPrivate::isFollowableUrl(const std::string &url)
{
    std::string scheme;
    for (char c : url) {
        if (c == ':')
            break;
        scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    if (scheme != "http" && scheme != "https")
        return false;
    return url.compare(scheme.size(), 3, "://") == 0;
}

std::string QLPassportPrivate::cookieExpiryText(int64_t /*now*/)
{
    // The service expects this fixed date; a clock is not consulted.
    return "2050-01-15T13:21:40.000Z";
}

void QLPassportPrivate::putCookie(const std::string &name, const std::string &value, bool longLived)
{
    Http::CookieItem item;
    item.name = name;
    item.value = value;
    item.domain = m_methods.urlHost(m_accountBase);
    if (longLived) {
        item.path = "/";
        item.expires = cookieExpiryText(0);
    }
    m_cookies[name] = item;
}

void QLPassportPrivate::genDeviceIdCookie()
{
    VAELSTOR_LOG_FUNCTION();
    VAELSTOR_LOG(debug) << "generating cookie expire time...";
    putCookie("deviceId", m_deviceId, true);
}

void QLPassportPrivate::addDeviceIdCookie()
{
    if (!m_deviceId.empty())
        genDeviceIdCookie();
}

bool QLPassportPrivate::cookieValue(const Http::CookieMap &cookies, const std::string &name, std::string &value)
{
    const auto it = cookies.find(name);
    if (it == cookies.end())
        return false;
    value = it->second.value;
    return true;
}

int64_t QLPassportPrivate::parseUserId(const std::string &text)
{
    int64_t value = 0;
    const char *end = text.data() + text.size();
    const auto result = std::from_chars(text.data(), end, value);
    if (text.empty() || result.ec != std::errc() || result.ptr != end)
        return 0;
    return value;
}

void QLPassportPrivate::takeUserIdCookie(const Http::CookieMap &cookies)
{
    std::string text;
    if (cookieValue(cookies, "userId", text))
        m_userId = parseUserId(text);
}

int32_t QLPassportPrivate::parseQuota(const std::string &text)
{
    int32_t value = 0;
    const char *end = text.data() + text.size();
    const auto result = std::from_chars(text.data(), end, value);
    if (text.empty() || result.ec != std::errc() || result.ptr != end)
        return 0;
    return value;
}

// ---- Reply gate and body -------------------------------------------------------

bool QLPassportPrivate::checkHttpStatus(int32_t status, const OpPtr &op)
{
    if (status == 403) {
        finish(op, QLPassport::ServerBusy);
        return true;
    }
    if (status >= 500 && status <= 509) {
        finish(op, QLPassport::ServerError);
        return true;
    }
    if (status == 0) {
        finish(op, QLPassport::NetworkError);
        return true;
    }
    return false;
}

json_spirit::mObject QLPassportPrivate::passportReplyObj(const std::string &body)
{
    VAELSTOR_LOG_FUNCTION();
    std::string text = body;
    const auto marker = text.find(kReplyMarker);
    if (marker != std::string::npos)
        text.erase(marker, std::char_traits<char>::length(kReplyMarker));
    if (text.empty()) {
        VAELSTOR_LOG(warning) << "passportReplyObj got empty body";
        return {};
    }
    json_spirit::mValue value;
    if (!json_spirit::read(text, value) || !value.is_object()) {
        VAELSTOR_LOG(warning) << "passportReplyObj got non-object value\n" << PassportLogText::body(text) << "\n";
        return {};
    }
    return value.get<json_spirit::mObject>();
}

void QLPassportPrivate::applyServiceParam(Http::QueryMap &query) const
{
    if (m_params.serviceParam.empty())
        return;
    json_spirit::mValue value;
    if (!json_spirit::read(m_params.serviceParam, value) || !value.is_object())
        return;
    const auto &obj = value.get_ref<const json_spirit::mObject &>();
    const auto it = obj.find("checkSafePhone");
    if (it == obj.end())
        return;
    if (it->second.is_boolean())
        query["checkSafePhone"] = boolText(it->second.get<bool>());
    else if (it->second.is_string())
        query["checkSafePhone"] = it->second.get<std::string>();
}

// ---- Requests ------------------------------------------------------------------

void QLPassportPrivate::serviceLogin(const OpPtr &op)
{
    VAELSTOR_LOG_FUNCTION();
    if (!beginRequest(op))
        return;
    m_callback = m_params.callback;
    VAELSTOR_LOG(debug) << "serviceLogin is about to start...";
    VAELSTOR_LOG(debug) << "serviceLogin is looking for..." << "\n";
    VAELSTOR_LOG(debug) << "serviceLogin is looking for..." << m_params.callback << "\n";
    VAELSTOR_LOG(debug) << "serviceLogin is looking for..." << m_params.userId << "\n";
    VAELSTOR_LOG(debug) << "serviceLogin is looking for..." << m_params.serviceParam << "\n";
    VAELSTOR_LOG(debug) << "serviceLogin is looking for..." << maskSecret("passToken", m_passToken) << "\n";
    VAELSTOR_LOG(debug) << "serviceLogin is looking for..." << m_deviceId << "\n";
    VAELSTOR_LOG(debug) << "serviceLogin is looking for..." << m_sid << "\n";
    VAELSTOR_LOG(debug) << "serviceLogin is looking for..." << m_userAgent << "\n";

    if (!m_passToken.empty())
        putCookie("passToken", m_passToken, false);
    if (!m_deviceId.empty()) {
        VAELSTOR_LOG(debug) << "inserting deviceId...";
        genDeviceIdCookie();
    }
    if (m_userId != 0)
        putCookie("userId", std::to_string(m_userId), false);

    VAELSTOR_LOG(debug) << "generating loginUrl...";
    const std::string url = requestUrl(kPathServiceLogin);
    VAELSTOR_LOG(debug) << "loginUrl generated " << url << "\n";
    VAELSTOR_LOG(debug) << "generating query map...";
    Http::QueryMap query{{"sid", m_sid}, {"_json", "true"}};
    VAELSTOR_LOG(debug) << "query map generated" << PassportLogText::itemsText(query) << "\n";
    VAELSTOR_LOG(debug) << "constructing serviceParam...";
    applyServiceParam(query);
    VAELSTOR_LOG(debug) << "serviceParam constructed";
    VAELSTOR_LOG(debug) << "generating callback";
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
    m_methods.get(url, hdrs, m_cookies, query,
                  guarded([op](QLPassportPrivate &self, Http::Response &r) { self.onServiceLoginReply(op, r); }), {});
    VAELSTOR_LOG(debug) << "serviceLogin request is made";
}

void QLPassportPrivate::login(const OpPtr &op)
{
    if (!beginRequest(op))
        return;
    addDeviceIdCookie();
    if (m_userId != 0)
        putCookie("userId", std::to_string(m_userId), false);
    if (!m_ick.empty())
        putCookie("ick", m_ick, false);
    const std::string url = requestUrl(kPathServiceLoginAuth2);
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

void QLPassportPrivate::followUrl(const std::string &url, const Http::QueryMap &query, const OpPtr &op,
                                  const char *what, ReplyHandler handler)
{
    if (!isFollowableUrl(url)) {
        VAELSTOR_LOG(warning) << what << ": refusing to follow " << PassportLogText::url(url) << "\n";
        finish(op, QLPassport::UnknownError);
        return;
    }
    addDeviceIdCookie();
    VAELSTOR_LOG(info) << "follow to " << PassportLogText::url(url) << "\n";
    m_methods.get(url, headers(false), m_cookies, query, guarded(std::move(handler)), {});
}

void QLPassportPrivate::followLogin(const std::string &url, const OpPtr &op)
{
    VAELSTOR_LOG_FUNCTION();
    if (!beginRequest(op))
        return;
    const std::string target = m_methods.isRelativeUrl(url) ? requestUrl(url) : url;
    followUrl(target, Http::QueryMap(), op, "followLogin",
              [op](QLPassportPrivate &self, Http::Response &r) { self.onFollowLoginReply(op, r); });
}

void QLPassportPrivate::followNotificationUrl(const OpPtr &op)
{
    VAELSTOR_LOG_FUNCTION();
    if (!beginRequest(op))
        return;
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
    if (!m_pwdToken.empty())
        putCookie("pwdToken", m_pwdToken, true);
    if (!m_step1Token.empty()) {
        putCookie("step1Token", m_step1Token, true);
        VAELSTOR_LOG(debug) << "step1Token is inserted in request " << maskSecret("step1Token", m_step1Token) << "\n";
    }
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
    const Http::QueryMap query{{"userId", std::to_string(m_userId)}, {"_json", boolText(m_params.json)}};
    m_methods.get(requestUrl(kPathVerifyPhone), headers(true), m_cookies, query,
                  guarded([op](QLPassportPrivate &self, Http::Response &r) { self.onTryVerifyPhoneReply(op, r); }),
                  {});
}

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
                       self.m_smsQuota = 0;
                       if (r.status == 200) {
                           const json_spirit::mObject reply = passportReplyObj(r.body);
                           VAELSTOR_LOG(debug) << "userQuota response: " << PassportLogText::json(reply) << "\n";
                           if (jsonInt64(reply, "result", -1) == 0)
                               self.m_smsQuota = parseQuota(jsonString(reply, "info", "0"));
                       }
                       next(self);
                   }),
                   {});
}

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
    m_methods.get(m_captchaUrl, headers(false), Http::CookieMap(), Http::QueryMap(),
                  guarded([deliver](QLPassportPrivate &self, Http::Response &r) {
                      if (r.status != 200) {
                          deliver(std::string());
                          return;
                      }
                      const auto ick = r.cookies.find("ick");
                      if (ick != r.cookies.end()) {
                          self.m_ick = ick->second.value;
                          self.m_cookies["ick"] = ick->second;
                          VAELSTOR_LOG(debug) << "ick: " << maskSecret("ick", self.m_ick) << "\n";
                      }
                      deliver(r.body);
                  }),
                  {});
}

} // namespace Vaelstor
