// Throughput of the transfer engine against the local service through HttpLayer.
// A measurement, not a test.
//
//  - 100 photos of 3 MiB with the program's timing: the start pause (one start
//    per 333 ms) is what this figure measures.
//  - 4 files of 64 MiB with the start pause off, repeated: the engine's own
//    speed, each run beside curl in the engine's shape (three files at a time,
//    the blocks of a file one after another on one connection) in both
//    directions, with min and median.
//  - The floor of the per-byte work the engine must do (RC4, SHA-1, MD5 of the
//    same bytes), measured in this run.
//
//   nubilo_bench_transfer SERVICE_BINARY [--runs N] [--no-small] [--work DIR]
//
// The last line reads "large files vs curl in the same shape: download R1,
// upload R2", each the median curl time over the median engine time.

#include <QCoreApplication>
#include <QLoggingCategory>

#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <ext/stdio_filebuf.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "gallerysession.h"
#include "libvaelstor/crypto.h"
#include "libvaelstor/gallery/kernelcopytarget.h"
#include "libvaelstor/gallery/qlgalleryprivate.h"
#include "libvaelstor/gallery/transfermanagers.h"
#include "libvaelstor/gallery/transferresults.h"
#include "libvaelstor/rc4cipher.h"
#include "ui/network/httplayer.h"

using namespace Vaelstor;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

// A file output that offers its descriptor to the merge, as the program's own
// download stream does, so the figures are those of the program's real path
// (the blocks copied into the file inside the kernel).
class KernelCopyFile : public std::ostream, public KernelCopyTarget
{
public:
    // Opens the path for writing with open(2), creating or truncating it with mode 0644 and
    // close-on-exec, and hands the descriptor to the stdio_filebuf, which owns it from then on.
    // The stream base starts with no buffer.
    explicit KernelCopyFile(const std::string &path)
        : std::ostream(nullptr)
        , buffer(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644), std::ios::out | std::ios::binary)
    {
        // The std::ostream base is built before the buffer member exists, so the buffer can only
        // be attached here, in the body, once it has been constructed.
        rdbuf(&buffer);
        // When open(2) failed the filebuf is not open; badbit then makes every write fail, and
        // kernelCopyDescriptor reports -1.
        if (!buffer.is_open())
            setstate(std::ios::badbit);
    }
    // Gives the merge the open descriptor to copy blocks into inside the kernel, or -1 when the
    // file could not be opened.
    int kernelCopyDescriptor() override { return buffer.is_open() ? buffer.fd() : -1; }

private:
    // The libstdc++ extension that wraps an existing descriptor and exposes it through fd().
    __gnu_cxx::stdio_filebuf<char> buffer;
};

// Peak resident set of this process in MiB. ru_maxrss counts KiB on Linux, so 524288 KiB reads as
// 512 MiB.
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

// Takes the vector by value so that sorting leaves the caller's figures in run order. {3,1,2}
// gives 2; {4,1,3,2} sorts to {1,2,3,4} and gives (2+3)/2 = 2.5; an empty vector gives 0.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n == 0 ? 0 : (n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2);
}

// Smallest figure, or 0 for an empty vector so the report line still prints.
double minimum(const std::vector<double> &v)
{
    return v.empty() ? 0 : *std::min_element(v.begin(), v.end());
}

// Forks; the child builds a null-terminated argv of pointers into its copy of args and replaces
// itself through execvp, which searches PATH. The parent returns the child's pid without waiting.
pid_t spawn(const std::vector<std::string> &args)
{
    const pid_t pid = fork();
    if (pid == 0) {
        std::vector<char *> argv;
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        // execvp returns only when the program could not be started.
        execvp(argv[0], argv.data());
        // _exit rather than exit, so the child does not flush stdio buffers copied from the parent
        // or run its exit handlers; 127 marks a program that could not be run.
        _exit(127);
    }
    return pid;
}

