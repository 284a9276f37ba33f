#pragma once
// The application's HTTP transport behind the library's Methods table.
// wrapMethod makes a new layer (with its own network access manager and
// cookie jar) on the calling thread and returns a table bound to it; the
// table's copies own the layer through their remove entries. The layer, its
// network objects and every callback live on the thread that made it.

#include "libvaelstor/http.h"
#include "silentreplywatch.h"
#include "tinychunkguard.h"

#include <QMap>
#include <QObject>
#include <QSet>
#include <QSharedPointer>

#include <cstdint>
#include <memory>
#include <string>

class CookieJar;
class QNetworkAccessManager;
class QNetworkProxy;
class QNetworkReply;
class QNetworkRequest;
class QTimer;
class QUrl;
class QUrlQuery;
class RatedNetworkReply;
class SilentReplyWatch;

class HttpLayer : public QObject
{
    Q_OBJECT
public:
    // A request that sees no progress for this long fails (status 0).
    static constexpr int defaultInactivityTimeoutMs = 30000;

    // A reply must bring at least this many bytes in every window of this
    // length (counted from when the request was sent), or it fails (status 0)
    // like a time-out: a host that trickles a byte now and then cannot hold a
    // request open. Bytes sent count too, so a slow upload is not cut.
    static constexpr int defaultTrickleWindowMs = 60000;
    static constexpr qint64 defaultTrickleMinBytes = 1024;
    // The most body bytes of one reply the layer takes, as they come and once
    // inflated; a larger reply fails (status 0).
    static constexpr qint64 defaultMaxBodyBytes = qint64(64) << 20;
    // Qt's TLS context for a host keeps the session tickets of every new
    // connection to it for as long as the manager keeps that host (OpenSSL's
    // client cache: up to 20,480 sessions, each a few KiB, for hours): after
    // this many new TLS connections, later requests go through a new manager
    // and the old one goes with its tickets once its replies have.
    static constexpr int defaultTlsConnectionsPerManager = 256;

    struct Settings
    {
        int inactivityTimeoutMs = defaultInactivityTimeoutMs;
        int trickleWindowMs = defaultTrickleWindowMs;
        qint64 trickleMinBytes = defaultTrickleMinBytes;
        qint64 maxBodyBytes = defaultMaxBodyBytes;
        // Each piece of a body costs Qt a queued call on the layer's thread: a
        // reply whose pieces come many and small within a short window fails
        // (status 0), so a body cut into tiny chunks cannot hold the event
        // loop and memory far beyond what its size suggests.
        TinyChunkGuard::Limits pieces;
        // What a connection that may carry a reply still without its status
        // may give Qt beyond what the readers of its peer's replies covered
        // (see SilentReplyWatch).
        qint64 maxUnseenBytes = SilentReplyWatch::defaultMaxUnseenBytes;
        int tlsConnectionsPerManager = defaultTlsConnectionsPerManager;
    };

    // The factory handed to the library: a new layer with the default settings.
    // Call it on the thread that is to run the layer's traffic; every
    // ResponseCallback and ProgressCallback runs on that thread.
    static Vaelstor::Http::Methods wrapMethod();
    // The same with settings of the caller's choice (tests shorten the time
    // limits and lower the ceiling).
    static Vaelstor::Http::Methods wrapMethodWith(const Settings &settings);

    ~HttpLayer() override;

    // Entry points 0 to 3; callable from any thread, they return at once. cb
    // runs exactly once and progress while data moves, both on the layer's
    // thread. From the layer's own thread the request is sent before the id
    // is returned; from another thread it is queued to the layer's thread.
    // A URL that isWebUrl refuses, or a header or cookie that
    // unsafeHeaderName names, ends the request with one status-0 reply from
    // the event loop, nothing sent.
    int32_t get(const std::string &url, const Vaelstor::Http::HeaderMap &headers,
                const Vaelstor::Http::CookieMap &cookies, const Vaelstor::Http::QueryMap &queries,
                const Vaelstor::Http::ResponseCallback &cb, const Vaelstor::Http::ProgressCallback &progress);
    int32_t post(const std::string &url, const Vaelstor::Http::HeaderMap &headers,
                 const Vaelstor::Http::CookieMap &cookies, const Vaelstor::Http::PostFormMap &form,
                 const Vaelstor::Http::ResponseCallback &cb, const Vaelstor::Http::ProgressCallback &progress);
    int32_t postWithData(const std::string &url, const Vaelstor::Http::HeaderMap &headers,
                         const Vaelstor::Http::CookieMap &cookies, const std::string &data,
                         const Vaelstor::Http::ResponseCallback &cb, const Vaelstor::Http::ProgressCallback &progress);
    void abort(int32_t id);

