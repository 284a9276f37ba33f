/*
 * Sets up a sign-in test harness. One QLPassport is created on the FakeMethods transport thread. A
 * shared script of canned replies is popped in order by the fake's request handler. Free helpers
 * build marked replies, cookie maps and the usual success body and final cookies. run and
 * loadCaptcha load the script, start the operation on the transport thread, wait for the fake to
 * go idle and copy the reported results back on that thread. trace shortens the requests of the
 * last run.
 */
#include "tests/lib/passportharness.h"

#include <deque>
#include <mutex>

#include <gtest/gtest.h>

#include "libvaelstor/config.h"

namespace PassportTest {

using Vaelstor::Testing::Entry;
using Vaelstor::Testing::FakeMethods;

const char *const kSecurity = "AQIDBAUGBwgJCgsMDQ4PEBESExQ=";
const char *const kNonce = "918273645546372819";
const char *const kClientSign = "xFcTk82c68Vdy1xUtdWE+AECFO0=";

// The mutex guards replies because the fake's handler pops them on the transport thread while run
// and loadCaptcha refill them from the test thread.
struct Harness::Script
{
    std::mutex mutex;
    std::deque<Response> replies;
};

Response reply(int status, const json_spirit::mValue &body, CookieMap cookies)
{
    // The marker is put before the dumped JSON. rawReply leaves it out for bodies such as the
    // captcha image or an empty final body.
    return FakeMethods::reply(status, "&&&START&&&" + body.dump(), {}, std::move(cookies));
}

Response rawReply(int status, std::string body, CookieMap cookies)
{
    return FakeMethods::reply(status, std::move(body), {}, std::move(cookies));
}

CookieMap cookies(std::initializer_list<std::pair<std::string, std::string>> items)
{
    CookieMap map;
    for (const auto &item : items) {
        Vaelstor::Http::CookieItem c;
        c.name = item.first;
        c.value = item.second;
        c.domain = "account.qiloma.example";
        c.path = "/";
        // Every cookie gets the account domain and path "/". A name given twice keeps its last
        // value, because the map entry is overwritten.
        map[c.name] = c;
    }
    return map;
}

std::string cookie(const RecordedRequest &request, const std::string &name)
{
    const auto it = request.cookies.find(name);
    // Returning "(none)" lets a test compare one string instead of checking presence separately.
    return it == request.cookies.end() ? "(none)" : it->second.value;
}

json_spirit::mValue successBody(const std::string &location)
{
    // The nonce goes in as an integer via stoll, so the JSON holds a number, while qs is already
    // percent-encoded.
    return {{"code", 0},
            {"ssecurity", kSecurity},
            {"nonce", std::stoll(kNonce)},
            {"location", location},
            {"qs", "%3Fsid%3Dvaelstorphoto"}};
}

CookieMap finalCookies()
{
    return cookies({{"serviceToken", "ST-final-token-5511"},
                    {"passToken", "PT-long-lived-7788"},
                    {"userId", "4242"},
                    {"vaelstorphoto_ph", "PH-value-1199"},
                    {"vaelstorphoto_slh", "SLH-value-2288"}});
}

Harness::Harness() : m_base(Vaelstor::Config::accountBaseUrl()), m_script(std::make_shared<Script>())
{
    // The handler holds its own shared_ptr to the script rather than this, so the script outlives
    // any call the fake makes after the harness is gone.
    std::shared_ptr<Script> script = m_script;
    m_fake.setHandler([script](const RecordedRequest &) {
        std::lock_guard<std::mutex> lock(script->mutex);
        if (script->replies.empty())
            return FakeMethods::reply(0);
        Response r = script->replies.front();
        script->replies.pop_front();
        return r;
    });
    // The passport is built on the transport thread with the fake's factory and defaultParams(),
    // as every later call to it is made there too.
    onTransport([this] {
        m_passport = std::make_unique<QLPassport>();
        m_passport->setMethods(m_fake.factory());
        m_passport->setLoginParams(defaultParams());
    });
}

Harness::~Harness() { destroyPassport(); }

LoginParams Harness::defaultParams()
{
    LoginParams p;
    p.sid = "vaelstorphoto";
    p.callback = "https://gallery.vaelstor.example/sts";
    p.user = "alice@example.org";
    p.pwd = "Pw-Secret-4711";
    p.deviceId = "dev-0123456789";
    p.userAgent = "NubiloTest/1.0";
    p.json = true;
    return p;
}

void Harness::onTransport(const std::function<void()> &fn) { ASSERT_TRUE(m_fake.runAndWait(fn)); }

void Harness::destroyPassport()
{
    // The passport is skipped when already gone, so the destructor running after an explicit
    // destroyPassport() does nothing.
    if (m_passport)
        onTransport([this] { m_passport.reset(); });
}

std::vector<RecordedRequest> Harness::collect(std::size_t before)
{
    // Waiting for idle first means follow-up requests the operation makes after its first reply
    // are in the recording.
    EXPECT_TRUE(m_fake.waitForIdle());
    std::vector<RecordedRequest> all = m_fake.requests();
    // before is clamped to the recorded size. For example, before 7 with 5 requests recorded gives
    // an empty slice instead of an iterator past the end.
    m_lastRequests.assign(all.begin() + static_cast<std::ptrdiff_t>(std::min(before, all.size())), all.end());
    return m_lastRequests;
}

std::vector<Result> Harness::run(const Operation &op, std::vector<Response> replies)
{
    {
        std::lock_guard<std::mutex> lock(m_script->mutex);
        m_script->replies.assign(replies.begin(), replies.end());
    }
    // The callback holds its own reference, so a report that comes after run has returned still
    // writes into a live vector.
    auto results = std::make_shared<std::vector<Result>>();
    // The count is taken before the operation starts, so collect keeps only this run's requests.
    const std::size_t before = m_fake.requestCount();
    onTransport([&] { op(*m_passport, [results](Result r) { results->push_back(r); }); });
    collect(before);
    std::vector<Result> copy;
    // The copy is made on the transport thread, where the callback writes, so the read does not
    // race with it.
    onTransport([&] { copy = *results; });
    return copy;
}

std::vector<std::string> Harness::loadCaptcha(std::vector<Response> replies)
{
    {
        std::lock_guard<std::mutex> lock(m_script->mutex);
        m_script->replies.assign(replies.begin(), replies.end());
    }
    auto images = std::make_shared<std::vector<std::string>>();
    const std::size_t before = m_fake.requestCount();
    onTransport([&] { m_passport->loadCaptchaImageData([images](const std::string &b) { images->push_back(b); }); });
    collect(before);
    std::vector<std::string> copy;
    onTransport([&] { copy = *images; });
    return copy;
}

std::vector<std::string> Harness::trace() const
{
    std::vector<std::string> lines;
    for (const RecordedRequest &r : m_lastRequests) {
        std::string url = r.url.substr(0, r.url.find('?'));
        if (url.compare(0, m_base.size(), m_base) == 0)
            url = "~" + url.substr(m_base.size());
        lines.push_back((r.entry == Entry::Get ? "GET " : "POST ") + url);
    }
    return lines;
}

} // namespace PassportTest
