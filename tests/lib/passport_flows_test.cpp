// Whole sign-ins along each path the account service can take, on the recording
// fake transport: the requests that go out (method, URL, items, cookies, headers)
// and the one result that comes back.

#include <gtest/gtest.h>

#include "tests/lib/passportharness.h"

using namespace PassportTest;
using Vaelstor::Testing::FakeMethods;
using V = std::vector<std::string>;

namespace {

// The follow-up address that successBody() leads to when it is given no location, as the traces of
// the tests that call it without an argument show. Each expected trace builds its last entry from
// this constant.
const char *const kGallerySts = "https://gallery.vaelstor.example/sts";

// The service-login reply that asks for the credentials.
Response askForPassword(CookieMap c = {})
{
    // A code 70016 reply, which brings the credential POST. The passport copies callback, _sign,
    // qs and serviceParam from it into that form, so changing any value here changes the expected
    // forms below. The cookies are optional and are moved into the reply.
    return reply(200,
                 {{"code", 70016},
                  {"callback", "https://gallery.vaelstor.example/sts?followup=1"},
                  {"_sign", "SIGN-abc"},
                  {"qs", "%3Fsid%3Dvaelstorphoto"},
                  {"serviceParam", "{\"checkSafePhone\":false}"}},
                 std::move(c));
}

// Checks the state that every successful sign-in here ends in. The first test's credential reply
// sets a different pass token, so these values come from the last follow-up's cookies
// (finalCookies()) and from the success body. They must change together with those harness
// helpers.
void expectSignedIn(QLPassport &p)
{
    EXPECT_EQ(p.serviceToken(), "ST-final-token-5511");
    EXPECT_EQ(p.passToken(), "PT-long-lived-7788");
    EXPECT_EQ(p.userId(), 4242);
    EXPECT_EQ(p.ph(), "PH-value-1199");
    EXPECT_EQ(p.slh(), "SLH-value-2288");
    EXPECT_EQ(p.ssecurity(), kSecurity);
}

} // namespace

