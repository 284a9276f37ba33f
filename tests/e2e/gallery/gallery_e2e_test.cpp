// The gallery client end to end: the real Qt transport against the local
// service, signed in through the passport.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "gallerysession.h"
#include "libvaelstor/config.h"
#include "libvaelstor/gallery/qlgalleryprivate.h"
#include "libvaelstor/gallery/transferresults.h"
#include "libvaelstor/qlgallery.h"
#include "ui/network/httplayer.h"

using namespace Vaelstor;
using GalleryE2E::waitFor;

namespace {

std::string env(const char *name, const char *fallback = "")
{
    const char *value = std::getenv(name);
    return value ? value : fallback;
}

std::string password()
{
    return env("NUBILO_LOCALSERVICE_DEMO_PASSWORD", "vaelstor-demo");
}

int servicePort = 0;

std::shared_ptr<QLGalleryPrivate> makeGallery(const GalleryE2E::Account &account)
{
    auto gallery = std::make_shared<QLGalleryPrivate>(account.userId, account.serviceToken, account.security,
                                                      account.ph, "NubiloGalleryE2E/1.0");
    gallery->setMethods(&HttpLayer::wrapMethod);
    return gallery;
}

QLGallery::AlbumList listAlbums(QLGalleryPrivate &gallery, long long &code)
{
    bool done = false;
    QLGallery::AlbumList albums;
    gallery.getMyOwnAlbums(
        [&](QLGallery::AlbumList list, long long c) {
            albums = std::move(list);
            code = c;
            done = true;
        },
        "", 0, {});
    EXPECT_TRUE(waitFor([&] { return done; }));
    return albums;
}

// An album's whole photo list, walked page by page by the library.
QLGallery::AlbumPhotoFullInfoList listPhotos(QLGalleryPrivate &gallery, int64_t albumId, long long &code,
                                             std::chrono::seconds bound)
{
    bool done = false;
    QLGallery::AlbumPhotoFullInfoList photos;
    gallery.getAlbumGalleriesByTag(
        [&](QLGallery::AlbumPhotoFullInfoList list, long long c) {
            code = c;
            photos = std::move(list);
            done = true;
        },
        albumId, "", 0, {});
    EXPECT_TRUE(waitFor([&] { return done; }, bound));
    return photos;
}

// Creates a group album named name; the album the service made (id 0 when
// no answer came in time) and its code.
QLGallery::AlbumSchema createGroupAlbum(QLGalleryPrivate &gallery, const std::string &name, long long &code)
{
    QLGallery::AlbumSchema schema;
    schema.fileName = name;
    schema.type = "group";
    bool done = false;
    QLGallery::AlbumSchema created;
    code = -1;
    gallery.createAlbum(schema, [&](QLGallery::AlbumSchema s, long long c) {
        created = std::move(s);
        code = c;
        done = true;
    });
    EXPECT_TRUE(waitFor([&] { return done; }));
    return created;
}

// A generated album of `count` photos for tester; its id, or 0.
int64_t makeTesterAlbum(int count, const std::string &name)
{
    std::string created;
    if (GalleryE2E::control(servicePort, "bench-album",
                            R"({"user":"tester","count":)" + std::to_string(count) + R"(,"name":")" + name + " " +
                                std::to_string(std::rand()) + R"("})",
                            &created) != 200)
        return 0;
    return nlohmann::json::parse(created).value("albumId", int64_t(0));
}

// Pages tester's listings as `style` says (members that follow "user"); the
// album list and the given albums get plain pages again when it goes.
struct TesterPaging
{
    std::vector<int64_t> albums;
    static int set(const std::string &style)
    {
        return GalleryE2E::control(servicePort, "paging", R"({"user":"tester")" + style + "}");
    }
    ~TesterPaging()
    {
        set("");
        for (const int64_t albumId : albums)
            set(R"(,"albumId":)" + std::to_string(albumId));
    }
};

