// The sign-in handle around the protocol: its state and purge, its life against
// late replies, the transport it needs, and the limits the sign-in keeps (the
// request bound, the URLs it follows, the quota it reads).

#include <cstdlib>
#include <system_error>

#include <gtest/gtest.h>

#include "libvaelstor/passport/qlpassportprivate.h"
#include "tests/lib/passportharness.h"

using namespace PassportTest;
using Vaelstor::QLPassportPrivate;
using V = std::vector<std::string>;

namespace {

// A code 70016 reply with a _sign. On the service login it brings the credential POST; the same
// code on the credential reply gives WrongPassword, as the purge test shows.
Response password() { return reply(200, {{"code", 70016}, {"_sign", "S"}}); }
// Used as the credential reply, this starts the phone chain: a quota POST, then a GET of
// notificationUrl. The user id cookie feeds the quota form.
Response phoneHold(const std::string &notificationUrl)
{
    return reply(200, {{"code", 0}, {"securityStatus", 16}, {"notificationUrl", notificationUrl}},
                 cookies({{"userId", "4242"}}));
}

} // namespace

TEST(PassportHandle, sdkVersionIs40) { EXPECT_EQ(Vaelstor::sdkVersion(), 40); }

TEST(PassportHandle, loginParamsSetTheSignInStateEvenWhenEmpty)
{
    Harness h;
    h.onTransport([&] {
        LoginParams none;
        // Empty params leave the handle empty, and a pass token alone is enough to make it
        // non-empty.
        h.passport().setLoginParams(none);
        EXPECT_TRUE(h.passport().isEmpty());
        LoginParams p;
        p.passToken = "PT";
        h.passport().setLoginParams(p);
        EXPECT_FALSE(h.passport().isEmpty());
        EXPECT_EQ(h.passport().passToken(), "PT");
    });
    h.run(Harness::login, {reply(200, successBody(), cookies({{"a", "b"}})), rawReply(200, "", finalCookies())});
    h.onTransport([&] {
        ASSERT_EQ(h.passport().userId(), 4242);
        // Setting params replaces the whole sign-in state rather than merging into it, so the user
        // id from the last sign-in's cookies drops to 0.
        h.passport().setLoginParams(LoginParams());
        EXPECT_EQ(h.passport().userId(), 0);
        EXPECT_EQ(h.passport().passToken(), "");
        EXPECT_TRUE(h.passport().isEmpty());
    });
}

TEST(PassportHandle, purgeClearsTheSignInButKeepsDeviceIdPhAndCaptchaCookie)
{
    Harness h;
    // This captcha URL is absolute, so loadCaptcha fetches it as given and keeps the "ick" cookie
    // from its reply.
    h.run(Harness::login, {password(), reply(200, {{"code", 87001}, {"captchaUrl", "https://account.qiloma.example/c"}})});
    h.loadCaptcha({rawReply(200, "img", cookies({{"ick", "ICK-1"}}))});
    h.run(Harness::login, {reply(200, successBody(), cookies({{"a", "b"}})), rawReply(200, "", finalCookies())});
    h.onTransport([&] {
        // purge empties the tokens and the cookie store but keeps ph, slh and the device id.
        h.passport().purge();
        EXPECT_EQ(h.passport().userId(), 0);
        EXPECT_EQ(h.passport().serviceToken(), "");
        EXPECT_EQ(h.passport().passToken(), "");
        EXPECT_EQ(h.passport().ssecurity(), "");
        EXPECT_TRUE(h.passport().cookies().empty());
        EXPECT_EQ(h.passport().ph(), "PH-value-1199");
        EXPECT_EQ(h.passport().slh(), "SLH-value-2288");
        EXPECT_EQ(h.passport().deviceId(), "dev-0123456789");
    });
    // No setLoginParams: the device id and the captcha cookie still go out.
    const auto results = h.run(Harness::login, {password(), reply(200, {{"code", 70016}})});
    EXPECT_EQ(results, std::vector<Result>{QLPassport::WrongPassword});
    ASSERT_EQ(h.requests().size(), 2u);
    EXPECT_EQ(cookie(h.requests()[0], "deviceId"), "dev-0123456789");
    // The service id goes out empty, so purge also cleared the parameters that the harness had
    // set.
    EXPECT_EQ(h.requests()[0].queries.at("sid"), "");
    // The captcha cookie outlives purge and goes with the credential POST.
    EXPECT_EQ(cookie(h.requests()[1], "ick"), "ICK-1");
    EXPECT_EQ(h.requests()[1].headers.at("User-Agent"), "NubiloTest/1.0");
}

