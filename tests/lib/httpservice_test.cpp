// Redirect following and host relocation of the request service, on the
// recording fake transport.
#include <gtest/gtest.h>

#include <set>

#include "libvaelstor/gallery/httpservice.h"
#include "tests/lib/gallerytestsupport.h"

using namespace Vaelstor;
using Vaelstor::Testing::Entry;
using Vaelstor::Testing::FakeMethods;
using Vaelstor::Testing::FakeReply;
using Vaelstor::Testing::RecordedRequest;
using GalleryTest::decrypt;
using GalleryTest::jsonReply;
using GalleryTest::Recorder;

namespace {

const char *const kRelocationUrl = "http://relocation.test/vls/relocation/v3/user/1234/record";

bool isRelocation(const RecordedRequest &r)
{
    return r.url == kRelocationUrl;
}

Http::Response redirectTo(const std::string &url)
{
    return jsonReply(R"({"code":308,"data":{"isPermanent":false,"redirectUrl":")" + url + R"("}})");
}

class HttpServiceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        service = std::make_unique<HttpService>();
        service->setMethods(fake.methods());
        service->setSecurity(GalleryTest::security());
        service->setUserId(1234);
        Http::CookieItem cookie;
        cookie.name = "serviceToken";
        cookie.value = "secret";
        service->setCookies({{"serviceToken", cookie}});
        service->setRelocationBaseUrl("http://relocation.test");
    }

    void TearDown() override { service.reset(); }

    // Issues a GET through slot 0 on the transport thread; replies are recorded.
    int32_t get(const std::string &url, HttpService &through)
    {
        int32_t id = 0;
        EXPECT_TRUE(fake.runAndWait([&] {
            id = through.methods.get(url, {{"A", "1"}}, {}, {{"q", "v"}},
                                     [this](Http::ResponsePointer r) { replies.add(r); }, ProgressCallback());
        }));
        return id;
    }
    int32_t get(const std::string &url) { return get(url, *service); }

    // Lets the service learn this relocation answer through one redirect.
    void learnRelocation(const std::string &answer)
    {
        fake.setHandler([answer](const RecordedRequest &r) {
            if (isRelocation(r))
                return jsonReply(answer);
            if (r.url == "http://learn.test/")
                return redirectTo("http://learned.test/");
            return FakeMethods::reply(200, "done");
        });
        const std::size_t before = replies.calls().size();
        get("http://learn.test/");
        ASSERT_TRUE(replies.waitFor(before + 1));
        ASSERT_TRUE(fake.waitForIdle());
    }

    std::vector<std::string> requestedUrls() const
    {
        std::vector<std::string> urls;
        for (const auto &r : fake.requests())
            urls.push_back(r.url);
        return urls;
    }

    FakeMethods fake;
    std::unique_ptr<HttpService> service;
    Recorder<Http::ResponsePointer> replies;
};

} // namespace

