// Lists one large album from the local service page by page (500 photos a
// page) through the gallery client and HttpLayer, as the download page does,
// then once more as one whole-list call. Prints the total time, the time per
// page and the peak memory of this process. A measurement, not a test.
//
//   nubilo_bench_gallery SERVICE_BINARY [PHOTOS]     (default 50000)

#include <QCoreApplication>
#include <QLoggingCategory>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "gallerysession.h"
#include "libvaelstor/gallery/qlgalleryprivate.h"
#include "ui/network/httplayer.h"

using namespace Vaelstor;
using Clock = std::chrono::steady_clock;

namespace {

// ru_maxrss is the highest resident size so far and never drops. A later reading therefore
// includes every earlier peak.
double peakRssMiB()
{
    struct rusage usage = {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024.0; // KiB on Linux
}

// Reads the VmRSS line of /proc/self/status, given in kB after its six-character prefix; atof
// skips the spaces. For example, "VmRSS:   204800 kB" gives 200.0. It returns 0 if there is no
// such line.
double currentRssMiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atof(line.c_str() + 6) / 1024.0;
    }
    return 0;
}

double ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules("*.debug=false");
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s SERVICE_BINARY [PHOTOS]\n", argv[0]);
        return 2;
    }
    const std::string service = argv[1];
    // A non-numeric count gives 0 from atoll.
    const long long photos = argc > 2 ? std::atoll(argv[2]) : 50000;

    // A local service of our own, with the large album in its demo data.
    char dirTemplate[] = "/tmp/nubilo-gallery-bench-XXXXXX";
    // mkdtemp replaces the Xs in place and makes the folder, so dirTemplate must stay alive while
    // dir is used.
    const char *dir = mkdtemp(dirTemplate);
    if (!dir) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string data = std::string(dir) + "/data";
    const std::string portFile = std::string(dir) + "/port";
    const std::string envFile = std::string(dir) + "/env";
    const auto setupStart = Clock::now();
    // Every path is in single quotes for the shell, so a space in one does not split it.
    const std::string start = "'" + service + "' --data '" + data + "' --port-file '" + portFile + "' --env-file '" +
                              envFile + "' --bench-album " + std::to_string(photos) +
                              " --time-limit 1800 --background";
    if (std::system(start.c_str()) != 0) {
        std::fprintf(stderr, "the local service did not start\n");
        return 1;
    }
    // Reads the port, among the service's settings, from the file the service wrote.
    const int port = GalleryE2E::loadServiceEnv(envFile);
    std::printf("local service on port %d, data set of %lld photos made in %.0f ms\n", port, photos,
                ms(Clock::now() - setupStart));

    // Stays 1 unless sign-in, the album and both listings all succeed.
    int status = 1;
    {
        const GalleryE2E::Account demo = GalleryE2E::signIn("demo", "vaelstor-demo");
        if (demo.userId == 0) {
            std::fprintf(stderr, "sign-in failed\n");
        } else {
            auto gallery = std::make_shared<QLGalleryPrivate>(demo.userId, demo.serviceToken, demo.security, demo.ph,
                                                              "NubiloGalleryBench/1.0");
            gallery->setMethods(&HttpLayer::wrapMethod);

            bool done = false;
            QLGallery::AlbumList albums;
            gallery->getMyOwnAlbums(
                [&](QLGallery::AlbumList list, long long) {
                    albums = std::move(list);
                    done = true;
                },
                "", 0, {});
            // The wait's result is not checked: if it times out, albums stays empty and no album
            // is found.
            GalleryE2E::waitFor([&] { return done; }, std::chrono::minutes(2));
            int64_t albumId = 0;
            // Finds the album by its photo count; if several match, the last one wins.
            for (const auto &album : albums.list) {
                if (album.totalImageCount == photos)
                    albumId = album.albumId;
            }
            if (albumId == 0) {
                std::fprintf(stderr, "no album of %lld photos\n", photos);
            } else {
                const double rssBefore = currentRssMiB();
                // Page by page, keeping only the count (the download page hands
                // each page on and forgets it).
                std::vector<double> pageMs;
                // extra and tag carry the paging state from one page's answer into the next
                // request; they start empty and 0 for the first page.
                std::string extra;
                long long tag = 0;
                bool last = false;
                long long listed = 0;
                long long failure = 0;
                const auto walkStart = Clock::now();
                // Ends on the last page, on a non-zero code, or on a wait that ran out (-1).
                while (!last && failure == 0) {
                    bool pageDone = false;
                    const auto pageStart = Clock::now();
                    gallery->getAlbumGalleriesByTagSingleStep(
                        [&](QLGallery::AlbumPhotoFullInfoListSingleStep page, long long code) {
                            failure = code;
                            listed += static_cast<long long>(page.content.size());
                            extra = page.syncExtraInfo;
                            tag = page.syncTag;
                            last = page.lastPage;
                            pageDone = true;
                        },
                        albumId, extra, tag);
                    if (!GalleryE2E::waitFor([&] { return pageDone; }, std::chrono::minutes(2)))
                        failure = -1;
                    // A page's time counts even when it failed.
                    pageMs.push_back(ms(Clock::now() - pageStart));
                }
                // The pages are fetched one after another, so the walk's time divided by the page
                // count is the mean. That mean also includes the short gaps between pages.
                const double walkMs = ms(Clock::now() - walkStart);
                const double walkPeak = peakRssMiB();

                // The whole list in one call: every record held at once.
                bool wholeDone = false;
                std::size_t wholeCount = 0;
                const auto wholeStart = Clock::now();
                gallery->getAlbumGalleriesByTag(
                    [&](QLGallery::AlbumPhotoFullInfoList list, long long) {
                        wholeCount = list.size();
                        wholeDone = true;
                    },
                    albumId, "", 0, {});
                // If this times out, wholeCount stays 0 and the status is 1.
                GalleryE2E::waitFor([&] { return wholeDone; }, std::chrono::minutes(5));
                const double wholeMs = ms(Clock::now() - wholeStart);

                // The median is sorted[size / 2]: for 100 pages that is the 51st, the upper of the
                // two middle values.
                std::vector<double> sorted = pageMs;
                std::sort(sorted.begin(), sorted.end());
                std::printf("page by page: %lld photos in %zu pages, %.0f ms in all (code %lld)\n", listed,
                            pageMs.size(), walkMs, failure);
                if (!sorted.empty())
                    std::printf("  per page: mean %.1f ms, median %.1f ms, min %.1f ms, max %.1f ms\n",
                                walkMs / sorted.size(), sorted[sorted.size() / 2], sorted.front(), sorted.back());
                std::printf("  memory: %.1f MiB resident before the walk, peak %.1f MiB after it\n", rssBefore,
                            walkPeak);
                std::printf("whole list in one call: %zu photos in %.0f ms, peak %.1f MiB\n", wholeCount, wholeMs,
                            peakRssMiB());
                // Both listings must each give exactly the requested number of photos.
                status = failure == 0 && listed == photos && wholeCount == static_cast<std::size_t>(photos) ? 0 : 1;
            }
        }
    }

    const std::string stop = "'" + service + "' --stop --port-file '" + portFile + "' >/dev/null";
    if (std::system(stop.c_str()) != 0)
        std::fprintf(stderr, "the local service did not stop; it ends by its time limit\n");
    std::error_code ec;
    // The error_code overload reports a failure in ec instead of throwing.
    std::filesystem::remove_all(dir, ec);
    return status;
}
