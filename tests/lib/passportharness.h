#pragma once
// A sign-in under test: one QLPassport on the recording fake transport, a script of
// replies answered in order, and what the operation reported. Shared by the sign-in
// tests.

#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "libvaelstor/json.h"
#include "libvaelstor/qlpassport.h"
#include "tests/lib/fakemethods.h"

namespace PassportTest {

using Vaelstor::LoginParams;
using Vaelstor::QLPassport;
using Vaelstor::Http::CookieMap;
using Vaelstor::Http::Response;
using Vaelstor::Testing::RecordedRequest;
using Result = QLPassport::LoginResult;

// A security value of 20 bytes, a nonce, and the client signature the service
// expects for them: base64(SHA-1("nonce=" + nonce + "&" + security)), computed
// independently of the library.
extern const char *const kSecurity;
extern const char *const kNonce;
extern const char *const kClientSign;

// A reply whose body is the service's marker followed by the JSON of body.
Response reply(int status, const json_spirit::mValue &body, CookieMap cookies = {});
// A reply with this body exactly.
Response rawReply(int status, std::string body = {}, CookieMap cookies = {});
CookieMap cookies(std::initializer_list<std::pair<std::string, std::string>> items);
// The value of a cookie of a request, or "(none)".
std::string cookie(const RecordedRequest &request, const std::string &name);

// What a successful login reply carries.
json_spirit::mValue successBody(const std::string &location = "https://gallery.vaelstor.example/sts");
// The cookies of the reply that ends a sign-in.
CookieMap finalCookies();

class Harness
{
public:
    using Operation = std::function<void(QLPassport &, const QLPassport::LoginCallback &)>;

    // A passport with the transport installed and defaultParams() set.
    Harness();
    ~Harness();

    static LoginParams defaultParams();
    // The account base URL in use, ending in "/".
    const std::string &base() const { return m_base; }

    // Runs op on the transport thread, answers its requests with replies in order
    // (status 0 once they run out), waits until everything is answered and returns
    // every result the operation reported.
    std::vector<Result> run(const Operation &op, std::vector<Response> replies);
    // The same for the captcha image; returns the bytes of each call of the callback.
    std::vector<std::string> loadCaptcha(std::vector<Response> replies);
    // Requests of the last run.
    const std::vector<RecordedRequest> &requests() const { return m_lastRequests; }
    // "METHOD url" of each request of the last run, the base URL shown as "~" and
    // the query left out: "GET ~/pass/serviceLogin".
    std::vector<std::string> trace() const;

    QLPassport &passport() { return *m_passport; }
    Vaelstor::Testing::FakeMethods &fake() { return m_fake; }
    // Runs fn on the transport thread (where the passport lives) and waits.
    void onTransport(const std::function<void()> &fn);
    // Destroys the passport (on the transport thread).
    void destroyPassport();

    static void login(QLPassport &p, const QLPassport::LoginCallback &cb) { p.login(cb); }
    static void secondStep(QLPassport &p, const QLPassport::LoginCallback &cb) { p.secondStepLogin(cb); }
    static void sendMessage(QLPassport &p, const QLPassport::LoginCallback &cb) { p.sendMessage(cb); }
    static void sendPhoneTicket(QLPassport &p, const QLPassport::LoginCallback &cb) { p.sendPhoneTicket(cb); }
    static void verifyPhone(QLPassport &p, const QLPassport::LoginCallback &cb) { p.verifyPhone(cb); }

private:
    std::vector<RecordedRequest> collect(std::size_t before);

    Vaelstor::Testing::FakeMethods m_fake;
    std::unique_ptr<QLPassport> m_passport;
    std::string m_base;
    std::vector<RecordedRequest> m_lastRequests;
    struct Script;
    std::shared_ptr<Script> m_script;
};

} // namespace PassportTest
