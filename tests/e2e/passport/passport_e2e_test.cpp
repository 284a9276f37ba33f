// QLPassport over the application's Qt transport against the local stand-in
// service: every demo account's sign-in path, with the answers a user would give
// (captcha, second-step code, SMS, phone ticket), ends in the expected result, and
// a success leaves what the gallery needs.

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

#include "libvaelstor/config.h"
#include "libvaelstor/qlpassport.h"
#include "libvaelstor/utils.h"
#include "ui/network/httplayer.h"

using Vaelstor::LoginParams;
using Vaelstor::QLPassport;
using Result = QLPassport::LoginResult;

namespace {

// Every wait is bounded; the service answers on loopback in milliseconds.
constexpr int kBoundMs = 30000;

// A variable that is set but empty returns the empty string, not the fallback.
std::string env(const char *name, const char *fallback)
{
    const char *value = std::getenv(name);
    return value ? value : fallback;
}

// Both read the environment on each call, so they see values that loadServiceEndpoints exported
// after startup.
std::string demoPassword() { return env("NUBILO_LOCALSERVICE_DEMO_PASSWORD", "vaelstor-demo"); }
std::string demoCode() { return env("NUBILO_LOCALSERVICE_DEMO_CODE", "123456"); }

void startApplication()
{
    // Static because QCoreApplication keeps references to argc and argv for its whole life; the
    // instance check lets every SetUp call share one application.
    static int argc = 1;
    static char name[] = "passport_e2e";
    static char *argv[] = {name, nullptr};
    if (!QCoreApplication::instance())
        new QCoreApplication(argc, argv); // lives until the process ends
}

// Points the endpoints at the running service (the handle reads them when built).
bool loadServiceEndpoints()
{
    // An unset file variable gives an empty path; the stream fails to open, the loop never runs,
    // and the function returns false.
    std::ifstream in(env("NUBILO_LOCALSERVICE_ENV_FILE", ""));
    std::string line;
    bool any = false;
    while (std::getline(in, line)) {
        // Splits at the first '=', so "A=b=c" sets A to "b=c". Values are not trimmed, and
        // overwrite is 1, so fixture values replace any inherited ones.
        const auto eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        setenv(line.substr(0, eq).c_str(), line.substr(eq + 1).c_str(), 1);
        any = true;
    }
    return any;
}

// Runs the event loop until done is set or the bound passes.
void waitFor(const std::shared_ptr<bool> &done, const std::shared_ptr<QEventLoop *> &loopRef)
{
    // The callback may already have run inside start; entering the loop then would wait the whole
    // bound for a quit that already happened.
    if (*done)
        return;
    QEventLoop loop;
    *loopRef = &loop;
    QTimer::singleShot(kBoundMs, &loop, &QEventLoop::quit);
    // loopRef points at this loop only while exec runs, so a callback that arrives after a timeout
    // finds nullptr and does not touch a destroyed loop.
    loop.exec();
    *loopRef = nullptr;
}

class PassportE2E : public ::testing::Test
{
protected:
    void SetUp() override
    {
        startApplication();
        // A fatal failure in SetUp stops the test body from running, so no test reaches a service
        // that is not there.
        ASSERT_TRUE(loadServiceEndpoints()) << "NUBILO_LOCALSERVICE_ENV_FILE names no running service";
        m_base = Vaelstor::Config::accountBaseUrl();
        // rfind with position 0 is a prefix test: the account base must start with a loopback HTTP
        // address.
        ASSERT_EQ(m_base.rfind("http://127.0.0.1:", 0), 0u) << m_base;
        renew();
    }

