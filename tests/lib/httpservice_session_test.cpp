// The session and the scheme it travels over: a sealed 308 never moves a
// request that carries the session from https to http, and a session the
// gallery holds for a gallery reached over https never goes to a plain http
// URL. On the recording fake transport, which records the cookies that each
// request hands to the transport.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

#include "libvaelstor/gallery/httpservice.h"
#include "libvaelstor/gallery/qlgalleryprivate.h"
#include "libvaelstor/qlgallery.h"
#include "tests/lib/gallerytestsupport.h"

using namespace Vaelstor;
using Vaelstor::Testing::FakeMethods;
using Vaelstor::Testing::RecordedRequest;
using GalleryTest::jsonReply;
using GalleryTest::Recorder;

namespace {

Http::Response redirectTo(const std::string &url)
{
    return jsonReply(R"({"code":308,"data":{"isPermanent":false,"redirectUrl":")" + url + R"("}})");
}

bool isHttps(const std::string &url)
{
    return url.size() >= 8 && (url.compare(0, 8, "https://") == 0 || url.compare(0, 8, "HTTPS://") == 0);
}

class SessionSchemeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        service = std::make_unique<HttpService>();
        service->setMethods(fake.methods());
        service->setSecurity(GalleryTest::security());
        service->setUserId(1234);
        service->setGalleryBaseUrl("https://gallery.test/");
        service->setRelocationBaseUrl("https://relocation.test");
        token.name = "serviceToken";
        token.value = "secret";
        token.domain = ".gallery.test";
        token.path = "/";
        service->setCookies({{"serviceToken", token}});
    }

    void TearDown() override { service.reset(); }

    // Issues one GET per URL with the given cookies and waits for every reply
    // and for the transport to fall idle; returns the statuses in that order.
    std::vector<int> getAll(const std::vector<std::string> &urls, const CookieMap &cookies)
    {
        std::vector<std::shared_ptr<Recorder<int>>> statuses;
        for (std::size_t i = 0; i < urls.size(); ++i)
            statuses.push_back(std::make_shared<Recorder<int>>());
        EXPECT_TRUE(fake.runAndWait([&] {
            for (std::size_t i = 0; i < urls.size(); ++i) {
                const std::shared_ptr<Recorder<int>> status = statuses[i];
                service->methods.get(urls[i], {}, cookies, {}, [status](Http::ResponsePointer r) { status->add(r->status); },
                                     ProgressCallback());
            }
        }));
        std::vector<int> result;
        for (const auto &status : statuses) {
            EXPECT_TRUE(status->waitFor(1));
            const std::vector<int> calls = status->calls();
            EXPECT_EQ(calls.size(), 1u);
            result.push_back(calls.empty() ? -1 : calls.front());
        }
        EXPECT_TRUE(fake.waitForIdle());
        return result;
    }

    std::vector<RecordedRequest> requestsTo(const std::string &url) const
    {
        std::vector<RecordedRequest> found;
        for (const RecordedRequest &r : fake.requests())
            if (r.url == url)
                found.push_back(r);
        return found;
    }

    FakeMethods fake;
    std::unique_ptr<HttpService> service;
    Http::CookieItem token;
};

} // namespace

// A sealed 308 that would take a request carrying the session from https to
// http is refused like a redirect to another scheme: the caller gets a reply
// of status 0 and nothing goes to the http URL, on the gallery's own host and
// on any other, at the first hop or a later one. A redirect that stays on
// https keeps the session (as a cookie of the new host); a session that went
// over http from the start, or a request without the session, is followed.
TEST_F(SessionSchemeTest, sealedRedirectNeverTakesTheSessionFromHttpsToHttp)
{
    struct Case
    {
        const char *name;
        std::string start;
        std::string landing; // the URL the chain ends at, followed or not
        bool withSession;
        bool followed;
    };
    const std::vector<Case> cases = {
        {"to http, the gallery's own host", "https://gallery.test/a", "http://gallery.test/a", true, false},
        {"to http, another host", "https://gallery.test/b", "http://elsewhere.test/b", true, false},
        {"schemes in capitals", "HTTPS://gallery.test/c", "HTTP://elsewhere.test/c", true, false},
        {"to http at the second hop", "https://gallery.test/d", "http://hop.test/d2", true, false},
        {"https to https", "https://gallery.test/e", "https://elsewhere.test/e", true, true},
        {"a session over http", "http://gallery.test/f", "http://elsewhere.test/f", true, true},
        {"without the session", "https://gallery.test/g", "http://elsewhere.test/g", false, true},
    };
    fake.setHandler([](const RecordedRequest &r) {
        if (r.url.find("relocation.test") != std::string::npos)
            return jsonReply(R"({"code":1})");
        if (r.url == "https://gallery.test/d")
            return redirectTo("https://hop.test/d1");
        if (r.url == "https://hop.test/d1")
            return redirectTo("http://hop.test/d2");
        static const std::map<std::string, std::string> hops = {
            {"https://gallery.test/a", "http://gallery.test/a"},   {"https://gallery.test/b", "http://elsewhere.test/b"},
            {"HTTPS://gallery.test/c", "HTTP://elsewhere.test/c"}, {"https://gallery.test/e", "https://elsewhere.test/e"},
            {"http://gallery.test/f", "http://elsewhere.test/f"},  {"https://gallery.test/g", "http://elsewhere.test/g"},
        };
        const auto hop = hops.find(r.url);
        return hop != hops.end() ? redirectTo(hop->second) : FakeMethods::reply(200, "landed");
    });
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const CookieMap cookies = c.withSession ? CookieMap{{"serviceToken", token}} : CookieMap{};
        EXPECT_EQ(getAll({c.start}, cookies), std::vector<int>{c.followed ? 200 : 0});
        const std::vector<RecordedRequest> landed = requestsTo(c.landing);
        EXPECT_EQ(landed.size(), c.followed ? 1u : 0u);
        if (c.followed && c.withSession && !landed.empty()) {
            const Http::CookieItem &sent = landed.front().cookies.at("serviceToken");
            EXPECT_EQ(sent.value, "secret");
            EXPECT_EQ(sent.domain, "elsewhere.test");
        }
    }
    // Whatever was followed, the session went in clear only on the chain that
    // never was on https.
    const std::set<std::string> inClear = {"http://gallery.test/f", "http://elsewhere.test/f"};
    for (const RecordedRequest &r : fake.requests()) {
        SCOPED_TRACE(r.url);
        if (!isHttps(r.url) && !inClear.count(r.url)) {
            EXPECT_EQ(r.cookies.count("serviceToken"), 0u);
        }
    }
}

