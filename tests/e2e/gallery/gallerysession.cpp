/*
 * Supports end-to-end gallery tests that run against a local service through the real Qt
 * transport. loadServiceEnv copies the service's env file into this process and yields its port,
 * which control then uses to POST to the service's control endpoints. signIn drives a passport
 * login and blocks in waitFor, which keeps the Qt event loop turning until the login callback has
 * run. journalMark and journalVisits read the service's JSON-lines journal through one reader:
 * take a mark before an action, then count the matching lines recorded after it. TransportWatch
 * hands out a transport factory whose tables all write into one mutex-guarded State, which any
 * thread can read.
 */
#include "gallerysession.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <mutex>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "libvaelstor/qlpassport.h"
#include "ui/network/httplayer.h"

namespace GalleryE2E {

int loadServiceEnv(const std::string &envFile)
{
    std::ifstream in(envFile);
    std::string line;
    int port = 0;
    while (std::getline(in, line)) {
        const auto eq = line.find('=');
        // Lines without '=' are skipped. Everything after the first '=' is the value, so a value
        // may itself contain '='.
        if (eq == std::string::npos)
            continue;
        const std::string name = line.substr(0, eq);
        const std::string value = line.substr(eq + 1);
        setenv(name.c_str(), value.c_str(), 1);
        if (name == "VAELSTOR_GALLERY_URL") {
            const auto colon = value.rfind(':');
            if (colon != std::string::npos)
                port = std::atoi(value.c_str() + colon + 1);
        }
    }
    return port;
}

bool waitFor(const std::function<bool()> &done, std::chrono::milliseconds timeout)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeout.count())
            return false;
        // Transport replies arrive as Qt events, so done() can only turn true while events are
        // processed here. Each round is capped at 50 ms. The timeout is checked before a round, so
        // the call can overrun it by up to one round.
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    }
    return true;
}

Account signIn(const std::string &user, const std::string &password)
{
    Vaelstor::QLPassport passport;
    Vaelstor::LoginParams params;
    params.sid = "vaelstor";
    params.user = user;
    params.pwd = password;
    params.deviceId = "gallery-e2e-device";
    params.userAgent = "NubiloGalleryE2E/1.0";
    params.json = true;
    passport.setLoginParams(params);
    passport.setMethods(&HttpLayer::wrapMethod);

    bool finished = false;
    Vaelstor::QLPassport::LoginResult result = Vaelstor::QLPassport::UnknownError;
    passport.login([&](Vaelstor::QLPassport::LoginResult r) {
        result = r;
        finished = true;
    });
    Account account;
    // A timeout, or any result other than Success, returns the default Account: userId 0 and empty
    // strings.
    if (!waitFor([&] { return finished; }) || result != Vaelstor::QLPassport::Success)
        return account;
    account.userId = passport.userId();
    account.serviceToken = passport.serviceToken();
    account.security = passport.ssecurity();
    account.ph = passport.ph();
    return account;
}

int control(int port, const std::string &what, const std::string &json, std::string *body)
{
    httplib::Client client("127.0.0.1", port);
    client.set_connection_timeout(5);
    const auto reply = client.Post(("/_control/" + what).c_str(), json, "application/json");
    if (reply && body)
        *body = reply->body;
    // 0 stands for no reply at all, for example when nothing listens on the port. body is written
    // only when a reply came and the caller passed one.
    return reply ? reply->status : 0;
}

namespace {

// Calls visit with every readable line of the journal.
void readJournal(const std::function<void(const nlohmann::json &)> &visit)
{
    // When the variable is unset, an empty path is opened. That yields no lines, so both callers
    // then see an empty journal.
    const char *path = std::getenv("NUBILO_LOCALSERVICE_JOURNAL");
    std::ifstream journal(path ? path : "");
    std::string line;
    while (std::getline(journal, line)) {
        // Parsing without exceptions turns a torn or malformed line into a discarded value, which
        // the object check then skips.
        const nlohmann::json record = nlohmann::json::parse(line, nullptr, false);
        if (record.is_object())
            visit(record);
    }
}

} // namespace