TEST(PassportFlow, passwordSignInSendsCredentialsThenFollowsWithClientSignature)
{
    Harness h;
    // Each scripted reply answers one request, in order: service login, credentials, then the
    // follow-up. The "sl" cookie on the first reply lets the credential request show that the
    // store was taken from that reply.
    const auto results = h.run(Harness::login, {askForPassword(cookies({{"sl", "from-service-login"}})),
                                                 reply(200, successBody(kGallerySts),
                                                       cookies({{"passToken", "PT-1"}, {"userId", "4242"}})),
                                                 rawReply(200, "ok", finalCookies())});
    // The caller's callback runs once, with the result of the whole chain.
    EXPECT_EQ(results, std::vector<Result>{QLPassport::Success});
    // Trace entries are the method plus the path without its query string, with "~" standing for
    // the account base. The follow-up goes to an absolute URL and appears in full.
    ASSERT_EQ(h.trace(), (V{"GET ~/pass/serviceLogin", "POST ~/pass/serviceLoginAuth2", "GET " + std::string(kGallerySts)}));
    const auto r = h.requests();

    // Service login: the query, the device cookie made by the passport, the user agent.
    EXPECT_EQ(r[0].queries, (Vaelstor::Http::QueryMap{{"sid", "vaelstorphoto"}, {"_json", "true"}, {"callback", kGallerySts}}));
    EXPECT_EQ(r[0].headers, (Vaelstor::Http::HeaderMap{{"User-Agent", "NubiloTest/1.0"}}));
    // The store was empty before this first request, so only the passport's own device cookie goes
    // out.
    ASSERT_EQ(r[0].cookies.size(), 1u);
    const auto &device = r[0].cookies.at("deviceId");
    EXPECT_EQ(device.value, "dev-0123456789");
    EXPECT_EQ(device.path, "/");
    EXPECT_EQ(device.expires, "2050-01-15T13:21:40.000Z");
    // The device cookie is scoped to the host of the account base.
    EXPECT_EQ(device.domain, FakeMethods::urlHost(h.base()));

    // Credentials: the form echoes what the service-login reply gave; the store was
    // replaced by that reply's cookies.
    EXPECT_EQ(r[1].form, (Vaelstor::Http::PostFormMap{{"sid", "vaelstorphoto"},
                                                      {"_json", "true"},
                                                      {"callback", "https://gallery.vaelstor.example/sts?followup=1"},
                                                      {"user", "alice@example.org"},
                                                      {"pwd", "Pw-Secret-4711"},
                                                      {"_sign", "SIGN-abc"},
                                                      {"serviceParam", "{\"checkSafePhone\":false}"},
                                                      {"captCode", ""},
                                                      {"qs", "%3Fsid%3Dvaelstorphoto"}}));
    // Only the POST carries a Content-Type; the GETs in this test send the user agent alone.
    EXPECT_EQ(r[1].headers.at("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(r[1].headers.at("User-Agent"), "NubiloTest/1.0");
    EXPECT_EQ(cookie(r[1], "sl"), "from-service-login");
    EXPECT_EQ(cookie(r[1], "deviceId"), "dev-0123456789");

    // The follow-up: the reply's location with the client signature; the store now
    // holds what the credential reply set, and the service-login cookie is gone.
    EXPECT_EQ(r[2].url, FakeMethods::addQueryItems(kGallerySts, {{"clientSign", kClientSign}}));
    // The client signature travels in the URL itself, so the separate query map stays empty.
    // Comparing against addQueryItems pins the exact encoding.
    EXPECT_TRUE(r[2].queries.empty());
    EXPECT_EQ(cookie(r[2], "passToken"), "PT-1");
    // cookie() gives "(none)" for a name that the request did not carry.
    EXPECT_EQ(cookie(r[2], "sl"), "(none)");
    EXPECT_EQ(cookie(r[2], "deviceId"), "dev-0123456789");
    EXPECT_EQ(r[2].headers, (Vaelstor::Http::HeaderMap{{"User-Agent", "NubiloTest/1.0"}}));

    expectSignedIn(h.passport());
}

TEST(PassportFlow, storedTokensGoWithTheServiceLogin)
{
    Harness h;
    LoginParams p = Harness::defaultParams();
    p.passToken = "PT-earlier";
    p.userId = 99;
    // The stored pass token and user id are set before the run starts, so they are already in the
    // store when the service login goes out.
    h.onTransport([&] { h.passport().setLoginParams(p); });
    // A service-login reply that already reports success skips the credential POST, so only two
    // requests go out.
    const auto results = h.run(Harness::login, {reply(200, successBody(), cookies({{"x", "1"}})),
                                                 rawReply(200, "", finalCookies())});
    EXPECT_EQ(results, std::vector<Result>{QLPassport::Success});
    ASSERT_EQ(h.trace(), (V{"GET ~/pass/serviceLogin", "GET " + std::string(kGallerySts)}));
    const auto r = h.requests();
    EXPECT_EQ(cookie(r[0], "passToken"), "PT-earlier");
    EXPECT_EQ(cookie(r[0], "userId"), "99");
    // Cookies taken from the login params carry no path or expiry, unlike the device cookie in the
    // first test.
    EXPECT_TRUE(r[0].cookies.at("passToken").path.empty());
    EXPECT_TRUE(r[0].cookies.at("passToken").expires.empty());
    EXPECT_EQ(r[1].url, FakeMethods::addQueryItems(kGallerySts, {{"clientSign", kClientSign}}));
    expectSignedIn(h.passport());
}

TEST(PassportFlow, captchaIsLoadedAndItsCookieGoesWithTheNextAttempt)
{
    Harness h;
    auto results = h.run(Harness::login,
                         {askForPassword(), reply(200, {{"code", 87001}, {"captchaUrl", "/pass/getCode?icodeType=login"}})});
    // Code 87001 on the credential reply ends the login with NeedCaptcha and keeps the captcha URL
    // for loadCaptcha.
    EXPECT_EQ(results, std::vector<Result>{QLPassport::NeedCaptcha});

    // The length constructor keeps the embedded NUL, so all 9 image bytes must come back
    // unchanged.
    const auto images = h.loadCaptcha({rawReply(200, std::string("\x89PNG\0data", 9), cookies({{"ick", "ICK-7f3a"}}))});
    EXPECT_EQ(images, V{std::string("\x89PNG\0data", 9)});
    // trace() and requests() cover only the latest run or load. The relative captcha URL is joined
    // to the account base with its query kept.
    ASSERT_EQ(h.trace(), V{"GET ~/pass/getCode"});
    EXPECT_EQ(h.requests()[0].url, h.base() + "/pass/getCode?icodeType=login");
    // The captcha fetch goes out with no cookies at all, not even the device cookie.
    EXPECT_TRUE(h.requests()[0].cookies.empty());
    EXPECT_EQ(h.requests()[0].headers, (Vaelstor::Http::HeaderMap{{"User-Agent", "NubiloTest/1.0"}}));

    LoginParams p = Harness::defaultParams();
    p.captCode = "x7k2";
    h.onTransport([&] { h.passport().setLoginParams(p); });
    results = h.run(Harness::login,
                    {askForPassword(), reply(200, successBody(), cookies({{"a", "b"}})), rawReply(200, "", finalCookies())});
    EXPECT_EQ(results, std::vector<Result>{QLPassport::Success});
    ASSERT_EQ(h.requests().size(), 3u);
    // The captCode from the new params replaces the empty value that the first form sent.
    EXPECT_EQ(h.requests()[1].form.at("captCode"), "x7k2");
    // The captcha cookie survives the store replacement made by the second service-login reply and
    // goes with the credential POST.
    EXPECT_EQ(cookie(h.requests()[1], "ick"), "ICK-7f3a");
    expectSignedIn(h.passport());
}

TEST(PassportFlow, secondStepSendsTheCodeWithTheStepTokens)
{
    Harness h;
    auto results = h.run(Harness::login, {askForPassword(),
                                          reply(200, {{"code", 81003}, {"userId", 4242}, {"_sign", "SIGN-2"}},
                                                cookies({{"pwdToken", "PWD-tok"}, {"step1Token", "S1-tok"}}))});
    // Code 81003 ends the login with NeedSecondStep and takes the user id from the reply body.
    EXPECT_EQ(results, std::vector<Result>{QLPassport::NeedSecondStep});
    EXPECT_EQ(h.passport().userId(), 4242);

    LoginParams p = Harness::defaultParams();
    p.code = "123456";
    p.trust = true;
    p.userId = 4242;
    h.onTransport([&] { h.passport().setLoginParams(p); });
    // secondStep starts at loginStep2 with no service login. Its success reply leads to the same
    // follow-up as a login does.
    results = h.run(Harness::secondStep, {reply(200, successBody(), cookies({{"passToken", "PT-2"}})),
                                          rawReply(200, "", finalCookies())});
    EXPECT_EQ(results, std::vector<Result>{QLPassport::Success});
    ASSERT_EQ(h.trace(), (V{"POST ~/pass/loginStep2", "GET " + std::string(kGallerySts)}));
    const auto r = h.requests();
    // callback and qs still come from the first run's service-login reply, and _sign from the
    // 81003 reply, so these are held across operations. trust goes out as the text "true".
    EXPECT_EQ(r[0].form, (Vaelstor::Http::PostFormMap{{"user", "alice@example.org"},
                                                      {"_json", "true"},
                                                      {"sid", "vaelstorphoto"},
                                                      {"callback", "https://gallery.vaelstor.example/sts?followup=1"},
                                                      {"_sign", "SIGN-2"},
                                                      {"qs", "%3Fsid%3Dvaelstorphoto"},
                                                      {"trust", "true"},
                                                      {"code", "123456"}}));
    EXPECT_EQ(r[0].headers.at("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(cookie(r[0], "pwdToken"), "PWD-tok");
    EXPECT_EQ(cookie(r[0], "step1Token"), "S1-tok");
    // The step-one cookie goes out with path "/" and an expiry, unlike the login-param cookies in
    // storedTokensGoWithTheServiceLogin.
    EXPECT_EQ(r[0].cookies.at("step1Token").path, "/");
    EXPECT_EQ(r[0].cookies.at("step1Token").expires, "2050-01-15T13:21:40.000Z");
    expectSignedIn(h.passport());
}

TEST(PassportFlow, safePhoneIsCheckedThenVerifiedWithAnSmsTicket)
{
    Harness h;
    const std::string notice = "https://notice.qiloma.example/identity/notice?k=1";
    // Code 0 with securityStatus 16 and a notification URL starts the phone chain: the SMS quota
    // POST, the notification GET, then the phone check. The phone check's code 0 reply ends the
    // run with NeedPhoneVerify.
    auto results = h.run(Harness::login,
                         {askForPassword(),
                          reply(200,
                                {{"code", 0},
                                 {"securityStatus", 16},
                                 {"_sign", "SIGN-3"},
                                 {"phone", "138******00"},
                                 {"notificationUrl", notice},
                                 {"qs", "q"}},
                                cookies({{"userId", "4242"}, {"passToken", "PT-3"}})),
                          reply(200, {{"result", 0}, {"info", "7"}}),
                          reply(200, {{"securityStatus", 1}},
                                cookies({{"userId", "4242"}, {"auth_s", "AUTHS-1"}, {"auth_b", "AUTHB-1"}})),
                          reply(200, {{"code", 0}})});
    EXPECT_EQ(results, std::vector<Result>{QLPassport::NeedPhoneVerify});
    ASSERT_EQ(h.trace(), (V{"GET ~/pass/serviceLogin", "POST ~/pass/serviceLoginAuth2", "POST ~/pass/sms/userQuota",
                            "GET https://notice.qiloma.example/identity/notice", "GET ~/auth/verifyPhone"}));
    auto r = h.requests();
    // The quota form uses the user id that the credential reply set as a cookie; that reply's body
    // has no user id.
    EXPECT_EQ(r[2].form, (Vaelstor::Http::PostFormMap{
                             {"userId", "4242"}, {"_json", "true"}, {"addressType", "PH"}, {"contentType", "160010"}}));
    // An absolute notification URL is used as given, with _json added and the credential reply's
    // pass token sent along.
    EXPECT_EQ(r[3].url, notice);
    EXPECT_EQ(r[3].queries, (Vaelstor::Http::QueryMap{{"_json", "true"}}));
    EXPECT_EQ(cookie(r[3], "passToken"), "PT-3");
    // The phone check is a GET but still sends a form Content-Type. It carries the auth cookies
    // that the notification reply set, and these have no path.
    EXPECT_EQ(r[4].queries, (Vaelstor::Http::QueryMap{{"userId", "4242"}, {"_json", "true"}}));
    EXPECT_EQ(r[4].headers.at("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(cookie(r[4], "auth_s"), "AUTHS-1");
    EXPECT_EQ(cookie(r[4], "auth_b"), "AUTHB-1");
    EXPECT_TRUE(r[4].cookies.at("auth_s").path.empty());
    // The quota's "info" text "7" becomes 7, and the phone number is kept masked exactly as the
    // reply gave it.
    EXPECT_EQ(h.passport().smsQuota(), 7);
    EXPECT_EQ(h.passport().phone(), "138******00");

    // Sending the ticket posts the user id alone and reports Success on code 0.
    results = h.run(Harness::sendPhoneTicket, {reply(200, {{"code", 0}})});
    EXPECT_EQ(results, std::vector<Result>{QLPassport::Success});
    ASSERT_EQ(h.trace(), V{"POST ~/auth/sendPhoneTicket"});
    EXPECT_EQ(h.requests()[0].form, (Vaelstor::Http::PostFormMap{{"userId", "4242"}}));

    LoginParams p = Harness::defaultParams();
    p.ticket = "T-556677";
    p.trust = true;
    p.userId = 4242;
    h.onTransport([&] { h.passport().setLoginParams(p); });
    // verifyPhone posts the ticket. Its code 0 reply with a location leads to a GET of that
    // location, and that reply's success body leads to the usual follow-up.
    results = h.run(Harness::verifyPhone,
                    {reply(200, {{"code", 0}, {"location", "/auth/check?step=2"}}, cookies({{"passToken", "PT-4"}})),
                     reply(200, successBody(), cookies({{"c", "d"}})), rawReply(200, "", finalCookies())});
    EXPECT_EQ(results, std::vector<Result>{QLPassport::Success});
    ASSERT_EQ(h.trace(), (V{"POST ~/auth/verifyPhone", "GET ~/auth/check", "GET " + std::string(kGallerySts)}));
    r = h.requests();
    EXPECT_EQ(r[0].form, (Vaelstor::Http::PostFormMap{
                             {"userId", "4242"}, {"ticket", "T-556677"}, {"trust", "true"}, {"_json", "true"}}));
    // A relative location is joined to the account base with its own query kept in the URL, while
    // _json goes in the query map. The trace shows only the path.
    EXPECT_EQ(r[1].url, h.base() + "/auth/check?step=2");
    EXPECT_EQ(r[1].queries, (Vaelstor::Http::QueryMap{{"_json", "true"}}));
    EXPECT_EQ(r[2].url, FakeMethods::addQueryItems(kGallerySts, {{"clientSign", kClientSign}}));
    expectSignedIn(h.passport());
}

TEST(PassportFlow, notificationWithoutSecurityHoldGoesBackToTheServiceDecision)
{
    // The quota failing does not stop the chain; a notification reply whose
    // securityStatus is 0 is decided on like a service-login reply.
    Harness h;
    // The relative notification URL resolves against the account base. The notification reply's
    // code 70016 leads straight to a new credential POST, with no second service login.
    const auto results = h.run(
        Harness::login,
        {askForPassword(),
         reply(200, {{"code", 0}, {"securityStatus", 16}, {"notificationUrl", "/identity/notice"}},
               cookies({{"userId", "4242"}})),
         rawReply(500),
         reply(200, {{"code", 70016}, {"securityStatus", 0}, {"_sign", "SIGN-N"}},
               cookies({{"pwdToken", "PWD-N"}, {"step1Token", "S1-N"}})),
         reply(200, successBody(), cookies({{"e", "f"}})), rawReply(200, "", finalCookies())});
    EXPECT_EQ(results, std::vector<Result>{QLPassport::Success});
    ASSERT_EQ(h.trace(), (V{"GET ~/pass/serviceLogin", "POST ~/pass/serviceLoginAuth2", "POST ~/pass/sms/userQuota",
                            "GET ~/identity/notice", "POST ~/pass/serviceLoginAuth2", "GET " + std::string(kGallerySts)}));
    // The new credential POST signs with the notification reply's _sign.
    EXPECT_EQ(h.requests()[4].form.at("_sign"), "SIGN-N");
    // The failed quota request leaves the count at 0.
    EXPECT_EQ(h.passport().smsQuota(), 0);
    expectSignedIn(h.passport());
}

TEST(PassportFlow, phoneCheckCode2FollowsTheAuthCheckUrl)
{
    // "securityStatus" as text is no integer: the phone is checked; code 2 without
    // "location" follows the account base itself.
    Harness h;
    // Reply order: service login, credentials, quota 3, a notification reply with the text "0",
    // the phone check's code 2, the base, then the follow-up.
    const auto results =
        h.run(Harness::login, {askForPassword(),
                               reply(200, {{"code", 0}, {"securityStatus", 16}, {"notificationUrl", "/identity/notice"}}),
                               reply(200, {{"result", 0}, {"info", "3"}}),
                               reply(200, {{"securityStatus", "0"}}),
                               reply(200, {{"code", 2}}),
                               reply(200, successBody(), cookies({{"g", "h"}})),
                               rawReply(200, "", finalCookies())});
    EXPECT_EQ(results, std::vector<Result>{QLPassport::Success});
    ASSERT_EQ(h.trace(),
              (V{"GET ~/pass/serviceLogin", "POST ~/pass/serviceLoginAuth2", "POST ~/pass/sms/userQuota",
                 "GET ~/identity/notice", "GET ~/auth/verifyPhone", "GET ~", "GET " + std::string(kGallerySts)}));
    // Request 5 is the GET of the base, which is sent with _json only.
    EXPECT_EQ(h.requests()[5].queries, (Vaelstor::Http::QueryMap{{"_json", "true"}}));
    EXPECT_EQ(h.passport().smsQuota(), 3);
    expectSignedIn(h.passport());
}

TEST(PassportFlow, smsKeyIsRequestedForTheUser)
{
    Harness h;
    LoginParams p = Harness::defaultParams();
    p.userId = 4242;
    h.onTransport([&] { h.passport().setLoginParams(p); });
    // sendMessage is a single GET, and code 0 gives Success.
    const auto results = h.run(Harness::sendMessage, {reply(200, {{"code", 0}}, cookies({{"sms", "1"}}))});
    EXPECT_EQ(results, std::vector<Result>{QLPassport::Success});
    ASSERT_EQ(h.trace(), V{"GET ~/pass/2StepLogin/smsKey"});
    // Only the user id from the params goes in the query, with no _json.
    EXPECT_EQ(h.requests()[0].queries, (Vaelstor::Http::QueryMap{{"userId", "4242"}}));
    EXPECT_EQ(cookie(h.requests()[0], "deviceId"), "dev-0123456789");
    EXPECT_EQ(h.passport().cookies().count("sms"), 1u); // the store was replaced
}
