// What the program holds once its transfers have gone quiet: downloads first
// (the level the program holds once quiet after them), then sets of uploads,
// each followed by the program's quiet delay, then a run of form POSTs, all
// through the library and HttpLayer against the local service, over plain
// http or, through a TLS relay in a process of its own, over https. What the
// service and the relay hold is theirs: both run in processes of their own,
// and the photos to download are uploaded first by a child process.
//   nubilo_bench_uploadmemory SERVICE [http|https] [--sets N] [--posts N]
#include <QCoreApplication>
#include <QLoggingCategory>
#include <QSslConfiguration>

#include <malloc.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <csignal>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "delayrelay.h"
#include "gallerysession.h"
#include "libvaelstor/gallery/qlgalleryprivate.h"
#include "libvaelstor/gallery/transferresults.h"
#include "throwawaycert.h"
#include "ui/network/httplayer.h"

using namespace Vaelstor;
namespace fs = std::filesystem;

namespace {

constexpr int kFiles = 6;                         // a set: three at a time, twice
constexpr size_t kFileBytes = size_t(12) << 20;  // three blocks each
// The program's quiet delay is 10 s: a little more, so its trim has run.
constexpr auto kQuiet = std::chrono::milliseconds(12000);

// Reads the first "Rss:" field of the rollup, which is in KiB, and converts it to MiB: "Rss:
// 204800 kB" gives 200.0. It returns 0 when the file or the field is absent.
double residentMiB()
{
    std::ifstream rollup("/proc/self/smaps_rollup");
    std::string name;
    long long kib = 0;
    while (rollup >> name) {
        if (name == "Rss:") {
            rollup >> kib;
            break;
        }
    }
    return kib / 1024.0;
}

// Parses the "Threads:" line; atoi skips the tab after the 8-character prefix, so "Threads:\t17"
// gives 17. It returns 0 when no such line exists.
int threadCount()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("Threads:", 0) == 0)
            return std::atoi(line.c_str() + 8);
    return 0;
}

// The C library's heaps: how many, and the MiB the heaps other than the main
// one have mapped (what a trim of the main heap cannot give back).
std::string heapSummary()
{
    // malloc_info writes XML into a memory stream. The text and size are valid only after fclose,
    // and the buffer is then this code's to free.
    char *text = nullptr;
    size_t size = 0;
    FILE *out = open_memstream(&text, &size);
    malloc_info(0, out);
    std::fclose(out);
    const std::string info(text, size);
    std::free(text);
    int heaps = 0;
    double otherMiB = 0;
    // Each "<heap nr=" starts one heap. For every heap after the first, the next "current" system
    // size after that heap's start is parsed; 29 is the length of the search prefix, so atof
    // begins at the number. For example, two other heaps at 64 MiB and 32 MiB give 96.0.
    for (size_t at = info.find("<heap nr="); at != std::string::npos; at = info.find("<heap nr=", at + 1)) {
        ++heaps;
        const size_t current = info.find("<system type=\"current\" size=\"", at);
        if (heaps > 1 && current != std::string::npos)
            otherMiB += std::atof(info.c_str() + current + 29) / 1048576.0;
    }
    char line[96];
    std::snprintf(line, sizeof line, "%d heaps, %.1f MiB mapped by the other heaps", heaps, otherMiB);
    return line;
}

// Fills the file with xorshift64 output, written 1 MiB at a time. Multiplying the seed and adding
// 1 keeps the state nonzero even for seed 0. Since 12 MiB is a whole number of MiB, every write is
// a full buffer.
void writeFile(const std::string &path, size_t size, unsigned seed)
{
    std::vector<char> buffer(1 << 20);
    uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
    std::ofstream out(path, std::ios::binary);
    for (size_t done = 0; done < size;) {
        for (size_t i = 0; i < buffer.size(); i += 8) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            std::memcpy(&buffer[i], &x, 8);
        }
        const size_t n = std::min(buffer.size(), size - done);
        out.write(buffer.data(), std::streamsize(n));
        done += n;
    }
}

// Wraps one signed-in gallery. open() must succeed before the other members are used. Each member
// blocks in waitFor until the library's callbacks have answered.
struct Session
{
    std::shared_ptr<QLGalleryPrivate> gallery;

    bool open()
    {
        // A userId of 0 is how a failed sign-in shows.
        const GalleryE2E::Account account = GalleryE2E::signIn("tester", "vaelstor-demo");
        if (account.userId == 0)
            return false;
        gallery = std::make_shared<QLGalleryPrivate>(account.userId, account.serviceToken, account.security,
                                                     account.ph, "NubiloMemoryBench/1.0");
        // Every request the library makes goes through HttpLayer with the program's default
        // settings.
        gallery->setMethods([] { return HttpLayer::wrapMethod(); });
        return true;
    }

