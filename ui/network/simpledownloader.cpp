#include "simpledownloader.h"

#include "logmask.h"
#include "tinychunkguard.h"

#include <QCoreApplication>
#include <QDebug>
#include <QMutex>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <mutex>

namespace {

QSharedPointer<QNetworkAccessManager> sharedManager;
std::once_flag sharedManagerOnce;

QMutex userAgentMutex;
std::function<QString()> userAgentSource;

void releaseSharedManager()
{
    // Released with the application object, while its thread can still
    // delete a QObject properly.
    sharedManager.reset();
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
    std::call_once(sharedManagerOnce, []() {
        sharedManager.reset(new QNetworkAccessManager());
        // Redirects are followed (and checked) here, never by the manager.
        sharedManager->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
        qAddPostRoutine(releaseSharedManager);
    });
}

SimpleDownloader::~SimpleDownloader()
{
    abortAll();
}

QNetworkAccessManager *SimpleDownloader::sharedNetworkManager()
{
    return sharedManager.data();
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
    const QByteArray agent = userAgent().toUtf8();
    if (std::any_of(agent.begin(), agent.end(), [](char c) {
            const auto byte = static_cast<unsigned char>(c);
            return (byte < 0x20 && byte != '\t') || byte == 0x7f;
        })) {
        // It would end its header line and add headers of its own.
        qWarning() << "download refused, a control character in header: User-Agent";
        failLater(callback);
        return;
    }

    QNetworkRequest request(url);
    request.setRawHeader("User-Agent", agent);
    // The network layer's own compression offer stands: what it inflates is
    // what the reply hands out, and so what checkSize counts.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // Bounds silence: a server that stops sending cannot hold the request.
    request.setTransferTimeout(m_transferTimeoutMs);

    const QSharedPointer<QNetworkReply> reply(sharedManager->get(request),
                                              [](QNetworkReply *r) { r->deleteLater(); });
    replies.insert(reply);
    // The connection keeps only a weak reference, so that a reply is
    // released once it has been handled or aborted.
    const QWeakPointer<QNetworkReply> weak = reply;
    const auto sizeCheck = [this, weak, callback, maxBytes]() {
        if (const QSharedPointer<QNetworkReply> strong = weak.toStrongRef())
            checkSize(strong, callback, maxBytes);
    };
    connect(reply.data(), &QNetworkReply::metaDataChanged, reply.data(), sizeCheck, Qt::DirectConnection);
    connect(reply.data(), &QNetworkReply::readyRead, reply.data(), sizeCheck, Qt::DirectConnection);
    watchTrickle(reply, callback);
    connect(reply.data(), &QNetworkReply::finished, reply.data(),
            [this, weak, callback, url, attempt, maxBytes]() {
                if (const QSharedPointer<QNetworkReply> strong = weak.toStrongRef()) {
                    checkSize(strong, callback, maxBytes);
                    onReplyFinished(strong, callback, url, attempt, maxBytes);
                }
            },
            Qt::DirectConnection);
    // A child of the reply: it goes with it. The body stays in the reply, so
    // what it holds is what it has delivered.
    new TinyChunkGuard(
        reply.data(), m_pieceLimits, [raw = reply.data()]() { return raw->bytesAvailable(); },
        [this, weak, callback]() {
            if (const QSharedPointer<QNetworkReply> strong = weak.toStrongRef())
                stop(strong, callback, QStringLiteral("body in chunks too small"));
        });
}

void SimpleDownloader::watchTrickle(const QSharedPointer<QNetworkReply> &reply, const Callback &callback)
{
    // Bytes received so far and when the current window began.
    auto received = std::make_shared<qint64>(0);
    auto atWindowStart = std::make_shared<qint64>(0);
    connect(reply.data(), &QNetworkReply::downloadProgress, reply.data(),
            [received](qint64 done, qint64) { *received = qMax(*received, done); }, Qt::DirectConnection);
    // A child of the reply: it goes with the reply.
    auto *trickle = new QTimer(reply.data());
    trickle->setInterval(m_trickleWindowMs);
    const QWeakPointer<QNetworkReply> weak = reply;
    connect(trickle, &QTimer::timeout, reply.data(),
            [this, weak, callback, received, atWindowStart, minBytes = m_trickleMinBytes]() {
                const QSharedPointer<QNetworkReply> strong = weak.toStrongRef();
                if (!strong || strong->isFinished())
                    return;
                if (*received - *atWindowStart >= minBytes) {
                    *atWindowStart = *received;
                    return;
                }
                stop(strong, callback, QStringLiteral("fewer than %1 bytes in its last window").arg(minBytes));
            });
    trickle->start();
}

void SimpleDownloader::stop(const QSharedPointer<QNetworkReply> &reply, const Callback &callback, const QString &why)
{
    // Taken out first, so the abort below is no failure to retry.
    if (!replies.remove(reply))
        return;
    qWarning().noquote() << "download stopped," << why + QLatin1Char(':') << LogMask::url(reply->url());
    reply->disconnect(reply.data());
    reply->abort();
    failLater(callback);
}

void SimpleDownloader::checkSize(const QSharedPointer<QNetworkReply> &reply, const Callback &callback,
                                 qint64 maxBytes)
{
    bool ok = false;
    const qint64 announced = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&ok);
    if ((!ok || announced <= maxBytes) && reply->bytesAvailable() <= maxBytes)
        return;
    stop(reply, callback, QStringLiteral("more than %1 bytes").arg(maxBytes));
}

void SimpleDownloader::onReplyFinished(const QSharedPointer<QNetworkReply> &reply, const Callback &callback,
                                       const QUrl &url, int attempt, qint64 maxBytes)
{
    // A reply that abortAll has taken out is finished for good.
    if (!replies.remove(reply))
        return;

    if (reply->error() != QNetworkReply::NoError) {
        qDebug().noquote() << "download attempt" << attempt << "failed:" << static_cast<int>(reply->error())
                           << LogMask::url(url);
        get(url, callback, attempt + 1, maxBytes);
        return;
    }

    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status == 301 || status == 302) {
        const QUrl location = reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
        const QUrl target = url.resolved(location);
        if (location.isEmpty() || !target.isValid()) {
            // Without a usable target this attempt failed like any other.
            get(url, callback, attempt + 1, maxBytes);
            return;
        }
        const bool downgrade = url.scheme().toLower() == QLatin1String("https") &&
                               target.scheme().toLower() != QLatin1String("https");
        if (!isWebScheme(target) || downgrade) {
            qWarning().noquote() << "redirect refused:" << LogMask::url(url) << "to" << LogMask::url(target);
            if (callback)
                callback(QByteArray());
            return;
        }
        get(target, callback, attempt + 1, maxBytes);
        return;
    }

    if (callback)
        callback(reply->readAll());
}

void SimpleDownloader::abortAll()
{
    const auto running = replies.values();
    replies.clear();
    for (const auto &reply : running) {
        reply->disconnect(reply.data());
        reply->abort();
    }
}