long long journalMark()
{
    long long mark = 0;
    // Lines without a seq count as 0. An empty journal therefore gives mark 0, and journalVisits
    // then counts every line with a positive seq.
    readJournal([&](const nlohmann::json &record) { mark = std::max(mark, record.value("seq", 0LL)); });
    return mark;
}

HostVisits journalVisits(long long mark, const std::string &host, const std::string &pathPrefix)
{
    HostVisits visits;
    readJournal([&](const nlohmann::json &record) {
        // A line counts only if it comes after the mark, is for exactly this host, and has a path
        // starting with pathPrefix. rfind(prefix, 0) is a starts-with test, so an empty prefix
        // matches every path.
        if (record.value("seq", 0LL) <= mark || record.value("host", "") != host ||
            record.value("path", "").rfind(pathPrefix, 0) != 0)
            return;
        ++visits.requests;
        // cookies holds cookie names. A visit counts as a session only when both serviceToken and
        // userId were sent.
        const nlohmann::json cookies = record.value("cookies", nlohmann::json::array());
        const auto has = [&cookies](const char *name) {
            return std::find(cookies.begin(), cookies.end(), name) != cookies.end();
        };
        if (has("serviceToken") && has("userId"))
            ++visits.withSession;
        if (record.value("fault", "") == "redirect")
            ++visits.redirected;
    });
    return visits;
}

struct TransportWatch::State
{
    mutable std::mutex mutex;
    std::vector<std::string> hosts;
    int relocationAnswers = 0;
};

// The state sits behind a shared pointer, so every table made by factory keeps it alive even after
// the watch itself is gone.
TransportWatch::TransportWatch() : m_state(std::make_shared<State>()) {}

std::function<Vaelstor::Http::Methods()> TransportWatch::factory() const
{
    const std::shared_ptr<State> state = m_state;
    return [state] {
        using namespace Vaelstor;
        const Http::Methods real = HttpLayer::wrapMethod();
        Http::Methods watched = real;
        const auto note = [state, real](const std::string &url) {
            // The lock is held only for the push. The real request is issued after it is released.
            std::lock_guard<std::mutex> lock(state->mutex);
            state->hosts.push_back(real.urlHost(url));
        };
        watched.get = [real, note](const std::string &url, const HeaderMap &headers, const CookieMap &cookies,
                                   const QueryMap &query, ResponseCallback callback, ProgressCallback progress) {
            note(url);
            return real.get(url, headers, cookies, query, std::move(callback), std::move(progress));
        };
        watched.post = [real, note, state](const std::string &url, const HeaderMap &headers,
                                           const CookieMap &cookies, const PostFormMap &form,
                                           ResponseCallback callback, ProgressCallback progress) {
            note(url);
            // Only posts whose URL contains the relocation path get a wrapped callback. The count
            // rises even when the gallery passed no callback.
            if (url.find("/vls/relocation/") != std::string::npos) {
                callback = [state, callback](Http::ResponsePointer response) {
                    if (callback)
                        callback(std::move(response));
                    // The lock is taken only after the gallery's callback returns. That way the
                    // callback can itself call mark, hostsSince or relocationAnswers without
                    // deadlocking on the mutex.
                    std::lock_guard<std::mutex> lock(state->mutex);
                    ++state->relocationAnswers;
                };
            }
            return real.post(url, headers, cookies, form, std::move(callback), std::move(progress));
        };
        watched.postWithData = [real, note](const std::string &url, const HeaderMap &headers,
                                            const CookieMap &cookies, const std::string &body,
                                            ResponseCallback callback, ProgressCallback progress) {
            note(url);
            return real.postWithData(url, headers, cookies, body, std::move(callback), std::move(progress));
        };
        return watched;
    };
}

std::size_t TransportWatch::mark() const
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->hosts.size();
}

std::vector<std::string> TransportWatch::hostsSince(std::size_t mark) const
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    // A mark at or past the end gives an empty list. For example, if mark() returned 3 and two
    // requests followed, entries 3 and 4 are returned.
    return mark < m_state->hosts.size() ? std::vector<std::string>(m_state->hosts.begin() + long(mark),
                                                                     m_state->hosts.end())
                                        : std::vector<std::string>();
}

int TransportWatch::relocationAnswers() const
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->relocationAnswers;
}

} // namespace GalleryE2E
