#include "httplayer.h"

#include "bodymemory.h"
#include "cookieconversion.h"
#include "cookiejar.h"
#include "ratednetworkreply.h"
#include "silentreplywatch.h"

#include "libvaelstor/bufferpool.h"

#include <QDateTime>
#include <QDebug>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <memory>

using namespace Vaelstor::Http;

namespace {

ResponsePointer failedResponse()
{
    return std::make_shared<Response>();
}

// The callback of a request on its way to the layer's thread. If the queued
// call is dropped without running (its layer went away first), the request
// still ends with its one callback, a status-0 reply.
struct QueuedRequest
{
    explicit QueuedRequest(ResponseCallback callback) : cb(std::move(callback)) {}
    ~QueuedRequest()
    {
        if (!ran && cb) {
            qDebug() << "request dropped with its layer before it was sent";
            cb(failedResponse());
        }
    }
    ResponseCallback cb;
    bool ran = false;
};

} // namespace

bool HttpLayer::isWebUrl(const std::string &url)
{
    const QUrl parsed(QString::fromStdString(url), QUrl::TolerantMode);
    const QString scheme = parsed.scheme().toLower();
    return parsed.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) &&
           !parsed.host().isEmpty();
}

HttpLayer::HttpLayer(const Settings &settings)
    : QObject(nullptr)
    , m_cookieJar(new CookieJar())
    , m_settings(settings)
{
    m_manager = makeManager();
    // A block body reuses the memory of the one before it (set once for the
    // whole process).
    BodyMemory::keepBetweenBodies();
    m_silentReplies = new SilentReplyWatch(this);
    m_silentReplies->setMaxUnseenBytes(settings.maxUnseenBytes);
    m_poolTrimTimer = new QTimer(this);
    m_poolTrimTimer->setSingleShot(true);
    connect(m_poolTrimTimer, &QTimer::timeout, this, [this]() {
        // Blocks given back after the last response are not due yet: wait on
        // until the youngest is.
        Vaelstor::BufferPool &pool = Vaelstor::BufferPool::instance();
        auto left = pool.trimIdle();
        // The heaps give back what the pool's blocks held too, so they go last.
        if (left.count() == 0)
            left = BodyMemory::giveBackOnceQuiet(pool.idleDelay());
        if (left.count() > 0)
            m_poolTrimTimer->start(int(std::min<std::chrono::milliseconds::rep>(left.count(), INT_MAX)));
    });
}

QNetworkAccessManager *HttpLayer::makeManager()
{
    auto *manager = new QNetworkAccessManager();
    // The manager takes the jar as its child; both go together.
    manager->setCookieJar(m_cookieJar);
    // A redirect is reported to the library, never followed here.
    manager->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    // Once per new TLS connection, when its handshake is done.
    connect(manager, &QNetworkAccessManager::encrypted, this, [this, manager]() {
        if (manager == m_manager && ++m_tlsConnections >= m_settings.tlsConnectionsPerManager) {
            qDebug() << "the manager made" << m_tlsConnections << "TLS connections; later requests go through a new one";
            renewManager();
        }
    });
    return manager;
}

void HttpLayer::renewManager()
{
    // Requests from now on go through a new manager, on connections of its
    // own; the jar goes with it. The old one finishes the replies it has
    // running (the attempts' managers among its children included) and goes
    // once none is left, with the new one at the latest (its child).
    QNetworkAccessManager *old = m_manager;
    m_manager = makeManager();
    m_tlsConnections = 0;
    old->setParent(m_manager);
    const auto running = old->findChildren<QNetworkReply *>();
    auto left = std::make_shared<int>(running.size());
    // A child of each reply says when it goes: the reply's own signals are
    // cut off before it does (RatedNetworkReply), its destroyed among them.
    for (QNetworkReply *reply : running)
        connect(new QObject(reply), &QObject::destroyed, old, [old, left]() {
            if (--*left == 0)
                old->deleteLater();
        });
    if (running.isEmpty())
        old->deleteLater();
}

void HttpLayer::armPoolTrim()
{
    // The heaps wait for every layer's traffic to stop before they give back.
    BodyMemory::noteTraffic();
    // Restarted by every response, so it only runs once traffic stops; nothing
    // is done per byte.
    const auto delay = Vaelstor::BufferPool::instance().idleDelay().count();
    m_poolTrimTimer->start(int(std::min<std::chrono::milliseconds::rep>(delay, INT_MAX)));
}

