// The fake transport table keeps the transport contract the library relies on.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "tests/lib/fakemethods.h"

using namespace Vaelstor;
using namespace Vaelstor::Testing;

namespace {

// Builds a cookie item with only its name and value set.
Http::CookieItem cookie(const std::string &name, const std::string &value)
{
    Http::CookieItem c;
    c.name = name;
    c.value = value;
    return c;
}

// Collects callbacks; safe to fill from the transport thread.
struct Replies
{
    std::mutex mutex;
    // Each element records whether the callback ran on the transport thread, followed by the
    // Response it received.
    std::vector<std::pair<bool, Http::ResponsePointer>> got; // (on transport thread, reply)

    Http::ResponseCallback callback(FakeMethods &fake)
    {
        // Captures this and fake by reference, so both must outlive every callback made from it.
        return [this, &fake](Http::ResponsePointer r) {
            std::lock_guard<std::mutex> lock(mutex);
            got.emplace_back(fake.isTransportThread(), r);
        };
    }
    std::size_t size()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return got.size();
    }
};

} // namespace

TEST(FakeMethods, recordsCallsAndAnswersEachOnceOnTheTransportThread)
{
    FakeMethods fake;
    fake.setHandler([](const RecordedRequest &r) {
        return FakeMethods::reply(200, "echo " + r.url, {{"X", "1"}}, {{"c", cookie("c", "v")}});
    });
    Replies replies;
    Http::Methods m = fake.methods();
    Http::CookieMap cookies = {{"sid", cookie("sid", "1")}};

    // Queries are percent-encoded into fullUrl: a space gives %20, + gives %2B and / gives %2F,
    // and k comes before q in the order the QueryMap iterates.
    const int32_t a = m.get("http://h/g", {{"H", "v"}}, cookies, {{"q", "a b"}, {"k", "+/"}}, replies.callback(fake), {});
    const int32_t b = m.post("http://h/p", {}, {}, {{"f", "x&y"}}, replies.callback(fake), {});
    // The length constructor keeps the leading NUL byte, so the recorded body must carry binary
    // data unchanged.
    const int32_t c = m.postWithData("http://h/d", {}, {}, std::string("\0raw", 4), replies.callback(fake), {});
    // After this returns, all three callbacks have run and callbackCount has been incremented.
    ASSERT_TRUE(fake.waitForIdle());

    EXPECT_NE(a, b);
    EXPECT_NE(b, c);
    const auto requests = fake.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].entry, Entry::Get);
    EXPECT_EQ(requests[0].id, a);
    EXPECT_EQ(requests[0].fullUrl, "http://h/g?k=%2B%2F&q=a%20b");
    EXPECT_EQ(requests[0].headers.at("H"), "v");
    EXPECT_EQ(requests[0].cookies.at("sid").value, "1");
    EXPECT_EQ(requests[0].queries.size(), 2u);
    EXPECT_EQ(requests[0].callerThread, std::this_thread::get_id());
    EXPECT_EQ(requests[1].entry, Entry::Post);
    EXPECT_EQ(requests[1].form.at("f"), "x&y");
    // The form body encodes & as %26 so that it is not read as a field separator.
    EXPECT_EQ(requests[1].body, "f=x%26y");
    EXPECT_EQ(requests[2].entry, Entry::PostWithData);
    EXPECT_EQ(requests[2].body, std::string("\0raw", 4));

    ASSERT_EQ(replies.size(), 3u);
    EXPECT_EQ(fake.callbackCount(), 3u);
    for (const auto &r : replies.got) {
        // Every callback ran on the transport thread.
        EXPECT_TRUE(r.first);
        EXPECT_EQ(r.second->status, 200);
        EXPECT_EQ(r.second->headers.at("X"), "1");
    }
    // Replies arrive in request order because a single thread handles and answers the tasks FIFO;
    // the handler echoed the URL.
    EXPECT_EQ(replies.got[1].second->body, "echo http://h/p");
}

