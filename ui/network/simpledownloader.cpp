#include "simpledownloader.h"

#include "logmask.h"
#include "silentreplywatch.h"
#include "simpledownloadjob.h"

#include <QCoreApplication>
#include <QDebug>
#include <QMutex>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QThread>

#include <memory>
#include <mutex>

namespace {

// The downloaders' own thread and the manager living on it; both made once,
// released with the application object.
QThread *sharedThread = nullptr;
QNetworkAccessManager *sharedManager = nullptr;
// Bounds what Qt reads of the downloads before their status; a child of the
// manager, on its thread.
SilentReplyWatch *sharedSilentWatch = nullptr;
std::once_flag sharedManagerOnce;

QMutex userAgentMutex;
std::function<QString()> userAgentSource;

void releaseSharedManager()
{
    // Runs while the application object goes, on its thread. The manager is
    // deleted on its own thread, after the jobs already given up (and their
    // replies), then the thread ends and is joined.
    QObject anchor;
    anchor.moveToThread(sharedThread);
    QMetaObject::invokeMethod(
        &anchor,
        []() {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            delete sharedManager;
        },
        Qt::BlockingQueuedConnection);
    sharedManager = nullptr;
    sharedSilentWatch = nullptr;
    sharedThread->quit();
    sharedThread->wait();
    delete sharedThread;
    sharedThread = nullptr;
}

void makeSharedManager()
{
    sharedThread = new QThread();
    sharedThread->setObjectName(QStringLiteral("SimpleDownloader"));
    sharedThread->start();
    // Made on its thread, so that every object Qt makes with it lives there.
    QObject anchor;
    anchor.moveToThread(sharedThread);
    QMetaObject::invokeMethod(
        &anchor,
        []() {
            sharedManager = new QNetworkAccessManager();
            // Redirects are followed (and checked) by the jobs, never by the manager.
            sharedManager->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
            sharedSilentWatch = new SilentReplyWatch(sharedManager);
        },
        Qt::BlockingQueuedConnection);
    qAddPostRoutine(releaseSharedManager);
}

bool isWebScheme(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

} // namespace

SimpleDownloader::SimpleDownloader(QObject *parent)
    : QObject(parent)
{
    std::call_once(sharedManagerOnce, makeSharedManager);
}

SimpleDownloader::~SimpleDownloader()
{
    abortAll();
}

void SimpleDownloader::setMaxUnseenBytes(qint64 bytes)
{
    std::call_once(sharedManagerOnce, makeSharedManager);
    QMetaObject::invokeMethod(
        sharedSilentWatch, [bytes]() { sharedSilentWatch->setMaxUnseenBytes(bytes); },
        Qt::BlockingQueuedConnection);
}

QNetworkAccessManager *SimpleDownloader::sharedNetworkManager()
{
    return sharedManager;
}

void SimpleDownloader::setUserAgentSource(std::function<QString()> source)
{
    QMutexLocker lock(&userAgentMutex);
    userAgentSource = std::move(source);
}

QString SimpleDownloader::userAgent()
{
    QMutexLocker lock(&userAgentMutex);
    if (userAgentSource)
        return userAgentSource();
    return QStringLiteral("Nubilo/%1").arg(QCoreApplication::applicationVersion());
}

void SimpleDownloader::setTransferTimeout(int ms)
{
    m_transferTimeoutMs = ms;
}

int SimpleDownloader::transferTimeout() const
{
    return m_transferTimeoutMs;
}

void SimpleDownloader::setTrickleWindow(int ms)
{
    m_trickleWindowMs = ms;
}

int SimpleDownloader::trickleWindow() const
{
    return m_trickleWindowMs;
}

void SimpleDownloader::setTrickleMinBytes(qint64 bytes)
{
    m_trickleMinBytes = bytes;
}

qint64 SimpleDownloader::trickleMinBytes() const
{
    return m_trickleMinBytes;
}

void SimpleDownloader::get(const QString &url, Callback callback)
{
    get(QUrl(url, QUrl::TolerantMode), std::move(callback), 1);
}

void SimpleDownloader::getAtMost(const QString &url, qint64 maxBytes, Callback callback)
{
    get(QUrl(url, QUrl::TolerantMode), std::move(callback), 1, maxBytes);
}

void SimpleDownloader::failLater(const Callback &callback)
{
    QMetaObject::invokeMethod(
        this,
        [callback]() {
            if (callback)
                callback(QByteArray());
        },
        Qt::QueuedConnection);
}

void SimpleDownloader::get(const QUrl &url, Callback callback, int attempt, qint64 maxBytes)
{
    if (attempt > maxAttempts) {
        qWarning().noquote() << "too many redirections or retry times within one request:" << LogMask::url(url);
        if (callback)
            callback(QByteArray());
        return;
    }
    if (!sharedManager)
        return;
    if (!isWebScheme(url)) {
        // Only http and https are fetched: a URL from a reply never reads a
        // local file. The failure comes from the event loop, like a reply.
        qWarning().noquote() << "download refused, not an http or https URL:" << LogMask::url(url);
        failLater(callback);
        return;
    }
    // The first attempt's User-Agent is asked for now, as the caller sets it.
    const QByteArray agent = userAgent().toUtf8();
    if (!SimpleDownloadJob::isSendable(agent)) {
        qWarning() << "download refused, a control character in header: User-Agent";
        failLater(callback);
        return;
    }

    SimpleDownloadJob::Settings settings;
    settings.maxBytes = maxBytes;
    settings.transferTimeoutMs = m_transferTimeoutMs;
    settings.trickleWindowMs = m_trickleWindowMs;
    settings.trickleMinBytes = m_trickleMinBytes;
    settings.pieceLimits = m_pieceLimits;
    auto *job = new SimpleDownloadJob(sharedManager, settings, sharedSilentWatch);
    job->moveToThread(sharedManager->thread());
    const quint64 id = ++m_nextId;
    m_running.insert(id, Running{std::move(callback), job});
    // Queued: the job answers from its own thread.
    connect(job, &SimpleDownloadJob::ended, this, [this, id](const QByteArray &body) { onJobEnded(id, body); },
            Qt::QueuedConnection);
    QMetaObject::invokeMethod(
        job, [job, url, attempt, agent]() { job->start(url, attempt, agent); }, Qt::QueuedConnection);
}

void SimpleDownloader::onJobEnded(quint64 id, const QByteArray &body)
{
    // A request that abortAll gave up has no callback left.
    const auto running = m_running.find(id);
    if (running == m_running.end())
        return;
    const Callback callback = std::move(running->callback);
    running->job->deleteLater();
    m_running.erase(running);
    if (callback)
        callback(body);
}

void SimpleDownloader::abortAll()
{
    const auto running = std::exchange(m_running, {});
    for (const Running &request : running) {
        disconnect(request.job, nullptr, this, nullptr);
        // Deleted on its own thread, which aborts its running attempt.
        request.job->deleteLater();
    }
}