// A session marked Secure (the gallery builds it so for a gallery reached over
// https) goes to no http URL: neither to the gallery's host asked over http nor
// to an http relocation base; it still goes over https, through a sealed
// redirect to another host too. Other cookies are left as they were.
TEST_F(SessionSchemeTest, secureSessionGoesToNoHttpUrl)
{
    service->setRelocationBaseUrl("http://relocation.test");
    token.secure = true;
    service->setCookies({{"serviceToken", token}});
    Http::CookieItem other;
    other.name = "other";
    other.value = "x";
    other.domain = "gallery.test";
    other.hostOnly = true;
    fake.setHandler([](const RecordedRequest &r) {
        if (r.url.find("relocation.test") != std::string::npos)
            return jsonReply(R"({"code":1})");
        if (r.url == "https://gallery.test/hop")
            return redirectTo("https://elsewhere.test/landing");
        return FakeMethods::reply(200, "ok");
    });
    const std::vector<std::string> urls = {"https://gallery.test/list", "http://gallery.test/list",
                                           "https://gallery.test/hop"};
    EXPECT_EQ(getAll(urls, {{"serviceToken", token}, {"other", other}}), (std::vector<int>{200, 200, 200}));

    const auto sentToken = [this](const std::string &url) {
        const std::vector<RecordedRequest> found = requestsTo(url);
        EXPECT_EQ(found.size(), 1u) << url;
        return !found.empty() && found.front().cookies.count("serviceToken") != 0;
    };
    EXPECT_TRUE(sentToken("https://gallery.test/list"));
    EXPECT_FALSE(sentToken("http://gallery.test/list"));
    EXPECT_EQ(requestsTo("http://gallery.test/list").front().cookies.count("other"), 1u);
    EXPECT_TRUE(sentToken("https://elsewhere.test/landing"));
    EXPECT_TRUE(requestsTo("https://elsewhere.test/landing").front().cookies.at("serviceToken").secure);
    // The redirect asked the http relocation base for a new answer: without the session.
    EXPECT_FALSE(sentToken("http://relocation.test/vls/relocation/v3/user/1234/record"));
}

// The gallery client builds its session Secure when its gallery is reached
// over https (and not when over http, as the local service runs), so that no
// transport sends it in clear; a gallery request whose sealed 308 names an
// http URL ends with the code of a request that got no reply.
TEST(GallerySessionScheme, httpsGalleryKeepsItsSessionOffHttp)
{
    ASSERT_TRUE(GalleryTest::kEndpointsSet);
    const std::string configured = std::getenv("VAELSTOR_GALLERY_URL");
    setenv("VAELSTOR_GALLERY_URL", "https://gallery.test/", 1);
    auto gallery = std::make_shared<QLGalleryPrivate>(1234, "service-token-secret", GalleryTest::security(),
                                                      "ph-secret", "Nubilo/1.0 (test)");
    setenv("VAELSTOR_GALLERY_URL", configured.c_str(), 1);
    FakeMethods fake;
    gallery->setMethods(fake.factory());
    fake.setHandler([](const RecordedRequest &r) {
        if (r.url.find("/quota") != std::string::npos)
            return redirectTo("http://gallery.test/vls/gallery/v3/user/1234/quota");
        return jsonReply(R"({"code":1})");
    });
    Recorder<long long> codes;
    ASSERT_TRUE(fake.runAndWait(
        [&] { gallery->getCapacityInfo([&codes](QLGallery::CapacityInfo, long long code) { codes.add(code); }); }));
    ASSERT_TRUE(codes.waitFor(1));
    ASSERT_TRUE(fake.waitForIdle());
    EXPECT_EQ(codes.calls(), std::vector<long long>{600});

    const std::vector<RecordedRequest> requests = fake.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_TRUE(isHttps(requests[0].url)) << requests[0].url;
    ASSERT_EQ(requests[0].cookies.size(), 3u);
    for (const auto &cookie : requests[0].cookies)
        EXPECT_TRUE(cookie.second.secure) << cookie.first;
    gallery.reset(); // before the fake
}
