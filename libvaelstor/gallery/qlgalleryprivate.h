#pragma once
// QLGalleryPrivate is the gallery API client behind the public QLGallery handle:
// it builds the session cookies, installs the transport, owns the request
// service that carries every gallery request (redirects and relocation), the
// thumbnail downloader and the two transfer queues, and runs every gallery
// operation: one request recipe (path, encrypted and signed items, headers and
// cookies) and one reply envelope (decoding and the result code).
//
// Ownership and threads: created only by QLGallery and held by a shared pointer
// (it must be: reply steps reach it through a weak reference, so a reply that
// arrives after the last handle copy is gone does nothing). Members are called
// on the GUI thread; reply steps run on the transport's thread, which is the
// same thread in the application. The queues run their own service threads and
// are touched only through their thread-safe entry points.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "libvaelstor/gallery/httpservice.h"
#include "libvaelstor/gallery/listingwalk.h"
#include "libvaelstor/gallery/thumbdownloader.h"
#include "libvaelstor/http.h"
#include "libvaelstor/qlgallery.h"

namespace Vaelstor {

// The two transfer queues (one worker manager per direction) come with the
// transfer engine, which defines these classes and the members of
// QLGalleryPrivate that create, configure and use them.
class UploadManager;
class DownloadManager;

class QLGalleryPrivate : public std::enable_shared_from_this<QLGalleryPrivate>
{
public:
    using AlbumList = QLGallery::AlbumList;
    using AlbumSchema = QLGallery::AlbumSchema;
    using CapacityInfo = QLGallery::CapacityInfo;
    using AlbumPhotoFullInfo = QLGallery::AlbumPhotoFullInfo;
    using AlbumPhotoFullInfoList = QLGallery::AlbumPhotoFullInfoList;
    using AlbumPhotoFullInfoListSingleStep = QLGallery::AlbumPhotoFullInfoListSingleStep;
    using UploadResult = QLGallery::UploadResult;
    using ProgressCb = QLGallery::ProgressCb;
    using ResultCb = QLGallery::ResultCb;

    // Items per page of every listing.
    static constexpr int kPageSize = QLGallery::kListingPageSize;
    // The first parts of every gallery path.
    static constexpr const char *kPathPrefix = "vls/gallery/v3";

    // Reads the gallery endpoint base and the cookie domain from the
    // configuration, builds the cookies and starts both transfer queues.
    QLGalleryPrivate(long long userId, const std::string &serviceToken, const std::string &security,
                     const std::string &ph, const std::string &userAgent);
    // Stops and joins both queues, then releases the transport.
    ~QLGalleryPrivate();
    QLGalleryPrivate(const QLGalleryPrivate &) = delete;
    QLGalleryPrivate &operator=(const QLGalleryPrivate &) = delete;

    // Calls the factory exactly once and configures the request service, the
    // queues and the thumbnail downloader with the table. An empty factory
    // throws make_error_code(CallbackNull) and changes nothing else.
    void setMethods(const std::function<Http::Methods()> &factory);

    // The header map {"User-Agent": userAgent} and a copy of the cookies.
    std::pair<HeaderMap, CookieMap> headersAndCookies() const;

    // Gallery operations. Each returns at once; its callback comes at most once,
    // on the thread that delivers replies (see QLGallery). Without a transport
    // the callback comes at once with 600; with a security value that cannot
    // key the cipher, at once with 601.
    void getCapacityInfo(const QLGallery::CapacityCallback &callback);
    void getMyOwnAlbums(const QLGallery::GetAlbumCallback &callback, const std::string &syncExtraInfo,
                        long long syncTag, const AlbumList &accumulated);
    void createAlbum(const AlbumSchema &schema, const QLGallery::CreateAlbumCallback &callback);
    void getAlbumGalleriesByTag(const QLGallery::AlbumPhotoFullInfoListCallback &callback, long long albumId,
                                const std::string &syncExtraInfo, long long syncTag,
                                const AlbumPhotoFullInfoList &accumulated);
    void getAlbumGalleriesByTagSingleStep(const QLGallery::AlbumPhotoFullInfoListSingleStepCallback &callback,
                                          long long albumId, const std::string &syncExtraInfo, long long syncTag);
    void getLatestGalleryInfo(long long id, const QLGallery::LatestGalleryInfoCallback &callback);
    void getThumbnails(const std::vector<long long> &ids, int width, int height,
                       const QLGallery::ThumbnailsCallback &callback);
    void updateImage(long long id, const std::string &json, const QLGallery::UpdateImageCallback &callback);