HttpLayer::~HttpLayer()
{
    qDebug() << "HttpLayer is destructing..";
    // Every running request ends with its one status-0 callback right here;
    // each delivery removes its own entry.
    const auto running = m_replies.values();
    for (const auto &wrapper : running)
        wrapper->abort();
    m_replies.clear();
    // The managers of POST attempts go once their replies have gone, as ever
    // (letManagerGo), not with the layer's manager: deleting one here would
    // wait for its network thread.
    for (QNetworkAccessManager *own :
         m_manager->findChildren<QNetworkAccessManager *>(QString(), Qt::FindDirectChildrenOnly))
        own->setParent(nullptr);
    // The manager (with its jar and replies) goes from this thread's event
    // loop, after any reply still on the stack has finished emitting.
    m_manager->deleteLater();
}

Methods HttpLayer::wrapMethod()
{
    return wrapMethodWith(Settings());
}

Methods HttpLayer::wrapMethodWith(const Settings &settings)
{
    QSharedPointer<HttpLayer> layer(new HttpLayer(settings), &HttpLayer::release);
    Methods methods = makeTable(layer);
    qDebug() << "wrapMethod";
    return methods;
}

void HttpLayer::release(HttpLayer *layer)
{
    // The layer and its network objects belong to their own thread. A last
    // release elsewhere (a library worker dropping its copy of the table) is
    // handed to the layer's event loop; one from inside the layer's own
    // handlers waits until they have returned.
    if (QThread::currentThread() != layer->thread())
        layer->scheduleDeletion();
    else if (layer->m_busy > 0)
        layer->m_releasePending = true;
    else
        delete layer;
}

void HttpLayer::scheduleDeletion()
{
    // The manager lives on the layer's thread and outlasts the layer, so the
    // call never runs inside an event addressed to the layer itself.
    QMetaObject::invokeMethod(
        m_manager,
        [this]() {
            if (m_busy > 0)
                m_releasePending = true;
            else
                delete this;
        },
        Qt::QueuedConnection);
}

Methods HttpLayer::makeTable(const QSharedPointer<HttpLayer> &layer)
{
    // Entries 0 to 3 do not keep the layer alive: only the remove entry of a
    // table copy holds a reference.
    const QWeakPointer<HttpLayer> weak = layer;
    Methods m;
    m.get = [weak](const std::string &url, const HeaderMap &headers, const CookieMap &cookies,
                   const QueryMap &queries, ResponseCallback cb, ProgressCallback progress) -> int32_t {
        if (const auto strong = weak.toStrongRef())
            return strong->get(url, headers, cookies, queries, cb, progress);
        qWarning() << "get called after remove";
        if (cb)
            cb(failedResponse());
        return nextRequestId();
    };
    m.post = [weak](const std::string &url, const HeaderMap &headers, const CookieMap &cookies,
                    const PostFormMap &form, ResponseCallback cb, ProgressCallback progress) -> int32_t {
        if (const auto strong = weak.toStrongRef())
            return strong->post(url, headers, cookies, form, cb, progress);
        qWarning() << "post called after remove";
        if (cb)
            cb(failedResponse());
        return nextRequestId();
    };
    m.postWithData = [weak](const std::string &url, const HeaderMap &headers, const CookieMap &cookies,
                            const std::string &data, ResponseCallback cb, ProgressCallback progress) -> int32_t {
        if (const auto strong = weak.toStrongRef())
            return strong->postWithData(url, headers, cookies, data, cb, progress);
        qWarning() << "postWithData called after remove";
        if (cb)
            cb(failedResponse());
        return nextRequestId();
    };
    m.abort = [weak](int32_t id) {
        if (const auto strong = weak.toStrongRef())
            strong->abort(id);
    };
    m.buildUrl = &HttpLayer::buildUrl;
    m.addQueryItems = &HttpLayer::addQueryItems;
    m.isRelativeUrl = &HttpLayer::isRelativeUrl;
    m.urlHost = &HttpLayer::urlHost;
    m.urlPath = &HttpLayer::urlPath;
    m.remove = [held = layer]() mutable {
        held.reset();
        qDebug() << "remove called";
    };
    return m;
}

int32_t HttpLayer::nextRequestId()
{
    // Ids of running requests must be distinct: a process-wide counter, kept
    // positive, that would only come round again after 2^31 requests.
    static std::atomic<uint32_t> counter{0};
    uint32_t id;
    do {
        id = (counter.fetch_add(1, std::memory_order_relaxed) + 1) & 0x7fffffffu;
    } while (id == 0);
    return static_cast<int32_t>(id);
}

