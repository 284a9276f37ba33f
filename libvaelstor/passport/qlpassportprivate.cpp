// State, operations, cookies and the reply gate of the sign-in. The requests are
// in qlpassportrequests.cpp, the decisions on the replies in qlpassportdecisions.cpp.
#include "libvaelstor/passport/qlpassportprivate.h"

#include <cctype>
#include <charconv>

#include "libvaelstor/config.h"
#include "libvaelstor/log.h"
#include "libvaelstor/passport/passportlogtext.h"
#include "libvaelstor/utils.h"

namespace Vaelstor {

namespace {

const char *const kReplyMarker = "&&&START&&&";

const char *boolText(bool value) { return value ? "true" : "false"; }

} // namespace

// Takes the account base from the config; the second constructor accepts any base.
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

// sid, device id, user agent, passToken and userId are copied out of params into their own
// members, which later replies update apart from m_params.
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
    // An empty factory throws an error code rather than leaving the transport unset.
    if (!factory)
        throw make_error_code(CallbackNull);
    m_methods = factory();
}

void QLPassportPrivate::purge()
{
    // m_params is reset, but the device id and user agent copied from it earlier stay in their own
    // members.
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
    // Each operation finishes once. A later result, such as a gate hit after a handler has already
    // finished, is dropped.
    if (op->finished)
        return;
    op->finished = true;
    if (op->cb)
        op->cb(result);
}

bool QLPassportPrivate::hasTransport() const
{
    // remove is not required here; the destructor checks it separately.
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
    // Caps the requests of one operation, so a chain of follow-up requests ends as UnknownError.
    // The count grows only when a request is allowed.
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
    // A weak reference, so a pending request does not keep the object alive.
    std::weak_ptr<QLPassportPrivate> weak = weak_from_this();
    // Shared by every copy of the callback, so a transport that calls it twice reaches the handler
    // only once.
    auto answered = std::make_shared<bool>(false);
    return [weak, answered, handler = std::move(handler)](Http::ResponsePointer reply) {
        if (*answered)
            return;
        *answered = true;
        // The handle may be gone; then the reply has nobody to go to.
        std::shared_ptr<QLPassportPrivate> self = weak.lock();
        if (!self)
            return;
        // A null reply becomes a default Response, so handlers always have an object to read.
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
    // Every request carries the user agent; form posts also get the urlencoded content type.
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
    // "://" must follow the scheme directly. A URL with no ':' yields its whole text as the scheme
    // and has already failed above.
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
    // The domain is the host of the account base. Long-lived cookies also get path "/" and the
    // fixed expiry, and any cookie of the same name is replaced.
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
    // No deviceId cookie is made without a device id.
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
    // The whole text must be a number. "123" gives 123, while "", "12a" or a value beyond int64
    // give 0, so a bad cookie resets the id to 0.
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

// The same rule as parseUserId, within the int32 range.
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
    // 403 reads as a busy server, 500 to 509 as a server error and 0 as no network. Every other
    // status, 404 included, goes on to the handler.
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
    // Only the first marker is removed, wherever it stands.
    if (marker != std::string::npos)
        text.erase(marker, std::char_traits<char>::length(kReplyMarker));
    if (text.empty()) {
        VAELSTOR_LOG(warning) << "passportReplyObj got empty body";
        return {};
    }
    json_spirit::mValue value;
    // A parse failure or non-object JSON, such as an array, gives an empty object, which the
    // decisions read as code -1.
    if (!json_spirit::read(text, value) || !value.is_object()) {
        VAELSTOR_LOG(warning) << "passportReplyObj got non-object value\n" << PassportLogText::body(text) << "\n";
        return {};
    }
    return value.get<json_spirit::mObject>();
}

void QLPassportPrivate::applyServiceParam(Http::QueryMap &query) const
{
    // serviceParam holds JSON text, and only its checkSafePhone member is used: a boolean as
    // "true" or "false", a string as it stands, any other type ignored. Text that does not parse
    // adds nothing.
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

} // namespace Vaelstor