// The whole round of a session: the album list, a new album, an upload into
// it (two blocks, so that block requests go through as well), its photo list
// and the byte-exact download of the photo; every step must succeed.
void listCreateUploadListDownload(QLGalleryPrivate &gallery, const std::string &albumName)
{
    long long code = -1;
    listAlbums(gallery, code);
    EXPECT_EQ(code, 0);

    const int64_t albumId = createGroupAlbum(gallery, albumName + " " + std::to_string(std::rand()), code).id;
    ASSERT_EQ(code, 0);
    ASSERT_NE(albumId, 0);

    std::string bytes(4194304 + 2517, '\0');
    uint32_t x = 2024;
    for (char &c : bytes) {
        x = x * 1664525u + 1013904223u;
        c = char(x >> 24);
    }
    std::mutex resultMutex;
    std::vector<int> uploadRuns, downloadRuns;
    const auto finalOf = [&](const std::vector<int> &runs) {
        std::lock_guard<std::mutex> lock(resultMutex);
        return runs.empty() || isRetriableResult(runs.back()) ? -1 : runs.back();
    };
    QLGallery::UploadFileInfo info;
    info.size = int64_t(bytes.size());
    info.fileName = "moved.mov";
    info.mimeType = "video/quicktime";
    gallery.uploadImage(albumId, info, std::make_shared<std::istringstream>(bytes), nullptr,
                        [&](QLGallery::UploadResult result, const std::string &) {
                            std::lock_guard<std::mutex> lock(resultMutex);
                            uploadRuns.push_back(result);
                        },
                        nullptr, nullptr);
    ASSERT_TRUE(waitFor([&] { return finalOf(uploadRuns) >= 0; }, std::chrono::seconds(120)));
    EXPECT_EQ(finalOf(uploadRuns), int(QLGallery::Success));

    const QLGallery::AlbumPhotoFullInfoList photos = listPhotos(gallery, albumId, code, std::chrono::seconds(30));
    EXPECT_EQ(code, 0);
    ASSERT_EQ(photos.size(), 1u);
    EXPECT_EQ(photos[0].fileName, "moved.mov");

    auto stream = std::make_shared<std::stringstream>();
    gallery.downloadImage(photos[0].id, stream, nullptr,
                          [&](QLGallery::UploadResult result, const std::string &) {
                              std::lock_guard<std::mutex> lock(resultMutex);
                              downloadRuns.push_back(result);
                          },
                          nullptr, nullptr, photos[0].size);
    ASSERT_TRUE(waitFor([&] { return finalOf(downloadRuns) >= 0; }, std::chrono::seconds(120)));
    EXPECT_EQ(finalOf(downloadRuns), int(QLGallery::Success));
    EXPECT_TRUE(stream->str() == bytes);
}

// A plain forwarding proxy on 127.0.0.1: the place a relocation answer sends
// requests to. It counts what passed through it.
class ForwardingProxy
{
public:
    explicit ForwardingProxy(int target)
    {
        auto forward = [this, target](const httplib::Request &req, httplib::Response &res) {
            ++m_hits;
            httplib::Headers headers;
            for (const auto &header : req.headers) {
                const std::string &name = header.first;
                if (name == "Host" || name == "Content-Length" || name.rfind("REMOTE_", 0) == 0 ||
                    name.rfind("LOCAL_", 0) == 0)
                    continue;
                headers.emplace(header);
            }
            httplib::Client client("127.0.0.1", target);
            const auto reply = req.method == "POST"
                                   ? client.Post(req.target.c_str(), headers, req.body,
                                                 req.get_header_value("Content-Type").c_str())
                                   : client.Get(req.target.c_str(), headers);
            if (!reply) {
                res.status = 502;
                return;
            }
            res.status = reply->status;
            res.set_content(reply->body, reply->get_header_value("Content-Type").c_str());
        };
        m_server.Get(".*", forward);
        m_server.Post(".*", forward);
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
    }
    ~ForwardingProxy()
    {
        m_server.stop();
        m_thread.join();
    }
    int port() const { return m_port; }
    int hits() const { return m_hits; }

private:
    httplib::Server m_server;
    std::thread m_thread;
    std::atomic<int> m_hits{0};
    int m_port = 0;
};

} // namespace