std::string HttpLayer::unsafeHeaderName(const std::string &url, const HeaderMap &headers, const CookieMap &cookies)
{
    // Horizontal tab is the one control character a header value may hold.
    const auto unsafe = [](const std::string &text) {
        return std::any_of(text.begin(), text.end(), [](char c) {
            const auto byte = static_cast<unsigned char>(c);
            return (byte < 0x20 && byte != '\t') || byte == 0x7f;
        });
    };
    const auto printable = [&unsafe](const std::string &name) {
        return unsafe(name) ? std::string("(a name with control characters)") : name.substr(0, 64);
    };
    for (const auto &header : headers)
        if (unsafe(header.first) || unsafe(header.second))
            return printable(header.first);
    const QUrl target(QString::fromStdString(url), QUrl::TolerantMode);
    const QDateTime now = QDateTime::currentDateTime();
    for (const auto &entry : cookies) {
        const CookieItem &item = entry.second;
        if (!unsafe(item.name) && !unsafe(item.value))
            continue;
        if (CookieConversion::cookieMatchesUrl(CookieConversion::toNetworkCookie(item, now), target, now))
            return "Cookie " + printable(item.name);
    }
    return std::string();
}

int HttpLayer::inactivityTimeout() const
{
    return m_settings.inactivityTimeoutMs;
}

int32_t HttpLayer::get(const std::string &url, const HeaderMap &headers, const CookieMap &cookies,
                       const QueryMap &queries, const ResponseCallback &cb, const ProgressCallback &progress)
{
    return enqueue(Method::Get, url, headers, cookies, queries, std::string(), cb, progress);
}

int32_t HttpLayer::post(const std::string &url, const HeaderMap &headers, const CookieMap &cookies,
                        const PostFormMap &form, const ResponseCallback &cb, const ProgressCallback &progress)
{
    return enqueue(Method::Post, url, headers, cookies, form, std::string(), cb, progress);
}

int32_t HttpLayer::postWithData(const std::string &url, const HeaderMap &headers, const CookieMap &cookies,
                                const std::string &data, const ResponseCallback &cb, const ProgressCallback &progress)
{
    return enqueue(Method::PostWithData, url, headers, cookies, HeaderMap(), data, cb, progress);
}

int32_t HttpLayer::enqueue(Method method, const std::string &url, const HeaderMap &headers, const CookieMap &cookies,
                           const HeaderMap &items, const std::string &data, const ResponseCallback &cb,
                           const ProgressCallback &progress)
{
    const int32_t id = nextRequestId();
    auto request = std::make_shared<QueuedRequest>(cb);
    // A refused request ends later, like any reply, never inside this call.
    const auto refuseLater = [this, request]() {
        QMetaObject::invokeMethod(
            this,
            [request]() {
                request->ran = true;
                if (request->cb)
                    request->cb(failedResponse());
            },
            Qt::QueuedConnection);
    };
    if (!isWebUrl(url)) {
        // Only http and https leave the program: a URL named by a reply must
        // never read a local file or speak another protocol.
        qWarning().noquote() << "request refused, not an http or https URL; scheme:"
                             << QUrl(QString::fromStdString(url), QUrl::TolerantMode).scheme().left(32);
        refuseLater();
        return id;
    }
    const std::string unsafe = unsafeHeaderName(url, headers, cookies);
    if (!unsafe.empty()) {
        // The name only, never the value: it may be a secret.
        qWarning().noquote() << "request refused, a control character in header:" << QString::fromStdString(unsafe);
        refuseLater();
        return id;
    }
    // A raw body is copied once, here, into the array that Qt then sends
    // (arrays are shared, not copied, from here on).
    QByteArray body;
    if (method == Method::PostWithData && !data.empty()) {
        body = QByteArray(static_cast<int>(data.size()), Qt::Uninitialized);
        Vaelstor::BufferPool::adviseHugePages(body.data(), data.size());
        std::memcpy(body.data(), data.data(), data.size());
    }
    // On the layer's thread this runs at once; from any other thread the
    // arguments are copied into a call queued to the layer's event loop.
    QMetaObject::invokeMethod(
        this,
        [this, method, id, url, headers, cookies, items, body, request, progress]() {
            request->ran = true;
            switch (method) {
            case Method::Get:
                get_p(id, url, headers, cookies, items, request->cb, progress);
                break;
            case Method::Post:
                post_p(id, url, headers, cookies, items, request->cb, progress);
                break;
            case Method::PostWithData:
                postWithData_p(id, url, headers, cookies, body, request->cb, progress);
                break;
            }
        },
        Qt::AutoConnection);
    return id;
}

void HttpLayer::abort(int32_t id)
{
    QMetaObject::invokeMethod(this, [this, id]() { abort_p(id); }, Qt::AutoConnection);
}

void HttpLayer::abort_p(int httpid)
{
    const auto it = m_replies.constFind(httpid);
    if (it == m_replies.constEnd())
        return;
    // Keep the wrapper alive across the abort: its failure is delivered (and
    // its entry removed) from inside this call.
    const QSharedPointer<RatedNetworkReply> wrapper = it.value();
    wrapper->abort();
}
