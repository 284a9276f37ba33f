// The transfer half of QLGalleryPrivate: the two queues and the hand-over of
// uploads and downloads to them. Placeholder until the transfer engine lands:
// no queue exists, hand-overs only number their tasks and cancels do nothing.

#include <atomic>

#include "libvaelstor/gallery/qlgalleryprivate.h"

namespace Vaelstor {

void QLGalleryPrivate::createTransferQueues()
{
}

void QLGalleryPrivate::configureTransferQueues()
{
}

void QLGalleryPrivate::destroyTransferQueues()
{
    downloadManager.reset();
    uploadManager.reset();
}

int QLGalleryPrivate::uploadImage(long long, const QLGallery::UploadFileInfo &, std::shared_ptr<std::istream>,
                                  const ProgressCb &, const ResultCb &, const QLGallery::UploadBeforeStream &,
                                  const QLGallery::UploadAfterStream &)
{
    static std::atomic<int> nextId{0};
    return nextId++;
}

int QLGalleryPrivate::downloadImage(long long, std::shared_ptr<std::ostream>, const ProgressCb &, const ResultCb &,
                                    const QLGallery::DownloadBeforeStream &, const QLGallery::DownloadAfterStream &)
{
    static std::atomic<int> nextId{0};
    return nextId++;
}

void QLGalleryPrivate::cancelUpload(int)
{
}

void QLGalleryPrivate::cancelAllUploads()
{
}

void QLGalleryPrivate::cancelDownload(int)
{
}

void QLGalleryPrivate::cancelAllDownloads()
{
}

} // namespace Vaelstor
