#include "simpledownloadjob.h"

#include "contentdecoder.h"
#include "logmask.h"
#include "networkthreadhold.h"
#include "silentreplywatch.h"
#include "simpledownloader.h"

#include <QDebug>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <algorithm>
#include <utility>

namespace {

bool isWebScheme(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

} // namespace

bool SimpleDownloadJob::isSendable(const QByteArray &headerValue)
{
    return std::none_of(headerValue.begin(), headerValue.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return (byte < 0x20 && byte != '\t') || byte == 0x7f;
    });
}

struct SimpleDownloadJob::Received
{
    std::unique_ptr<ContentDecoder> decoder; // once the headers are in
    QByteArray body;                         // as it is handed over (inflated)
    qint64 bytes = 0;                        // as they came
    // The body is handed over (not an error reply, not a redirect followed).
    bool kept = false;
    // A coded body that does not inflate: the attempt has failed.
    bool broken = false;
};

SimpleDownloadJob::SimpleDownloadJob(QNetworkAccessManager *manager, const Settings &settings,
                                     SilentReplyWatch *silent)
    : m_manager(manager)
    , m_settings(settings)
    , m_silent(silent)
{
}

SimpleDownloadJob::~SimpleDownloadJob()
{
    dropReply();
}

void SimpleDownloadJob::end(const QByteArray &body)
{
    if (m_ended)
        return;
    m_ended = true;
    emit ended(body);
}

void SimpleDownloadJob::dropReply()
{
    const QSharedPointer<QNetworkReply> reply = std::exchange(m_reply, {});
    if (!reply)
        return;
    reply->disconnect(reply.data());
    reply->abort();
}

void SimpleDownloadJob::next(const QUrl &url, int attempt)
{
    m_reply.reset();
    if (attempt > SimpleDownloader::maxAttempts) {
        qWarning().noquote() << "too many redirections or retry times within one request:" << LogMask::url(url);
        end(QByteArray());
        return;
    }
    const QByteArray agent = SimpleDownloader::userAgent().toUtf8();
    if (!isSendable(agent)) {
        qWarning() << "download refused, a control character in header: User-Agent";
        end(QByteArray());
        return;
    }
    start(url, attempt, agent);
}

void SimpleDownloadJob::start(const QUrl &url, int attempt, const QByteArray &userAgent)
{
    if (m_ended)
        return;
    QNetworkRequest request(url);
    request.setRawHeader("User-Agent", userAgent);
    // Coded bodies are inflated here as they arrive, within the bound; Qt
    // would inflate a whole reply before anything could count it.
    ContentDecoder::offerOn(request);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // Bounds silence: a server that stops sending cannot hold the request.
    request.setTransferTimeout(m_settings.transferTimeoutMs);

    // The reader's own cap and everything that follows the reply are in
    // place before Qt reads a byte of it.
    NetworkThreadHold::send(
        *m_manager, SimpleDownloader::replyReadBufferBytes, [this, &request]() { return m_manager->get(request); },
        [this, &url, attempt](QNetworkReply *sent) { follow(sent, url, attempt); });
}

void SimpleDownloadJob::follow(QNetworkReply *sent, const QUrl &url, int attempt)
{
    const QSharedPointer<QNetworkReply> reply(sent, [](QNetworkReply *r) { r->deleteLater(); });
    m_reply = reply;
    // The connections keep only a weak reference, so that a reply is
    // released once it has been handled or aborted.
    const QWeakPointer<QNetworkReply> weak = reply;
    const auto received = std::make_shared<Received>();
    const auto read = [this, weak, received]() {
        if (const QSharedPointer<QNetworkReply> strong = weak.toStrongRef())
            readBody(strong, *received);
    };
    connect(reply.data(), &QNetworkReply::metaDataChanged, reply.data(), read, Qt::DirectConnection);
    connect(reply.data(), &QNetworkReply::readyRead, reply.data(), read, Qt::DirectConnection);
    watchTrickle(reply);
    connect(reply.data(), &QNetworkReply::finished, reply.data(),
            [this, weak, received, url, attempt]() {
                if (const QSharedPointer<QNetworkReply> strong = weak.toStrongRef()) {
                    readBody(strong, *received);
                    onReplyFinished(strong, received, url, attempt);
                }
            },
            Qt::DirectConnection);
    // Qt reads a 401 or 407 (and interim answers, and headers however long)
    // before the reply says anything: the watch bounds those bytes.
    if (m_silent) {
        const QPointer<SimpleDownloadJob> job(this);
        m_silent->watch(reply.data(),
                        TinyChunkGuard::mostReadAhead(m_settings.pieceLimits, SimpleDownloader::replyReadBufferBytes),
                        [job, weak](qint64 unseen) {
                            const QSharedPointer<QNetworkReply> strong = weak.toStrongRef();
                            if (job && strong)
                                job->failSilent(strong, unseen);
                        });
    }
    // A child of the reply: it goes with it. It starts from the reader's cap.
    // What the reply has delivered is what was read out of it and what it
    // still holds.
    new TinyChunkGuard(
        reply.data(), m_settings.pieceLimits,
        [raw = reply.data(), received]() { return received->bytes + raw->bytesAvailable(); },
        [this, weak]() {
            if (const QSharedPointer<QNetworkReply> strong = weak.toStrongRef())
                stop(strong, QStringLiteral("body in chunks too small"));
        });
}