TEST(GalleryEndToEnd, listsTheDemoAlbumsAndWalksTheLargeOnePageByPage)
{
    const GalleryE2E::Account demo = GalleryE2E::signIn("demo", password());
    ASSERT_NE(demo.userId, 0) << "demo sign-in failed";
    auto gallery = makeGallery(demo);

    long long code = -1;
    const QLGallery::AlbumList albums = listAlbums(*gallery, code);
    EXPECT_EQ(code, 0);
    std::set<std::string> names;
    const QLGallery::AlbumInfo *many = nullptr;
    for (const auto &album : albums.list) {
        names.insert(album.name);
        if (album.name == "Many photos")
            many = &album;
    }
    for (const char *expected : {"Camera", "Screenshots", "Videos", "Many photos"})
        EXPECT_EQ(names.count(expected), 1u) << expected;
    ASSERT_NE(many, nullptr);
    ASSERT_GT(many->totalImageCount, 500); // more than one page

    // One page at a time, as the download page asks for them.
    std::set<int64_t> ids;
    std::string extra;
    long long tag = 0;
    int pages = 0;
    bool last = false;
    while (!last && pages < 10) {
        bool done = false;
        QLGallery::AlbumPhotoFullInfoListSingleStep page;
        long long pageCode = -1;
        gallery->getAlbumGalleriesByTagSingleStep(
            [&](QLGallery::AlbumPhotoFullInfoListSingleStep p, long long c) {
                page = std::move(p);
                pageCode = c;
                done = true;
            },
            many->albumId, extra, tag);
        ASSERT_TRUE(waitFor([&] { return done; }));
        ASSERT_EQ(pageCode, 0);
        EXPECT_LE(page.content.size(), 500u);
        for (const auto &photo : page.content) {
            EXPECT_TRUE(ids.insert(photo.id).second) << "photo " << photo.id << " listed twice";
            EXPECT_FALSE(photo.fileName.empty());
            EXPECT_GT(photo.size, 0);
        }
        extra = page.syncExtraInfo;
        tag = page.syncTag;
        last = page.lastPage;
        ++pages;
    }
    EXPECT_TRUE(last);
    EXPECT_EQ(pages, static_cast<int>((many->totalImageCount + 499) / 500));
    EXPECT_EQ(static_cast<int64_t>(ids.size()), many->totalImageCount);

    // The whole list in one call gives the same photos.
    bool done = false;
    QLGallery::AlbumPhotoFullInfoList whole;
    gallery->getAlbumGalleriesByTag(
        [&](QLGallery::AlbumPhotoFullInfoList list, long long c) {
            EXPECT_EQ(c, 0);
            whole = std::move(list);
            done = true;
        },
        many->albumId, "", 0, {});
    ASSERT_TRUE(waitFor([&] { return done; }));
    std::set<int64_t> wholeIds;
    for (const auto &photo : whole)
        wholeIds.insert(photo.id);
    EXPECT_EQ(wholeIds, ids);
}

