/*
 * The public gallery handle: the constructor builds one QLGalleryPrivate engine in d, and every
 * copy of the handle shares it. The listing members start their walk from the first-page cursor
 * ("" and 0) and an empty accumulator. The transfer members hand the caller's stream pointer on by
 * move.
 */
#include "libvaelstor/qlgallery.h"

#include "libvaelstor/gallery/qlgalleryprivate.h"

// Every member forwards on the caller's thread and does nothing else; results
// and exceptions pass through unchanged.

namespace Vaelstor {

// make_shared builds the engine with the sign-in's values; nothing is sent until an operation runs
// and a transport has been installed.
QLGallery::QLGallery(long long userId, const std::string &serviceToken, const std::string &security,
                     const std::string &ph, const std::string &userAgent)
    : d(std::make_shared<QLGalleryPrivate>(userId, serviceToken, security, ph, userAgent))
{
}

void QLGallery::setMethods(const std::function<Http::Methods()> &factory)
{
    d->setMethods(factory);
}

void QLGallery::getCapacityInfo(const CapacityCallback &callback)
{
    d->getCapacityInfo(callback);
}

void QLGallery::getMyOwnAlbums(const GetAlbumCallback &callback)
{
    // The walk starts from the first page's cursor, "" and 0, with an empty AlbumList, so the
    // caller never supplies a cursor.
    d->getMyOwnAlbums(callback, "", 0, AlbumList());
}

void QLGallery::createAlbum(const AlbumSchema &schema, const CreateAlbumCallback &callback)
{
    d->createAlbum(schema, callback);
}

void QLGallery::getAlbumGalleriesByTag(const AlbumPhotoFullInfoListCallback &callback, long long albumId)
{
    // As with the albums, the photo walk starts from cursor "" and 0 with an empty list.
    d->getAlbumGalleriesByTag(callback, albumId, "", 0, AlbumPhotoFullInfoList());
}

void QLGallery::getAlbumGalleriesByTagSingleStep(const AlbumPhotoFullInfoListSingleStepCallback &callback,
                                                 long long albumId, const std::string &syncExtraInfo,
                                                 long long syncTag)
{
    d->getAlbumGalleriesByTagSingleStep(callback, albumId, syncExtraInfo, syncTag);
}

void QLGallery::getLatestGalleryInfo(long long id, const LatestGalleryInfoCallback &callback)
{
    d->getLatestGalleryInfo(id, callback);
}

void QLGallery::getThumbnails(const std::vector<long long> &ids, int width, int height,
                              const ThumbnailsCallback &callback)
{
    d->getThumbnails(ids, width, height, callback);
}

void QLGallery::updateImage(long long id, const std::string &json, const UpdateImageCallback &callback)
{
    d->updateImage(id, json, callback);
}

int QLGallery::uploadImage(long long albumId, const UploadFileInfo &info, std::shared_ptr<std::istream> stream,
                           const ProgressCb &progress, const ResultCb &result, const UploadBeforeStream &beforeStream,
                           const UploadAfterStream &afterStream)
{
    // The stream pointer is taken by value and moved on, and the task id comes back from the
    // engine unchanged.
    return d->uploadImage(albumId, info, std::move(stream), progress, result, beforeStream, afterStream);
}

int QLGallery::downloadImage(long long imageId, std::shared_ptr<std::ostream> stream, const ProgressCb &progress,
                             const ResultCb &result, const DownloadBeforeStream &beforeStream,
                             const DownloadAfterStream &afterStream, long long listedSize)
{
    return d->downloadImage(imageId, std::move(stream), progress, result, beforeStream, afterStream, listedSize);
}

void QLGallery::cancelUpload(int taskId)
{
    d->cancelUpload(taskId);
}

void QLGallery::cancelAllUploads()
{
    d->cancelAllUploads();
}

void QLGallery::cancelDownload(int taskId)
{
    d->cancelDownload(taskId);
}

void QLGallery::cancelAllDownloads()
{
    d->cancelAllDownloads();
}

} // namespace Vaelstor