void SimpleDownloadJob::watchTrickle(const QSharedPointer<QNetworkReply> &reply)
{
    // Bytes received so far and when the current window began.
    auto received = std::make_shared<qint64>(0);
    auto atWindowStart = std::make_shared<qint64>(0);
    connect(reply.data(), &QNetworkReply::downloadProgress, reply.data(),
            [received](qint64 done, qint64) { *received = qMax(*received, done); }, Qt::DirectConnection);
    // A child of the reply: it goes with the reply.
    auto *trickle = new QTimer(reply.data());
    trickle->setInterval(m_settings.trickleWindowMs);
    const QWeakPointer<QNetworkReply> weak = reply;
    connect(trickle, &QTimer::timeout, reply.data(),
            [this, weak, received, atWindowStart, minBytes = m_settings.trickleMinBytes]() {
                const QSharedPointer<QNetworkReply> strong = weak.toStrongRef();
                if (!strong || strong->isFinished())
                    return;
                if (*received - *atWindowStart >= minBytes) {
                    *atWindowStart = *received;
                    return;
                }
                stop(strong, QStringLiteral("fewer than %1 bytes in its last window").arg(minBytes));
            });
    trickle->start();
}

void SimpleDownloadJob::stop(const QSharedPointer<QNetworkReply> &reply, const QString &why)
{
    // Taken out first, so the abort below is no failure to retry.
    if (reply != m_reply)
        return;
    qWarning().noquote() << "download stopped," << why + QLatin1Char(':') << LogMask::url(reply->url());
    cutIfHeld(*reply);
    dropReply();
    end(QByteArray());
}

void SimpleDownloadJob::cutIfHeld(QNetworkReply &reply)
{
    // A reply given up before its status while Qt read far more than a head
    // for it: Qt's thread may be held in its pass over that host's bytes,
    // where the abort never lands and the next attempt and every other
    // download would wait behind it.
    if (m_silent)
        m_silent->cutIfReadUnseen(&reply);
}

void SimpleDownloadJob::failSilent(const QSharedPointer<QNetworkReply> &reply, qint64 unseen)
{
    // Like any bound broken: no further attempt (the same host would send the
    // same again, each attempt holding Qt's thread for seconds).
    stop(reply, QStringLiteral("Qt read %1 bytes of it before its status").arg(unseen));
}

void SimpleDownloadJob::readBody(const QSharedPointer<QNetworkReply> &reply, Received &received)
{
    // A reply stopped, dropped or failed already is read no further.
    if (reply != m_reply || received.broken)
        return;
    const qint64 maxBytes = m_settings.maxBytes;
    bool ok = false;
    const qint64 announced = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&ok);
    if (ok && announced > maxBytes) {
        stop(reply, QStringLiteral("more than %1 bytes").arg(maxBytes));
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
            stop(reply, QStringLiteral("a body in a coding not offered"));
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
        // What Qt read for this reply reached the program (SilentReplyWatch).
        SilentReplyWatch::noteGot(reply.data(), n);
        const bool decoded = received.bytes <= maxBytes && received.decoder->write(chunk, size_t(n), sink);
        if (received.bytes > maxBytes || beyond) {
            stop(reply, QStringLiteral("more than %1 bytes").arg(maxBytes));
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

void SimpleDownloadJob::onReplyFinished(const QSharedPointer<QNetworkReply> &reply,
                                        const std::shared_ptr<Received> &received, const QUrl &url, int attempt)
{
    // A reply stopped or dropped is finished for good.
    if (reply != m_reply)
        return;
    m_reply.reset();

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
        // Qt's own time-out ends a reply still waiting for its status too.
        cutIfHeld(*reply);
        qDebug().noquote() << "download attempt" << attempt << "failed:" << static_cast<int>(reply->error())
                           << (cut ? "(body not whole)" : "") << LogMask::url(url);
        next(url, attempt + 1);
        return;
    }

    if (status == 301 || status == 302) {
        const QUrl location = reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
        const QUrl target = url.resolved(location);
        if (location.isEmpty() || !target.isValid()) {
            // Without a usable target this attempt failed like any other.
            next(url, attempt + 1);
            return;
        }
        const bool downgrade = url.scheme().toLower() == QLatin1String("https") &&
                               target.scheme().toLower() != QLatin1String("https");
        if (!isWebScheme(target) || downgrade) {
            qWarning().noquote() << "redirect refused:" << LogMask::url(url) << "to" << LogMask::url(target);
            end(QByteArray());
            return;
        }
        next(target, attempt + 1);
        return;
    }

    end(received->body);
}