// Only a JSON reply (by its Content-Type, in any letter case) with the code
// 308 is followed; everything else reaches the caller exactly as received.
TEST_F(HttpServiceTest, onlyJson308RepliesAreFollowed)
{
    struct Case
    {
        const char *name;
        HeaderMap headers;
        std::string json;
        bool followed;
    };
    const std::string redirect = R"({"code":308,"data":{"redirectUrl":"http://next.test/"}})";
    const std::vector<Case> cases = {
        {"no content type", {}, redirect, false},
        {"text content type", {{"Content-Type", "text/plain"}}, redirect, false},
        {"json, code 0", {{"Content-Type", "application/json"}}, R"({"code":0})", false},
        {"json, code 401", {{"Content-Type", "application/json"}}, R"({"code":401})", false},
        {"json, 308 as text", {{"Content-Type", "application/json"}}, R"({"code":"308"})", false},
        {"json, 308", {{"Content-Type", "application/json"}}, redirect, true},
        {"lower-case name, upper-case value", {{"content-type", "Application/JSON"}}, redirect, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Http::Response first = FakeMethods::reply(200, GalleryTest::encryptBody(c.json), c.headers);
        fake.setHandler([first](const RecordedRequest &r) {
            return r.url == "http://first.test/" ? first : FakeMethods::reply(201, "final");
        });
        const std::size_t before = replies.calls().size();
        const std::size_t requestsBefore = fake.requestCount();
        get("http://first.test/");
        ASSERT_TRUE(replies.waitFor(before + 1));
        ASSERT_TRUE(fake.waitForIdle());
        const auto calls = replies.calls();
        ASSERT_EQ(calls.size(), before + 1);
        const Http::Response &got = *calls.back();
        if (c.followed) {
            EXPECT_EQ(got.status, 201);
            EXPECT_EQ(fake.requestCount() - requestsBefore, 3u); // first, redirect, relocation
        } else {
            EXPECT_EQ(got.status, first.status);
            EXPECT_EQ(got.body, first.body); // still encrypted
            EXPECT_EQ(got.headers, first.headers);
            EXPECT_EQ(fake.requestCount() - requestsBefore, 1u);
        }
    }
}

// Eleven redirects are followed, each with its count header and one relocation
// request; the twelfth 308 ends the chain with one failure reply.
TEST_F(HttpServiceTest, redirectChainGivesUpWithOneFailureReply)
{
    fake.setHandler([](const RecordedRequest &r) {
        if (isRelocation(r))
            return jsonReply(R"({"code":1})");
        return redirectTo("http://hop" + std::to_string(r.id) + ".test/next");
    });
    get("http://start.test/");
    ASSERT_TRUE(replies.waitFor(1));
    ASSERT_TRUE(fake.waitForIdle());
    ASSERT_EQ(replies.calls().size(), 1u);
    EXPECT_EQ(replies.calls()[0]->status, 0);

    std::vector<RecordedRequest> chain, relocations;
    for (const auto &r : fake.requests())
        (isRelocation(r) ? relocations : chain).push_back(r);
    ASSERT_EQ(chain.size(), 12u);
    EXPECT_EQ(relocations.size(), 11u);
    EXPECT_EQ(chain[0].headers, (HeaderMap{{"A", "1"}}));
    for (std::size_t i = 1; i < chain.size(); ++i) {
        EXPECT_EQ(chain[i].url, "http://hop" + std::to_string(chain[i - 1].id) + ".test/next");
        EXPECT_EQ(chain[i].headers, (HeaderMap{{"A", "1"}, {"X-QILOMA-REDIRECT-COUNT", std::to_string(i - 1)}}));
        EXPECT_EQ(chain[i].queries, (QueryMap{{"q", "v"}})); // re-sent unchanged
    }
    const RecordedRequest &record = relocations[0];
    EXPECT_EQ(record.entry, Entry::Post);
    EXPECT_EQ(record.headers, (HeaderMap{{"User-Agent", ""}}));
    EXPECT_EQ(record.cookies.at("serviceToken").value, "secret");
    ASSERT_EQ(record.form.size(), 2u);
    EXPECT_EQ(decrypt(record.form.at("romCountry")), "");
    EXPECT_EQ(record.form, signParams("POST", {{"romCountry", ""}}, FakeMethods::urlPath(kRelocationUrl),
                                      GalleryTest::security()));
}

// Form and raw-body requests are re-issued through the same kind of request
// with the same payload; a redirect to anything but http(s) is not followed.
TEST_F(HttpServiceTest, redirectsKeepTheRequestKindAndRefuseOtherSchemes)
{
    fake.setHandler([](const RecordedRequest &r) {
        if (isRelocation(r))
            return jsonReply(R"({"code":1})");
        if (r.url == "http://a.test/")
            return redirectTo("HTTPS://b.test/");
        if (r.url == "http://c.test/")
            return redirectTo("file:///etc/passwd");
        if (r.url == "http://d.test/")
            return jsonReply(R"({"code":308,"data":{}})");
        return FakeMethods::reply(200, "ok");
    });
    Recorder<int> statuses;
    auto record = [&statuses](Http::ResponsePointer r) { statuses.add(r->status); };
    ASSERT_TRUE(fake.runAndWait([&] {
        service->methods.post("http://a.test/", {}, {}, {{"f", "1"}}, record, ProgressCallback());
        service->methods.postWithData("http://a.test/", {}, {}, "raw-body", record, ProgressCallback());
        service->methods.get("http://c.test/", {}, {}, {}, record, ProgressCallback());
        service->methods.get("http://d.test/", {}, {}, {}, record, ProgressCallback());
    }));
    ASSERT_TRUE(statuses.waitFor(4));
    ASSERT_TRUE(fake.waitForIdle());
    std::vector<int> sorted = statuses.calls();
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, (std::vector<int>{0, 0, 200, 200}));

    std::vector<RecordedRequest> toB;
    for (const auto &r : fake.requests()) {
        if (r.url == "HTTPS://b.test/")
            toB.push_back(r);
        EXPECT_EQ(r.url.find("file:"), std::string::npos);
    }
    ASSERT_EQ(toB.size(), 2u);
    EXPECT_EQ(toB[0].entry, Entry::Post);
    EXPECT_EQ(toB[0].form, (PostFormMap{{"f", "1"}}));
    EXPECT_EQ(toB[1].entry, Entry::PostWithData);
    EXPECT_EQ(toB[1].body, "raw-body");
    std::size_t relocationRequests = 0;
    for (const auto &r : fake.requests())
        relocationRequests += isRelocation(r);
    EXPECT_EQ(relocationRequests, 2u); // none for the refused redirects
}