// A service may page loosely: fewer entries than asked for, an empty page that
// is not the last, pages that repeat entries of the page before. Both whole
// listings follow such pages to the last one and hand over each entry once.
TEST(GalleryEndToEnd, looselyPagedListingsBringEveryEntry)
{
    const GalleryE2E::Account tester = GalleryE2E::signIn("tester", password());
    ASSERT_NE(tester.userId, 0) << "tester sign-in failed";
    auto gallery = makeGallery(tester);
    const int64_t albumId = makeTesterAlbum(1200, "Loose pages");
    ASSERT_GT(albumId, 0);
    long long code = -1;
    std::multiset<int64_t> plainAlbums;
    for (const auto &album : listAlbums(*gallery, code).list)
        plainAlbums.insert(album.albumId);
    ASSERT_EQ(code, 0);

    TesterPaging paging;
    ASSERT_EQ(paging.set(R"(,"pageSize":2,"emptyEvery":1,"overlap":1)"), 200);
    ASSERT_EQ(paging.set(R"(,"albumId":)" + std::to_string(albumId) + R"(,"pageSize":50,"emptyEvery":6,"overlap":5)"),
              200);

    code = -1;
    const QLGallery::AlbumList albums = listAlbums(*gallery, code);
    EXPECT_EQ(code, 0);
    std::set<int64_t> albumIds;
    for (const auto &album : albums.list)
        albumIds.insert(album.albumId);
    EXPECT_EQ(albumIds, std::set<int64_t>(plainAlbums.begin(), plainAlbums.end()));
    EXPECT_EQ(albums.list.size(), albumIds.size()); // each album once, though pages repeat them

    code = -1;
    const QLGallery::AlbumPhotoFullInfoList photos = listPhotos(*gallery, albumId, code, std::chrono::seconds(60));
    EXPECT_EQ(code, 0);
    std::set<int64_t> photoIds;
    for (const auto &photo : photos)
        photoIds.insert(photo.id);
    EXPECT_EQ(photoIds.size(), 1200u);
    // 50 on the first page, then 45 new and 5 listed before on each of the 26
    // pages with photos that follow: each photo once.
    EXPECT_EQ(photos.size(), 1200u);
}