    void TearDown() override
    {
        passport.reset();
        // Nothing runs an event loop between tests, so objects queued for deleteLater by the
        // passport's transport are deleted here before the next test.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // A new passport with its own transport, as the sign-in page makes one.
    void renew()
    {
        // The old passport is destroyed before the new one is built, so its cookies and tokens
        // never reach the next sign-in.
        passport.reset();
        passport = std::make_unique<QLPassport>();
        passport->setMethods([] { return HttpLayer::wrapMethod(); });
    }

    // The default password is read on each call; device id, user agent and service parameter are
    // the same for every request.
    LoginParams params(const std::string &user, const std::string &pwd = demoPassword())
    {
        LoginParams p;
        p.sid = "vaelstor";
        p.user = user;
        p.pwd = pwd;
        p.deviceId = "e2e-device-0001";
        p.userAgent = "NubiloE2E/1.0 (0x28)";
        p.serviceParam = "{\"checkSafePhone\":true}";
        p.json = true;
        return p;
    }

    // Starts one operation and returns its one result.
    Result run(const std::function<void(const QLPassport::LoginCallback &)> &start)
    {
        // Held through shared pointers so a callback that arrives after run has returned still
        // writes to live objects. Collecting results in a vector makes a second callback fail the
        // size check.
        auto results = std::make_shared<std::vector<Result>>();
        auto done = std::make_shared<bool>(false);
        auto loopRef = std::make_shared<QEventLoop *>(nullptr);
        start([results, done, loopRef](Result r) {
            results->push_back(r);
            *done = true;
            if (*loopRef)
                (*loopRef)->quit();
        });
        waitFor(done, loopRef);
        EXPECT_EQ(results->size(), 1u);
        // -1 stands for "no result within the bound" and equals none of the expected results.
        return results->empty() ? static_cast<Result>(-1) : results->front();
    }

    Result login(const LoginParams &p)
    {
        passport->setLoginParams(p);
        return run([this](const QLPassport::LoginCallback &cb) { passport->login(cb); });
    }

    // The second step with the code; the user id of the sign-in goes with it.
    Result secondStep(LoginParams p, const std::string &code)
    {
        // p is a copy, so the caller's parameters stay unchanged; the user id is the one the
        // passport learned during the first step.
        p.code = code;
        p.userId = passport->userId();
        passport->setLoginParams(p);
        return run([this](const QLPassport::LoginCallback &cb) { passport->secondStepLogin(cb); });
    }

    std::string loadCaptcha()
    {
        auto bytes = std::make_shared<std::string>();
        auto done = std::make_shared<bool>(false);
        auto loopRef = std::make_shared<QEventLoop *>(nullptr);
        passport->loadCaptchaImageData([bytes, done, loopRef](const std::string &b) {
            *bytes = b;
            *done = true;
            if (*loopRef)
                (*loopRef)->quit();
        });
        waitFor(done, loopRef);
        return *bytes;
    }

    // What a user reads off the captcha image: the service tells tests directly.
    std::string captchaAnswer()
    {
        // The ick cookie comes from loading the captcha image, so loadCaptcha must run first;
        // without the cookie the answer is empty and the caller's ASSERT fails.
        const auto cookies = passport->cookies();
        const auto ick = cookies.find("ick");
        if (ick == cookies.end())
            return {};
        // A separate transport for the control request keeps the passport's own transport and
        // cookies untouched; it is removed once the answer arrives.
        Vaelstor::Http::Methods control = HttpLayer::wrapMethod();
        auto body = std::make_shared<std::string>();
        auto done = std::make_shared<bool>(false);
        auto loopRef = std::make_shared<QEventLoop *>(nullptr);
        // m_base must end with '/' for this to form ".../_control/captcha".
        control.get(m_base + "_control/captcha", {}, {}, {{"ick", ick->second.value}},
                    [body, done, loopRef](Vaelstor::Http::ResponsePointer r) {
                        *body = r ? r->body : std::string();
                        *done = true;
                        if (*loopRef)
                            (*loopRef)->quit();
                    },
                    {});
        waitFor(done, loopRef);
        control.remove();
        json_spirit::mValue value;
        // A body that is not a JSON object, or one without "code", yields an empty answer.
        if (!json_spirit::read(*body, value) || !value.is_object())
            return {};
        std::string code = Vaelstor::jsonString(value.get_ref<const json_spirit::mObject &>(), "code", "");
        for (char &c : code) // the application accepts the answer in lower case
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return code;
    }

    void expectSignedIn(int64_t userId)
    {
        EXPECT_EQ(passport->userId(), userId);
        EXPECT_FALSE(passport->serviceToken().empty());
        EXPECT_FALSE(passport->passToken().empty());
        EXPECT_FALSE(passport->ph().empty());
        // ssecurity must decode to 16 bytes, the AES-128 key length.
        EXPECT_EQ(Vaelstor::base64Decode(passport->ssecurity()).size(), 16u);
    }

    std::unique_ptr<QLPassport> passport;
    std::string m_base;
};

// One sign-in with the right or a wrong password, and the result it must end in.
struct OneStepCase
{
    const char *user;
    bool rightPassword;
    Result expected;
};

class PassportE2EOneStep : public PassportE2E, public ::testing::WithParamInterface<OneStepCase>
{
};

TEST_P(PassportE2EOneStep, signInEndsWhereTheAccountLeads)
{
    const OneStepCase &c = GetParam();
    EXPECT_EQ(login(params(c.user, c.rightPassword ? demoPassword() : "not-the-password")), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Accounts, PassportE2EOneStep,
    ::testing::Values(OneStepCase{"demo", false, QLPassport::WrongPassword},
                      OneStepCase{"nobody", true, QLPassport::InvalidAccount},
                      OneStepCase{"captcha", true, QLPassport::NeedCaptcha},
                      OneStepCase{"secondstep", true, QLPassport::NeedSecondStep},
                      OneStepCase{"phone", true, QLPassport::NeedPhoneVerify},
                      OneStepCase{"nosafephone", true, QLPassport::NoSafePhone},
                      OneStepCase{"busy", true, QLPassport::ServerBusy},
                      OneStepCase{"broken", true, QLPassport::ServerError}),
    [](const ::testing::TestParamInfo<OneStepCase> &info) {
        // Test names must be letters, digits and underscores, so a case becomes
        // "demo_wrongPassword" or just "captcha".
        return std::string(info.param.user) + (info.param.rightPassword ? "" : "_wrongPassword");
    });

TEST_F(PassportE2E, passwordSignsInAndThePassTokenSignsInAgain)
{
    ASSERT_EQ(login(params("demo")), QLPassport::Success);
    expectSignedIn(10001);
    const std::string passToken = passport->passToken();
    const std::string firstToken = passport->serviceToken();

    // A new passport that remembers the pass token needs no password.
    renew();
    // After renew the new passport has no cookies from the first sign-in, so success rests on the
    // pass token and user id alone; a fresh service token is expected.
    LoginParams p = params("demo", "");
    p.passToken = passToken;
    p.userId = 10001;
    ASSERT_EQ(login(p), QLPassport::Success);
    expectSignedIn(10001);
    EXPECT_NE(passport->serviceToken(), firstToken);
}

TEST_F(PassportE2E, trustedPhoneSignsInThroughTheAuthCheck)
{
    ASSERT_EQ(login(params("phonetrusted")), QLPassport::Success);
    expectSignedIn(10007);
}

TEST_F(PassportE2E, captchaIsSolvedAndTheSignInStartsAgain)
{
    const LoginParams p = params("captcha");
    ASSERT_EQ(login(p), QLPassport::NeedCaptcha);
    EXPECT_FALSE(loadCaptcha().empty());
    LoginParams answered = p;
    answered.captCode = captchaAnswer();
    ASSERT_FALSE(answered.captCode.empty());
    // The same passport is used, so the ick cookie set by the captcha image goes out with the
    // answered sign-in.
    ASSERT_EQ(login(answered), QLPassport::Success);
    expectSignedIn(10003);
}

TEST_F(PassportE2E, secondStepTakesTheRightCodeOnly)
{
    const LoginParams p = params("secondstep");
    ASSERT_EQ(login(p), QLPassport::NeedSecondStep);
    // A wrong code ends in WrongPassword; the sign-in is started again before the right code is
    // tried.
    EXPECT_EQ(secondStep(p, "000000"), QLPassport::WrongPassword);
    ASSERT_EQ(login(p), QLPassport::NeedSecondStep);
    ASSERT_EQ(secondStep(p, demoCode()), QLPassport::Success);
    expectSignedIn(10004);
}

TEST_F(PassportE2E, smsCodeIsValidOnceSent)
{
    const LoginParams p = params("sms");
    ASSERT_EQ(login(p), QLPassport::NeedSecondStep);
    LoginParams withUser = p;
    // sendMessage needs the user id from the first step in the parameters; secondStep sets it
    // again itself.
    withUser.userId = passport->userId();
    passport->setLoginParams(withUser);
    ASSERT_EQ(run([this](const QLPassport::LoginCallback &cb) { passport->sendMessage(cb); }), QLPassport::Success);
    ASSERT_EQ(secondStep(p, demoCode()), QLPassport::Success);
    expectSignedIn(10005);
}

TEST_F(PassportE2E, safePhoneIsVerifiedWithTheSmsTicket)
{
    LoginParams p = params("phone");
    ASSERT_EQ(login(p), QLPassport::NeedPhoneVerify);
    // The ticket must be sent before verifying; the wrong ticket is refused, and the same passport
    // then verifies with the right one.
    ASSERT_EQ(run([this](const QLPassport::LoginCallback &cb) { passport->sendPhoneTicket(cb); }), QLPassport::Success);
    p.userId = passport->userId();
    p.ticket = "999999";
    passport->setLoginParams(p);
    EXPECT_EQ(run([this](const QLPassport::LoginCallback &cb) { passport->verifyPhone(cb); }),
              QLPassport::WrongPhoneTicket);
    p.ticket = demoCode();
    passport->setLoginParams(p);
    ASSERT_EQ(run([this](const QLPassport::LoginCallback &cb) { passport->verifyPhone(cb); }), QLPassport::Success);
    expectSignedIn(10006);
}

TEST_F(PassportE2E, lockedAccountIsReportedAfterTheSecondStep)
{
    const LoginParams p = params("locked");
    ASSERT_EQ(login(p), QLPassport::NeedSecondStep);
    // The lock shows only after a right second-step code, not at the first step.
    EXPECT_EQ(secondStep(p, demoCode()), QLPassport::SecurityLocked);
}

} // namespace
