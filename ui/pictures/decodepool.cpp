#include "pictures/decodepool.h"

#include <QMetaObject>
#include <QRunnable>

DecodePool::DecodePool(int maxThreads, QObject *parent)
    : QObject(parent)
{
    pool.setMaxThreadCount(maxThreads);
    slow.setMaxThreadCount(1);
}

DecodePool::~DecodePool()
{
    // The running decodes hand their pictures back through this object, so
    // they end before it does; stopped, they kill their decoder processes
    // within milliseconds, so this wait is short. None starts from now on,
    // nor goes to the slow lane.
    {
        std::lock_guard<std::mutex> lock(runningMutex);
        closing = true;
        for (const Cancel &cancel : runningCancels)
            cancel->store(true);
    }
    pool.clear();
    slow.clear();
    pool.waitForDone();
    slow.waitForDone();
}

DecodePool::Cancel DecodePool::newCancel()
{
    return std::make_shared<std::atomic<bool>>(false);
}

namespace {

DecodePool::Attempt plain(DecodePool::Decode decode)
{
    return [decode = std::move(decode)](const std::atomic<bool> &cancelled, bool *) { return decode(cancelled); };
}

DecodePool::Tried pictureOnly(DecodePool::Done done)
{
    return [done = std::move(done)](const QImage &image, bool) { done(image); };
}

} // namespace

void DecodePool::start(const Cancel &cancel, Decode decode, Done done)
{
    run(&pool, cancel, plain(std::move(decode)), Decode(), pictureOnly(std::move(done)));
}

void DecodePool::start(const Cancel &cancel, Attempt quick, Decode full, Done done)
{
    run(&pool, cancel, std::move(quick), std::move(full), pictureOnly(std::move(done)));
}

void DecodePool::attempt(const Cancel &cancel, Attempt quick, Tried tried)
{
    run(&pool, cancel, std::move(quick), Decode(), std::move(tried));
}

void DecodePool::startSlow(const Cancel &cancel, Decode decode, Done done)
{
    run(&slow, cancel, plain(std::move(decode)), Decode(), pictureOnly(std::move(done)));
}

void DecodePool::run(QThreadPool *on, const Cancel &cancel, Attempt decode, Decode again, Tried done)
{
    on->start(QRunnable::create([this, cancel, decode = std::move(decode), again = std::move(again),
                                 done = std::move(done)] {
        // A picture no one wants any more costs nothing.
        {
            std::lock_guard<std::mutex> lock(runningMutex);
            if (closing || cancel->load())
                return;
            runningCancels.insert(cancel);
        }
        bool overBudget = false;
        const QImage image = decode(*cancel, &overBudget);
        bool slower = false;
        {
            std::lock_guard<std::mutex> lock(runningMutex);
            runningCancels.erase(runningCancels.find(cancel));
            slower = overBudget && again && !closing;
        }
        if (cancel->load())
            return;
        if (slower) {
            // Queued behind the other slow pictures, never before the quick ones.
            run(&slow, cancel, plain(again), Decode(), done);
            return;
        }
        QMetaObject::invokeMethod(
            this,
            [cancel, done, image, overBudget] {
                if (!cancel->load())
                    done(image, overBudget);
            },
            Qt::QueuedConnection);
    }));
}