    // Transfer hand-over and cancels (the transfer engine's part; see above).
    int uploadImage(long long albumId, const QLGallery::UploadFileInfo &info, std::shared_ptr<std::istream> stream,
                    const ProgressCb &progress, const ResultCb &result,
                    const QLGallery::UploadBeforeStream &beforeStream,
                    const QLGallery::UploadAfterStream &afterStream);
    int downloadImage(long long imageId, std::shared_ptr<std::ostream> stream, const ProgressCb &progress,
                      const ResultCb &result, const QLGallery::DownloadBeforeStream &beforeStream,
                      const QLGallery::DownloadAfterStream &afterStream, long long listedSize = -1);
    void cancelUpload(int taskId);
    void cancelAllUploads();
    void cancelDownload(int taskId);
    void cancelAllDownloads();

    // The clock of album creation, milliseconds since 1970-01-01 UTC; the
    // system clock by default.
    void setClock(std::function<int64_t()> nowMs);

    // The request service every gallery and transfer request goes through.
    HttpService &service() { return httpService; }
    // The URL of a gallery path below the endpoint base ("" without transport).
    std::string galleryUrl(const std::string &path) const;
    // vls/gallery/v3/user/<user id>/<tail parts joined by "/">.
    std::string galleryPath(const std::vector<std::string> &tail) const;

private:
    // Transfer engine hooks, defined with the queues: create both queues (from
    // the constructor), hand them copies of the configured request service
    // (from setMethods, upload queue first) and release them (download queue
    // first; the destructor does so before anything else, while the request
    // service and the transport can still abort and answer the requests of
    // running transfers).
    void createTransferQueues();
    void configureTransferQueues();
    void destroyTransferQueues();

    // A listing in progress: what was gathered and what ends it (see
    // ListingWalk). Each entry is gathered once, the first time a page lists
    // it: a service may repeat entries of earlier pages, and keeping every
    // repeat would let a listing's memory grow with its pages instead of with
    // its entries.
    template <class List>
    struct Walk
    {
        Walk(std::size_t maxEntries, int maxPagesWithoutNew) : guard(maxEntries, maxPagesWithoutNew) {}
        List gathered;
        ListingWalk guard;
    };
    // One page of a listing; the walk travels from page to page.
    void listAlbumPage(const QLGallery::GetAlbumCallback &callback, const std::string &syncExtraInfo,
                       long long syncTag, const std::shared_ptr<Walk<AlbumList>> &walk);
    void listPhotoPage(const QLGallery::AlbumPhotoFullInfoListCallback &callback, long long albumId,
                       const std::string &syncExtraInfo, long long syncTag,
                       const std::shared_ptr<Walk<AlbumPhotoFullInfoList>> &walk);

    // The recipe shared by every request (see the .cpp).
    using ReplyStep = std::function<void(const std::shared_ptr<QLGalleryPrivate> &self, Http::ResponsePointer)>;
    bool canSend(int64_t &failureCode) const;
    int32_t sendGet(const std::string &name, const std::string &path, QueryMap items, bool retryItems,
                    ReplyStep step);
    int32_t sendPost(const std::string &name, const std::string &path, PostFormMap items, ReplyStep step);
    ResponseCallback wrapStep(ReplyStep step);
    std::string makeCkey() const;

public:
    // The reply envelope: the decoded reply and its result code (0 success,
    // the service's code, the HTTP status, 600 without an HTTP reply, 601 for
    // a non-empty body that cannot be decoded).
    struct Envelope
    {
        json_spirit::mObject reply;
        int64_t code = 0;
    };
    static Envelope openEnvelope(const Http::Response &response, const std::string &security);

    // Members in the order the destructor releases them backwards.
    CookieMap cookies;
    std::string serviceToken;
    std::string security;
    std::string ph;
    std::string userAgent;
    std::shared_ptr<UploadManager> uploadManager;
    std::shared_ptr<DownloadManager> downloadManager;
    std::function<Http::Methods()> methodsFactory;
    HttpService httpService;
    std::shared_ptr<ThumbDownloader> thumbDownloader;
    int64_t userId = 0;
    // The bounds of a whole-list walk (see ListingWalk); tests lower them to
    // reach them cheaply.
    std::size_t maxListedEntries = ListingWalk::kMaxEntries;
    int maxPagesWithoutNew = ListingWalk::kMaxPagesWithoutNew;

private:
    std::string m_galleryBase;   // endpoint base, ends in "/"
    std::string m_cookieDomain;  // domain of the three cookies
    bool m_securityUsable = false; // the security value decodes to a whole cipher key
    bool m_hasTransport = false;
    std::function<int64_t()> m_nowMs;
};

} // namespace Vaelstor