TEST(FakeMethods, queuedRepliesInOrderThenNoReply)
{
    FakeMethods fake;
    // There are two queued replies for three requests, so the third request finds the queue empty
    // and gets status 0.
    fake.enqueueReply(FakeMethods::reply(200, "first"));
    fake.enqueueReply(FakeMethods::reply(500));
    Replies replies;
    Http::Methods m = fake.methods();
    for (int i = 0; i < 3; ++i)
        m.get("http://h/", {}, {}, {}, replies.callback(fake), {});
    ASSERT_TRUE(fake.waitForIdle());
    ASSERT_EQ(replies.size(), 3u);
    EXPECT_EQ(replies.got[0].second->body, "first");
    EXPECT_EQ(replies.got[1].second->status, 500);
    EXPECT_EQ(replies.got[2].second->status, 0);
}

TEST(FakeMethods, abortEndsARunningRequestWithOneStatusZeroReply)
{
    FakeMethods fake;
    fake.setReplyHandler([](const RecordedRequest &) {
        FakeReply r;
        r.response = FakeMethods::reply(200, "late", {{"H", "1"}});
        r.hold = true;
        return r;
    });
    Replies replies;
    Http::Methods m = fake.methods();
    // The handler holds both requests, so neither is answered until it is released or aborted.
    const int32_t held = m.get("http://h/1", {}, {}, {}, replies.callback(fake), {});
    const int32_t kept = m.get("http://h/2", {}, {}, {}, replies.callback(fake), {});
    ASSERT_TRUE(fake.waitForHeld(2));

    m.abort(held);
    m.abort(held); // a second abort does nothing
    // The abort's deliver was queued before this release's deliver, so the aborted reply comes
    // first in replies.
    EXPECT_TRUE(fake.release(kept));
    ASSERT_TRUE(fake.waitForIdle());
    m.abort(kept); // answered already: ignored
    m.abort(12345);
    // held was already answered by the abort and removed from running, so it cannot be released.
    EXPECT_FALSE(fake.release(held));
    ASSERT_TRUE(fake.waitForIdle());

    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies.got[0].second->status, 0);
    EXPECT_TRUE(replies.got[0].second->headers.empty());
    EXPECT_TRUE(replies.got[0].second->body.empty());
    EXPECT_EQ(replies.got[1].second->body, "late");
    // abortedIds keeps every call, including the repeat, the answered id and the unknown id.
    EXPECT_EQ(fake.abortedIds(), (std::vector<int32_t>{held, held, kept, 12345}));
}

TEST(FakeMethods, abortBeforeTheReplyWasHandledWins)
{
    FakeMethods fake;
    std::atomic<int> handled{0};
    fake.setHandler([&handled](const RecordedRequest &) {
        ++handled;
        return FakeMethods::reply(200);
    });
    Replies replies;
    Http::Methods m = fake.methods();
    // Both calls run in one transport-thread task, so the abort is seen before the handle task for
    // this id runs.
    ASSERT_TRUE(fake.runAndWait([&] {
        const int32_t id = m.get("http://h/", {}, {}, {}, replies.callback(fake), {});
        m.abort(id);
    }));
    ASSERT_TRUE(fake.waitForIdle());
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies.got[0].second->status, 0);
    // handle returned early on the abort flag, so the handler never ran.
    EXPECT_EQ(handled, 0);
}

TEST(FakeMethods, progressStepsOnlyForANonEmptyCallbackAndCallbacksMayRequestAgain)
{
    FakeMethods fake;
    fake.setReplyHandler([](const RecordedRequest &) {
        FakeReply r;
        r.response = FakeMethods::reply(200);
        r.progress = {{5, 10, Http::ProgressType::Upload}, {10, 10, Http::ProgressType::Upload}};
        return r;
    });
    Http::Methods m = fake.methods();
    std::vector<int64_t> done;
    std::atomic<int> second{0};
    m.postWithData("http://h/", {}, {}, "0123456789",
                   [&](Http::ResponsePointer) {
                       // Starts a new request from inside a callback; callbacks run without the
                       // fake's lock, so this cannot deadlock.
                       m.get("http://h/again", {}, {}, {}, [&](Http::ResponsePointer) { ++second; }, {});
                   },
                   [&](int64_t d, int64_t total, Http::ProgressType type) {
                       EXPECT_EQ(total, 10);
                       EXPECT_EQ(type, Http::ProgressType::Upload);
                       // Written only on the transport thread, and read here only after
                       // waitForIdle returns.
                       done.push_back(d);
                   });
    // Waits until the nested request has been recorded, then waits until both requests have been
    // answered.
    ASSERT_TRUE(fake.waitForRequests(2));
    ASSERT_TRUE(fake.waitForIdle());
    EXPECT_EQ(done, (std::vector<int64_t>{5, 10}));
    EXPECT_EQ(second, 1);
    const auto requests = fake.requests();
    EXPECT_TRUE(requests[0].hasProgress);
    // The nested get passed an empty ProgressCallback.
    EXPECT_FALSE(requests[1].hasProgress);
}

