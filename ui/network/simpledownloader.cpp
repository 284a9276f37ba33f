#include "simpledownloader.h"

#include "logmask.h"

#include <QCoreApplication>
#include <QDebug>
#include <QMutex>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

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

void SimpleDownloader::get(const QString &url, Callback callback)
{
    get(QUrl(url, QUrl::TolerantMode), std::move(callback), 1);
}

void SimpleDownloader::get(const QUrl &url, Callback callback, int attempt)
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
        QMetaObject::invokeMethod(
            this,
            [callback]() {
                if (callback)
                    callback(QByteArray());
            },
            Qt::QueuedConnection);
        return;
    }

    QNetworkRequest request(url);
    request.setRawHeader("User-Agent", userAgent().toUtf8());
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // Bounds silence: a server that stops sending cannot hold the request.
    request.setTransferTimeout(m_transferTimeoutMs);

    const QSharedPointer<QNetworkReply> reply(sharedManager->get(request),
                                              [](QNetworkReply *r) { r->deleteLater(); });
    replies.insert(reply);
    // The connection keeps only a weak reference, so that a reply is
    // released once it has been handled or aborted.
    const QWeakPointer<QNetworkReply> weak = reply;
    connect(reply.data(), &QNetworkReply::finished, reply.data(),
            [this, weak, callback, url, attempt]() {
                if (const QSharedPointer<QNetworkReply> strong = weak.toStrongRef())
                    onReplyFinished(strong, callback, url, attempt);
            },
            Qt::DirectConnection);
}

void SimpleDownloader::onReplyFinished(const QSharedPointer<QNetworkReply> &reply, const Callback &callback,
                                       const QUrl &url, int attempt)
{
    // A reply that abortAll has taken out is finished for good.
    if (!replies.remove(reply))
        return;

    if (reply->error() != QNetworkReply::NoError) {
        qDebug().noquote() << "download attempt" << attempt << "failed:" << static_cast<int>(reply->error())
                           << LogMask::url(url);
        get(url, callback, attempt + 1);
        return;
    }

    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status == 301 || status == 302) {
        const QUrl location = reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
        const QUrl target = url.resolved(location);
        if (location.isEmpty() || !target.isValid()) {
            // Without a usable target this attempt failed like any other.
            get(url, callback, attempt + 1);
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
        get(target, callback, attempt + 1);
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