    int64_t newAlbum(const std::string &name)
    {
        bool created = false;
        int64_t albumId = 0;
        QLGallery::AlbumSchema schema;
        schema.fileName = name;
        schema.type = "group";
        gallery->createAlbum(schema, [&](QLGallery::AlbumSchema s, long long) {
            albumId = s.id;
            created = true;
        });
        GalleryE2E::waitFor([&] { return created; });
        return albumId;
    }

    // Uploads the files three at a time, as the transfer list does; the
    // number that failed.
    int upload(int64_t albumId, const std::vector<std::string> &paths)
    {
        // A slot stays -1 until its file ends with a result that is not retriable, so retries keep
        // the wait going. The return counts the slots that are not Success; for example, six files
        // with five successes give 1.
        std::vector<int> final(paths.size(), -1);
        for (size_t i = 0; i < paths.size(); ++i) {
            QLGallery::UploadFileInfo info;
            info.size = int64_t(kFileBytes);
            info.fileName = "memory-" + std::to_string(i) + ".jpg";
            info.mimeType = "image/jpeg";
            // The stream is handed over in a shared_ptr, so the library shares ownership of it
            // after this loop moves on.
            gallery->uploadImage(albumId, info, std::make_shared<std::ifstream>(paths[i], std::ios::binary), nullptr,
                                 [&final, i](QLGallery::UploadResult result, const std::string &) {
                                     if (!isRetriableResult(result))
                                         final[i] = result;
                                 },
                                 nullptr, nullptr);
        }
        GalleryE2E::waitFor([&] { return std::count(final.begin(), final.end(), -1) == 0; }, std::chrono::minutes(10));
        return int(paths.size()) - int(std::count(final.begin(), final.end(), int(QLGallery::Success)));
    }

    int download(int64_t albumId, const std::string &dir)
    {
        bool listed = false;
        QLGallery::AlbumPhotoFullInfoList photos;
        // Lists the album's photos first, because their ids and sizes drive the downloads.
        gallery->getAlbumGalleriesByTag(
            [&](QLGallery::AlbumPhotoFullInfoList list, long long) {
                photos = std::move(list);
                listed = true;
            },
            albumId, "", 0, {});
        GalleryE2E::waitFor([&] { return listed; });
        std::vector<int> final(photos.size(), -1);
        for (size_t i = 0; i < photos.size(); ++i) {
            auto out = std::make_shared<std::ofstream>(dir + "/down-" + std::to_string(i), std::ios::binary);
            gallery->downloadImage(photos[i].id, out, nullptr,
                                   [&final, i](QLGallery::UploadResult result, const std::string &) {
                                       if (!isRetriableResult(result))
                                           final[i] = result;
                                   },
                                   nullptr, nullptr, photos[i].size);
        }
        GalleryE2E::waitFor([&] { return std::count(final.begin(), final.end(), -1) == 0; }, std::chrono::minutes(10));
        // Returns -1 when the album listed no photos; otherwise, as in upload, the number that did
        // not succeed.
        return photos.empty() ? -1
                              : int(photos.size()) - int(std::count(final.begin(), final.end(), int(QLGallery::Success)));
    }
};

// Files are named up-SEED-I and generated from SEED*100+I. For example, seed 3, file 2 is up-3-2
// with generator seed 302, so no two files share content.
std::vector<std::string> makeFiles(const std::string &dir, unsigned seed)
{
    std::vector<std::string> paths;
    for (int i = 0; i < kFiles; ++i) {
        paths.push_back(dir + "/up-" + std::to_string(seed) + "-" + std::to_string(i));
        writeFile(paths.back(), kFileBytes, seed * 100 + unsigned(i));
    }
    return paths;
}

void idle(std::chrono::milliseconds howLong)
{
    const auto until = std::chrono::steady_clock::now() + howLong;
    // waitFor's limit is twice the wait, so it is the deadline and not the limit that ends the
    // idle.
    GalleryE2E::waitFor([until] { return std::chrono::steady_clock::now() >= until; }, howLong * 2);
}