TEST(FakeMethods, urlEntriesFollowTheTransportRules)
{
    FakeMethods fake;
    Http::Methods m = fake.methods();
    const struct
    {
        const char *base;
        const char *path;
        const char *expected;
    } builds[] = {
        {"http://h/", "/p", "http://h//p"},
        {"http://h/", "p", "http://h/p"},
        {"http://h/api/", "v2/x", "http://h/api/v2/x"},
        {"http://h:81/a?x=1", "/b", "http://h:81/a/b?x=1"},
        {"http://h", "p", "http://h/p"},
    };
    for (const auto &c : builds)
        EXPECT_EQ(m.buildUrl(c.base, c.path, "", ""), c.expected) << c.base << " + " << c.path;

    EXPECT_EQ(m.addQueryItems("http://h/p?a=1#f", {}), "http://h/p?a=1#f");
    // New items go after the existing query, joined with &, and before the fragment.
    EXPECT_EQ(m.addQueryItems("http://h/p?a=1#f", {{"b", "x y"}}), "http://h/p?a=1&b=x%20y#f");
    EXPECT_EQ(m.addQueryItems("http://h/p", {{"s", "a+b=/"}}), "http://h/p?s=a%2Bb%3D%2F");

    EXPECT_TRUE(m.isRelativeUrl(""));
    EXPECT_TRUE(m.isRelativeUrl("/path?x=http://h"));
    // A URL scheme must start with a letter, so "1abc:x" has no scheme and counts as relative.
    EXPECT_TRUE(m.isRelativeUrl("1abc:x"));
    EXPECT_FALSE(m.isRelativeUrl("https://h/"));
    EXPECT_FALSE(m.isRelativeUrl("mailto:x@h"));

    // User info and port are dropped, and the host is lower-cased.
    EXPECT_EQ(m.urlHost("https://User@Node-1.Example:8443/x"), "node-1.example");
    EXPECT_EQ(m.urlHost("/relative"), "");
    // The query and fragment are cut off, and percent escapes become raw bytes.
    EXPECT_EQ(m.urlPath("http://h/a%20b/%E4%B8%AD?q=%20#f"), "/a b/\xE4\xB8\xAD");
    EXPECT_EQ(m.urlPath("http://h"), "");
    // remove was never called, so the URL entries added nothing to this count.
    EXPECT_EQ(fake.callsAfterRemove(), 0);
}

TEST(FakeMethods, removeAndFactoryCallsAreCountedPerTable)
{
    FakeMethods fake;
    Http::MethodsFactory factory = fake.factory();
    Http::Methods first = factory();
    Http::Methods copy = first;
    Http::Methods second = fake.methods();
    // Only the factory call counts; fake.methods() does not.
    EXPECT_EQ(fake.factoryCalls(), 1);

    first.remove();
    EXPECT_EQ(fake.removeCount(), 1);
    // second is a separate table with its own flag, so its calls are not counted after
    // first.remove().
    second.urlHost("http://h/");
    EXPECT_EQ(fake.callsAfterRemove(), 0);
    copy.urlHost("http://h/"); // a copy shares its table's removal
    EXPECT_EQ(fake.callsAfterRemove(), 1);
}

TEST(FakeMethods, destroyingTheFakeDropsRequestsStillRunning)
{
    std::atomic<int> calls{0};
    Http::Methods m;
    {
        FakeMethods fake;
        fake.holdAll(true);
        // The table is assigned to the outer m, so it outlives the fake's scope.
        m = fake.methods();
        m.get("http://h/", {}, {}, {}, [&](Http::ResponsePointer) { ++calls; }, {});
        ASSERT_TRUE(fake.waitForHeld(1));
    }
    // The table outlives the fake: calls are accepted and never answered.
    EXPECT_GT(m.get("http://h/", {}, {}, {}, [&](Http::ResponsePointer) { ++calls; }, {}), 0);
    // stop dropped the held request, and the later request's task was never queued, so no callback
    // ever ran.
    EXPECT_EQ(calls, 0);
}