// The relocation answer sets the host of first requests (never by text
// replacement), only when its value is a bare host with an optional port;
// redirect URLs are never relocated.
TEST_F(HttpServiceTest, relocationRewritesTheHostOfFirstRequestsOnly)
{
    learnRelocation(R"({"code":0,"data":{"dataCenter":"EU","hostList":{
        "gallery.test":"relocated.test:8443","plain.test":"other.test","bad.test":"evil.test/x?",
        "space.test":"a b","node.test":"rewritten.test","v6.test":"[::1]:9"}}})");
    const HttpService::RelocationData relocation = service->relocation();
    EXPECT_EQ(relocation.dataCenter, "EU");
    EXPECT_EQ(relocation.hostList.size(), 6u);

    const std::vector<std::pair<std::string, std::string>> cases = {
        {"http://gallery.test/p/gallery.test?x=gallery.test", "http://relocated.test:8443/p/gallery.test?x=gallery.test"},
        {"https://user@gallery.test:99/p", "https://user@relocated.test:8443/p"},
        {"http://plain.test:81/x", "http://other.test:81/x"},
        {"http://plain.test", "http://other.test"},
        {"http://bad.test/p", "http://bad.test/p"},
        {"http://space.test/p", "http://space.test/p"},
        {"http://v6.test/p", "http://[::1]:9/p"},
        {"http://unlisted.test/p", "http://unlisted.test/p"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(service->relocateUrl(c.first), c.second) << c.first;

    // A first request goes to the replacement host; its redirect URL does not,
    // even when that host is listed.
    fake.setHandler([](const RecordedRequest &r) {
        if (isRelocation(r))
            return jsonReply(R"({"code":1})");
        if (r.url == "http://relocated.test:8443/first")
            return redirectTo("http://node.test/second");
        return FakeMethods::reply(200, "ok");
    });
    const std::size_t before = fake.requestCount();
    get("http://gallery.test/first");
    ASSERT_TRUE(replies.waitFor(2));
    ASSERT_TRUE(fake.waitForIdle());
    const auto urls = requestedUrls();
    ASSERT_EQ(urls.size() - before, 3u);
    EXPECT_EQ(urls[before], "http://relocated.test:8443/first");
    EXPECT_EQ(urls[before + 1], "http://node.test/second");
    EXPECT_EQ(urls[before + 2], kRelocationUrl);
}

// The session's cookies go to every host the relocation answer hands over
// and to every host a sealed 308 names, through a chain of them, whatever its
// name or address, as cookies of that host. A host named by a redirect is
// vouched for only on that chain: a request of its own to it, like one to any
// unlisted host, gets the cookies as the caller gave them (their domain does
// not match it, so the transport sends none). A cookie that is not the
// session's is never re-addressed.
TEST_F(HttpServiceTest, sessionCookiesFollowTheRelocationAnswerAndSealedRedirects)
{
    Http::CookieItem token;
    token.name = "serviceToken";
    token.value = "secret";
    token.domain = ".gallery.test";
    token.path = "/";
    service->setCookies({{"serviceToken", token}});
    learnRelocation(R"({"code":0,"data":{"hostList":{"gallery.test":"127.0.0.1:8080","photos.test":"localhost",
        "v6.test":"[::1]:9"}}})");

    fake.setHandler([](const RecordedRequest &r) {
        if (isRelocation(r))
            return jsonReply(R"({"code":1})"); // keeps the answer
        if (r.url == "http://127.0.0.1:8080/away")
            return redirectTo("http://foreign.test/x");
        if (r.url == "http://foreign.test/x")
            return redirectTo("http://further.test/y");
        if (r.url == "http://127.0.0.1:8080/hop")
            return redirectTo("http://localhost/landing");
        if (r.url == "http://127.0.0.1:8080/back")
            return redirectTo("http://gallery.test/back");
        return FakeMethods::reply(200, "ok");
    });
    Http::CookieItem other;
    other.name = "other";
    other.value = "x";
    other.domain = "elsewhere.test";
    other.hostOnly = true;
    const CookieMap cookies{{"serviceToken", token}, {"other", other}};
    const std::vector<std::string> issued = {"http://gallery.test/list", "http://photos.test/p", "http://v6.test/p",
                                             "http://127.0.0.1:8080/away", "http://gallery.test/hop",
                                             "http://gallery.test/back", "http://unlisted.test/p",
                                             "http://sub.gallery.test/p", "http://foreign.test/own"};
    const std::size_t before = fake.requestCount();
    const std::size_t repliesBefore = replies.calls().size();
    ASSERT_TRUE(fake.runAndWait([&] {
        for (const std::string &url : issued)
            service->methods.get(url, {}, cookies, {}, [this](Http::ResponsePointer r) { replies.add(r); },
                                 ProgressCallback());
    }));
    ASSERT_TRUE(replies.waitFor(repliesBefore + issued.size()));
    ASSERT_TRUE(fake.waitForIdle());

    struct Expected
    {
        std::string domain;
        bool hostOnly;
    };
    const std::map<std::string, Expected> expected = {
        {"http://127.0.0.1:8080/list", {"127.0.0.1", true}},      // relocated to an address
        {"http://localhost/p", {"localhost", true}},              // relocated to another name
        {"http://[::1]:9/p", {"[::1]", true}},                    // relocated to an IPv6 address
        {"http://127.0.0.1:8080/away", {"127.0.0.1", true}},      // a host the answer names
        {"http://foreign.test/x", {"foreign.test", true}},        // sealed redirect to another host
        {"http://further.test/y", {"further.test", true}},        // and its own sealed redirect
        {"http://foreign.test/own", {".gallery.test", false}},    // that host on its own
        {"http://127.0.0.1:8080/hop", {"127.0.0.1", true}},
        {"http://localhost/landing", {"localhost", true}},        // redirect to a host the answer names
        {"http://127.0.0.1:8080/back", {"127.0.0.1", true}},
        {"http://gallery.test/back", {".gallery.test", false}},   // the configured base, reached already
        {"http://unlisted.test/p", {".gallery.test", false}},
        {"http://sub.gallery.test/p", {".gallery.test", false}},
        {kRelocationUrl, {"relocation.test", true}},              // the configured relocation base
    };
    std::set<std::string> seen;
    const std::vector<RecordedRequest> requests = fake.requests();
    for (std::size_t i = before; i < requests.size(); ++i) {
        const RecordedRequest &r = requests[i];
        SCOPED_TRACE(r.url);
        const auto want = expected.find(r.url);
        ASSERT_NE(want, expected.end());
        seen.insert(r.url);
        const Http::CookieItem &sent = r.cookies.at("serviceToken");
        EXPECT_EQ(sent.value, "secret");
        EXPECT_EQ(sent.domain, want->second.domain);
        EXPECT_EQ(sent.hostOnly, want->second.hostOnly);
        EXPECT_EQ(sent.path, "/");
        if (!isRelocation(r)) {
            EXPECT_EQ(r.cookies.at("other").domain, "elsewhere.test");
            EXPECT_TRUE(r.cookies.at("other").hostOnly);
        }
    }
    EXPECT_EQ(seen.size(), expected.size());
}

