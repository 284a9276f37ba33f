#pragma once
// Helpers of the gallery's end-to-end test and benchmark against the local
// service, through the real Qt transport: the service's endpoint variables,
// a bounded wait that runs the Qt event loop, a sign-in through the passport,
// and the service's control endpoints.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "libvaelstor/http.h"

namespace GalleryE2E {

// The signed-in account as the gallery handle needs it.
struct Account
{
    int64_t userId = 0;
    std::string serviceToken;
    std::string security;
    std::string ph;
};

// Sets every NAME=value line of the service's env file in this process.
// Returns the service's port (from VAELSTOR_GALLERY_URL), 0 when unreadable.
int loadServiceEnv(const std::string &envFile);

// Runs the Qt event loop until done() is true or the time is up.
bool waitFor(const std::function<bool()> &done, std::chrono::milliseconds timeout = std::chrono::seconds(30));

// Signs user in through QLPassport over a new HttpLayer; empty account on failure.
Account signIn(const std::string &user, const std::string &password);

// POSTs a JSON document to the service's control endpoint /_control/<what>;
// returns the HTTP status (0 when nothing answered) and, when asked, the body.
int control(int port, const std::string &what, const std::string &json, std::string *body = nullptr);

// The local service's request journal (NUBILO_LOCALSERVICE_JOURNAL): the
// sequence number of its last line so far, and what it recorded after mark
// for requests sent to host whose path starts with pathPrefix.
long long journalMark();
struct HostVisits
{
    int requests = 0;
    int withSession = 0; // carrying the session cookies serviceToken and userId
    int redirected = 0;  // answered with the redirect fault
};
HostVisits journalVisits(long long mark, const std::string &host, const std::string &pathPrefix);

// The real transport (HttpLayer::wrapMethod) with a watch on what a gallery
// asks of it: the host of every request in order, and how many relocation
// answers it has handed to the gallery (counted once the gallery's own reply
// step returned, so the answer is in force). Any thread.
class TransportWatch
{
public:
    TransportWatch();
    // A factory for the gallery's setMethods; every table it makes is watched.
    std::function<Vaelstor::Http::Methods()> factory() const;
    // The number of requests so far; hostsSince(mark()) lists later ones.
    std::size_t mark() const;
    std::vector<std::string> hostsSince(std::size_t mark) const;
    int relocationAnswers() const;

    struct State;

private:
    std::shared_ptr<State> m_state;
};

} // namespace GalleryE2E