// Prints the resident size, its change from baseline, the thread count and the heap summary.
// Output is flushed so that each line appears as soon as its phase ends. When
// NUBILO_BENCH_MALLOC_INFO is set, the full allocator XML also goes to stderr.
void report(const char *what, double baseline)
{
    const double now = residentMiB();
    std::printf("  %-44s %7.1f MiB  (%+6.1f)  %d threads, %s\n", what, now, now - baseline, threadCount(),
                heapSummary().c_str());
    std::fflush(stdout);
    if (std::getenv("NUBILO_BENCH_MALLOC_INFO"))
        malloc_info(0, stderr);
}

// The relay's process: TLS to its clients, plain to the service, until the
// bench ends.
[[noreturn]] void runRelay(int argc, char **argv, const ThrowawayCert &cert, int portOut, int serviceIn)
{
    // The relay receives SIGTERM when the bench process dies, so it never outlives it.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    QCoreApplication app(argc, argv);
    DelayRelay relay(0, cert.certificate, cert.key);
    const int port = relay.port();
    // The handshake order matters. The relay first sends its own port, which the parent needs for
    // the service's --base. It then blocks until the service port arrives, which exists only once
    // the service has started.
    if (write(portOut, &port, sizeof port) != sizeof port)
        _exit(1);
    int servicePort = 0;
    if (read(serviceIn, &servicePort, sizeof servicePort) != sizeof servicePort)
        _exit(1);
    relay.setServerPort(quint16(servicePort));
    // _exit keeps the child from ever returning into main.
    _exit(app.exec());
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s SERVICE_BINARY [http|https] [--sets N] [--posts N]\n", argv[0]);
        return 2;
    }
    const std::string service = argv[1];
    // Only the second argument selects https. The option loop also starts at index 2, so "--sets
    // 3" may stand there instead.
    const bool tls = argc > 2 && std::string(argv[2]) == "https";
    int sets = 5, posts = 1000;
    // A trailing option without a value is ignored. A non-numeric value reads as 0, which skips
    // the upload sets or the POSTs.
    for (int i = 2; i + 1 < argc; ++i) {
        if (std::string(argv[i]) == "--sets")
            sets = std::atoi(argv[++i]);
        else if (std::string(argv[i]) == "--posts")
            posts = std::atoi(argv[++i]);
    }
    char dirTemplate[] = "/tmp/nubilo-memory-bench-XXXXXX";
    if (!mkdtemp(dirTemplate)) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string work = dirTemplate;

    // Children are made before this process has any thread.
    const ThrowawayCert cert = ThrowawayCert::make();
    std::string base;
    // fromRelay carries the relay's port up to this process, and toRelay carries the service's
    // port down to the relay.
    int toRelay[2] = {-1, -1}, fromRelay[2] = {-1, -1};
    if (tls) {
        if (pipe(toRelay) != 0 || pipe(fromRelay) != 0)
            return 1;
        if (fork() == 0)
            runRelay(argc, argv, cert, fromRelay[1], toRelay[0]);
        int relayPort = 0;
        if (read(fromRelay[0], &relayPort, sizeof relayPort) != sizeof relayPort)
            return 1;
        base = "https://127.0.0.1:" + std::to_string(relayPort);
    }
    const std::string portFile = work + "/port", envFile = work + "/env";
    // The service picks its own port and writes it to portFile, and writes its environment to
    // envFile. Both files are read back below.
    std::string start = "'" + service + "' --data '" + work + "/data' --port 0 --port-file '" + portFile +
                        "' --env-file '" + envFile + "' --time-limit 3600 --background --log '" + work +
                        "/service.log'";
    if (tls)
        start += " --base '" + base + "'";
    if (std::system((start + " >/dev/null").c_str()) != 0) {
        std::fprintf(stderr, "the local service did not start\n");
        return 1;
    }
    int servicePort = 0;
    std::ifstream(portFile) >> servicePort;
    // Only now can the relay learn where to forward.
    if (tls && write(toRelay[1], &servicePort, sizeof servicePort) != sizeof servicePort)
        return 1;
    const auto stopService = [&] {
        std::system(("'" + service + "' --stop --port-file '" + portFile + "' >/dev/null 2>&1").c_str());
    };

    // The photos to download, uploaded by another process.
    const std::string seedFile = work + "/seed-album";
    // The seeder uploads six files with seed 1 into the "Downloads" album. It writes the album id
    // to seedFile and exits 0 only if every upload succeeded.
    const pid_t seeder = fork();
    if (seeder == 0) {
        QCoreApplication app(argc, argv);
        QLoggingCategory::setFilterRules("*.debug=false");
        cert.trustByDefault();
        GalleryE2E::loadServiceEnv(envFile);
        Session session;
        if (!session.open())
            _exit(1);
        const int64_t album = session.newAlbum("Downloads");
        const int failed = session.upload(album, makeFiles(work, 1));
        std::ofstream(seedFile) << album;
        // The gallery is destroyed explicitly because _exit runs no destructors.
        session.gallery.reset();
        _exit(failed == 0 ? 0 : 1);
    }
    int seedStatus = 0;
    waitpid(seeder, &seedStatus, 0);
    if (!WIFEXITED(seedStatus) || WEXITSTATUS(seedStatus) != 0) {
        std::fprintf(stderr, "uploading the photos to download failed\n");
        stopService();
        return 1;
    }
    int64_t downloadAlbum = 0;
    std::ifstream(seedFile) >> downloadAlbum;

    // This process builds its QCoreApplication and session only after both forks.
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules("*.debug=false");
    cert.trustByDefault();
    GalleryE2E::loadServiceEnv(envFile);
    Session session;
    if (!session.open()) {
        std::fprintf(stderr, "sign-in failed\n");
        stopService();
        return 1;
    }
    std::printf("memory once quiet (%s, %d files of %zu MiB a set; %lld ms after the last response)\n",
                tls ? "https" : "http", kFiles, kFileBytes >> 20, static_cast<long long>(kQuiet.count()));
    // The quiet delay comes before the baseline, so sign-in traffic has settled when it is taken.
    idle(kQuiet);
    const double signedIn = residentMiB();
    report("signed in", signedIn);

    int failures = 0;
    // Two rounds of downloads of the same album, each measured against the signed-in level. The
    // level after the second round becomes the reference for everything after.
    for (int round = 1; round <= 2; ++round) {
        failures += session.download(downloadAlbum, work);
        idle(kQuiet);
        report(round == 1 ? "after downloads" : "after downloads again", signedIn);
    }
    const double afterDownloads = residentMiB();
    std::printf("  (from here on against the level after downloads: %.1f MiB)\n", afterDownloads);
    for (int set = 1; set <= sets; ++set) {
        // Seeds start at 2, so no upload set repeats the seeder's files. Each set's files are
        // removed once it is uploaded.
        const auto paths = makeFiles(work, unsigned(set + 1));
        failures += session.upload(session.newAlbum("Uploads " + std::to_string(set)), paths);
        for (const std::string &path : paths)
            fs::remove(path);
        idle(kQuiet);
        report(("after upload set " + std::to_string(set)).c_str(), afterDownloads);
    }

    if (posts > 0) {
        // Form POSTs one after another, as the library's small requests go.
        Http::Methods methods = HttpLayer::wrapMethod();
        const std::string url = std::getenv("NUBILO_STATS_URL");
        // Three at a time, as the library's transfers make their small
        // requests beside each other.
        const auto postSome = [&](int count) {
            // Requests go out in groups of up to three, and each group must end before the next
            // starts. For example, a count of 100 makes 33 groups of three and one of one. Any
            // answer with a nonzero status counts as ok.
            int ok = 0, ended = 0;
            for (int i = 0; i < count; i += 3) {
                const int together = std::min(3, count - i);
                const int target = ended + together;
                for (int k = 0; k < together; ++k)
                    methods.post(url, {{"Content-Type", "application/x-www-form-urlencoded"}}, {},
                                 {{"event", "bench"}, {"n", std::to_string(i + k)}},
                                 [&](Http::ResponsePointer response) {
                                     // Any answer will do (the stats endpoint takes GETs).
                                     ok += response->status != 0;
                                     ++ended;
                                 },
                                 {});
                GalleryE2E::waitFor([&] { return ended >= target; });
            }
            return count - ok;
        };
        failures += postSome(100);
        idle(kQuiet);
        // The level after the first 100 POSTs is the baseline for growth. For example, 2 MiB more
        // after 1000 further POSTs prints 2.00.
        const double warm = residentMiB();
        report("after 100 form POSTs", afterDownloads);
        failures += postSome(posts);
        idle(kQuiet);
        char what[64];
        std::snprintf(what, sizeof what, "after %d more form POSTs", posts);
        report(what, afterDownloads);
        std::printf("  growth: %.2f MiB per thousand form POSTs over %s\n",
                    (residentMiB() - warm) * 1000.0 / posts, tls ? "https" : "http");
        // The POST methods are removed before the session and the service are torn down.
        methods.remove();
    }
    if (failures)
        std::printf("  (%d transfers or requests failed)\n", failures);
    // The gallery is released before the service stops. Leftover uploads and downloads all lie in
    // the work directory removed below.
    session.gallery.reset();
    stopService();
    fs::remove_all(work);
    return failures == 0 ? 0 : 1;
}
