#include "simpledownloader.h"

#include "contentdecoder.h"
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

struct SimpleDownloader::Received
{
    std::unique_ptr<ContentDecoder> decoder; // once the headers are in
    QByteArray body;                         // as it is handed over (inflated)
    qint64 bytes = 0;                        // as they came
    // The body is handed over (not an error reply, not a redirect followed).
    bool kept = false;
    // A coded body that does not inflate: the attempt has failed.
    bool broken = false;
};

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
    // Coded bodies are inflated here as they arrive, within the bound; Qt
    // would inflate a whole reply before anything could count it.
    ContentDecoder::offerOn(request);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // Bounds silence: a server that stops sending cannot hold the request.
    request.setTransferTimeout(m_transferTimeoutMs);

    const QSharedPointer<QNetworkReply> reply(sharedManager->get(request),
                                              [](QNetworkReply *r) { r->deleteLater(); });
    replies.insert(reply);
    // Before the guard below, which starts from the reader's own cap.
    reply->setReadBufferSize(replyReadBufferBytes);
    // The connection keeps only a weak reference, so that a reply is
    // released once it has been handled or aborted.
    const QWeakPointer<QNetworkReply> weak = reply;
    const auto received = std::make_shared<Received>();
    const auto read = [this, weak, received, callback, maxBytes]() {
        if (const QSharedPointer<QNetworkReply> strong = weak.toStrongRef())
            readBody(strong, *received, callback, maxBytes);
    };
    connect(reply.data(), &QNetworkReply::metaDataChanged, reply.data(), read, Qt::DirectConnection);
    connect(reply.data(), &QNetworkReply::readyRead, reply.data(), read, Qt::DirectConnection);
    watchTrickle(reply, callback);
    connect(reply.data(), &QNetworkReply::finished, reply.data(),
            [this, weak, received, callback, url, attempt, maxBytes]() {
                if (const QSharedPointer<QNetworkReply> strong = weak.toStrongRef()) {
                    readBody(strong, *received, callback, maxBytes);
                    onReplyFinished(strong, received, callback, url, attempt, maxBytes);
                }
            },
            Qt::DirectConnection);
    // A child of the reply: it goes with it. What the reply has delivered is
    // what was read out of it and what it still holds.
    new TinyChunkGuard(
        reply.data(), m_pieceLimits,
        [raw = reply.data(), received]() { return received->bytes + raw->bytesAvailable(); },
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

void SimpleDownloader::readBody(const QSharedPointer<QNetworkReply> &reply, Received &received,
                                const Callback &callback, qint64 maxBytes)
{
    // A reply stopped, taken out or failed already is read no further.
    if (!replies.contains(reply) || received.broken)
        return;
    bool ok = false;
    const qint64 announced = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&ok);
    if (ok && announced > maxBytes) {
        stop(reply, callback, QStringLiteral("more than %1 bytes").arg(maxBytes));
        return;
    }
    if (!received.decoder) {
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (!status.isValid())
            return; // the headers are not in yet
        // Only a body that is handed over is decoded: an error reply is tried
        // again and a 301 or 302 followed, their bodies read and dropped
        // within the bound all the same.
        received.kept = status.toInt() < 400 && status.toInt() != 301 && status.toInt() != 302;
        received.decoder.reset(new ContentDecoder(received.kept ? ContentDecoder::codingOf(*reply)
                                                                : ContentDecoder::Coding::Identity));
        if (received.decoder->coding() == ContentDecoder::Coding::NotOffered) {
            // Asking again would bring the same coding.
            stop(reply, callback, QStringLiteral("a body in a coding not offered"));
            return;
        }
    }
    bool beyond = false;
    const ContentDecoder::Sink sink = [&received, &beyond, maxBytes](const char *data, size_t size) {
        if (!received.kept)
            return true;
        // Counted step by step as they are inflated, so a small coded body
        // that inflates far beyond the bound stops right at it.
        if (qint64(received.body.size()) + qint64(size) > maxBytes) {
            beyond = true;
            return false;
        }
        received.body.append(data, int(size));
        return true;
    };
    char chunk[64 * 1024];
    for (;;) {
        const qint64 n = reply->read(chunk, sizeof chunk);
        if (n <= 0)
            return;
        received.bytes += n;
        const bool decoded = received.bytes <= maxBytes && received.decoder->write(chunk, size_t(n), sink);
        if (received.bytes > maxBytes || beyond) {
            stop(reply, callback, QStringLiteral("more than %1 bytes").arg(maxBytes));
            return;
        }
        if (!decoded) {
            // Fails this attempt like a broken transfer: the finished handler
            // that the abort brings tries again.
            qWarning().noquote() << "download attempt failed, a coded body that does not inflate:"
                                 << LogMask::url(reply->url());
            received.broken = true;
            reply->abort();
            return;
        }
    }
}

void SimpleDownloader::onReplyFinished(const QSharedPointer<QNetworkReply> &reply,
                                       const std::shared_ptr<Received> &received, const Callback &callback,
                                       const QUrl &url, int attempt, qint64 maxBytes)
{
    // A reply that abortAll has taken out is finished for good.
    if (!replies.remove(reply))
        return;

    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    bool ok = false;
    const qint64 announced = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&ok);
    // A body shorter than announced, or a coded stream that stopped before its
    // end, is not whole: this attempt failed. (A 204 or 304 brings no body,
    // whatever length it names.)
    const bool cut =
        (ok && announced > received->bytes && status != 204 && status != 304) ||
        (received->kept && received->decoder && !received->decoder->isComplete());
    if (reply->error() != QNetworkReply::NoError || received->broken || cut) {
        qDebug().noquote() << "download attempt" << attempt << "failed:" << static_cast<int>(reply->error())
                           << (cut ? "(body not whole)" : "") << LogMask::url(url);
        get(url, callback, attempt + 1, maxBytes);
        return;
    }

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
        callback(received->body);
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
