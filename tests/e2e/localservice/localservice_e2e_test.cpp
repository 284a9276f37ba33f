// End-to-end tests of the local stand-in service, driven over HTTP from
// another process with a client of their own.
#include "signinwalker.h"
#include "wireclient.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

using namespace WireTest;

namespace {

// A variable that is set but empty returns the empty string, not the fallback.
std::string env(const char* name, const char* fallback = "")
{
    const char* v = std::getenv(name);
    return v ? v : fallback;
}

// These defaults apply only when the environment names no demo credentials.
std::string password() { return env("NUBILO_LOCALSERVICE_DEMO_PASSWORD", "vaelstor-demo"); }
std::string code() { return env("NUBILO_LOCALSERVICE_DEMO_CODE", "123456"); }

// For example, userId 10001 and tail "quota" give "/vls/gallery/v3/user/10001/quota".
std::string galleryPath(int64_t userId, const std::string& tail)
{
    return "/vls/gallery/v3/user/" + std::to_string(userId) + "/" + tail;
}

class LocalService : public ::testing::Test {
protected:
    void SetUp() override
    {
        // An assertion in SetUp ends the test before its body runs, so no test talks to port 0.
        ASSERT_GT(client.port(), 0) << "NUBILO_LOCALSERVICE_PORT_FILE names no running service";
    }

    WireClient::Session signedIn(const std::string& user)
    {
        // Uses EXPECT, not ASSERT: a failed sign-in is reported, and the returned session is still
        // used, whatever it holds.
        const Outcome o = signIn(client, user, password(), {});
        EXPECT_EQ(o.result, "success") << user;
        return o.session;
    }

    nlohmann::json call(const WireClient::Session& s, const std::string& method, const std::string& tail,
                        const Items& items, int* status = nullptr)
    {
        nlohmann::json reply;
        const Reply r = client.gallery(s, method, galleryPath(s.userId, tail), items, reply);
        if (status)
            *status = r.status;
        return reply;
    }

    int64_t newAlbum(const WireClient::Session& s, const std::string& name)
    {
        const nlohmann::json data = {{"content", {{"dateModified", 1}, {"dateTaken", 1}, {"fileName", name}, {"id", 0}, {"type", "group"}}}};
        // The album name doubles as the ckey, so asking again with the same name yields the same
        // album rather than a new one.
        const nlohmann::json reply = call(s, "POST", "full/album", {{"data", data.dump()}, {"ckey", name}, {"vaelstor_ph", s.ph}});
        EXPECT_EQ(reply.value("code", -1), 0) << reply.dump();
        return reply["data"]["content"].value("id", int64_t(0));
    }

    void installFaults(const nlohmann::json& rules)
    {
        // Rules are installed under this suite's owner. They replace that owner's earlier rules
        // and leave other owners' rules in place.
        const Reply r = client.postBody("/_control/faults", nlohmann::json({{"owner", "localservice_e2e"}, {"rules", rules}}).dump(),
                                        "application/json");
        ASSERT_EQ(r.status, 200) << r.body;
    }