// One entry a page is honest too, however many pages that takes: an album of
// 2,003 photos and the album listing, one a page, are listed whole.
TEST(GalleryEndToEnd, oneAPageListingsAreListedWhole)
{
    const GalleryE2E::Account tester = GalleryE2E::signIn("tester", password());
    ASSERT_NE(tester.userId, 0) << "tester sign-in failed";
    auto gallery = makeGallery(tester);
    const int64_t albumId = makeTesterAlbum(2003, "One a page");
    ASSERT_GT(albumId, 0);
    long long code = -1;
    std::set<int64_t> plainAlbums;
    for (const auto &album : listAlbums(*gallery, code).list)
        plainAlbums.insert(album.albumId);
    ASSERT_EQ(code, 0);

    TesterPaging paging{{albumId}};
    ASSERT_EQ(paging.set(R"(,"pageSize":1)"), 200);
    ASSERT_EQ(paging.set(R"(,"albumId":)" + std::to_string(albumId) + R"(,"pageSize":1)"), 200);

    code = -1;
    std::set<int64_t> albumIds;
    for (const auto &album : listAlbums(*gallery, code).list)
        albumIds.insert(album.albumId);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(albumIds, plainAlbums);

    code = -1;
    const auto start = std::chrono::steady_clock::now();
    const QLGallery::AlbumPhotoFullInfoList photos = listPhotos(*gallery, albumId, code, std::chrono::seconds(240));
    std::printf("a one-a-page album listed whole: %zu photos in %.1f s\n", photos.size(),
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    EXPECT_EQ(code, 0);
    std::set<int64_t> photoIds;
    for (const auto &photo : photos)
        photoIds.insert(photo.id);
    EXPECT_EQ(photos.size(), 2003u);
    EXPECT_EQ(photoIds.size(), 2003u);
}

TEST(GalleryEndToEnd, createsAnAlbumThatTheListingThenShows)
{
    const GalleryE2E::Account tester = GalleryE2E::signIn("tester", password());
    ASSERT_NE(tester.userId, 0) << "tester sign-in failed";
    auto gallery = makeGallery(tester);

    const std::string name = "Gallery e2e 旅行 " + std::to_string(std::rand());
    long long code = -1;
    const QLGallery::AlbumSchema created = createGroupAlbum(*gallery, name, code);
    ASSERT_EQ(code, 0);
    EXPECT_NE(created.id, 0);
    EXPECT_EQ(created.fileName, name);

    long long listCode = -1;
    const QLGallery::AlbumList albums = listAlbums(*gallery, listCode);
    EXPECT_EQ(listCode, 0);
    bool found = false;
    for (const auto &album : albums.list)
        found = found || (album.albumId == created.id && album.name == name);
    EXPECT_TRUE(found);
}

// One listing is redirected with 308; the redirect makes the client ask the
// relocation API, whose answer then sends every new request to another host
// (a forwarding proxy here). The gallery talks to the service as "localhost"
// so that the relocation answer touches no other test's traffic.
TEST(GalleryEndToEnd, redirectedOperationIsFollowedAndLaterRequestsAreRelocated)
{
    const GalleryE2E::Account tester = GalleryE2E::signIn("tester", password());
    ASSERT_NE(tester.userId, 0) << "tester sign-in failed";
    ForwardingProxy proxy(servicePort);
    ASSERT_GT(proxy.port(), 0);

    const std::string base = "http://localhost:" + std::to_string(servicePort);
    const std::string savedGallery = env("VAELSTOR_GALLERY_URL");
    const std::string savedRelocation = env("VAELSTOR_RELOCATION_URL");
    const std::string savedDomain = env("VAELSTOR_COOKIE_DOMAIN");
    setenv("VAELSTOR_GALLERY_URL", (base + "/").c_str(), 1);
    setenv("VAELSTOR_RELOCATION_URL", base.c_str(), 1);
    setenv("VAELSTOR_COOKIE_DOMAIN", "localhost", 1);
    auto gallery = makeGallery(tester);
    setenv("VAELSTOR_GALLERY_URL", savedGallery.c_str(), 1);
    setenv("VAELSTOR_RELOCATION_URL", savedRelocation.c_str(), 1);
    setenv("VAELSTOR_COOKIE_DOMAIN", savedDomain.c_str(), 1);

    const std::string albumPath = "/vls/gallery/v3/user/" + std::to_string(tester.userId) + "/full/album";
    ASSERT_EQ(GalleryE2E::control(servicePort, "relocation",
                                  R"({"dataCenter":"E2E","hostList":{"localhost":"localhost:)" +
                                      std::to_string(proxy.port()) + R"("}})"),
              200);
    ASSERT_EQ(GalleryE2E::control(servicePort, "faults",
                                  R"({"owner":"gallery_e2e","rules":[{"path":"^)" + albumPath +
                                      R"($","method":"GET","userId":)" + std::to_string(tester.userId) +
                                      R"(,"action":"redirect","nth":1,"count":1,"location":")" + base + albumPath +
                                      R"("}]})"),
              200);

    long long code = -1;
    listAlbums(*gallery, code);
    EXPECT_EQ(code, 0); // the caller sees the reply of the followed redirect
    EXPECT_EQ(proxy.hits(), 0);
    ASSERT_TRUE(waitFor([&] { return !gallery->service().relocation().hostList.empty(); }));
    EXPECT_EQ(gallery->service().relocation().dataCenter, "E2E");
    GalleryE2E::control(servicePort, "relocation", "{}");
    GalleryE2E::control(servicePort, "faults", R"({"owner":"gallery_e2e","rules":[]})");

    // The service saw the redirected request, its re-issue with the count
    // header and the relocation request.
    // The service writes a journal line after it answered, from the thread
    // that served the request, so the lines of requests that follow each other
    // closely may stand in either order; read until all three show up (bounded).
    const auto journalShowsAll = [&] {
        std::ifstream journal(env("NUBILO_LOCALSERVICE_JOURNAL"));
        std::string line;
        bool redirected = false, reissued = false, recorded = false;
        while (std::getline(journal, line)) {
            const nlohmann::json record = nlohmann::json::parse(line, nullptr, false);
            if (!record.is_object() || record.value("userId", int64_t(0)) != tester.userId)
                continue;
            const std::string path = record.value("path", "");
            if (path == albumPath && record.value("fault", "") == "redirect")
                redirected = true;
            const nlohmann::json headers = record.value("headers", nlohmann::json::array());
            if (path == albumPath &&
                std::find(headers.begin(), headers.end(), "X-QILOMA-REDIRECT-COUNT") != headers.end())
                reissued = true;
            if (path.find("/vls/relocation/v3/user/") == 0 && record.value("method", "") == "POST")
                recorded = true;
        }
        return redirected && reissued && recorded;
    };
    EXPECT_TRUE(waitFor(journalShowsAll));

    // New requests now go through the relocated host.
    long long createCode = -1;
    EXPECT_NE(createGroupAlbum(*gallery, "Relocated " + std::to_string(std::rand()), createCode).id, 0);
    EXPECT_EQ(createCode, 0);
    EXPECT_EQ(proxy.hits(), 1);
}

