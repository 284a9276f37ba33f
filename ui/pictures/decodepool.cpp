#include "pictures/decodepool.h"

#include <QMetaObject>
#include <QRunnable>

DecodePool::DecodePool(int maxThreads, QObject *parent)
    : QObject(parent)
{
    pool.setMaxThreadCount(maxThreads);
}

DecodePool::~DecodePool()
{
    // The running decodes hand their pictures back through this object, so
    // they end before it does; stopped, they kill their decoder processes
    // within milliseconds, so this wait is short.
    pool.clear();
    {
        std::lock_guard<std::mutex> lock(runningMutex);
        for (const Cancel &cancel : runningCancels)
            cancel->store(true);
    }
    pool.waitForDone();
}

DecodePool::Cancel DecodePool::newCancel()
{
    return std::make_shared<std::atomic<bool>>(false);
}

void DecodePool::start(const Cancel &cancel, Decode decode, Done done)
{
    pool.start(QRunnable::create([this, cancel, decode = std::move(decode), done = std::move(done)] {
        // A picture no one wants any more costs nothing.
        {
            std::lock_guard<std::mutex> lock(runningMutex);
            if (cancel->load())
                return;
            runningCancels.insert(cancel);
        }
        const QImage image = decode(*cancel);
        {
            std::lock_guard<std::mutex> lock(runningMutex);
            runningCancels.erase(runningCancels.find(cancel));
        }
        if (cancel->load())
            return;
        QMetaObject::invokeMethod(
            this,
            [cancel, done, image] {
                if (!cancel->load())
                    done(image);
            },
            Qt::QueuedConnection);
    }));
}