    WireClient client{fixturePort()};
};

// ---------------------------------------------------------------- sign-in

struct SignInCase {
    const char* user;
    bool rightPassword;
    // These are the answers given to the walker when the service asks for more. A code or ticket
    // of "right" is swapped for the service's real code before use.
    Answers answers;
    const char* expected;
};

class SignInPaths : public LocalService, public ::testing::WithParamInterface<SignInCase> {};

TEST_P(SignInPaths, endsWhereTheAccountsPathLeads)
{
    const SignInCase& c = GetParam();
    Answers a = c.answers;
    if (a.code == "right") a.code = code();
    if (a.ticket == "right") a.ticket = code();
    const Outcome o = signIn(client, c.user, c.rightPassword ? password() : "not-the-password", a);
    EXPECT_EQ(o.result, c.expected);
    if (o.result == "success") {
        EXPECT_FALSE(o.session.serviceToken.empty());
        // The session key must decode to exactly 16 bytes.
        EXPECT_EQ(b64Decode(o.session.security).size(), 16u);
        EXPECT_FALSE(o.session.ph.empty());
    }
}

Answers withCode(const char* c, bool sms = false) { Answers a; a.code = c; a.requestSms = sms; return a; }
Answers withTicket(const char* t) { Answers a; a.ticket = t; return a; }
Answers solvingCaptcha() { Answers a; a.solveCaptcha = true; return a; }

INSTANTIATE_TEST_SUITE_P(Accounts, SignInPaths, ::testing::Values(
    SignInCase{"demo", true, {}, "success"},
    SignInCase{"demo", false, {}, "wrongPassword"},
    SignInCase{"nobody", true, {}, "invalidAccount"},
    SignInCase{"captcha", true, {}, "needCaptcha"},
    SignInCase{"captcha", true, solvingCaptcha(), "success"},
    SignInCase{"captcha", false, solvingCaptcha(), "wrongPassword"},
    SignInCase{"secondstep", true, {}, "needSecondStep"},
    SignInCase{"secondstep", true, withCode("000000"), "wrongPassword"},
    SignInCase{"secondstep", true, withCode("right"), "success"},
    SignInCase{"sms", true, withCode("right"), "wrongPassword"}, // the code is only valid once sent
    SignInCase{"sms", true, withCode("right", true), "success"},
    SignInCase{"phone", true, {}, "needPhoneVerify"},
    SignInCase{"phone", true, withTicket("999999"), "wrongTicket"},
    SignInCase{"phone", true, withTicket("right"), "success"},
    SignInCase{"phonetrusted", true, {}, "success"},
    SignInCase{"locked", true, withCode("right"), "locked"},
    SignInCase{"nosafephone", true, {}, "noSafePhone"},
    SignInCase{"busy", true, {}, "serverBusy"},
    SignInCase{"broken", true, {}, "serverError"}),
    [](const ::testing::TestParamInfo<SignInCase>& info) {
        // Names read like 4_captcha_success, built from the case's index, user and expected
        // result.
        return std::to_string(info.index) + "_" + info.param.user + "_" + info.param.expected;
    });

TEST_F(LocalService, passTokenSignsInWithoutPasswordAndOnlyWhenGenuine)
{
    const WireClient::Session first = signedIn("demo");
    Answers remembered;
    // Only the pass token and user id are kept; the password sent is empty.
    remembered.passToken = first.passToken;
    remembered.userId = first.userId;
    const Outcome direct = signIn(client, "demo", "", remembered);
    EXPECT_EQ(direct.result, "success");
    EXPECT_EQ(direct.steps.size(), 2u); // service login, then the signed follow-up
    // Each sign-in is issued a fresh service token.
    EXPECT_NE(direct.session.serviceToken, first.serviceToken);

    // Changing the first character to 'b' if it was 'a', and to 'a' otherwise, always makes the
    // token differ from the one issued.
    remembered.passToken[0] = remembered.passToken[0] == 'a' ? 'b' : 'a';
    EXPECT_EQ(signIn(client, "demo", "", remembered).result, "wrongPassword"); // falls back to the password
}

TEST_F(LocalService, followUpRefusesAForgedClientSignature)
{
    // The login page's _sign is passed on with the credentials, so the follow-up is the one a real
    // sign-in would reach.
    const Reply login = client.get("//pass/serviceLogin?sid=vaelstor&_json=true", {});
    const Reply creds = client.postForm("//pass/serviceLoginAuth2",
                                        {{"sid", "vaelstor"}, {"user", "demo"}, {"pwd", password()},
                                         {"_sign", login.json.value("_sign", "")}},
                                        {});
    ASSERT_EQ(creds.json.value("code", -1), 0);
    const std::string location = creds.json.value("location", "");
    // location is an absolute URL. Cutting off base() leaves the path and query, to which a client
    // signature the service never issued is appended.
    const Reply forged = client.get(location.substr(client.base().size()) + "&clientSign=AAAA", {});
    EXPECT_EQ(forged.status, 401);
    EXPECT_EQ(forged.setCookies.count("serviceToken"), 0u);
}

} // namespace
