#pragma once
// Fetches one HTTP resource with a plain GET and hands its whole body to a
// callback: the application's own small downloads (update document and
// installer, usage statistics, album covers). It follows 301 and 302 itself,
// retries a failed URL, and gives one request at most three attempts. It
// offers gzip and deflate and inflates such a body itself as it arrives,
// counting the inflated bytes against the request's bound. Created
// with its owner as parent on the GUI thread; all downloaders share one
// network access manager, which lives on a thread of its own: every request
// is sent, read, inflated and judged there (SimpleDownloadJob), so that
// nothing a host sends (headers by the thousand, a compression bomb, a flood
// of tiny pieces) holds the window's thread, which only gets the callback.

#include "tinychunkguard.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

class QNetworkAccessManager;
class SimpleDownloadJob;

class SimpleDownloader : public QObject
{
    Q_OBJECT
public:
    using Callback = std::function<void(const QByteArray &)>;

    static constexpr int maxAttempts = 3;
    // An attempt that moves no byte for this long fails (and is retried).
    static constexpr int defaultTransferTimeoutMs = 30000;
    // The most body bytes a request may bring unless its caller names its own
    // bound (as they come, and once inflated); a reply that goes beyond it is
    // stopped and the request fails.
    static constexpr qint64 defaultMaxBodyBytes = qint64(64) << 20;
    // An attempt must bring at least this many bytes in every window of this
    // length (counted from when it was sent), or the request ends as failed
    // with no further attempt: a host that trickles a byte now and then
    // cannot hold a download open.
    static constexpr int defaultTrickleWindowMs = 60000;
    static constexpr qint64 defaultTrickleMinBytes = 1024;
    // A reply whose pieces come many and small within a short window is
    // stopped and the request fails (no further attempt): each piece costs Qt
    // a queued call on the downloaders' thread. The body is read out of the
    // reply as it arrives, so Qt's read-ahead is capped as on the HTTP layer,
    // but never lifted beyond the small cap: Qt's network thread pays for
    // every piece it reads ahead before the guard can judge them, so under a
    // larger cap one-byte pieces that follow large ones and a pause would cost
    // it about three times the work they cost from a body's first byte. These
    // downloads are small and lose no speed that matters by it.
    static TinyChunkGuard::Limits defaultPieceLimits()
    {
        TinyChunkGuard::Limits limits;
        limits.maxReadAheadBytes = limits.readAheadBytes;
        return limits;
    }
    // The most body bytes Qt reads ahead of the downloader, whatever the
    // piece limits (the default ones keep it smaller still): without it, a
    // body sent faster than the downloader reads it piles up inside Qt, far
    // beyond a request's bound, before the bound is ever counted.
    static constexpr qint64 replyReadBufferBytes = 256 * 1024;

    explicit SimpleDownloader(QObject *parent = nullptr);
    ~SimpleDownloader() override;

    // callback runs once on this downloader's thread (the GUI thread), from
    // its event loop, with the body of the final reply,
    // or with an empty array when the attempts are used up, the URL is not http
    // or https, a redirect is refused, the reply trickles (see
    // defaultTrickleWindowMs) or its body comes in a coding not offered (no
    // further attempt); it is dropped for a request that abortAll ends. A
    // coded body that is broken or ends before its stream does fails its
    // attempt, like a broken transfer.
    void get(const QString &url, Callback callback);
    // The same for a body of at most maxBytes: as soon as a reply announces or
    // brings more, it is stopped and callback gets an empty array (no
    // further attempt), from the event loop.
    void getAtMost(const QString &url, qint64 maxBytes, Callback callback);
    void get(const QUrl &url, Callback callback, int attempt, qint64 maxBytes = defaultMaxBodyBytes);
    // Ends every running request; their callbacks are not called.
    void abortAll();

    void setTransferTimeout(int ms);
    int transferTimeout() const;
    void setTrickleWindow(int ms);
    int trickleWindow() const;
    void setTrickleMinBytes(qint64 bytes);
    qint64 trickleMinBytes() const;
    void setPieceLimits(const TinyChunkGuard::Limits &limits) { m_pieceLimits = limits; }
    const TinyChunkGuard::Limits &pieceLimits() const { return m_pieceLimits; }
    // Tests: the most bytes Qt may read unseen for the downloads waiting for
    // their status (SilentReplyWatch), for every downloader.
    static void setMaxUnseenBytes(qint64 bytes);

    // Where the User-Agent text comes from; asked anew for every attempt (the
    // first on the caller's thread, the others on the downloaders' thread, so
    // it must be callable from any thread). The application installs its
    // user agent here at start-up.
    static void setUserAgentSource(std::function<QString()> source);
    static QString userAgent();

    // The one manager of all downloaders (created by the first constructor,
    // with the thread it lives on). Its signals come from that thread; reach
    // it only through queued calls.
    static QNetworkAccessManager *sharedNetworkManager();

private:
    // A running request: its callback stays on this thread, its job runs on
    // the manager's.
    struct Running
    {
        Callback callback;
        SimpleDownloadJob *job = nullptr;
    };

    // callback with an empty array, from the event loop.
    void failLater(const Callback &callback);
    void onJobEnded(quint64 id, const QByteArray &body);

    // Keyed by a number never used twice, so that a late answer of a request
    // given up finds nothing.
    QHash<quint64, Running> m_running;
    quint64 m_nextId = 0;
    int m_transferTimeoutMs = defaultTransferTimeoutMs;
    int m_trickleWindowMs = defaultTrickleWindowMs;
    qint64 m_trickleMinBytes = defaultTrickleMinBytes;
    TinyChunkGuard::Limits m_pieceLimits = defaultPieceLimits();
};