TEST(PassportHandle, emptyFactoryThrowsTheCallbackCategoryCode2)
{
    QLPassport p;
    try {
        // A factory with no target is refused at once. The error is thrown as a bare
        // std::error_code, so it must be caught as that type and not as std::system_error.
        p.setMethods(Vaelstor::Http::MethodsFactory());
        FAIL() << "no exception";
    } catch (const std::error_code &e) {
        EXPECT_STREQ(e.category().name(), "callback");
        EXPECT_EQ(e.value(), 2);
    }
}

TEST(PassportHandle, operationsWithoutTransportReportNetworkErrorOnce)
{
    // With no setMethods call, the passport has no transport.
    QLPassport p;
    LoginParams params = Harness::defaultParams();
    p.setLoginParams(params);
    std::vector<Result> results;
    const auto record = [&](Result r) { results.push_back(r); };
    p.login(record);
    p.secondStepLogin(record);
    p.sendMessage(record);
    p.sendPhoneTicket(record);
    p.verifyPhone(record);
    // Results are read right after the calls, so each operation calls back synchronously with
    // NetworkError, one result per call.
    EXPECT_EQ(results, std::vector<Result>(5, QLPassport::NetworkError));
    std::vector<std::string> images;
    p.loadCaptchaImageData([&](const std::string &bytes) { images.push_back(bytes); });
    // The captcha loader calls back once, with empty bytes.
    EXPECT_EQ(images, V{""});
    // An empty caller callback is simply not called.
    p.login(QLPassport::LoginCallback());
}

TEST(PassportHandle, factoryIsCalledOnceAndRemoveComesFirstOnDestruction)
{
    Harness h;
    // The harness builds the passport once, so the factory runs once.
    EXPECT_EQ(h.fake().factoryCalls(), 1);
    h.destroyPassport();
    // Destruction removes the transport once, and nothing reaches the transport after that.
    EXPECT_EQ(h.fake().removeCount(), 1);
    EXPECT_EQ(h.fake().callsAfterRemove(), 0);
}

TEST(PassportHandle, replyAfterDestructionReachesNobody)
{
    Harness h;
    // Held requests stay unanswered until they are released, so the passport can be destroyed
    // while one is in flight.
    h.fake().holdAll(true);
    // Shared ownership lets the callback keep its vector alive whatever becomes of the passport.
    auto results = std::make_shared<std::vector<Result>>();
    h.onTransport([&] { h.passport().login([results](Result r) { results->push_back(r); }); });
    ASSERT_TRUE(h.fake().waitForHeld(1));
    h.destroyPassport();
    h.fake().holdAll(false);
    h.fake().releaseAll(); // the script has no reply: it answers "no reply" (status 0)
    ASSERT_TRUE(h.fake().waitForIdle());
    // The late status-0 answer is dropped, and the callback never runs.
    h.onTransport([&] { EXPECT_TRUE(results->empty()); });
    // Only the first request went out; nothing was sent again.
    EXPECT_EQ(h.fake().requestCount(), 1u);
    EXPECT_EQ(h.fake().callsAfterRemove(), 0);
}