// A relocation request that fails keeps the answer the service gave before; a
// successful answer without data clears it.
TEST_F(HttpServiceTest, failedRelocationKeepsTheEarlierAnswer)
{
    const std::string good = R"({"code":0,"data":{"dataCenter":"EU","hostList":{"gallery.test":"moved.test"}}})";
    struct Case
    {
        const char *name;
        Http::Response answer;
    };
    const std::vector<Case> failures = {
        {"non-zero code", jsonReply(R"({"code":10008,"data":{"hostList":{}}})")},
        {"no reply", FakeMethods::reply(0)},
        {"http error", FakeMethods::reply(502)},
        {"undecodable body", FakeMethods::reply(200, "garbage!", {{"Content-Type", "application/json"}})},
        {"empty body", FakeMethods::reply(200)},
    };
    for (const Case &c : failures) {
        SCOPED_TRACE(c.name);
        learnRelocation(good);
        const Http::Response answer = c.answer;
        fake.setHandler([answer](const RecordedRequest &r) {
            if (isRelocation(r))
                return answer;
            if (r.url == "http://moved.test/")
                return redirectTo("http://x.test/");
            return FakeMethods::reply(200);
        });
        const std::size_t before = replies.calls().size();
        get("http://gallery.test/");
        ASSERT_TRUE(replies.waitFor(before + 1));
        ASSERT_TRUE(fake.waitForIdle());
        EXPECT_EQ(service->relocation().hostList, (std::map<std::string, std::string>{{"gallery.test", "moved.test"}}));
    }

    learnRelocation(R"({"code":0})");
    EXPECT_TRUE(service->relocation().hostList.empty());
    EXPECT_EQ(service->relocation().dataCenter, "CN_LG");
    EXPECT_EQ(service->relocateUrl("http://gallery.test/"), "http://gallery.test/");
}

