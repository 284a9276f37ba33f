// What the program's requests cost on a link with a round trip: a relay that
// holds every chunk 25 ms each way (50 ms a round trip) in front of the local
// service, over plain http and over TLS (a relay that speaks TLS with a
// throwaway certificate the bench trusts, behind the delaying one, so the
// handshake crosses the delay too). Through it, the program's own sequences
// via the library and HttpLayer (a sign-in, an album listing, an upload of a
// file of three 4 MiB blocks), then requests in the shapes that show what a
// POST costs beside a GET, and nine requests through a proxy that asks for
// Basic credentials: wall time and connections opened at the relay.
//   nubilo_bench_relay SERVICE [http|https|both] [proxy]
#include <QCoreApplication>
#include <QLoggingCategory>
#include <QNetworkProxy>
#include <QSslConfiguration>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "authproxy.h"
#include "delayrelay.h"
#include "gallerysession.h"
#include "libvaelstor/gallery/qlgalleryprivate.h"
#include "libvaelstor/gallery/transfermanagers.h"
#include "libvaelstor/gallery/transferresults.h"
#include "throwawaycert.h"
#include "ui/network/httplayer.h"

using namespace Vaelstor;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

// The hold each delaying relay adds to every chunk in one direction; a round trip therefore costs
// at least twice this, 50 ms, and runScheme prints this value in each scheme's heading.
constexpr int kOneWayMs = 25;

// Converts a steady-clock span to fractional milliseconds, so a span of 1.5 s gives 1500.0 rather
// than a truncated whole count.
double ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

// One printed line of results: the wall time of a measured step and the connections the relay
// accepted while it ran.
struct Row
{
    double ms = 0;
    int connections = 0;
};

// Runs what, timing it and counting the connections opened at the relay.
Row measure(const DelayRelay &relay, const std::function<void()> &what)
{
    // The relay's counter keeps growing over the whole scheme, so only the difference is kept: 4
    // before and 7 after means the step opened 3 connections.
    const int before = relay.connections();
    const auto start = Clock::now();
    what();
    Row row;
    row.ms = ms(Clock::now() - start);
    row.connections = relay.connections() - before;
    return row;
}

void print(const char *what, const Row &row, const std::string &note = std::string())
{
    // Pads the label to 52 columns so the numbers line up; the flush makes each row appear as soon
    // as it is measured, even when stdout is a pipe.
    std::printf("  %-52s %8.0f ms  %3d connections  %s\n", what, row.ms, row.connections, note.c_str());
    std::fflush(stdout);
}

// Requests one after the other on one layer; returns how many got status 200.
int sequence(Http::Methods &methods, int count, const std::function<int32_t(int, Http::ResponseCallback)> &send)
{
    int ok = 0;
    // The next request is sent only after waitFor returns for the previous one, so the row adds up
    // serial round trips instead of overlapping them.
    for (int i = 0; i < count; ++i) {
        bool done = false;
        send(i, [&](Http::ResponsePointer response) {
            // Only status 200 counts as success; any other status adds nothing to the count.
            ok += response->status == 200 ? 1 : 0;
            done = true;
        });
        GalleryE2E::waitFor([&] { return done; }, std::chrono::minutes(2));
    }
    (void)methods;
    return ok;
}

std::string note(int ok, int of)
{
    // For example, note(28, 30) gives "28 of 30 succeeded".
    return std::to_string(ok) + " of " + std::to_string(of) + " succeeded";
}

