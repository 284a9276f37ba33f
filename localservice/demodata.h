#pragma once
// The demo data set, made on the first start in an empty data folder: the
// accounts (one per sign-in path) and, for the demo account, albums of
// camera JPEGs with EXIF, a PNG, a short video and an album of more than one
// page. Also makes the large generated albums that benchmarks ask for.
#include <cstdint>
#include <string>

namespace LocalService {

class AccountStore;
class PhotoLibrary;

struct DemoSettings {
    std::string password = "vaelstor-demo";
    std::string code = "123456";
    int64_t quota = int64_t(20) << 30;
    int bigAlbumPhotos = 620;
};

class DemoData {
public:
    // Writes accounts.json and the demo library. Throws std::runtime_error on failure.
    static void create(const std::string& dataDir, const DemoSettings& settings, AccountStore& accounts,
                       PhotoLibrary& library);

    // An album of `count` small, distinct JPEGs in one pack file; returns its id.
    static int64_t createBenchAlbum(PhotoLibrary& library, int64_t userId, const std::string& name, int64_t count);

    static constexpr int64_t kDemoUserId = 10001;
};

} // namespace LocalService
