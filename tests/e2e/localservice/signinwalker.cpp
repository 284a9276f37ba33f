/*
 * Drives the account sign-in flow against a local test service over WireClient, choosing each next
 * request from the previous reply's code, and reports how it ended. Walker::run starts each round
 * at serviceLogin, which either finishes through follow or stores the _sign, callback and qs that
 * credentials posts. The credentials reply then branches to captcha, secondStep or afterPassword,
 * and the successful paths converge on follow, which sets the session. Walker state (out_, store_,
 * the captcha answer and ick) carries across rounds, and every request made through get or post
 * appends its path to Outcome::steps.
 */
#include "signinwalker.h"

namespace WireTest {

namespace {

const std::string kDevice = "wiretest-device";

class Walker {
public:
    Walker(WireClient& c, const std::string& user, const std::string& password, const Answers& a)
        : c_(c), user_(user), password_(password), a_(a)
    {
    }

    // Allows at most three rounds. credentials returns false only after captcha has fetched an
    // answer, so the next round repeats the service login and then posts with captCode_ and ick_.
    // If three rounds pass without a result, the outcome is "unknown".
    Outcome run()
    {
        // A solved captcha starts the sign-in again from the service login.
        for (int round = 0; round < 3 && out_.result.empty(); ++round)
            if (serviceLogin() || credentials())
                break;
        if (out_.result.empty())
            out_.result = "unknown";
        return out_;
    }

private:
    std::string pathOf(const std::string& url) const
    {
        const std::string base = c_.base();
        return url.rfind(base, 0) == 0 ? url.substr(base.size()) : url;
    }

    // The reply gate: true when the reply ended the sign-in.
    bool gate(const Reply& r)
    {
        // Only transport-level failures end the walk here. A 403 becomes serverBusy, 500 to 509
        // becomes serverError and status 0 becomes networkError. Any other status falls through to
        // the caller's JSON code checks.
        if (r.status == 403) out_.result = "serverBusy";
        else if (r.status >= 500 && r.status <= 509) out_.result = "serverError";
        else if (r.status == 0) out_.result = "networkError";
        return !out_.result.empty();
    }

    Reply get(const std::string& path, const Items& query, Items cookies)
    {
        cookies["deviceId"] = kDevice;
        // Each step is recorded without its query string, so steps can be compared regardless of
        // the parameters sent.
        out_.steps.push_back(path.substr(0, path.find('?')));
        return c_.get(WireClient::withQuery(path, query), cookies);
    }
    Reply post(const std::string& path, const Items& form, Items cookies)
    {
        cookies["deviceId"] = kDevice;
        out_.steps.push_back(path);
        return c_.postForm(path, form, cookies);
    }

    // Returns true when the walk is over (result set).
    bool serviceLogin()
    {
        Items cookies;
        // A remembered pass token is sent with its userId, so the service can answer code 0 at
        // once and skip the password.
        if (!a_.passToken.empty()) {
            cookies["passToken"] = a_.passToken;
            cookies["userId"] = std::to_string(a_.userId);
        }
        const Reply r = get("//pass/serviceLogin", {{"sid", "vaelstor"}, {"_json", "true"}, {"checkSafePhone", "true"}}, cookies);
        if (gate(r))
            return true;
        serviceReply_ = r.json;
        const int64_t code = serviceReply_.value("code", int64_t(-1));
        if (code == 0)
            return follow(serviceReply_);
        // Code 0 has already gone to follow. Code 70016 is the only other code that continues, by
        // keeping _sign, callback and qs for credentials. Anything else is "unknown".
        if (code != 70016) {
            out_.result = "unknown";
            return true;
        }
        sign_ = serviceReply_.value("_sign", "");
        callback_ = serviceReply_.value("callback", "");
        qs_ = serviceReply_.value("qs", "");
        return false;
    }

