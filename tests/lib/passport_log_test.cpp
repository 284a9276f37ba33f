// A whole sign-in with the library log on (libvaelstor_debug is set for this
// process, TMPDIR points into the build tree): the log is written, and none of the
// secrets that went over the wire appears in it.

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "tests/lib/passportharness.h"
#include "tests/lib/librarylogs.h"

using namespace PassportTest;
namespace fs = boost::filesystem;

// The test walks the sign-in through the captcha, the password with its second step, the phone
// check, the phone verification and the second-step form. Once the harness is gone, it searches
// the collected library log for every listed secret, both as written and percent-encoded.
TEST(PassportLog, fullSignInLeavesNoSecretInTheLog)
{
    const char *tmp = std::getenv("TMPDIR");
    ASSERT_NE(tmp, nullptr) << "the test sets TMPDIR to a folder of its own";
    ASSERT_NE(std::getenv("libvaelstor_debug"), nullptr);
    const fs::path dir(tmp);
    // The folder is emptied and recreated so that logs left by an earlier run can neither pass nor
    // fail the checks below.
    fs::remove_all(dir);
    fs::create_directories(dir);

    // Each entry is a value the scripted service hands over or the passport sends. The three
    // constants come from the harness, and the last three "PT-…", "PH-…" and "SLH-…" values come
    // from finalCookies().
    const std::vector<std::string> secrets{
        "Pw-Secret-4711",     kSecurity,        kNonce,         kClientSign,   "ST-final-token-5511",
        "PT-long-lived-7788", "PT-from-login",  "PWD-tok-3344", "S1-tok-5566", "ICK-captcha-8899",
        "AUTHS-secret-1357",  "AUTHB-secret-2468", "T-ticket-97531", "SIGN-secret-8642", "PH-value-1199",
        "SLH-value-2288",     "PT-after-verify",   "Qz7capt",        "SP-value-6420",
    };
    {
        // The harness lives in this scope, so its destructor has removed the passport on the
        // transport thread before the log is read.
        Harness h;
        const std::string sts = "https://gallery.vaelstor.example/sts";
        // Each login run below gets this reply first, so the _sign value and callback reach the
        // library every time.
        const Response askPassword = reply(200, {{"code", 70016}, {"_sign", "SIGN-secret-8642"}, {"callback", sts}});
        // Captcha first.
        h.run(Harness::login, {askPassword, reply(200, {{"code", 87001}, {"captchaUrl", "/pass/getCode"}})});
        h.loadCaptcha({rawReply(200, "img", cookies({{"ick", "ICK-captcha-8899"}}))});
        // Then the password, which needs a second step.
        LoginParams p = Harness::defaultParams();
        p.captCode = "Qz7capt";
        // setLoginParams runs through onTransport because the passport lives on the transport
        // thread. p is captured by reference, so it must stay alive until the call returns.
        h.onTransport([&] { h.passport().setLoginParams(p); });
        // The results of this run are not checked. The run only sends the step tokens and the sp
        // value through the library.
        h.run(Harness::login,
              {askPassword, reply(200, {{"code", 81003}, {"userId", 4242}, {"_sign", "SIGN-secret-8642"},
                                        {"sp", "SP-value-6420"}},
                                  cookies({{"pwdToken", "PWD-tok-3344"}, {"step1Token", "S1-tok-5566"},
                                           {"passToken", "PT-from-login"}}))});
        p.code = "246810";
        p.userId = 4242;
        h.onTransport([&] { h.passport().setLoginParams(p); });
        // The second step leads to the safe-phone check.
        auto results = h.run(
            Harness::login,
            {askPassword,
             reply(200,
                   {{"code", 0},
                    {"securityStatus", 16},
                    {"_sign", "SIGN-secret-8642"},
                    {"notificationUrl", "/identity/notice?nonce=" + std::string(kNonce)},
                    {"ssecurity", kSecurity},
                    {"nonce", std::stoll(kNonce)}},
                   cookies({{"userId", "4242"}, {"passToken", "PT-from-login"}})),
             reply(200, {{"result", 0}, {"info", "4"}}),
             reply(200, {{"securityStatus", 2}}, cookies({{"auth_s", "AUTHS-secret-1357"}, {"auth_b", "AUTHB-secret-2468"}})),
             reply(200, {{"code", 0}})});
        // The five replies of this login run must end in exactly one NeedPhoneVerify report.
        ASSERT_EQ(results, std::vector<Result>{QLPassport::NeedPhoneVerify});
        results = h.run(Harness::sendPhoneTicket, {reply(200, {{"code", 0}})});
        ASSERT_EQ(results, std::vector<Result>{QLPassport::Success});
        p.ticket = "T-ticket-97531";
        h.onTransport([&] { h.passport().setLoginParams(p); });
        results = h.run(Harness::verifyPhone,
                        {reply(200, {{"code", 0}, {"location", "/auth/check"}},
                               cookies({{"serviceToken", "ST-final-token-5511"}, {"passToken", "PT-after-verify"}})),
                         reply(200, successBody(sts), cookies({{"passToken", "PT-after-verify"}})),
                         rawReply(200, "{\"ssecurity\":\"" + std::string(kSecurity) + "\"}", finalCookies())});
        ASSERT_EQ(results, std::vector<Result>{QLPassport::Success});
        // The second-step form and its reply with the secrets inside.
        results = h.run(Harness::secondStep, {reply(200, successBody(sts), cookies({{"pwdToken", "PWD-tok-3344"}})),
                                              rawReply(200, "", finalCookies())});
        ASSERT_EQ(results, std::vector<Result>{QLPassport::Success});
        // The service token comes from the cookies of the verifyPhone replies, so a wrong reading
        // of those cookies shows here.
        ASSERT_EQ(h.passport().serviceToken(), "ST-final-token-5511");
    }

    const std::string log = VaelstorTest::readLibraryLogs(dir);
    ASSERT_FALSE(log.empty()) << "no library log under " << dir;
    // These messages prove the log covers the login path, so the absence of secrets below is not
    // true merely because nothing was logged.
    EXPECT_NE(log.find("serviceLogin is about to start..."), std::string::npos);
    EXPECT_NE(log.find("follow to "), std::string::npos);
    EXPECT_NE(log.find("serviceLogin2 result: "), std::string::npos);
    for (const std::string &secret : secrets) {
        EXPECT_EQ(log.find(secret), std::string::npos) << secret << " is in the log";
        // A secret sent in a query string or form body would appear in its percent-encoded form,
        // so that form is searched too.
        const std::string encoded = Vaelstor::Testing::FakeMethods::percentEncode(secret);
        EXPECT_EQ(log.find(encoded), std::string::npos) << encoded << " is in the log";
    }
}
