// Throughput of the transfer engine against the local service through HttpLayer,
// with the program's own timing: uploads and downloads of (a) 100 photos of
// 3 MiB and (b) 4 files of 64 MiB, in MB/s; beside the downloads, curl fetching
// the same block URLs three at a time (the same parallelism as the queue), as a
// ratio; and the peak memory of this process. A measurement, not a test.
//
//   nubilo_bench_transfer SERVICE_BINARY [WORK_DIR]

#include <QCoreApplication>
#include <QLoggingCategory>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "gallerysession.h"
#include "libvaelstor/gallery/qlgalleryprivate.h"
#include "libvaelstor/gallery/transfermanagers.h"
#include "ui/network/httplayer.h"

using namespace Vaelstor;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

double peakRssMiB()
{
    struct rusage usage = {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024.0; // KiB on Linux
}

double seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

// Runs a program with an argument vector (no shell) and waits for it.
int run(const std::vector<std::string> &args)
{
    const pid_t pid = fork();
    if (pid == 0) {
        std::vector<char *> argv;
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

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

struct Results
{
    std::mutex mutex;
    std::vector<int> final; // per task: -1 until no retry follows
    int failed = 0;
    bool allDone()
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (int r : final)
            if (r < 0)
                return false;
        return true;
    }
    QLGallery::ResultCb callback(size_t index)
    {
        return [this, index](QLGallery::UploadResult result, const std::string &) {
            std::lock_guard<std::mutex> lock(mutex);
            if (!isRetriableResult(result)) {
                final[index] = result;
                failed += result != QLGallery::Success;
            }
        };
    }
};

struct Set
{
    const char *name;
    int count;
    size_t size;
    const char *mime;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules("*.debug=false");
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s SERVICE_BINARY [WORK_DIR]\n", argv[0]);
        return 2;
    }
    const std::string service = argv[1];
    std::string work;
    if (argc > 2) {
        work = argv[2];
        fs::create_directories(work);
    } else {
        char dirTemplate[] = "/tmp/nubilo-transfer-bench-XXXXXX";
        if (!mkdtemp(dirTemplate)) {
            std::perror("mkdtemp");
            return 1;
        }
        work = dirTemplate;
    }
    const std::string portFile = work + "/port", envFile = work + "/env";
    if (run({service, "--data", work + "/data", "--port", "0", "--port-file", portFile, "--env-file", envFile,
             "--time-limit", "3600", "--background", "--log", work + "/service.log"}) != 0) {
        std::fprintf(stderr, "the local service did not start\n");
        return 1;
    }
    const int port = GalleryE2E::loadServiceEnv(envFile);
    const GalleryE2E::Account account = GalleryE2E::signIn("tester", "vaelstor-demo");
    if (account.userId == 0) {
        std::fprintf(stderr, "sign-in failed\n");
        run({service, "--stop", "--port-file", portFile});
        return 1;
    }

    // The block URLs our downloads fetch, for curl to fetch the same.
    auto blockUrls = std::make_shared<std::vector<std::string>>();
    auto urlMutex = std::make_shared<std::mutex>();
    auto gallery = std::make_shared<QLGalleryPrivate>(account.userId, account.serviceToken, account.security,
                                                      account.ph, "NubiloTransferBench/1.0");
    gallery->setMethods([blockUrls, urlMutex] {
        Http::Methods methods = HttpLayer::wrapMethod();
        const auto get = methods.get;
        methods.get = [get, blockUrls, urlMutex](const std::string &url, const HeaderMap &headers,
                                                 const CookieMap &cookies, const QueryMap &query, ResponseCallback cb,
                                                 ProgressCallback progress) {
            if (url.find("/kss/download_block") != std::string::npos) {
                std::lock_guard<std::mutex> lock(*urlMutex);
                blockUrls->push_back(url);
            }
            return get(url, headers, cookies, query, std::move(cb), std::move(progress));
        };
        return methods;
    });

    const Set sets[] = {{"100 photos of 3 MiB", 100, 3u << 20, "image/jpeg"},
                        {"4 files of 64 MiB", 4, 64u << 20, "video/mp4"}};
    std::printf("transfer benchmark: local service on port %d, the program's timing (start pause %lld ms)\n", port,
                static_cast<long long>(WorkerManagerTiming().startPause.count()));
    // First with the program's timing; then once more without the start pause, which
    // shows what the engine itself moves.
    int setIndex = 0;
    for (int pass = 0; pass < 2; ++pass)
    for (const Set &set : sets) {
        ++setIndex;
        if (pass == 1 && setIndex == 3) {
            WorkerManagerTiming unpaced;
            unpaced.startPause = std::chrono::milliseconds(0);
            gallery->uploadManager->setTiming(unpaced);
            gallery->downloadManager->setTiming(unpaced);
            std::printf("\n-- again without the start pause --\n");
        }
        // Album and files.
        bool created = false;
        int64_t albumId = 0;
        QLGallery::AlbumSchema schema;
        schema.fileName = std::string("Bench ") + std::to_string(setIndex);
        schema.type = "group";
        gallery->createAlbum(schema, [&](QLGallery::AlbumSchema s, long long) {
            albumId = s.id;
            created = true;
        });
        GalleryE2E::waitFor([&] { return created; });
        std::vector<std::string> paths;
        for (int i = 0; i < set.count; ++i) {
            paths.push_back(work + "/up-" + std::to_string(setIndex) + "-" + std::to_string(i));
            writeFile(paths.back(), set.size, unsigned(setIndex * 1000 + i));
        }
        const double megabytes = double(set.size) * set.count / 1e6;

        // Upload.
        Results up;
        up.final.assign(size_t(set.count), -1);
        const auto upStart = Clock::now();
        for (int i = 0; i < set.count; ++i) {
            QLGallery::UploadFileInfo info;
            info.size = int64_t(set.size);
            info.fileName = "bench-" + std::to_string(i);
            info.mimeType = set.mime;
            gallery->uploadImage(albumId, info, std::make_shared<std::ifstream>(paths[size_t(i)], std::ios::binary),
                                 nullptr, up.callback(size_t(i)), nullptr, nullptr);
        }
        GalleryE2E::waitFor([&] { return up.allDone(); }, std::chrono::hours(1));
        const double upSeconds = seconds(Clock::now() - upStart);

        // The stored photos, then download them into files.
        bool listed = false;
        QLGallery::AlbumPhotoFullInfoList photos;
        gallery->getAlbumGalleriesByTag(
            [&](QLGallery::AlbumPhotoFullInfoList list, long long) {
                photos = std::move(list);
                listed = true;
            },
            albumId, "", 0, {});
        GalleryE2E::waitFor([&] { return listed; });
        {
            std::lock_guard<std::mutex> lock(*urlMutex);
            blockUrls->clear();
        }
        Results down;
        down.final.assign(photos.size(), -1);
        const auto downStart = Clock::now();
        for (size_t i = 0; i < photos.size(); ++i) {
            auto out = std::make_shared<std::ofstream>(work + "/down-" + std::to_string(i), std::ios::binary);
            gallery->downloadImage(photos[i].id, out, nullptr, down.callback(i), nullptr, nullptr);
        }
        GalleryE2E::waitFor([&] { return down.allDone(); }, std::chrono::hours(1));
        const double downSeconds = seconds(Clock::now() - downStart);

        // curl over the same block URLs, three at a time.
        std::vector<std::string> urls;
        {
            std::lock_guard<std::mutex> lock(*urlMutex);
            urls = *blockUrls;
        }
        const std::string config = work + "/curl.cfg";
        {
            std::ofstream cfg(config);
            for (const std::string &url : urls)
                cfg << "url = \"" << url << "\"\noutput = \"/dev/null\"\n";
        }
        const auto curlStart = Clock::now();
        const int curlStatus = run({"curl", "--silent", "--no-progress-meter", "--fail", "--parallel", "--parallel-max", "3", "--config", config});
        const double curlSeconds = seconds(Clock::now() - curlStart);

        std::printf("\n%s (%.1f MB in all)\n", set.name, megabytes);
        std::printf("  upload:   %7.2f s  %8.1f MB/s  (%d failed)\n", upSeconds, megabytes / upSeconds, up.failed);
        std::printf("  download: %7.2f s  %8.1f MB/s  (%d failed)\n", downSeconds, megabytes / downSeconds,
                    down.failed);
        std::printf("  curl, same %zu block URLs, 3 at a time: %7.2f s  %8.1f MB/s%s\n", urls.size(), curlSeconds,
                    megabytes / curlSeconds, curlStatus == 0 ? "" : "  (curl failed)");
        std::printf("  download / curl: %.2f\n", curlSeconds / downSeconds);
        std::printf("  peak memory so far: %.0f MiB\n", peakRssMiB());
        for (const std::string &path : paths)
            fs::remove(path);
        for (size_t i = 0; i < photos.size(); ++i)
            fs::remove(work + "/down-" + std::to_string(i));
    }

    gallery.reset();
    run({service, "--stop", "--port-file", portFile});
    if (argc <= 2)
        fs::remove_all(work);
    return 0;
}