// The relocation answer moves the gallery from the address 127.0.0.1 to the
// name localhost (the service listens on 127.0.0.1 alone; localhost reaches it
// there). Every later request goes to localhost and keeps the session: the
// album list, a new album, an upload into it (two blocks), its photo list and
// the download of the photo.
TEST(GalleryEndToEnd, relocationToAnotherHostNameKeepsTheSession)
{
    const GalleryE2E::Account tester = GalleryE2E::signIn("tester", password());
    ASSERT_NE(tester.userId, 0) << "tester sign-in failed";
    ASSERT_EQ(Config::hostOfUrl(Config::galleryBaseUrl()), "127.0.0.1");
    GalleryE2E::TransportWatch watch;
    auto gallery = std::make_shared<QLGalleryPrivate>(tester.userId, tester.serviceToken, tester.security,
                                                      tester.ph, "NubiloGalleryE2E/1.0");
    gallery->setMethods(watch.factory());

    // One redirected listing makes the gallery ask for the relocation answer.
    const std::string albumPath = "/vls/gallery/v3/user/" + std::to_string(tester.userId) + "/full/album";
    ASSERT_EQ(GalleryE2E::control(servicePort, "relocation",
                                  R"({"dataCenter":"E2E","hostList":{"127.0.0.1":"localhost"}})"),
              200);
    ASSERT_EQ(GalleryE2E::control(servicePort, "faults",
                                  R"({"owner":"gallery_e2e","rules":[{"path":"^)" + albumPath +
                                      R"($","method":"GET","userId":)" + std::to_string(tester.userId) +
                                      R"(,"action":"redirect","nth":1,"count":1}]})"),
              200);
    long long code = -1;
    listAlbums(*gallery, code);
    EXPECT_EQ(code, 0);
    const bool answered = waitFor([&] { return watch.relocationAnswers() > 0; });
    GalleryE2E::control(servicePort, "relocation", R"({"dataCenter":"CN_LG","hostList":{}})");
    GalleryE2E::control(servicePort, "faults", R"({"owner":"gallery_e2e","rules":[]})");
    ASSERT_TRUE(answered);
    ASSERT_EQ(gallery->service().relocation().hostList,
              (std::map<std::string, std::string>{{"127.0.0.1", "localhost"}}));
    const std::size_t mark = watch.mark();

    listCreateUploadListDownload(*gallery, "Relocated by name");

    // All of it went to the name the answer gave.
    const std::vector<std::string> hosts = watch.hostsSince(mark);
    EXPECT_GT(hosts.size(), 6u);
    EXPECT_EQ(std::set<std::string>(hosts.begin(), hosts.end()), std::set<std::string>{"localhost"});
}

// The service answers every gallery request that reaches the host the program
// talks to with a sealed 308 to another host name of the service, for a
// session that has just begun (no relocation answer yet). The host the sealed
// answer names gets the session: the very first request, and every later one
// through the whole round, goes there with the session cookies, whether the
// new host is a name or an address, and also when the relocation answer that
// the redirect asks for names the same host.
struct SealedRedirectCase
{
    const char *name;
    const char *programHost;
    const char *newHost;
    bool relocationNamesNewHost;
};

void PrintTo(const SealedRedirectCase &c, std::ostream *out)
{
    *out << c.name;
}

