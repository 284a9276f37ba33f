// The transfer half of QLGalleryPrivate: the two queues and the hand-over of
// uploads and downloads to them.

#include "libvaelstor/gallery/qlgalleryprivate.h"
#include "libvaelstor/gallery/transfermanagers.h"

namespace Vaelstor {

// Each call replaces both managers with new ones. Constructing the DownloadManager also removes
// the block directories a crashed earlier run left behind.
void QLGalleryPrivate::createTransferQueues()
{
    uploadManager = std::make_shared<UploadManager>();
    downloadManager = std::make_shared<DownloadManager>();
}

// Call this only after createTransferQueues, because it dereferences both manager pointers. Both
// queues are given the same httpService.
void QLGalleryPrivate::configureTransferQueues()
{
    uploadManager->setHttpService(httpService);
    downloadManager->setHttpService(httpService);
}

int QLGalleryPrivate::uploadImage(long long albumId, const QLGallery::UploadFileInfo &info,
                                  std::shared_ptr<std::istream> stream, const ProgressCb &progress,
                                  const ResultCb &result, const QLGallery::UploadBeforeStream &beforeStream,
                                  const QLGallery::UploadAfterStream &afterStream)
{
    const std::string url = galleryUrl(galleryPath({"full"}));
    // The session values (userId, security, ph, serviceToken, userAgent, cookies) are read here,
    // when the task is queued, and travel with the file's metadata.
    auto request = std::make_shared<ImageUploadWorker::RequestInfo>(
        albumId, info.size, info.dateModified, info.dateTaken, userId, info.fileName, info.mimeType,
        info.description, url, security, ph, serviceToken, userAgent, info.dorvanPath, cookies);
    // The returned task id is the handle that cancelUpload takes.
    return uploadManager->addTask(std::move(request), std::move(stream), progress, result, beforeStream, afterStream);
}

int QLGalleryPrivate::downloadImage(long long imageId, std::shared_ptr<std::ostream> stream, const ProgressCb &progress,
                                    const ResultCb &result, const QLGallery::DownloadBeforeStream &beforeStream,
                                    const QLGallery::DownloadAfterStream &afterStream, long long listedSize)
{
    // For imageId 42 the path is full/42/storage.
    const std::string url = galleryUrl(galleryPath({"full", std::to_string(imageId), "storage"}));
    auto request = std::make_shared<ImageDownloadWorker::RequestInfo>(imageId, 0, userId, url, security, ph,
                                                                      serviceToken, userAgent, cookies, listedSize);
    // The returned task id is the handle that cancelDownload takes.
    return downloadManager->addTask(std::move(request), std::move(stream), progress, result, beforeStream,
                                    afterStream);
}

void QLGalleryPrivate::cancelUpload(int taskId)
{
    // taskId is a value returned by uploadImage.
    uploadManager->cancel(taskId);
}

void QLGalleryPrivate::cancelAllUploads()
{
    // This cancels only the upload queue; downloads keep running.
    uploadManager->cancelAll();
}

void QLGalleryPrivate::cancelDownload(int taskId)
{
    downloadManager->cancel(taskId);
}

void QLGalleryPrivate::cancelAllDownloads()
{
    downloadManager->cancelAll();
}

} // namespace Vaelstor
