#pragma once
// FakeMethods: a recording, scriptable stand-in for the application's transport,
// for library tests. Hand its factory() to a library handle (or its methods() to
// an object that takes a table) and script the replies:
//
//     Vaelstor::Testing::FakeMethods fake;
//     fake.setHandler([](const RecordedRequest &r) {
//         if (r.url == "https://h/p") return FakeMethods::reply(200, "{\"code\":0}");
//         return FakeMethods::reply(404);
//     });
//     fake.runAndWait([&] { handle.doSomething(cb); });   // on the transport thread
//     ASSERT_TRUE(fake.waitForRequests(1));
//     auto r = fake.requests()[0];
//     EXPECT_EQ(r.entry, Entry::Get);  ... assert on the request first ...
//     ASSERT_TRUE(fake.waitForIdle());  // every callback made
//     ... then assert on what the callback got ...
//
// How it behaves (the contract every transport honours):
// - get/post/postWithData record the call (entry, URL as given and with the
//   queries added, headers, cookies, queries or form, body, whether a progress
//   callback came, the caller's thread), return a fresh id (1, 2, ...) at once, and
//   answer later on the fake's own thread, the "transport thread", which stands in
//   for the application's GUI thread.
// - Each request's callback is called exactly once, on the transport thread, never
//   under a lock of the fake (a callback may start new requests).
// - Reply order: the handler runs on the transport thread for each request in the
//   order they were made; with no handler, replies queued by enqueueReply are used
//   in order; with neither, the reply has status 0 (no HTTP reply).
// - A reply may be held (FakeReply::hold, or holdAll(true)): the request stays
//   running until release(id)/releaseAll() or abort(id).
// - abort(id) of a request that has not been answered (held, or not yet handled)
//   ends it with one callback carrying a Response of status 0 and nothing else; its
//   scripted reply is dropped. abort of an answered or unknown id does nothing.
//   Note that a request that is not held is normally answered quickly: cancel tests
//   hold replies.
// - Progress steps of a FakeReply are delivered (on the transport thread, before
//   the callback) only when the caller gave a non-empty ProgressCallback.
// - buildUrl/addQueryItems/isRelativeUrl/urlHost/urlPath follow the transport
//   rules: buildUrl appends path to the base's path as text (base "http://h/" and
//   path "/p" give "http://h//p"); query items are percent-encoded (every byte but
//   letters, digits and "-._~"); urlHost is lower case without port; urlPath is
//   percent-decoded.
// - remove() is recorded (removeCount()); entries called after it are counted in
//   callsAfterRemove() so owner tests can assert that nothing is.
// - Destroying the fake joins the transport thread; requests still running then are
//   dropped without a callback, and later calls of the table's entries are
//   recorded but never answered. Destroy the library objects first.
// All member functions are thread-safe; do not destroy the fake from its own
// transport thread.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "libvaelstor/http.h"

namespace Vaelstor {
namespace Testing {

enum class Entry
{
    Get,
    Post,
    PostWithData,
};

// One call of get, post or postWithData, as the library made it.
struct RecordedRequest
{
    int32_t id = 0;
    Entry entry = Entry::Get;
    std::string url;     // as passed by the caller
    std::string fullUrl; // url with the queries (get) added, percent-encoded
    Http::HeaderMap headers;
    Http::CookieMap cookies;
    Http::QueryMap queries;  // get only
    Http::PostFormMap form;  // post only
    std::string body;        // postWithData: the data; post: the encoded form
    bool hasProgress = false; // a non-empty ProgressCallback was passed
    std::thread::id callerThread;
};

struct ProgressStep
{
    int64_t done = 0;
    int64_t total = 0;
    Http::ProgressType type = Http::ProgressType::Download;
};

// What a scripted handler may answer with more than a Response.
struct FakeReply
{
    Http::Response response;
    std::vector<ProgressStep> progress; // made before the callback
    bool hold = false;                  // keep until release()/abort()
};

class FakeMethods
{
public:
    using Handler = std::function<Http::Response(const RecordedRequest &)>;
    using ReplyHandler = std::function<FakeReply(const RecordedRequest &)>;

    FakeMethods();
    ~FakeMethods();
    FakeMethods(const FakeMethods &) = delete;
    FakeMethods &operator=(const FakeMethods &) = delete;

    // A Response with these fields.
    static Http::Response reply(int32_t status, std::string body = {}, Http::HeaderMap headers = {},
                                Http::CookieMap cookies = {});

    // The table; copies share this fake. factory() counts its calls (factoryCalls()).
    Http::Methods methods();
    Http::MethodsFactory factory();

    // Scripting. The handler runs on the transport thread; replacing it affects
    // requests not yet handled. setHandler and setReplyHandler replace each other.
    void setHandler(Handler handler);
    void setReplyHandler(ReplyHandler handler);
    void enqueueReply(Http::Response response);
    void enqueueReply(FakeReply reply);
    void holdAll(bool hold);

    // Answers held requests with their scripted replies (on the transport thread).
    // release returns false when id is not held.
    bool release(int32_t id);
    void releaseAll();

    // Runs fn on the transport thread, after everything queued before it. Library
    // code that expects the transport's thread (sign-in, gallery API calls) is
    // started this way.
    void post(std::function<void()> fn);
    // The same, waiting for fn to finish (called on the transport thread itself, fn
    // runs at once); false on time-out (fn may still run later).
    bool runAndWait(std::function<void()> fn, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    std::thread::id transportThreadId() const;
    bool isTransportThread() const;

    // Waits until at least n requests were made in all; false on time-out.
    bool waitForRequests(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Waits until at least n requests are being held; false on time-out.
    bool waitForHeld(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Waits until every request made so far got its callback and nothing is queued
    // on the transport thread (held requests count as unanswered); false on time-out.
    bool waitForIdle(std::chrono::milliseconds timeout = std::chrono::seconds(10));

    std::vector<RecordedRequest> requests() const;
    std::size_t requestCount() const;
    std::size_t heldCount() const;
    std::size_t callbackCount() const; // callbacks made so far
    std::vector<int32_t> abortedIds() const; // every id passed to abort, in order
    int removeCount() const;
    int callsAfterRemove() const;
    int factoryCalls() const;

    // The URL rules, also reachable without a table.
    static std::string buildUrl(const std::string &base, const std::string &path, const std::string &query);
    static std::string addQueryItems(const std::string &url, const Http::HeaderMap &items);
    static bool isRelativeUrl(const std::string &url);
    static std::string urlHost(const std::string &url);
    static std::string urlPath(const std::string &url);
    static std::string percentEncode(const std::string &text);

    struct State;

private:
    std::shared_ptr<State> m_state;
};

} // namespace Testing
} // namespace Vaelstor