class SealedRedirect : public ::testing::TestWithParam<SealedRedirectCase>
{
};

TEST_P(SealedRedirect, toAnotherHostKeepsTheSession)
{
    const SealedRedirectCase &c = GetParam();
    const GalleryE2E::Account tester = GalleryE2E::signIn("tester", password());
    ASSERT_NE(tester.userId, 0) << "tester sign-in failed";
    const std::string base = std::string("http://") + c.programHost + ":" + std::to_string(servicePort);
    const std::string savedGallery = env("VAELSTOR_GALLERY_URL");
    const std::string savedRelocation = env("VAELSTOR_RELOCATION_URL");
    const std::string savedDomain = env("VAELSTOR_COOKIE_DOMAIN");
    setenv("VAELSTOR_GALLERY_URL", (base + "/").c_str(), 1);
    setenv("VAELSTOR_RELOCATION_URL", base.c_str(), 1);
    setenv("VAELSTOR_COOKIE_DOMAIN", c.programHost, 1);
    auto gallery = makeGallery(tester);
    setenv("VAELSTOR_GALLERY_URL", savedGallery.c_str(), 1);
    setenv("VAELSTOR_RELOCATION_URL", savedRelocation.c_str(), 1);
    setenv("VAELSTOR_COOKIE_DOMAIN", savedDomain.c_str(), 1);

    const std::string relocation = c.relocationNamesNewHost ? std::string(R"({"dataCenter":"E2E","hostList":{")") +
                                                                   c.programHost + R"(":")" + c.newHost + R"("}})"
                                                             : std::string(R"({"dataCenter":"E2E","hostList":{}})");
    ASSERT_EQ(GalleryE2E::control(servicePort, "relocation", relocation), 200);
    ASSERT_EQ(GalleryE2E::control(servicePort, "faults",
                                  R"({"owner":"gallery_e2e","rules":[{"path":"^/vls/gallery/","userId":)" +
                                      std::to_string(tester.userId) + R"(,"host":")" + c.programHost +
                                      R"(","action":"redirect","toHost":")" + c.newHost + R"("}]})"),
              200);
    const long long mark = GalleryE2E::journalMark();
    listCreateUploadListDownload(*gallery, "Sealed redirect");
    GalleryE2E::control(servicePort, "relocation", R"({"dataCenter":"CN_LG","hostList":{}})");
    GalleryE2E::control(servicePort, "faults", R"({"owner":"gallery_e2e","rules":[]})");

    // Nothing was served where the program first went; everything at the new
    // host came with the session.
    const GalleryE2E::HostVisits first = GalleryE2E::journalVisits(mark, c.programHost, "/vls/gallery/");
    const GalleryE2E::HostVisits moved = GalleryE2E::journalVisits(mark, c.newHost, "/vls/gallery/");
    EXPECT_GE(first.redirected, 1);
    EXPECT_EQ(first.redirected, first.requests);
    EXPECT_GE(moved.requests, 6);
    EXPECT_EQ(moved.withSession, moved.requests);
    EXPECT_EQ(moved.redirected, 0);
}

INSTANTIATE_TEST_SUITE_P(
    GalleryEndToEnd, SealedRedirect,
    ::testing::Values(SealedRedirectCase{"addressToName", "127.0.0.1", "localhost", false},
                      SealedRedirectCase{"addressToNameTheRelocationNamesToo", "127.0.0.1", "localhost", true},
                      SealedRedirectCase{"nameToAddress", "localhost", "127.0.0.1", false}),
    [](const ::testing::TestParamInfo<SealedRedirectCase> &info) { return std::string(info.param.name); });

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    servicePort = GalleryE2E::loadServiceEnv(env("NUBILO_LOCALSERVICE_ENV_FILE"));
    if (servicePort <= 0) {
        std::fprintf(stderr, "no local service: NUBILO_LOCALSERVICE_ENV_FILE names no endpoints\n");
        return 1;
    }
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    return RUN_ALL_TESTS();
}