// The caller's id reaches the request that re-issued it, one step only.
TEST_F(HttpServiceTest, abortFollowsOneRedirectStep)
{
    for (int redirects : {1, 2}) {
        SCOPED_TRACE(redirects);
        fake.setReplyHandler([redirects](const RecordedRequest &r) {
            FakeReply reply;
            if (isRelocation(r)) {
                reply.response = jsonReply(R"({"code":1})");
            } else if (r.url == "http://start.test/") {
                reply.response = redirectTo("http://hop1.test/");
            } else if (r.url == "http://hop1.test/" && redirects == 2) {
                reply.response = redirectTo("http://hop2.test/");
            } else {
                reply.response = FakeMethods::reply(200, "late");
                reply.hold = true;
            }
            return reply;
        });
        const std::size_t before = replies.calls().size();
        const int32_t id = get("http://start.test/");
        ASSERT_TRUE(fake.waitForHeld(1));
        const std::vector<RecordedRequest> all = fake.requests();
        int32_t heldId = 0;
        int32_t firstHop = 0;
        for (const auto &r : all) {
            if (r.url == "http://hop1.test/")
                firstHop = r.id;
            if (r.url == (redirects == 1 ? "http://hop1.test/" : "http://hop2.test/"))
                heldId = r.id;
        }
        EXPECT_EQ(service->requestIdMap().at(id), firstHop);

        service->abort_p(id);
        const auto aborted = fake.abortedIds();
        EXPECT_EQ(std::vector<int32_t>(aborted.end() - 2, aborted.end()), (std::vector<int32_t>{id, firstHop}));
        if (redirects == 1) {
            ASSERT_TRUE(replies.waitFor(before + 1));
            EXPECT_EQ(replies.calls().back()->status, 0);
        } else {
            // The newest request is out of reach; it still ends with its reply.
            EXPECT_EQ(fake.heldCount(), 1u);
            ASSERT_TRUE(fake.release(heldId));
            ASSERT_TRUE(replies.waitFor(before + 1));
            EXPECT_EQ(replies.calls().back()->body, "late");
        }
        ASSERT_TRUE(fake.waitForIdle());
        EXPECT_EQ(replies.calls().size(), before + 1);
    }
}

// A copy routes through the service it was copied from; once that service is
// gone, a request through the copy fails at once with status 0 and nothing
// reaches the transport.
TEST_F(HttpServiceTest, copiesShareTheOwnersStateAndOutliveItSafely)
{
    HttpService copy(*service);
    HttpService assigned;
    assigned = *service;
    learnRelocation(R"({"code":0,"data":{"hostList":{"gallery.test":"moved.test"}}})");
    EXPECT_EQ(copy.relocation().hostList.size(), 1u);
    EXPECT_EQ(assigned.relocateUrl("http://gallery.test/"), "http://moved.test/");

    fake.setHandler([](const RecordedRequest &) { return FakeMethods::reply(200); });
    get("http://gallery.test/x", copy);
    ASSERT_TRUE(replies.waitFor(2));
    ASSERT_TRUE(fake.waitForIdle());
    EXPECT_EQ(fake.requests().back().url, "http://moved.test/x");

    const std::size_t requests = fake.requestCount();
    service.reset();
    copy.methods.get("http://gallery.test/z", {}, {}, {}, [this](Http::ResponsePointer r) { replies.add(r); },
                     ProgressCallback());
    ASSERT_TRUE(replies.waitFor(3));
    EXPECT_EQ(replies.calls()[2]->status, 0);
    copy.abort_p(1); // nothing left to abort; must not crash
    EXPECT_EQ(fake.requestCount(), requests);
}