void programSequences(const DelayRelay &relay, const std::string &work)
{
    GalleryE2E::Account demo;
    // The whole sign-in is timed, so every request that GalleryE2E::signIn makes through the relay
    // falls inside this row.
    const Row signIn = measure(relay, [&] { demo = GalleryE2E::signIn("demo", "vaelstor-demo"); });
    print("sign-in (demo)", signIn, demo.userId ? "" : "FAILED");
    // Without the demo account none of the later steps run, so the tester upload is skipped as
    // well.
    if (!demo.userId)
        return;
    {
        // The demo gallery exists only inside this block, so it is released before the tester's
        // gallery is made.
        auto gallery = std::make_shared<QLGalleryPrivate>(demo.userId, demo.serviceToken, demo.security, demo.ph,
                                                          "NubiloRelayBench/1.0");
        gallery->setMethods(&HttpLayer::wrapMethod);
        std::size_t albums = 0, photos = 0;
        // One row covers the album listing plus one photo request per album, so N albums mean N+1
        // waits, one after another.
        const Row row = measure(relay, [&] {
            bool done = false;
            QLGallery::AlbumList list;
            gallery->getMyOwnAlbums(
                [&](QLGallery::AlbumList l, long long) {
                    list = std::move(l);
                    done = true;
                },
                "", 0, {});
            GalleryE2E::waitFor([&] { return done; }, std::chrono::minutes(2));
            albums = list.list.size();
            for (const auto &album : list.list) {
                bool listed = false;
                // Each album's photos are requested only after the previous album's answer
                // arrived, so the round trips add up.
                gallery->getAlbumGalleriesByTag(
                    [&](QLGallery::AlbumPhotoFullInfoList l, long long) {
                        photos += l.size();
                        listed = true;
                    },
                    album.albumId, "", 0, {});
                GalleryE2E::waitFor([&] { return listed; }, std::chrono::minutes(2));
            }
        });
        print("album listing (demo: every album's photos)", row,
              std::to_string(albums) + " albums, " + std::to_string(photos) + " photos");
    }

    const GalleryE2E::Account tester = GalleryE2E::signIn("tester", "vaelstor-demo");
    if (!tester.userId)
        return;
    auto gallery = std::make_shared<QLGalleryPrivate>(tester.userId, tester.serviceToken, tester.security, tester.ph,
                                                      "NubiloRelayBench/1.0");
    gallery->setMethods(&HttpLayer::wrapMethod);
    // The engine's start pause is the same on any link: left out.
    WorkerManagerTiming unpaced;
    // A zero start pause leaves the upload row with only what the link and the transfer cost.
    unpaced.startPause = std::chrono::milliseconds(0);
    gallery->uploadManager->setTiming(unpaced);
    bool created = false;
    int64_t albumId = 0;
    QLGallery::AlbumSchema schema;
    schema.fileName = "Relay bench";
    schema.type = "group";
    // The album is created outside any measured row; its id is where the upload below goes.
    gallery->createAlbum(schema, [&](QLGallery::AlbumSchema s, long long) {
        albumId = s.id;
        created = true;
    });
    GalleryE2E::waitFor([&] { return created; });
    const std::string path = work + "/three-blocks";
    {
        std::ofstream out(path, std::ios::binary);
        // Each block is 4u << 20 = 4,194,304 bytes and is refilled for each b from a hash of its
        // index, so the three blocks differ from one another.
        std::string block(4u << 20, '\0');
        for (int b = 0; b < 3; ++b) {
            for (std::size_t i = 0; i < block.size(); ++i)
                block[i] = char((i * 2654435761u + unsigned(b) * 97u) >> 13);
            out.write(block.data(), std::streamsize(block.size()));
        }
    }
    int result = -1;
    const Row row = measure(relay, [&] {
        QLGallery::UploadFileInfo info;
        // 12u << 20 = 12,582,912 bytes, which is the three 4 MiB blocks written above.
        info.size = int64_t(12u << 20);
        info.fileName = "three-blocks.jpg";
        info.mimeType = "image/jpeg";
        gallery->uploadImage(
            albumId, info, std::make_shared<std::ifstream>(path, std::ios::binary), nullptr,
            [&](QLGallery::UploadResult r, const std::string &) {
                // Retriable results do not end the wait, so any retries the upload engine makes
                // are counted inside the timed row.
                if (!isRetriableResult(r))
                    result = r;
            },
            nullptr, nullptr);
        GalleryE2E::waitFor([&] { return result >= 0; }, std::chrono::minutes(5));
    });
    // The note stays empty on Success; any other outcome prints its numeric result.
    print("upload of a file of three 4 MiB blocks (tester)", row,
          result == QLGallery::Success ? "" : "result " + std::to_string(result));
}

