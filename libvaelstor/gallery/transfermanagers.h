#pragma once
// The two transfer queues of the gallery client: one worker manager per
// direction, each with its own service thread.

#include <istream>
#include <ostream>

#include "libvaelstor/gallery/abstractworkermanager.h"
#include "libvaelstor/gallery/blocktempdir.h"
#include "libvaelstor/gallery/imagedownloadworker.h"
#include "libvaelstor/gallery/imageuploadworker.h"
#include "libvaelstor/qlgallery.h"

namespace Vaelstor {

class UploadManager
    : public AbstractWorkerManager<ImageUploadWorker, QLGallery::UploadResult, std::istream,
                                   ImageUploadWorker::RequestInfo, QLGallery::ProgressCb, QLGallery::ResultCb,
                                   QLGallery::UploadBeforeStream, QLGallery::UploadAfterStream>
{
public:
    using AbstractWorkerManager::AbstractWorkerManager;
};

class DownloadManager
    : public AbstractWorkerManager<ImageDownloadWorker, QLGallery::UploadResult, std::ostream,
                                   ImageDownloadWorker::RequestInfo, QLGallery::ProgressCb, QLGallery::ResultCb,
                                   QLGallery::DownloadBeforeStream, QLGallery::DownloadAfterStream>
{
public:
    // Block files a crashed earlier run left behind go when downloads start.
    explicit DownloadManager(WorkerManagerTiming timing = WorkerManagerTiming()) : AbstractWorkerManager(timing)
    {
        removeStaleBlockDirs();
    }
};

} // namespace Vaelstor