    bool credentials()
    {
        Items cookies;
        if (!ick_.empty())
            cookies["ick"] = ick_;
        const Reply r = post("//pass/serviceLoginAuth2",
                             {{"sid", "vaelstor"}, {"_json", "true"}, {"callback", callback_}, {"user", user_},
                              {"pwd", password_}, {"_sign", sign_}, {"serviceParam", "{\"checkSafePhone\":true}"},
                              {"captCode", captCode_}, {"qs", qs_}},
                             cookies);
        if (gate(r))
            return true;
        // The Set-Cookie values of this reply, such as pwdToken, step1Token and userId, are reused
        // as cookies by secondStep and afterPassword.
        store_ = r.setCookies;
        const nlohmann::json& reply = r.json;
        const int64_t code = reply.value("code", int64_t(-1));
        if (code == 70016) out_.result = "wrongPassword";
        else if (code == 20003) out_.result = "invalidAccount";
        else if (code == 87001) return captcha(reply);
        else if (code == 81003) return secondStep(reply);
        else if (code == 0) return afterPassword(reply);
        else out_.result = "unknown";
        return true;
    }

    bool captcha(const nlohmann::json& reply)
    {
        // Asks for a captcha at most once. If an answer was already sent (captCode_ non-empty) or
        // the caller does not solve captchas, the walk ends with needCaptcha.
        if (!a_.solveCaptcha || !captCode_.empty()) {
            out_.result = "needCaptcha";
            return true;
        }
        Reply image = get("/" + reply.value("captchaUrl", std::string()), {}, {});
        ick_ = image.setCookies["ick"];
        // This request goes straight to the client, so it carries no deviceId cookie and is not
        // recorded in steps.
        const Reply answer = c_.get("/_control/captcha?ick=" + ick_, {});
        captCode_ = nlohmann::json::parse(answer.body).value("code", "");
        // Like the application: lower case is accepted, and the next round starts at the service login.
        for (auto& ch : captCode_)
            ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        return false;
    }

    bool secondStep(const nlohmann::json& reply)
    {
        if (a_.code.empty()) {
            out_.result = "needSecondStep";
            return true;
        }
        const std::string uid = std::to_string(reply.value("userId", int64_t(0)));
        // operator[] yields an empty value for a token the credentials reply did not set.
        Items stepCookies = {{"pwdToken", store_["pwdToken"]}, {"step1Token", store_["step1Token"]}};
        if (a_.requestSms) {
            const Reply sms = get("//pass/2StepLogin/smsKey", {{"userId", uid}}, store_);
            // Any failure of the SMS key request, including a gated network error, is reported as
            // serverError.
            if (gate(sms) || sms.json.value("code", -1) != 0) {
                out_.result = "serverError";
                return true;
            }
        }
        const Reply r = post("//pass/loginStep2",
                             {{"user", user_}, {"_json", "true"}, {"sid", "vaelstor"}, {"callback", callback_},
                              {"_sign", reply.value("_sign", "")}, {"qs", qs_}, {"trust", "false"}, {"code", a_.code}},
                             stepCookies);
        if (gate(r))
            return true;
        const int64_t code = r.json.value("code", int64_t(-1));
        // The lock check runs before the wrong-code check. Both this reply and the earlier service
        // login reply must carry securityStatus for the result to be "locked".
        if (code == -1) out_.result = "unknown";
        else if (r.json.contains("securityStatus") && serviceReply_.contains("securityStatus")) out_.result = "locked";
        else if (code == 70016) out_.result = "wrongPassword";
        else if (code == 0) return follow(r.json);
        else out_.result = "unknown";
        return true;
    }