// A sign-in step that takes a form and answers at once (an SMS quota
// question); GETs go to the statistics endpoint, which answers at once too.
const char kFormPath[] = "/pass/sms/userQuota";
const char kGetPath[] = "/weblogs";

void requestShapes(const DelayRelay &relay, const std::string &base)
{
    // Both targets go to base, which is the delaying relay's address, so every request crosses the
    // delay.
    const std::string target = base + kFormPath;
    const std::string getTarget = base + kGetPath;
    {
        // Each shape takes a fresh layer from wrapMethod and calls remove on it at the end, so the
        // rows do not share a layer.
        Http::Methods methods = HttpLayer::wrapMethod();
        int ok = 0;
        const Row row = measure(relay, [&] {
            ok = sequence(methods, 30, [&](int i, Http::ResponseCallback cb) {
                // The albumId field changes with i, so no two form bodies in the run are the same.
                return methods.post(target, {}, {}, {{"albumId", std::to_string(i)}, {"name", "form"}}, cb, {});
            });
        });
        print("30 form POSTs one after another", row, note(ok, 30));
        methods.remove();
    }
    {
        Http::Methods methods = HttpLayer::wrapMethod();
        // The 4 MiB body is built once, outside the timed lambda, so building it is not counted in
        // the row.
        const std::string body(4u << 20, 'b');
        int ok = 0;
        const Row row = measure(relay, [&] {
            ok = sequence(methods, 12, [&](int, Http::ResponseCallback cb) {
                return methods.postWithData(target, {{"Content-Type", "application/octet-stream"}}, {}, body, cb, {});
            });
        });
        print("12 POSTs of 4 MiB one after another", row, note(ok, 12));
        methods.remove();
    }
    {
        Http::Methods methods = HttpLayer::wrapMethod();
        // This untimed GET runs on the same layer first, so whatever the first request has to set
        // up is not charged to the GET row that the POST row is compared with.
        sequence(methods, 1, [&](int, Http::ResponseCallback cb) { return methods.get(getTarget, {}, {}, {}, cb, {}); });
        int getsOk = 0, postsOk = 0;
        const Row gets = measure(relay, [&] {
            getsOk = sequence(methods, 30, [&](int i, Http::ResponseCallback cb) {
                return methods.get(getTarget, {}, {}, {{"n", std::to_string(i)}}, cb, {});
            });
        });
        const Row posts = measure(relay, [&] {
            postsOk = sequence(methods, 30, [&](int i, Http::ResponseCallback cb) {
                return methods.post(target, {}, {}, {{"n", std::to_string(i)}}, cb, {});
            });
        });
        print("after a warm-up GET: 30 GETs", gets, note(getsOk, 30));
        char ratio[64];
        // For example, POSTs taking 3000 ms against GETs taking 1500 ms print "; 2.00 x the GETs".
        std::snprintf(ratio, sizeof ratio, "; %.2f x the GETs", posts.ms / gets.ms);
        print("             then 30 form POSTs", posts, note(postsOk, 30) + ratio);
        methods.remove();
    }
}

void throughProxy(const DelayRelay &relay, bool tls)
{
    // The proxy forwards to the delaying relay's port, so proxied requests still cross the delay
    // and show up in the relay's connection count.
    AuthProxy proxy("someone", "pass word", relay.port());
    if (!proxy.start())
        return;
    // This proxy applies to the whole application; it is set back to NoProxy after the run so
    // later steps and schemes connect directly.
    QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"),
                                                     proxy.serverPort(), QStringLiteral("someone"),
                                                     QStringLiteral("pass word")));
    // Qt sends nothing for a loopback address through a proxy: the proxy
    // sends this name to the relay.
    const std::string origin = std::string(tls ? "https://" : "http://") + ThrowawayCert::hostName + ":" +
                               std::to_string(relay.port());
    Http::Methods methods = HttpLayer::wrapMethod();
    int ok = 0;
    const Row row = measure(relay, [&] {
        ok = sequence(methods, 9, [&](int i, Http::ResponseCallback cb) {
            // With i running from 0 to 8, the even indexes 0, 2, 4, 6 and 8 send five form POSTs
            // and the odd ones send four GETs, so the first request is a POST.
            if (i % 2 == 1)
                return methods.get(origin + kGetPath, {}, {}, {{"n", std::to_string(i)}}, cb, {});
            return methods.post(origin + kFormPath, {}, {}, {{"n", std::to_string(i)}}, cb, {});
        });
    });
    methods.remove();
    QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::NoProxy));
    // The note also reports how many times the proxy asked for credentials.
    print("proxy asking Basic credentials: 9 requests, a POST first", row,
          note(ok, 9) + ", " + std::to_string(proxy.challenges()) + " challenges");
}

