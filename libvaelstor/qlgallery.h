#pragma once
// The public gallery handle: album lists, photo lists of an album, album
// creation, storage figures, thumbnails, photo updates and queued block-wise
// uploads and downloads. The application builds one per sign-in, installs its
// transport with setMethods right away and shares the handle among its pages.
// Copies share one engine, which is destroyed with the last copy.

#include "libvaelstor/http.h"

#include <cstdint>
#include <functional>
#include <istream>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace Vaelstor {

class QLGalleryPrivate;

// The hooks handed over with a transfer: both take the transfer's shared
// stream (std::istream for uploads, std::ostream for downloads) and return a
// flag. BeforeStream is called before the stream is first touched (false stops
// the run); AfterStream when the run ends (its result changes nothing).
template <class Stream>
using BeforeStream = std::function<bool(std::shared_ptr<Stream>)>;
template <class Stream>
using AfterStream = std::function<bool(std::shared_ptr<Stream>)>;

class QLGallery
{
public:
    // Items asked for per page of every listing. A service may answer with
    // fewer; what ends a walk through a listing is said in ListingWalk.
    static constexpr int kListingPageSize = 500;

    // One recent image of an album ("latestImageInfos"."contents").
    struct LatestImageInfo
    {
        int64_t albumId = 0;
        int64_t imageId = 0;
        int64_t fileSize = 0;
        int64_t lastModifyTime = 0;
        int64_t tag = 0;
        std::string status;
        std::string stioId;
        std::string type;
    };

    // One album of the album listing ("list" of an album page).
    struct AlbumInfo
    {
        int64_t albumId = 0;
        int64_t createTime = 0;
        int64_t lastUpdateTime = 0;
        int64_t sharerCount = 0;
        int64_t tag = 0;
        int64_t totalImageCount = 0;
        int64_t totalSize = 0;
        int64_t userId = 0;
        int64_t status = 0; // an integer here, unlike the text status of the other records
        std::string description;
        std::string name;
        std::vector<std::string> thumbnailUrls;
        std::vector<LatestImageInfo> latestImageInfos;
    };

    // The user's albums, in the order the listing's pages first list them.
    struct AlbumList
    {
        std::vector<AlbumInfo> list;
    };

    // An album as sent to album creation and as returned by it. A failed
    // creation reports the all-zero record.
    struct AlbumSchema
    {
        int64_t id = 0;
        int64_t tag = 0;
        int64_t groupId = 0;
        int64_t dateTaken = 0;
        int64_t dateModified = 0;
        std::string type; // the application creates albums of type "group"
        std::string status;
        std::string fileName; // the album's name
    };

    // One photo or video of an album ("content" of a photo page).
    struct AlbumPhotoFullInfo
    {
        int64_t id = 0; // the image id that downloadImage takes
        int64_t groupId = 0;
        int64_t size = 0;
        int64_t dateModified = 0;
        int64_t dateTaken = 0;
        int64_t tag = 0;
        std::string status;
        std::string fileName;
        std::string title;
        std::string sha1;
        std::string description;
        std::string mimeType;
        std::string type;
        std::string dorvanPath;
        bool isUbiImage = false;
        // The listing gave no usable size: "size" missing, not an integer
        // (2517.0 reads 0 like a missing one) or negative. size then says
        // nothing about the photo's bytes, not even that it has none.
        bool sizeUnknown = false;
    };

    using AlbumPhotoFullInfoList = std::vector<AlbumPhotoFullInfo>;

    // One page of an album's photo list with the cursor of the next page. A
    // failed page request reports the default page (lastPage false, no photos).
    struct AlbumPhotoFullInfoListSingleStep
    {
        int64_t syncTag = 0;
        std::string syncExtraInfo;
        AlbumPhotoFullInfoList content;
        bool lastPage = false;
    };

    // The user's storage figures in bytes; all 0 when the request failed.
    struct CapacityInfo
    {
        int64_t basicQuota = 0;
        int64_t usedQuota = 0;
        int64_t bonusQuota = 0;
        int64_t recyclebinSize = 0;
    };

    // The local file the application describes for an upload.
    struct UploadFileInfo
    {
        int64_t size = 0;
        int64_t dateModified = 0; // milliseconds since 1970-01-01 UTC
        int64_t dateTaken = 0;    // milliseconds since 1970-01-01 UTC
        std::string fileName;     // without directory
        std::string mimeType;     // decides between image and video
        std::string description;
        std::string dorvanPath;
    };

    // The result of one transfer run, shared by uploads and downloads. The
    // numbers are fixed: the application's transfer list switches on them.
    enum UploadResult : int32_t
    {
        Success = 0,
        FileExists = 1,
        Duplicated = 2,
        BadReply = 3,
        ServerError = 4,
        Code10008 = 5,
        SpaceFull = 6,
        AlbumFull = 7,
        TooManyRequests = 8,
        StreamError = 9,
        WriteError = 10,
        AuthError = 11,
        BlockHashMismatch = 12,
        Aborted = 13,
        RetriesExhausted = 14,
        FileNotFound = 15,
        Code50009 = 16,
        Code50018 = 17,
        // 18 has no name and is never produced.
        AlbumNotFound = 19,
        Code50021 = 20,
        Code50033 = 21,
        NetworkError = 22,
    };
    using DownloadResult = UploadResult;