    bool afterPassword(const nlohmann::json& reply)
    {
        const int64_t status = reply.value("securityStatus", int64_t(0));
        // The 0x20 bit ends the walk with noSafePhone. Without the 0x10 bit the reply is followed
        // directly; with it, phone verification starts.
        if (status & 0x20) {
            out_.result = "noSafePhone";
            return true;
        }
        if (!(status & 0x10))
            return follow(reply);
        const std::string uid = store_["userId"];
        // The quota reply is neither gated nor read. The request only adds its step to steps.
        post("//pass/sms/userQuota", {{"userId", uid}, {"_json", "true"}, {"addressType", "PH"}, {"contentType", "160010"}}, store_);
        Reply note = get("/" + reply.value("notificationUrl", std::string()), {{"_json", "true"}}, store_);
        if (gate(note))
            return true;
        Items phone = store_;
        // The phone cookie set is the credentials cookies, with auth_s, auth_b and userId replaced
        // by the values the notification reply set.
        for (const char* name : {"auth_s", "auth_b", "userId"})
            phone[name] = note.setCookies[name];
        const Reply check = get("//auth/verifyPhone", {{"userId", uid}, {"_json", "true"}}, phone);
        if (gate(check))
            return true;
        const int64_t code = check.json.value("code", int64_t(-1));
        // Code 2 means no ticket is needed and the flow goes straight to the auth location. Code 0
        // requires the caller's ticket.
        if (code == 2)
            return authCheck(check.json.value("location", ""), phone);
        if (code != 0) {
            out_.result = "unknown";
            return true;
        }
        if (a_.ticket.empty()) {
            out_.result = "needPhoneVerify";
            return true;
        }
        const Reply sent = post("//auth/sendPhoneTicket", {{"userId", uid}}, phone);
        if (gate(sent) || sent.json.value("code", -1) != 0) {
            out_.result = "serverError";
            return true;
        }
        const Reply verified = post("//auth/verifyPhone",
                                    {{"userId", uid}, {"ticket", a_.ticket}, {"trust", "false"}, {"_json", "true"}}, phone);
        if (gate(verified))
            return true;
        const int64_t vcode = verified.json.value("code", int64_t(-1));
        // Code 70014 means the ticket was rejected. Any other nonzero code is treated as a server
        // error.
        if (vcode == 70014) out_.result = "wrongTicket";
        else if (vcode != 0) out_.result = "serverError";
        else return authCheck(verified.json.value("location", ""), phone);
        return true;
    }

    bool authCheck(const std::string& location, const Items& cookies)
    {
        const Reply r = get(pathOf(location), {{"_json", "true"}}, cookies);
        if (gate(r))
            return true;
        if (r.json.value("code", int64_t(-1)) != 0) {
            out_.result = "unknown";
            return true;
        }
        return follow(r.json);
    }

    bool follow(const nlohmann::json& reply)
    {
        // The client signature is the base64 SHA-1 of "nonce=<nonce>&<ssecurity>". For example,
        // nonce 42 and ssecurity "s" hash the text "nonce=42&s".
        const std::string nonce = std::to_string(reply.value("nonce", int64_t(0)));
        const std::string security = reply.value("ssecurity", "");
        const std::string clientSign = sha1B64("nonce=" + nonce + "&" + security);
        const Reply r = get(pathOf(reply.value("location", "")), {{"clientSign", clientSign}}, {});
        if (gate(r))
            return true;
        auto cookies = r.setCookies;
        // Success requires a serviceToken cookie. The session's userId comes from the userId
        // cookie, not from the JSON.
        if (cookies["serviceToken"].empty()) {
            out_.result = "unknown";
            return true;
        }
        out_.session.userId = std::stoll(cookies["userId"]);
        out_.session.serviceToken = cookies["serviceToken"];
        out_.session.security = security;
        out_.session.ph = cookies["vaelstor_ph"];
        out_.session.passToken = cookies["passToken"];
        out_.result = "success";
        return true;
    }

    WireClient& c_;
    const std::string user_, password_;
    const Answers a_;
    Outcome out_;
    // Kept from the last service login so that secondStep can tell a locked account.
    nlohmann::json serviceReply_;
    std::map<std::string, std::string> store_;
    std::string sign_, callback_, qs_, ick_, captCode_;
};

} // namespace

Outcome signIn(WireClient& client, const std::string& user, const std::string& password, const Answers& answers)
{
    return Walker(client, user, password, answers).run();
}

} // namespace WireTest