bool runScheme(const std::string &service, bool tls, bool proxyRows, const ThrowawayCert &cert)
{
    char dirTemplate[] = "/tmp/nubilo-relay-bench-XXXXXX";
    // mkdtemp rewrites the XXXXXX in place, which is why the template is a writable array and not
    // a string literal.
    const char *dir = mkdtemp(dirTemplate);
    if (!dir) {
        std::perror("mkdtemp");
        return false;
    }
    const std::string work = dir;
    // Over TLS: the delaying relay in front of one that speaks TLS, in front
    // of the service.
    std::unique_ptr<DelayRelay> tlsEnd;
    // Over TLS the chain is program, delaying relay, TLS relay, service; the TLS relay adds no
    // delay of its own.
    if (tls)
        tlsEnd = std::make_unique<DelayRelay>(0, cert.certificate, cert.key);
    DelayRelay relay(kOneWayMs);
    const std::string base =
        std::string(tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(relay.port());
    const std::string portFile = work + "/port", envFile = work + "/env";
    // The service is started with base, the delaying relay's address, and runs in the background
    // for at most 1800 seconds.
    const std::string start = "'" + service + "' --data '" + work + "/data' --port-file '" + portFile +
                              "' --env-file '" + envFile + "' --base '" + base + "' --time-limit 1800 --background";
    if (std::system(start.c_str()) != 0) {
        std::fprintf(stderr, "the local service did not start\n");
        return false;
    }
    int servicePort = 0;
    // The service's port is known only after it has started and written the port file, so both
    // relays are wired to it after that.
    std::ifstream(portFile) >> servicePort;
    if (tlsEnd) {
        tlsEnd->setServerPort(quint16(servicePort));
        relay.setServerPort(tlsEnd->port());
    } else {
        relay.setServerPort(quint16(servicePort));
    }
    GalleryE2E::loadServiceEnv(envFile);
    std::printf("\n%s through a relay adding %d ms each way (%s)\n", tls ? "https (TLS)" : "http", kOneWayMs,
                base.c_str());
    programSequences(relay, work);
    requestShapes(relay, base);
    if (proxyRows)
        throughProxy(relay, tls);
    // The service is stopped through the same port file, and its output is discarded.
    std::system(("'" + service + "' --stop --port-file '" + portFile + "' >/dev/null 2>&1").c_str());
    fs::remove_all(work);
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules("*.debug=false");
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s SERVICE_BINARY [http|https|both] [proxy]\n", argv[0]);
        return 2;
    }
    const std::string service = argv[1];
    // A missing scheme argument means both; the proxy rows run only when the third argument is
    // exactly "proxy".
    const std::string schemes = argc > 2 ? argv[2] : "both";
    const bool proxyRows = argc > 3 && std::string(argv[3]) == "proxy";

    const ThrowawayCert cert = ThrowawayCert::make();
    // The certificate is trusted before either scheme runs, so the TLS relay's handshake is
    // accepted in every row.
    cert.trustByDefault();

    bool ok = true;
    // "http" runs only the plain scheme, "https" runs only TLS, and any other word runs both; the
    // call comes before && ok, so the TLS scheme still runs after a failed plain one.
    if (schemes != "https")
        ok = runScheme(service, false, proxyRows, cert) && ok;
    if (schemes != "http")
        ok = runScheme(service, true, proxyRows, cert) && ok;
    return ok ? 0 : 1;
}