// Runs a program with an argument vector (no shell) and waits for it.
int run(const std::vector<std::string> &args)
{
    const pid_t pid = spawn(args);
    int status = 0;
    waitpid(pid, &status, 0);
    // The child's exit code, or -1 when it did not exit normally, for example when a signal killed
    // it.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs the commands at most `parallel` at a time, in order, as the engine's queue
// does; returns the number that failed.
int runShaped(const std::vector<std::vector<std::string>> &commands, int parallel)
{
    // Keeps up to `parallel` children running. With parallel 3 and 4 commands it starts commands
    // 0, 1 and 2, waits for any one to end, starts 3, then drains the rest.
    size_t next = 0;
    int running = 0, failed = 0;
    while (next < commands.size() || running > 0) {
        while (running < parallel && next < commands.size()) {
            spawn(commands[next++]);
            ++running;
        }
        int status = 0;
        // Reaps whichever child of this process ends first. A child killed by a signal or exiting
        // non-zero counts as one failure.
        if (wait(&status) > 0) {
            --running;
            failed += !(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
    }
    return failed;
}

// Writes `size` bytes of xorshift output, 1 MiB at a time. Each seed gives different contents, so
// the files of one set are not copies of each other.
void writeFile(const std::string &path, size_t size, unsigned seed)
{
    std::vector<char> buffer(1 << 20);
    // The +1 keeps seed 0 from giving a zero state, which xorshift never leaves.
    uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
    std::ofstream out(path, std::ios::binary);
    for (size_t done = 0; done < size;) {
        for (size_t i = 0; i < buffer.size(); i += 8) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            std::memcpy(&buffer[i], &x, 8);
        }
        // The last chunk is cut short. A 3 MiB file takes three full buffers; a size of 1.5 MiB
        // would take one full buffer and one half.
        const size_t n = std::min(buffer.size(), size - done);
        out.write(buffer.data(), std::streamsize(n));
        done += n;
    }
}

// Shared between the engine's result callbacks and the main thread polling allDone, so every
// access goes through the mutex.
struct Results
{
    std::mutex mutex;
    std::vector<int> final; // per task: -1 until no retry follows
    int failed = 0;
    // True once every task has a final result; an empty list counts as done.
    bool allDone()
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (int r : final)
            if (r < 0)
                return false;
        return true;
    }
    // Retriable results are ignored because another attempt will report again. Only a final result
    // fills the slot, and anything but Success adds one to failed.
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

// What the bench's wrapper around the transport sees: the block URLs of
// downloads (per photo, in order) and, while recording, the block uploads.
struct Tap
{
    // Guards every field below; the wrapped transport methods and the main thread both use them.
    std::mutex mutex;
    // Block URLs in request order, grouped by the download URL's t item.
    std::map<std::string, std::vector<std::string>> downloadBlocks; // photo key -> URLs
    bool recordUploads = false;
    // While set, commits to "/storage" are answered locally and never sent.
    bool refuseCommits = false;
    std::string uploadDir;
    // Each recorded block, grouped by the URL's file_meta item in send order, paired with the file
    // that holds its body.
    std::map<std::string, std::vector<std::pair<std::string, std::string>>> uploadBlocks; // file meta -> (URL, file)
    // Counter naming the recorded block files; it keeps counting across runs.
    int stored = 0;
};

// Finds name=value after "?" or "&" and returns the value up to the next "&" or the end, or an
// empty string when absent. The value is not percent-decoded.
std::string queryItem(const std::string &url, const std::string &name)
{
    size_t at = url.find("?" + name + "=");
    if (at == std::string::npos)
        at = url.find("&" + name + "=");
    if (at == std::string::npos)
        return std::string();
    // Skips the leading "?" or "&", the name and "=". For "x?t=abc&y=1" and name "t", start points
    // at "abc" and end at "&", so the result is "abc".
    const size_t start = at + name.size() + 2;
    const size_t end = url.find('&', start);
    return url.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// The per-byte work of the engine over `bytes`, in seconds: RC4, SHA-1 and MD5.
struct Floor
{
    double rc4 = 0, sha1 = 0, md5 = 0;
};

// Times each algorithm over `bytes` by running it again and again over one 4 MiB buffer. For 4
// files of 64 MiB (256 MiB) that is 64 passes each.
Floor measureFloor(size_t bytes)
{
    const size_t block = 4u << 20;
    std::string data(block, '\0');
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = char(i * 131 + 7);
    Floor floor;
    const std::string key = "0123456789abcdef";
    auto time = [&](auto &&work) {
        const auto start = Clock::now();
        for (size_t done = 0; done < bytes; done += block)
            work();
        return seconds(Clock::now() - start);
    };
    floor.rc4 = time([&] {
        // A new cipher and key schedule on every 4 MiB pass, so key setup is part of the RC4
        // figure.
        Rc4Cipher cipher;
        cipher.setKey(key.data(), int(key.size()));
        cipher.encode(&data[0], int(data.size()));
    });
    // Storing into a volatile sink uses each digest, so the compiler cannot drop the hashing
    // calls.
    volatile char sink = 0;
    floor.sha1 = time([&] { sink = sink + sha1Hex(data.data(), int(data.size()))[0]; });
    floor.md5 = time([&] { sink = sink + md5Hex(data.data(), int(data.size()))[0]; });
    return floor;
}

struct Set
{
    const char *name;
    int count;
    size_t size;
    const char *mime;
};

// Seconds per run for the engine and for curl, one entry per run in each direction.
struct Figures
{
    std::vector<double> up, down, curlUp, curlDown;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules("*.debug=false");
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s SERVICE_BINARY [--runs N] [--no-small] [--work DIR]\n", argv[0]);
        return 2;
    }
    const std::string service = argv[1];
    int runs = 3;
    bool small = true;
    std::string work;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        // Takes at least one run; atoi of a non-number gives 0, which becomes 1. Unknown
        // arguments, and a flag given without its value, are ignored.
        if (arg == "--runs" && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else if (arg == "--no-small")
            small = false;
        else if (arg == "--work" && i + 1 < argc)
            work = argv[++i];
    }
    // Only a folder made here is deleted at the end; a folder given with --work is kept.
    const bool ownWork = work.empty();
    if (ownWork) {
        // mkdtemp replaces the XXXXXX in place, so the array then holds the new folder's name.
        char dirTemplate[] = "/tmp/nubilo-transfer-bench-XXXXXX";
        if (!mkdtemp(dirTemplate)) {
            std::perror("mkdtemp");
            return 1;
        }
        work = dirTemplate;
    }
    fs::create_directories(work);
    const std::string portFile = work + "/port", envFile = work + "/env";
    // Starts the service on a port it picks itself (0), which it writes to the port file. run
    // waits only for the launching process, whose non-zero exit means the start failed.
    if (run({service, "--data", work + "/data", "--port", "0", "--port-file", portFile, "--env-file", envFile,
             "--time-limit", "3600", "--background", "--log", work + "/service.log"}) != 0) {
        std::fprintf(stderr, "the local service did not start\n");
        return 1;
    }
    const int port = GalleryE2E::loadServiceEnv(envFile);
    const GalleryE2E::Account account = GalleryE2E::signIn("tester", "vaelstor-demo");
    // A zero user id means sign-in failed; the service is stopped before returning, since it was
    // started in the background.
    if (account.userId == 0) {
        std::fprintf(stderr, "sign-in failed\n");
        run({service, "--stop", "--port-file", portFile});
        return 1;
    }

    // Each wrapped method holds the tap through a shared_ptr, so it lives as long as the gallery
    // keeps those methods.
    auto tap = std::make_shared<Tap>();
    tap->uploadDir = work + "/recorded";
    fs::create_directories(tap->uploadDir);
    auto gallery = std::make_shared<QLGalleryPrivate>(account.userId, account.serviceToken, account.security,
                                                      account.ph, "NubiloTransferBench/1.0");
    // Each wrapper captures the HttpLayer method it replaces by value, records what the bench
    // needs under the tap's lock and then forwards the call unchanged.
    gallery->setMethods([tap] {
        Http::Methods methods = HttpLayer::wrapMethod();
        const auto get = methods.get;
        const auto post = methods.post;
        const auto postWithData = methods.postWithData;
        methods.get = [get, tap](const std::string &url, const HeaderMap &headers, const CookieMap &cookies,
                                 const QueryMap &query, ResponseCallback cb, ProgressCallback progress) {
            // Only block downloads are recorded; the album listing and other GET requests pass
            // through untouched.
            if (url.find("/kss/download_block") != std::string::npos) {
                std::lock_guard<std::mutex> lock(tap->mutex);
                tap->downloadBlocks[queryItem(url, "t")].push_back(url);
            }
            return get(url, headers, cookies, query, std::move(cb), std::move(progress));
        };
        methods.post = [post, tap](const std::string &url, const HeaderMap &headers, const CookieMap &cookies,
                                   const PostFormMap &form, ResponseCallback cb, ProgressCallback progress) {
            bool refuse = false;
            {
                std::lock_guard<std::mutex> lock(tap->mutex);
                // The size check keeps compare in range for URLs shorter than "/storage".
                refuse = tap->refuseCommits && url.size() > 8 && url.compare(url.size() - 8, 8, "/storage") == 0;
            }
            if (refuse) {
                // While recording, the commit never goes out: the service keeps the
                // upload open, so curl's replay of its blocks gets the full work.
                auto refused = std::make_shared<Http::Response>();
                // The refusal is built locally: no request goes out, and the callback runs at once
                // on the calling thread with status 403.
                refused->status = 403;
                if (cb)
                    cb(refused);
                return 0;
            }
            return post(url, headers, cookies, form, std::move(cb), std::move(progress));
        };
        methods.postWithData = [postWithData, tap](const std::string &url, const HeaderMap &headers,
                                                   const CookieMap &cookies, const std::string &data,
                                                   ResponseCallback cb, ProgressCallback progress) {
            {
                std::lock_guard<std::mutex> lock(tap->mutex);
                // The lock stays held while the body is written, so the counter and the map stay
                // consistent when several uploads send blocks at once.
                if (tap->recordUploads) {
                    const std::string file = tap->uploadDir + "/" + std::to_string(tap->stored++);
                    std::ofstream(file, std::ios::binary).write(data.data(), std::streamsize(data.size()));
                    tap->uploadBlocks[queryItem(url, "file_meta")].emplace_back(url, file);
                }
            }
            return postWithData(url, headers, cookies, data, std::move(cb), std::move(progress));
        };
        return methods;
    });

    std::printf("transfer benchmark: local service on port %d\n", port);
    int albumCount = 0;
    // Creating an album is asynchronous; waitFor keeps this frame alive until the callback has
    // filled albumId. albumCount gives each album its own name: "Bench 1", "Bench 2" and so on.
    auto newAlbum = [&]() {
        bool created = false;
        int64_t albumId = 0;
        QLGallery::AlbumSchema schema;
        schema.fileName = "Bench " + std::to_string(++albumCount);
        schema.type = "group";
        gallery->createAlbum(schema, [&](QLGallery::AlbumSchema s, long long) {
            albumId = s.id;
            created = true;
        });
        GalleryE2E::waitFor([&] { return created; });
        return albumId;
    };
    unsigned seed = 1;
    // Names files "up-<seed>-<i>" with content seed seed*1000+i: with seed 2, file 3 is "up-2-3"
    // with content seed 2003. The seed advances after every set, so each run uploads new bytes.
    auto makeFiles = [&](const Set &set) {
        std::vector<std::string> paths;
        for (int i = 0; i < set.count; ++i) {
            paths.push_back(work + "/up-" + std::to_string(seed) + "-" + std::to_string(i));
            writeFile(paths.back(), set.size, seed * 1000 + unsigned(i));
        }
        ++seed;
        return paths;
    };
    // Marks every task as pending before starting any, so allDone cannot report done too early.
    // Then it waits up to an hour for every final result.
    auto uploadAll = [&](int64_t albumId, const Set &set, const std::vector<std::string> &paths, Results &up) {
        up.final.assign(paths.size(), -1);
        for (size_t i = 0; i < paths.size(); ++i) {
            QLGallery::UploadFileInfo info;
            info.size = int64_t(set.size);
            info.fileName = "bench-" + std::to_string(i);
            info.mimeType = set.mime;
            gallery->uploadImage(albumId, info, std::make_shared<std::ifstream>(paths[i], std::ios::binary), nullptr,
                                 up.callback(i), nullptr, nullptr);
        }
        GalleryE2E::waitFor([&] { return up.allDone(); }, std::chrono::hours(1));
    };
    auto listPhotos = [&](int64_t albumId) {
        bool listed = false;
        QLGallery::AlbumPhotoFullInfoList photos;
        gallery->getAlbumGalleriesByTag(
            [&](QLGallery::AlbumPhotoFullInfoList list, long long) {
                photos = std::move(list);
                listed = true;
            },
            albumId, "", 0, {});
        GalleryE2E::waitFor([&] { return listed; });
        return photos;
    };
    // Each photo gets its own KernelCopyFile "down-<i>", and the photo's size is passed along with
    // it.
    auto downloadAll = [&](const QLGallery::AlbumPhotoFullInfoList &photos, Results &down) {
        down.final.assign(photos.size(), -1);
        for (size_t i = 0; i < photos.size(); ++i) {
            auto out = std::make_shared<KernelCopyFile>(work + "/down-" + std::to_string(i));
            gallery->downloadImage(photos[i].id, out, nullptr, down.callback(i), nullptr, nullptr, photos[i].size);
        }
        GalleryE2E::waitFor([&] { return down.allDone(); }, std::chrono::hours(1));
    };
    auto cleanDownloads = [&](size_t count) {
        for (size_t i = 0; i < count; ++i)
            fs::remove(work + "/down-" + std::to_string(i));
    };

    // Small photos with the program's timing: the start pause is the figure.
    if (small) {
        // 3u << 20 is 3145728 bytes, so the set is 100 × 3145728 / 1e6 ≈ 314.6 MB in decimal
        // megabytes.
        const Set set{"100 photos of 3 MiB", 100, 3u << 20, "image/jpeg"};
        const int64_t albumId = newAlbum();
        const auto paths = makeFiles(set);
        const double megabytes = double(set.size) * set.count / 1e6;
        Results up, down;
        const auto upStart = Clock::now();
        uploadAll(albumId, set, paths, up);
        const double upSeconds = seconds(Clock::now() - upStart);
        const auto photos = listPhotos(albumId);
        const auto downStart = Clock::now();
        downloadAll(photos, down);
        const double downSeconds = seconds(Clock::now() - downStart);
        // 100 starts need 99 pauses between them: with a pause of 333 ms that is 99 × 333 / 1000 ≈
        // 33.0 s.
        std::printf("\n%s, program's timing (start pause %lld ms; 100 starts need about %.1f s)\n", set.name,
                    static_cast<long long>(WorkerManagerTiming().startPause.count()),
                    99 * WorkerManagerTiming().startPause.count() / 1000.0);
        std::printf("  upload:   %7.2f s  %8.1f MB/s  (%d failed)\n", upSeconds, megabytes / upSeconds, up.failed);
        std::printf("  download: %7.2f s  %8.1f MB/s  (%d failed)\n", downSeconds, megabytes / downSeconds,
                    down.failed);
        for (const std::string &path : paths)
            fs::remove(path);
        cleanDownloads(photos.size());
    }

    // Large files, start pause off.
    WorkerManagerTiming unpaced;
    // The zero start pause is set on both managers and holds for every large-file run.
    unpaced.startPause = std::chrono::milliseconds(0);
    gallery->uploadManager->setTiming(unpaced);
    gallery->downloadManager->setTiming(unpaced);
    // 64u << 20 is 67108864 bytes, so 4 files make about 268.4 MB.
    const Set set{"4 files of 64 MiB", 4, 64u << 20, "video/mp4"};
    const double megabytes = double(set.size) * set.count / 1e6;
    std::printf("\n%s (%.1f MB), start pause off, %d runs; curl in the same shape: three files at a time, the "
                "blocks of a file one after another\n",
                set.name, megabytes, runs);
    Figures figures;
    int failures = 0;
    // Each run does, in order: engine upload, engine download, curl's download replay, a recorded
    // upload with its commits refused, and curl's upload replay.
    for (int r = 0; r < runs; ++r) {
        // The engine, both ways.
        const int64_t albumId = newAlbum();
        const auto paths = makeFiles(set);
        Results up, down;
        const auto upStart = Clock::now();
        uploadAll(albumId, set, paths, up);
        figures.up.push_back(seconds(Clock::now() - upStart));
        const auto photos = listPhotos(albumId);
        {
            std::lock_guard<std::mutex> lock(tap->mutex);
            tap->downloadBlocks.clear();
        }
        const auto downStart = Clock::now();
        downloadAll(photos, down);
        figures.down.push_back(seconds(Clock::now() - downStart));
        failures += up.failed + down.failed;
        cleanDownloads(photos.size());
        for (const std::string &path : paths)
            fs::remove(path);

        // curl downloads the same blocks in the engine's shape.
        std::vector<std::vector<std::string>> commands;
        {
            std::lock_guard<std::mutex> lock(tap->mutex);
            int n = 0;
            // One curl config per photo, holding all its block URLs in order. A single curl
            // process works through them one after another, reusing its connection; output goes to
            // /dev/null, so no disk writes are timed.
            for (const auto &entry : tap->downloadBlocks) {
                const std::string config = work + "/curl-down-" + std::to_string(n++) + ".cfg";
                std::ofstream cfg(config);
                for (const std::string &url : entry.second)
                    cfg << "url = \"" << url << "\"\noutput = \"/dev/null\"\n";
                commands.push_back({"curl", "--silent", "--fail", "--config", config});
            }
        }
        auto start = Clock::now();
        // Three configs at a time, matching the engine's three files at once. Each failed curl
        // process adds to failures.
        failures += runShaped(commands, 3);
        figures.curlDown.push_back(seconds(Clock::now() - start));

        // Record the enciphered blocks of another upload whose commit never goes
        // out, then let curl send them again in the engine's shape.
        const int64_t recordAlbum = newAlbum();
        const auto recordPaths = makeFiles(set);
        {
            std::lock_guard<std::mutex> lock(tap->mutex);
            tap->uploadBlocks.clear();
            tap->recordUploads = true;
            tap->refuseCommits = true;
        }
        Results recorded;
        // The recorded upload's time and results are not counted; it only fills uploadBlocks.
        uploadAll(recordAlbum, set, recordPaths, recorded);
        commands.clear();
        {
            std::lock_guard<std::mutex> lock(tap->mutex);
            // Both flags are cleared before the next run, so that run's engine upload sends its
            // commits.
            tap->recordUploads = false;
            tap->refuseCommits = false;
            int n = 0;
            for (const auto &entry : tap->uploadBlocks) {
                const std::string config = work + "/curl-up-" + std::to_string(n++) + ".cfg";
                std::ofstream cfg(config);
                bool first = true;
                for (const auto &block : entry.second) {
                    // "next" starts a new URL group in the curl config, so each block carries its
                    // own header and body.
                    if (!first)
                        cfg << "next\n";
                    first = false;
                    cfg << "url = \"" << block.first << "\"\noutput = \"/dev/null\"\n"
                        << "header = \"Content-Type: application/octet-stream\"\n"
                        << "data-binary = \"@" << block.second << "\"\n";
                }
                commands.push_back({"curl", "--silent", "--fail", "--config", config});
            }
        }
        start = Clock::now();
        failures += runShaped(commands, 3);
        figures.curlUp.push_back(seconds(Clock::now() - start));
        for (const std::string &path : recordPaths)
            fs::remove(path);
        // Removes this run's recorded blocks and leaves an empty folder for the next run.
        fs::remove_all(tap->uploadDir);
        fs::create_directories(tap->uploadDir);
        std::printf("  run %d: upload %.2f s (curl %.2f s), download %.2f s (curl %.2f s)\n", r + 1, figures.up.back(),
                    figures.curlUp.back(), figures.down.back(), figures.curlDown.back());
        std::fflush(stdout);
    }
    // Prints the minimum, the median and the throughput at the median: 268.4 MB with a 2.0 s
    // median gives 134.2 MB/s.
    auto line = [&](const char *what, const std::vector<double> &v) {
        std::printf("  %-14s min %6.2f s  median %6.2f s  (%6.1f MB/s at the median)\n", what, minimum(v), median(v),
                    megabytes / median(v));
    };
    line("upload:", figures.up);
    line("curl upload:", figures.curlUp);
    line("download:", figures.down);
    line("curl download:", figures.curlDown);
    if (failures)
        std::printf("  (%d transfers or curl runs failed)\n", failures);

    const Floor floor = measureFloor(size_t(set.size) * size_t(set.count));
    std::printf("\nper-byte floor over the same %.1f MB, one thread: RC4 %.2f s (%.0f MB/s), SHA-1 %.2f s (%.0f MB/s), "
                "MD5 %.2f s (%.0f MB/s)\n",
                megabytes, floor.rc4, megabytes / floor.rc4, floor.sha1, megabytes / floor.sha1, floor.md5,
                megabytes / floor.md5);
    // Every block starts the file's RC4 keystream afresh, so the engine runs RC4
    // over one block's length per file and XORs every byte with that stream.
    const double keystream = floor.rc4 * double(set.count) * double(std::min<size_t>(set.size, 4u << 20)) /
                             (double(set.size) * set.count);
    // The keystream cost is the RC4 time scaled to one block of at most 4 MiB per file. For 4
    // files of 64 MiB that is floor.rc4 × 16 MiB / 256 MiB, a sixteenth of it.
    std::printf("  download must SHA-1 every byte and XOR it with a keystream made once per file (RC4 %.2f s): "
                "%.2f s of work, spread over three files at a time\n",
                keystream, floor.sha1 + keystream);
    // The upload estimate counts SHA-1 twice, MD5 once and the same keystream cost.
    std::printf("  upload must SHA-1 (twice) + MD5 every byte, XORed likewise: %.2f s of work, spread likewise\n",
                2 * floor.sha1 + floor.md5 + keystream);
    std::printf("peak memory: %.0f MiB\n", peakRssMiB());

    // The gallery, and with it the wrapped methods holding the tap, is destroyed before the
    // service stops.
    gallery.reset();
    run({service, "--stop", "--port-file", portFile});
    if (ownWork)
        fs::remove_all(work);
    // A ratio above 1 means curl took longer than the engine: a curl median of 3.0 s against an
    // engine median of 2.0 s prints 1.50.
    std::printf("large files vs curl in the same shape: download %.2f, upload %.2f\n",
                median(figures.curlDown) / median(figures.down), median(figures.curlUp) / median(figures.up));
    return 0;
}
