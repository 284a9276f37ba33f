// One table over the decisions of the sign-in: every reply code with a rule, codes
// without one, missing codes, the security-status bits, the phone chain, the SMS
// requests and the reply gate at each kind of step. A row is a script of replies,
// the one result it must end in, and the request it must end at.

#include <gtest/gtest.h>

#include "tests/lib/passportharness.h"

using namespace PassportTest;

namespace {

// A row of the table: name is also the test name; the harness feeds the replies in order, one per
// request; expected must be the only result delivered.
struct Row
{
    const char *name;
    Harness::Operation op;
    std::vector<Response> replies;
    Result expected;
    // Checking the count shows that nothing was sent after the decision was made.
    std::size_t requests;    // how many requests the operation sends in all
    std::string lastRequest; // the trace line of the last of them
};

// Printing a row by its name keeps gtest's failure output readable instead of a dump of the
// struct's bytes.
std::ostream &operator<<(std::ostream &os, const Row &row) { return os << row.name; }

// Trace lines as the harness reports them, method then path; kFollow is a full URL, the location
// that withSecurity puts in its reply.
const std::string kServiceLogin = "GET ~/pass/serviceLogin";
const std::string kLogin = "POST ~/pass/serviceLoginAuth2";
const std::string kStep2 = "POST ~/pass/loginStep2";
const std::string kSmsKey = "GET ~/pass/2StepLogin/smsKey";
const std::string kTicket = "POST ~/auth/sendPhoneTicket";
const std::string kVerify = "POST ~/auth/verifyPhone";
const std::string kCheck = "GET ~/auth/verifyPhone";
const std::string kQuota = "POST ~/pass/sms/userQuota";
const std::string kNotice = "GET ~/identity/notice";
const std::string kFollow = "GET https://gallery.vaelstor.example/sts";

// Status 200 with a body holding nothing but the code.
Response code(int64_t c) { return reply(200, {{"code", c}}); }
// Code 70016 with a _sign value: in every row that starts with it, the credential POST follows as
// the second request.
Response password() { return reply(200, {{"code", 70016}, {"_sign", "S"}}); }
Response signedIn() { return reply(200, successBody()); }
// Empty body carrying the final cookies, answering the request to the followed location.
Response finalReply() { return rawReply(200, "", finalCookies()); }
// Code 0 with a security status and a relative notification URL; the rows show that 16 starts the
// phone chain (notice, quota, check), while 32 and 48 end in NoSafePhone.
Response phoneHold(int64_t status)
{
    return reply(200, {{"code", 0}, {"securityStatus", status}, {"notificationUrl", "/identity/notice"}});
}
// A code-0 reply with the given ssecurity; the rows require it to decode from base64 to 16 bytes,
// so 15 bytes fails and 16 succeeds.
Response withSecurity(const std::string &ssecurity)
{
    return reply(200, {{"code", 0}, {"ssecurity", ssecurity}, {"nonce", 1}, {"location", "https://gallery.vaelstor.example/sts"}});
}

// A reply whose "code" is nested depth levels deep, as a hostile host might send.
Response nested(std::size_t depth)
{
    // The &&&START&&& marker precedes the JSON; 300000 or 100000 nested arrays must end in
    // UnknownError rather than exhausting the parser.
    return rawReply(200, "&&&START&&&{\"code\":0,\"x\":" + std::string(depth, '[') + std::string(depth, ']') + "}");
}

// A successful body with securityStatus added; the rows show that status 1 changes nothing and the
// sign-in still succeeds.
Response withStatus(int64_t status)
{
    json_spirit::mValue body = successBody();
    body["securityStatus"] = status;
    return reply(200, body);
}

class PassportDecision : public ::testing::TestWithParam<Row>
{
};

TEST_P(PassportDecision, endsInItsResult)
{
    const Row &row = GetParam();
    Harness h;
    // The harness runs the operation against the scripted replies and collects every result it
    // reports.
    const auto results = h.run(row.op, row.replies);
    EXPECT_EQ(results, std::vector<Result>{row.expected});
    const auto trace = h.trace();
    ASSERT_EQ(trace.size(), row.requests);
    // The last trace line shows the step at which the operation stopped.
    EXPECT_EQ(trace.back(), row.lastRequest);
}

// Short aliases for the two operations that most rows use.
const Harness::Operation login = Harness::login;
const Harness::Operation step2 = Harness::secondStep;

// Each instance is named after row.name, so names must be unique and use only letters, digits and
// underscores. For the gate rows, 403 gives ServerBusy; 500, 501, 503 and 509 give ServerError;
// status 0 gives NetworkError; and 302, 404 and 510 pass on to the body, so an empty 404 ends as
// UnknownError. A location over http, in any letter case, is refused.
INSTANTIATE_TEST_SUITE_P(
    Rows, PassportDecision,
    ::testing::Values(
        // Service login.
        Row{"serviceCode0SignsIn", login, {signedIn(), finalReply()}, QLPassport::Success, 2, kFollow},
        Row{"service81003", login, {code(81003)}, QLPassport::NeedSecondStep, 1, kServiceLogin},
        Row{"service87001", login, {reply(200, {{"code", 87001}, {"captchaUrl", "https://account.qiloma.example/c.png"}})},
            QLPassport::NeedCaptcha, 1, kServiceLogin},
        Row{"serviceCodeMissing", login, {reply(200, {{"result", 0}})}, QLPassport::UnknownError, 1, kServiceLogin},
        Row{"serviceCodeAsText", login, {reply(200, {{"code", "0"}})}, QLPassport::UnknownError, 1, kServiceLogin},
        Row{"serviceCodeUnknown", login, {code(12345)}, QLPassport::UnknownError, 1, kServiceLogin},
        Row{"service20003HasNoRule", login, {code(20003)}, QLPassport::UnknownError, 1, kServiceLogin},
        Row{"serviceBodyNotJson", login, {rawReply(200, "<html>")}, QLPassport::UnknownError, 1, kServiceLogin},
        Row{"serviceBodyNestedTooDeep", login, {nested(300000)}, QLPassport::UnknownError, 1, kServiceLogin},
        Row{"serviceMarkerTwice", login, {rawReply(200, "&&&START&&&&&&START&&&{\"code\":81003}")},
            QLPassport::UnknownError, 1, kServiceLogin},
        Row{"serviceMarkerInside", login, {rawReply(200, "{\"code\":&&&START&&&81003}")}, QLPassport::NeedSecondStep, 1,
            kServiceLogin},
        // Credential login.
        Row{"login70016", login, {password(), code(70016)}, QLPassport::WrongPassword, 2, kLogin},
        Row{"login20003", login, {password(), code(20003)}, QLPassport::InvalidAccount, 2, kLogin},
        Row{"login81003", login, {password(), code(81003)}, QLPassport::NeedSecondStep, 2, kLogin},
        Row{"login87001", login, {password(), code(87001)}, QLPassport::NeedCaptcha, 2, kLogin},
        Row{"loginCodeMissing", login, {password(), reply(200, json_spirit::mObject{})}, QLPassport::UnknownError, 2, kLogin},
        Row{"loginBodyNestedTooDeep", login, {password(), nested(100000)}, QLPassport::UnknownError, 2, kLogin},
        Row{"loginCodeUnknown", login, {password(), code(1)}, QLPassport::UnknownError, 2, kLogin},
        Row{"loginCode0SignsIn", login, {password(), signedIn(), finalReply()}, QLPassport::Success, 3, kFollow},
        Row{"loginNoServiceToken", login, {password(), signedIn(), rawReply(200, "{}")}, QLPassport::UnknownError, 3, kFollow},
        Row{"loginSecurity48NoSafePhone", login, {password(), phoneHold(48)}, QLPassport::NoSafePhone, 2, kLogin},
        Row{"loginSecurity32NoSafePhone", login, {password(), phoneHold(32)}, QLPassport::NoSafePhone, 2, kLogin},
        Row{"loginSecurity1Ignored", login, {password(), withStatus(1), finalReply()},
            QLPassport::Success, 3, kFollow},
        // A sign-in over https never goes on over plain http: its cookies, and the
        // session the answer brings, would travel in clear.
        Row{"serviceLocationOverHttpRefused", login, {reply(200, successBody("http://gallery.vaelstor.example/sts"))},
            QLPassport::UnknownError, 1, kServiceLogin},
        Row{"loginLocationOverHttpRefused", login,
            {password(), reply(200, successBody("HTTP://gallery.vaelstor.example/sts"))}, QLPassport::UnknownError, 2,
            kLogin},
        Row{"noticeOverHttpRefused", login,
            {password(), reply(200, {{"code", 0}, {"securityStatus", 16}, {"notificationUrl", "http://x.example/n"}}),
             code(0)},
            QLPassport::UnknownError, 3, kQuota},
        // The security value must be usable by the gallery.
        Row{"loginSecurityMissing", login, {password(), reply(200, {{"code", 0}, {"nonce", 1}, {"location", "https://g/"}})},
            QLPassport::UnknownError, 2, kLogin},
        Row{"loginSecurityNotBase64", login, {password(), withSecurity("not*base64")}, QLPassport::UnknownError, 2, kLogin},
        Row{"loginSecurity15Bytes", login, {password(), withSecurity("AAXJHhBBTgyDSWcUGS6I")}, QLPassport::UnknownError, 2,
            kLogin},
        Row{"loginSecurity16Bytes", login, {password(), withSecurity("AAXJHhBBTgyDSWcUGS6IDw=="), finalReply()},
            QLPassport::Success, 3, kFollow},
        // Phone chain after bit 0x10.
        Row{"phoneCheck0NeedsVerify", login, {password(), phoneHold(16), code(0), reply(200, {{"securityStatus", 1}}), code(0)},
            QLPassport::NeedPhoneVerify, 5, kCheck},
        Row{"phoneCheckOtherCode", login, {password(), phoneHold(16), code(0), reply(200, {{"x", 1}}), code(7)},
            QLPassport::UnknownError, 5, kCheck},
        Row{"phoneCheckCodeMissing", login, {password(), phoneHold(16), code(0), reply(200, {{"x", 1}}), rawReply(200)},
            QLPassport::UnknownError, 5, kCheck},
        // Second step.
        Row{"step2Code0SignsIn", step2, {signedIn(), finalReply()}, QLPassport::Success, 2, kFollow},
        Row{"step2_70016", step2, {code(70016)}, QLPassport::WrongPassword, 1, kStep2},
        Row{"step2_81003", step2, {code(81003)}, QLPassport::NeedSecondStep, 1, kStep2},
        Row{"step2_87001", step2, {code(87001)}, QLPassport::NeedCaptcha, 1, kStep2},
        Row{"step2_20003HasNoRule", step2, {code(20003)}, QLPassport::UnknownError, 1, kStep2},
        Row{"step2CodeMissing", step2, {rawReply(200, "")}, QLPassport::UnknownError, 1, kStep2},
        // SMS key, phone ticket, phone verification.
        Row{"smsKey0", Harness::sendMessage, {code(0)}, QLPassport::Success, 1, kSmsKey},
        Row{"smsKeyRefused", Harness::sendMessage, {code(70016)}, QLPassport::ServerError, 1, kSmsKey},
        Row{"smsKeyCodeMissing", Harness::sendMessage, {rawReply(200, "{}")}, QLPassport::ServerError, 1, kSmsKey},
        Row{"ticket0", Harness::sendPhoneTicket, {code(0)}, QLPassport::Success, 1, kTicket},
        Row{"ticketCodeMissing", Harness::sendPhoneTicket, {rawReply(200, "[]")}, QLPassport::ServerError, 1, kTicket},
        Row{"verify70014", Harness::verifyPhone, {code(70014)}, QLPassport::WrongPhoneTicket, 1, kVerify},
        Row{"verifyOtherCode", Harness::verifyPhone, {code(1)}, QLPassport::ServerError, 1, kVerify},
        Row{"verifyCodeMissing", Harness::verifyPhone, {rawReply(200)}, QLPassport::ServerError, 1, kVerify},
        Row{"verify0FollowsAuthCheck", Harness::verifyPhone,
            {reply(200, {{"code", 0}, {"location", "/auth/check"}}), code(81003)}, QLPassport::NeedSecondStep, 2,
            "GET ~/auth/check"},
        // The gate, at each kind of step.
        Row{"gate403", login, {rawReply(403)}, QLPassport::ServerBusy, 1, kServiceLogin},
        Row{"gate500", login, {rawReply(500)}, QLPassport::ServerError, 1, kServiceLogin},
        Row{"gate509", login, {rawReply(509)}, QLPassport::ServerError, 1, kServiceLogin},
        Row{"gate0", login, {rawReply(0)}, QLPassport::NetworkError, 1, kServiceLogin},
        Row{"gate510Passes", login, {rawReply(510, "{\"code\":81003}")}, QLPassport::NeedSecondStep, 1, kServiceLogin},
        Row{"gate404EmptyPasses", login, {rawReply(404)}, QLPassport::UnknownError, 1, kServiceLogin},
        Row{"gate302Passes", login, {rawReply(302, "{\"code\":87001}")}, QLPassport::NeedCaptcha, 1, kServiceLogin},
        Row{"gateAtLogin", login, {password(), rawReply(403)}, QLPassport::ServerBusy, 2, kLogin},
        Row{"gateAtFollowLogin", login, {signedIn(), rawReply(503)}, QLPassport::ServerError, 2, kFollow},
        Row{"gateAtStep2", step2, {rawReply(0)}, QLPassport::NetworkError, 1, kStep2},
        Row{"gateAtSmsKey", Harness::sendMessage, {rawReply(403)}, QLPassport::ServerBusy, 1, kSmsKey},
        Row{"gateAtTicket", Harness::sendPhoneTicket, {rawReply(0)}, QLPassport::NetworkError, 1, kTicket},
        Row{"gateAtVerify", Harness::verifyPhone, {rawReply(501)}, QLPassport::ServerError, 1, kVerify},
        Row{"gateAtNotice", login, {password(), phoneHold(16), rawReply(0), rawReply(0)}, QLPassport::NetworkError, 4, kNotice},
        Row{"gateAtPhoneCheck", login, {password(), phoneHold(16), code(0), reply(200, {{"x", 1}}), rawReply(403)},
            QLPassport::ServerBusy, 5, kCheck},
        Row{"gateAtAuthCheck", Harness::verifyPhone, {reply(200, {{"code", 0}, {"location", "/auth/check"}}), rawReply(500)},
            QLPassport::ServerError, 2, "GET ~/auth/check"}),
    [](const ::testing::TestParamInfo<Row> &info) { return std::string(info.param.name); });

} // namespace