TEST(PassportHandle, signInChainIsBoundedToTenRequests)
{
    // A service that sends us round the notification loop for ever.
    Harness h;
    // 19 replies in all, more than the bound allows.
    std::vector<Response> loop{password()};
    for (int i = 0; i < 6; ++i) {
        loop.push_back(phoneHold("/identity/notice"));
        loop.push_back(reply(200, {{"result", 0}, {"info", "1"}}));
        loop.push_back(reply(200, {{"code", 70016}, {"securityStatus", 0}}));
    }
    // Worked count: request 1 gets password(), 2 the first hold, 3 the quota and 4 the
    // notification's 70016, which starts a new credential POST. Rounds of three then give requests
    // 5–7 and 8–10. An eleventh is refused, so the run ends with UnknownError and 9 replies go
    // unused.
    const auto results = h.run(Harness::login, loop);
    EXPECT_EQ(results, std::vector<Result>{QLPassport::UnknownError});
    EXPECT_EQ(h.requests().size(), static_cast<std::size_t>(QLPassportPrivate::kMaxRequestsPerOperation));
    EXPECT_EQ(QLPassportPrivate::kMaxRequestsPerOperation, 10);
}

struct FollowCase
{
    // Used as the generated test name.
    const char *name;
    std::vector<Response> replies;
    Result expected;
    // The number of requests sent; a refused URL adds none.
    std::size_t requests;
};

class PassportFollow : public ::testing::TestWithParam<FollowCase>
{
};

// A code 0 reply with ssecurity, a nonce and a location. The cases below show that a good location
// leads to one follow-up and Success.
Response signInAt(const std::string &location)
{
    return reply(200, {{"code", 0}, {"ssecurity", kSecurity}, {"nonce", 5}, {"location", location}});
}

TEST_P(PassportFollow, onlyHttpAndHttpsUrlsAreFollowed)
{
    Harness h;
    const auto results = h.run(Harness::login, GetParam().replies);
    EXPECT_EQ(results, std::vector<Result>{GetParam().expected});
    EXPECT_EQ(h.requests().size(), GetParam().requests);
}

// Refused schemes end the run with UnknownError and add no request. The scheme check ignores case,
// and a relative location is joined to the account base. notificationFile stops after the failed
// quota (3 requests). captchaData fails on the service-login reply itself. authCheckMailto reaches
// the phone check because {"x":1} has no securityStatus, then refuses that reply's location after
// 5 requests.
INSTANTIATE_TEST_SUITE_P(
    Urls, PassportFollow,
    ::testing::Values(
        FollowCase{"locationJavascript", {signInAt("javascript:alert(1)")}, QLPassport::UnknownError, 1},
        FollowCase{"locationFile", {signInAt("file:///etc/passwd")}, QLPassport::UnknownError, 1},
        FollowCase{"locationFtp", {signInAt("ftp://gallery.vaelstor.example/sts")}, QLPassport::UnknownError, 1},
        FollowCase{"locationUpperCaseHttps", {signInAt("HTTPS://gallery.vaelstor.example/sts"), rawReply(200, "", finalCookies())},
                   QLPassport::Success, 2},
        FollowCase{"locationRelative", {signInAt("/sts/after"), rawReply(200, "", finalCookies())}, QLPassport::Success, 2},
        FollowCase{"notificationFile", {password(), phoneHold("file:///etc/passwd"), rawReply(500)},
                   QLPassport::UnknownError, 3},
        FollowCase{"captchaData", {reply(200, {{"code", 87001}, {"captchaUrl", "data:image/png;base64,AAAA"}})},
                   QLPassport::UnknownError, 1},
        FollowCase{"authCheckMailto",
                   {password(), phoneHold("/n"), rawReply(500), reply(200, {{"x", 1}}),
                    reply(200, {{"code", 2}, {"location", "mailto:x@example.org"}})},
                   QLPassport::UnknownError, 5}),
    [](const ::testing::TestParamInfo<FollowCase> &info) { return std::string(info.param.name); });