    // Entries 4 to 8: pure functions, any thread.
    static std::string buildUrl(const std::string &base, const std::string &path, const std::string &query,
                                const std::string &unused);
    static std::string addQueryItems(const std::string &url, const Vaelstor::Http::HeaderMap &items);
    static bool isRelativeUrl(const std::string &url);
    static std::string urlHost(const std::string &url);
    static std::string urlPath(const std::string &url);

    // Whether the layer sends a request to url at all: an absolute http or
    // https URL with a host. Any other (file:, ftp:, data:, a relative URL)
    // ends with one status-0 reply from the event loop, never inside the call.
    static bool isWebUrl(const std::string &url);

    // Bytes with everything but ASCII letters, digits and "-._~" as %XX.
    static QByteArray percentEncode(const std::string &text);

    int inactivityTimeout() const;

    // The name of the first header (or "Cookie") of a request whose name or
    // value holds a control character (CR, LF, NUL and the like), which
    // would end the header early and let the rest pose as headers of its
    // own; empty when there is none. Only cookies that would go to url count.
    static std::string unsafeHeaderName(const std::string &url, const Vaelstor::Http::HeaderMap &headers,
                                        const Vaelstor::Http::CookieMap &cookies);

private:
    enum class Method
    {
        Get,
        Post,
        PostWithData,
    };

    explicit HttpLayer(const Settings &settings);

    static int32_t nextRequestId();
    static void release(HttpLayer *layer);
    // Deletes the layer from its own event loop once none of its handlers is
    // on the stack.
    void scheduleDeletion();
    static Vaelstor::Http::Methods makeTable(const QSharedPointer<HttpLayer> &layer);
    // Items of first followed by those of second, each in its own order.
    static QUrlQuery mergeQueries(const QUrlQuery &first, const QUrlQuery &second);
    // The items in ascending key order, keys and values percent-encoded.
    static QUrlQuery encodedQuery(const Vaelstor::Http::HeaderMap &items);

    int32_t enqueue(Method method, const std::string &url, const Vaelstor::Http::HeaderMap &headers,
                    const Vaelstor::Http::CookieMap &cookies, const Vaelstor::Http::HeaderMap &items,
                    const std::string &data, const Vaelstor::Http::ResponseCallback &cb,
                    const Vaelstor::Http::ProgressCallback &progress);

    // Run on the layer's thread.
    void get_p(int httpid, const std::string &url, const Vaelstor::Http::HeaderMap &headers,
               const Vaelstor::Http::CookieMap &cookies, const Vaelstor::Http::HeaderMap &queries,
               const Vaelstor::Http::ResponseCallback &cb, const Vaelstor::Http::ProgressCallback &progress);
    void post_p(int httpid, const std::string &url, const Vaelstor::Http::HeaderMap &headers,
                const Vaelstor::Http::CookieMap &cookies, const Vaelstor::Http::HeaderMap &form,
                const Vaelstor::Http::ResponseCallback &cb, const Vaelstor::Http::ProgressCallback &progress);
    // The body arrives as the one copy made on the caller's thread.
    void postWithData_p(int httpid, const std::string &url, const Vaelstor::Http::HeaderMap &headers,
                        const Vaelstor::Http::CookieMap &cookies, const QByteArray &data,
                        const Vaelstor::Http::ResponseCallback &cb, const Vaelstor::Http::ProgressCallback &progress);
    void abort_p(int httpid);

    // A manager for the layer's GETs and https POSTs, with the layer's jar.
    QNetworkAccessManager *makeManager();
    // Puts a new manager in place of m_manager, so that later requests do not
    // wait for that one's connections (see onReadFinished).
    void renewManager();

