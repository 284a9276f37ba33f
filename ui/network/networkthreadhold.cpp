#include "networkthreadhold.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSemaphore>
#include <QThread>

// The manager's network thread is nowhere public; Qt's own record of it is.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <QtNetwork/private/qnetworkaccessmanager_p.h>
#pragma GCC diagnostic pop

#include <memory>

namespace {

QThread *networkThreadOf(QNetworkAccessManager &manager)
{
    auto *d = static_cast<QNetworkAccessManagerPrivate *>(QObjectPrivate::get(&manager));
    // Made as Qt makes it for a manager's first request (and ended by the
    // manager the same way), so there is a thread to hold before then too.
    if (!d->thread) {
        d->thread = new QThread;
        d->thread->setObjectName(QStringLiteral("QNetworkAccessManager thread"));
        d->thread->start();
    }
    return d->thread;
}

// Lets the held thread go however `send` ends.
struct Release
{
    std::shared_ptr<QSemaphore> semaphore;
    ~Release() { semaphore->release(); }
};

} // namespace

QNetworkReply *NetworkThreadHold::send(QNetworkAccessManager &manager, qint64 readBufferBytes,
                                       const std::function<QNetworkReply *()> &send,
                                       const std::function<void(QNetworkReply *)> &prepare)
{
    QThread *thread = networkThreadOf(manager);
    const auto released = std::make_shared<QSemaphore>();
    // Queued ahead of whatever the request queues there: the network thread
    // waits here, and meets the request and its read buffer together once
    // it goes on. Ended with its thread if that thread ends first.
    auto *hold = new QObject;
    hold->moveToThread(thread);
    QObject::connect(thread, &QThread::finished, hold, &QObject::deleteLater);
    QMetaObject::invokeMethod(
        hold,
        [released, hold]() {
            released->acquire();
            hold->deleteLater();
        },
        Qt::QueuedConnection);
    const Release release{released};
    QNetworkReply *reply = send();
    if (reply) {
        reply->setReadBufferSize(readBufferBytes);
        if (prepare)
            prepare(reply);
    }
    return reply;
}