// A sign-in whose account base is plain http (the local service) follows an
// http location: only a step from https down to http is refused.
TEST(PassportHandle, signInOverHttpFollowsAnHttpLocation)
{
    // The harness reads the account URL when it is built. The variable is set only for
    // construction and put back at once, so other tests keep their base.
    const char *configured = std::getenv("VAELSTOR_ACCOUNT_URL");
    const std::string saved = configured ? configured : "";
    setenv("VAELSTOR_ACCOUNT_URL", "http://account.qiloma.example/", 1);
    Harness h;
    if (configured)
        setenv("VAELSTOR_ACCOUNT_URL", saved.c_str(), 1);
    else
        unsetenv("VAELSTOR_ACCOUNT_URL");
    ASSERT_EQ(h.base(), "http://account.qiloma.example/");
    const auto results =
        h.run(Harness::login, {signInAt("http://gallery.vaelstor.example/sts"), rawReply(200, "", finalCookies())});
    EXPECT_EQ(results, std::vector<Result>{QLPassport::Success});
    ASSERT_EQ(h.requests().size(), 2u);
    // rfind at position 0 is a prefix test: the followed URL stays on http and only gains query
    // items.
    EXPECT_EQ(h.requests()[1].url.rfind("http://gallery.vaelstor.example/sts?", 0), 0u) << h.requests()[1].url;
}

TEST(PassportHandle, captchaFetchFailureGivesEmptyBytesAndKeepsNoCookie)
{
    Harness h;
    h.run(Harness::login, {reply(200, {{"code", 87001}, {"captchaUrl", "https://account.qiloma.example/c"}})});
    // A non-200 captcha reply gives empty bytes, and its cookie is dropped.
    EXPECT_EQ(h.loadCaptcha({rawReply(404, "not found", cookies({{"ick", "ICK-404"}}))}), V{""});
    h.onTransport([&] { EXPECT_EQ(h.passport().cookies().count("ick"), 0u); });
    // No captcha URL at all: nothing is fetched.
    h.run(Harness::login, {reply(200, {{"code", 87001}})});
    // With no captcha URL, the callback still runs once with empty bytes, and nothing is sent.
    EXPECT_EQ(h.loadCaptcha({}), V{""});
    EXPECT_TRUE(h.requests().empty());
}

TEST(PassportHandle, needSecondStepKeepsSignUserIdAndCaptchaUrl)
{
    Harness h;
    // Service login: 81003 without "userId" leaves the user id as the cookie set it.
    h.run(Harness::login, {reply(200, {{"code", 81003}, {"_sign", "SIGN-S"}}, cookies({{"userId", "77"}}))});
    h.onTransport([&] { EXPECT_EQ(h.passport().userId(), 77); });
    // A user id cookie that is not a decimal number reads as 0.
    h.run(Harness::login, {reply(200, {{"code", 81003}}, cookies({{"userId", "12ab"}}))});
    h.onTransport([&] { EXPECT_EQ(h.passport().userId(), 0); });
    // Credential login: the user id comes from the reply (0 without one), the
    // captcha URL too (empty without one), "_sign" goes with the second step.
    h.run(Harness::login, {password(), reply(200, {{"code", 81003}, {"_sign", "SIGN-L"}, {"captchaUrl", "/cap"}},
                                             cookies({{"userId", "55"}}))});
    // The cookie said 55, but the credential reply has no userId, so the user id reads 0.
    h.onTransport([&] { EXPECT_EQ(h.passport().userId(), 0); });
    EXPECT_EQ(h.loadCaptcha({rawReply(200, "img")}), V{"img"});
    EXPECT_EQ(h.requests()[0].url, h.base() + "/cap");
    // The step-two form signs with the _sign from the credential reply's 81003.
    h.run(Harness::secondStep, {reply(200, {{"code", 70016}})});
    EXPECT_EQ(h.requests()[0].form.at("_sign"), "SIGN-L");
}

