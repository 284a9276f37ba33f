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
    // they end before it does; whoever wanted them has cancelled them by now,
    // so they stop within milliseconds and this wait is short.
    pool.clear();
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
        if (cancel->load())
            return;
        const QImage image = decode(*cancel);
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