    QNetworkRequest prepareRequest(const QUrl &url, const Vaelstor::Http::HeaderMap &headers,
                                   const Vaelstor::Http::CookieMap &cookies, const char *method);
    // One attempt of a request the layer may send again itself (a POST, or
    // a GET not sent through a forward proxy): its request, its body (empty
    // for a GET) and which attempt it is.
    struct Attempt;
    // A POST is sent again only where the service cannot have carried it
    // out (see attemptToSendAgain), and at most this many attempts in all.
    static constexpr int maxAttempts = 3;
    void sendAttempt(int httpid, Method method, const std::shared_ptr<Attempt> &attempt,
                     const Vaelstor::Http::ResponseCallback &cb, const Vaelstor::Http::ProgressCallback &progress);
    void watchReply(int httpid, Method method, QNetworkReply *reply, const Vaelstor::Http::ResponseCallback &cb,
                    const Vaelstor::Http::ProgressCallback &progress,
                    const std::shared_ptr<Attempt> &attempt = nullptr);
    // The next attempt of a request that ended with this reply, or none: a
    // POST whose body did not go out whole, one a proxy refused for want of
    // credentials, a request written onto a kept connection that ended
    // before the reply's head came whole (see OnceSentBody).
    std::shared_ptr<Attempt> attemptToSendAgain(const QNetworkReply &reply, const Attempt &attempt,
                                                qint64 uploaded);
    // Deletes an attempt's own manager, its reply gone, without waiting
    // on the layer's thread for Qt's network thread of that manager.
    static void letManagerGo(QNetworkAccessManager *manager);
    // The HTTP proxy a plain-http request to url goes through as a request of
    // its own; NoProxy for https (tunnelled) and when there is none.
    static QNetworkProxy forwardProxyFor(const QUrl &url);
    static QString proxyKey(const QNetworkProxy &proxy);
    void addProxyCredentials(Attempt &attempt) const;
    void onReadFinished(int httpid, Method method, const QWeakPointer<RatedNetworkReply> &weak,
                        const Vaelstor::Http::ResponseCallback &cb, const Vaelstor::Http::ProgressCallback &progress,
                        const std::shared_ptr<Attempt> &attempt, qint64 uploaded);
    void onProgress(const QWeakPointer<RatedNetworkReply> &weak, const Vaelstor::Http::ProgressCallback &progress,
                    qint64 done, qint64 total, Vaelstor::Http::ProgressType type);

    // Counts handlers of this layer that are running on the stack. A release of
    // the last table copy while one of them runs (from a callback, or from a
    // worker while a callback waits in a nested event loop) is carried out
    // only after the outermost one has returned, so nothing is freed under a
    // handler or under a reply that is emitting a signal.
    struct BusyScope
    {
        explicit BusyScope(HttpLayer *layer) : layer(layer) { ++layer->m_busy; }
        ~BusyScope()
        {
            if (--layer->m_busy == 0 && layer->m_releasePending) {
                layer->m_releasePending = false;
                layer->scheduleDeletion();
            }
        }
        HttpLayer *layer;
    };

    // GETs and https POSTs go through it, with its kept connections; each
    // plain-http POST attempt, and each attempt sent again (GETs included),
    // goes through a manager of its own, a child of this one (see
    // sendAttempt).
    QNetworkAccessManager *m_manager = nullptr; // deleted from the event loop after the layer
    CookieJar *m_cookieJar = nullptr;           // owned by m_manager
    // New TLS connections m_manager has made (see tlsConnectionsPerManager).
    int m_tlsConnections = 0;
    QMap<int, QSharedPointer<RatedNetworkReply>> m_replies;
    // Proxies (host, port and user) that asked this layer's POSTs for Basic
    // credentials: later POSTs through them carry the credentials at once.
    QSet<QString> m_basicProxies;
    Settings m_settings;
    int m_busy = 0;
    bool m_releasePending = false;
    // Frees the buffer pool's idle blocks once this layer's requests have gone
    // quiet for the pool's idle delay, then has the C library's heaps give
    // back their free memory once no layer has had a response for as long
    // (BodyMemory).
    QTimer *m_poolTrimTimer = nullptr;
    void armPoolTrim();
    // Bounds what Qt reads of this layer's replies before their status (a
    // 401 or 407 body, interim answers, headers): a child of the layer.
    SilentReplyWatch *m_silentReplies = nullptr;
};