TEST(PassportHandle, securityStatusInBothRepliesLocksTheAccount)
{
    Harness h;
    // On the step-two reply, code 81003 gives NeedSecondStep even with securityStatus 0 beside it.
    auto results = h.run(Harness::secondStep, {reply(200, {{"code", 81003}, {"securityStatus", 0}})});
    EXPECT_EQ(results, std::vector<Result>{QLPassport::NeedSecondStep});
    // On the service-login reply, code 0 with an integer securityStatus of 0 locks the account at
    // once, with no further request.
    results = h.run(Harness::login, {reply(200, {{"code", 0}, {"securityStatus", 0}})});
    EXPECT_EQ(results, std::vector<Result>{QLPassport::SecurityLocked});
    EXPECT_EQ(h.requests().size(), 1u);
}

struct QuotaCase
{
    const char *name;
    Response quotaReply;
    // The smsQuota value expected after the run.
    int32_t expected;
};

class PassportQuota : public ::testing::TestWithParam<QuotaCase>
{
};

TEST_P(PassportQuota, quotaNeverStopsTheChain)
{
    Harness h;
    // Reply order: service login, credentials, the quota case, then a 403 on the notification GET.
    // The 403 gives ServerBusy whatever the quota did.
    const auto results =
        h.run(Harness::login, {password(), phoneHold("/identity/notice"), GetParam().quotaReply, rawReply(403)});
    EXPECT_EQ(results, std::vector<Result>{QLPassport::ServerBusy});
    EXPECT_EQ(h.requests().size(), 4u);
    h.onTransport([&] { EXPECT_EQ(h.passport().smsQuota(), GetParam().expected); });
}

INSTANTIATE_TEST_SUITE_P(
    Values, PassportQuota,
    ::testing::Values(QuotaCase{"decimal", reply(200, {{"result", 0}, {"info", "7"}}), 7},
                      QuotaCase{"negative", reply(200, {{"result", 0}, {"info", "-3"}}), -3},
                      QuotaCase{"notANumber", reply(200, {{"result", 0}, {"info", "x7"}}), 0},
                      QuotaCase{"trailingText", reply(200, {{"result", 0}, {"info", "7 sms"}}), 0},
                      QuotaCase{"beyond32Bits", reply(200, {{"result", 0}, {"info", "99999999999"}}), 0},
                      QuotaCase{"number", reply(200, {{"result", 0}, {"info", 5}}), 0},
                      QuotaCase{"infoMissing", reply(200, {{"result", 0}}), 0},
                      QuotaCase{"resultNot0", reply(200, {{"result", 1}, {"info", "7"}}), 0},
                      QuotaCase{"status302", rawReply(302, "{\"result\":0,\"info\":\"7\"}"), 0},
                      QuotaCase{"noReply", rawReply(0), 0}),
    [](const ::testing::TestParamInfo<QuotaCase> &info) { return std::string(info.param.name); });

TEST(PassportHandle, checkSafePhoneComesFromTheServiceParameter)
{
    // checkSafePhone goes out as a query item only when serviceParam is a JSON object whose key
    // holds a boolean or a string. The item reads "true", "false" or the string itself. Numbers,
    // other keys, arrays, unparsable text and the empty string add nothing.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"{\"checkSafePhone\":true}", "true"}, {"{\"checkSafePhone\":false}", "false"},
        {"{\"checkSafePhone\":\"yes\"}", "yes"}, {"{\"checkSafePhone\":1}", "(none)"},
        {"{\"other\":true}", "(none)"},        {"[]", "(none)"},
        {"x", "(none)"},                       {"", "(none)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.first);
        Harness h;
        LoginParams p = Harness::defaultParams();
        p.serviceParam = c.first;
        h.onTransport([&] { h.passport().setLoginParams(p); });
        // The 81003 reply ends the login after the service login, so only that request's query is
        // checked.
        h.run(Harness::login, {reply(200, {{"code", 81003}})});
        const auto &q = h.requests().at(0).queries;
        // The key is counted first because at() throws on a missing key.
        EXPECT_EQ(q.count("checkSafePhone") ? q.at("checkSafePhone") : "(none)", c.second);
    }
}