    // Callbacks of the gallery operations. Each carries the 64-bit result code:
    // 0 for success, else the service's code or the HTTP status (600 when no
    // HTTP reply came, 601 when a reply could not be decoded).
    using GetAlbumCallback = std::function<void(AlbumList, long long code)>;
    using AlbumPhotoFullInfoListCallback = std::function<void(AlbumPhotoFullInfoList, long long code)>;
    using AlbumPhotoFullInfoListSingleStepCallback =
        std::function<void(AlbumPhotoFullInfoListSingleStep, long long code)>;
    using CreateAlbumCallback = std::function<void(AlbumSchema, long long code)>;
    using CapacityCallback = std::function<void(CapacityInfo, long long code)>;
    using LatestGalleryInfoCallback = std::function<void(const std::string &json, int code)>;
    using UpdateImageCallback = std::function<void(const std::string &json, long long code)>;
    using ThumbnailsCallback = std::function<void(const std::map<long long, std::string> &thumbs, int code)>;

    // Callbacks of a transfer.
    using ProgressCb = std::function<void(long long current, long long total)>;
    // One call per run; the text is the single-line JSON the run ended with.
    using ResultCb = std::function<void(UploadResult result, const std::string &replyJson)>;
    using UploadBeforeStream = Vaelstor::BeforeStream<std::istream>;
    using UploadAfterStream = Vaelstor::AfterStream<std::istream>;
    using DownloadBeforeStream = Vaelstor::BeforeStream<std::ostream>;
    using DownloadAfterStream = Vaelstor::AfterStream<std::ostream>;

    // Builds the engine and starts both transfer queues. Nothing is sent.
    QLGallery(long long userId, const std::string &serviceToken, const std::string &security,
              const std::string &ph, const std::string &userAgent);

    // Installs the transport: calls the factory exactly once. An empty factory
    // throws the std::error_code 2 of the "callback" category and changes nothing.
    void setMethods(const std::function<Http::Methods()> &factory);

    // Every operation below returns at once. Its callback is called at most
    // once, on the thread that delivers the transport's replies (the GUI thread
    // of the application); a reply that arrives after the last handle copy is
    // gone calls nothing.

    void getCapacityInfo(const CapacityCallback &callback);

    // Every album of every page, each once, or the albums gathered so far and
    // the code of the first page that failed (601 for a listing that does not
    // end; see ListingWalk).
    void getMyOwnAlbums(const GetAlbumCallback &callback);

    // Creates the album named by schema.fileName with schema.type.
    void createAlbum(const AlbumSchema &schema, const CreateAlbumCallback &callback);

    // The whole photo list of an album, each photo once, or an empty list and
    // the code of the first page that failed (601 for a listing that does not
    // end).
    void getAlbumGalleriesByTag(const AlbumPhotoFullInfoListCallback &callback, long long albumId);

    // One page of an album's photo list; the caller passes the cursor of the
    // page before ("" and 0 for the first page).
    void getAlbumGalleriesByTagSingleStep(const AlbumPhotoFullInfoListSingleStepCallback &callback,
                                          long long albumId, const std::string &syncExtraInfo,
                                          long long syncTag);

    void getLatestGalleryInfo(long long id, const LatestGalleryInfoCallback &callback);
    void getThumbnails(const std::vector<long long> &ids, int width, int height, const ThumbnailsCallback &callback);
    void updateImage(long long id, const std::string &json, const UpdateImageCallback &callback);

    // Queues one upload and returns its task id (0, 1, 2, ... per direction).
    // ProgressCb and ResultCb run on the upload queue's service thread, ResultCb
    // once per run; the stream hooks run on the transfer's worker thread.
    int uploadImage(long long albumId, const UploadFileInfo &info, std::shared_ptr<std::istream> stream,
                    const ProgressCb &progress, const ResultCb &result, const UploadBeforeStream &beforeStream,
                    const UploadAfterStream &afterStream);

    // Queues one download into the stream; callbacks as for uploadImage, on the
    // download queue's service thread and the worker thread. listedSize is the
    // photo's size as the album listing gives it (AlbumPhotoFullInfo::size),
    // -1 when not known (sizeUnknown). Block sizes need not add up to it; it
    // only lets a reply without blocks stand for a photo listed with 0 bytes.
    int downloadImage(long long imageId, std::shared_ptr<std::ostream> stream, const ProgressCb &progress,
                      const ResultCb &result, const DownloadBeforeStream &beforeStream,
                      const DownloadAfterStream &afterStream, long long listedSize = -1);

    // Post a cancel to the queue's service thread and return at once; every
    // cancelled task's ResultCb then gets Aborted once.
    void cancelUpload(int taskId);
    void cancelAllUploads();
    void cancelDownload(int taskId);
    void cancelAllDownloads();

private:
    std::shared_ptr<QLGalleryPrivate> d;
};

// The record and callback names are also used without the handle's scope.
using AlbumInfo = QLGallery::AlbumInfo;
using LatestImageInfo = QLGallery::LatestImageInfo;
using AlbumPhotoFullInfo = QLGallery::AlbumPhotoFullInfo;
using AlbumPhotoFullInfoList = QLGallery::AlbumPhotoFullInfoList;
using AlbumPhotoFullInfoListSingleStep = QLGallery::AlbumPhotoFullInfoListSingleStep;
using CapacityInfo = QLGallery::CapacityInfo;
using UploadFileInfo = QLGallery::UploadFileInfo;
using GetAlbumCallback = QLGallery::GetAlbumCallback;
using AlbumPhotoFullInfoListCallback = QLGallery::AlbumPhotoFullInfoListCallback;
using AlbumPhotoFullInfoListSingleStepCallback = QLGallery::AlbumPhotoFullInfoListSingleStepCallback;
using ProgressCb = QLGallery::ProgressCb;
using ResultCb = QLGallery::ResultCb;

} // namespace Vaelstor
