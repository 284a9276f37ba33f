// HttpLayer: what happens to one request on the layer's thread, from sending
// to its one response.
#include "httplayer.h"

#include "cookieconversion.h"
#include "contentdecoder.h"
#include "cookiejar.h"
#include "logmask.h"
#include "networkthreadhold.h"
#include "oncesentbody.h"
#include "ratecontroller.h"
#include "ratednetworkreply.h"
#include "silentreplywatch.h"
#include "tinychunkguard.h"

#include <QCoreApplication>
#include <QDebug>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>

#include <algorithm>
#include <memory>

using namespace Vaelstor::Http;

namespace {

QUrl parseUrl(const std::string &url)
{
    return QUrl(QString::fromStdString(url), QUrl::TolerantMode);
}

std::string utf8CutAtNul(const QByteArray &bytes)
{
    const int nul = bytes.indexOf('\0');
    return QString::fromUtf8(nul < 0 ? bytes : bytes.left(nul)).toStdString();
}

HeaderMap replyHeaders(const QNetworkReply &reply)
{
    HeaderMap headers;
    const auto pairs = reply.rawHeaderPairs();
    for (const auto &pair : pairs)
        headers[utf8CutAtNul(pair.first)] = utf8CutAtNul(pair.second);
    return headers;
}


} // namespace

struct HttpLayer::Attempt
{
    QNetworkRequest request;
    QByteArray body;
    int number = 1;
    // Sent through a manager made for this attempt alone, so on a connection
    // no earlier request used.
    bool ownConnection = false;
    // The proxy's credentials went with this attempt.
    bool proxyCredentials = false;
};

void HttpLayer::get_p(int httpid, const std::string &url, const HeaderMap &headers, const CookieMap &cookies,
                      const HeaderMap &queries, const ResponseCallback &cb, const ProgressCallback &progress)
{
    QUrl target = parseUrl(url);
    if (!queries.empty())
        target.setQuery(mergeQueries(QUrlQuery(target), encodedQuery(queries)));
    const QNetworkRequest request = prepareRequest(target, headers, cookies, "get");
    qDebug().noquote() << "send query:" << LogMask::query(QUrlQuery(target));
    if (forwardProxyFor(target).type() != QNetworkProxy::NoProxy) {
        // Through a forward proxy Qt answers the proxy's challenges itself,
        // sending the GET again with the proxy's credentials: it goes as a
        // plain GET, which Qt sends again as it sees fit.
        NetworkThreadHold::send(
            *m_manager, RatedNetworkReply::replyReadBufferBytes, [this, &request]() { return m_manager->get(request); },
            [&](QNetworkReply *reply) { watchReply(httpid, Method::Get, reply, cb, progress); });
        qDebug() << "get request made";
        return;
    }
    auto attempt = std::make_shared<Attempt>();
    attempt->request = request;
    sendAttempt(httpid, Method::Get, attempt, cb, progress);
    qDebug() << "get request made";
}

void HttpLayer::post_p(int httpid, const std::string &url, const HeaderMap &headers, const CookieMap &cookies,
                       const HeaderMap &form, const ResponseCallback &cb, const ProgressCallback &progress)
{
    auto attempt = std::make_shared<Attempt>();
    attempt->request = prepareRequest(parseUrl(url), headers, cookies, "post");
    const QUrlQuery formQuery = encodedQuery(form);
    qDebug().noquote() << "send form:" << LogMask::query(formQuery);
    attempt->body = formQuery.toString(QUrl::FullyEncoded).toUtf8();
    sendAttempt(httpid, Method::Post, attempt, cb, progress);
    qDebug() << "post request made";
}

void HttpLayer::postWithData_p(int httpid, const std::string &url, const HeaderMap &headers,
                               const CookieMap &cookies, const QByteArray &data, const ResponseCallback &cb,
                               const ProgressCallback &progress)
{
    auto attempt = std::make_shared<Attempt>();
    attempt->request = prepareRequest(parseUrl(url), headers, cookies, "post");
    qDebug() << "send data(length):" << data.size();
    attempt->body = data;
    sendAttempt(httpid, Method::PostWithData, attempt, cb, progress);
    qDebug() << "post request made";
}

void HttpLayer::sendAttempt(int httpid, Method method, const std::shared_ptr<Attempt> &attempt,
                            const ResponseCallback &cb, const ProgressCallback &progress)
{
    const bool get = method == Method::Get;
    if (!get) {
        // Qt answers an authentication challenge (a 401) by sending the
        // request again with credentials it holds (from the URL, or kept from
        // before), and it reads that challenge without a word to the layer:
        // the body could not tell such a resend from a blind one. So Qt adds
        // no credentials to a POST, and a challenge reaches the caller as its
        // status. (Qt then adds no proxy credentials either: see
        // addProxyCredentials.)
        attempt->request.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
        addProxyCredentials(*attempt);
    }
    // The body as a device that Qt may not rewind once it went out whole
    // without a reply: such a request is never sent again behind the
    // caller's back. The array is shared, not copied. A GET goes with an
    // empty one (so with "Content-Length: 0"): Qt asks that device before it
    // sends a request again by itself, which it does when a connection ends
    // before the reply's head came whole, and the only way to learn of it.
    // After a cut reply Qt would read the next answer behind the start of
    // the cut one, lose it and send the request a third time.
    auto *body = new OnceSentBody(attempt->body);
    // Over TLS a POST rides the kept connections: Qt says which connection
    // is new, so one written onto a kept connection that the server had just
    // closed can be told apart and sent again (see OnceSentBody). Over plain
    // http Qt says nothing of the kind, so each POST attempt goes out on a
    // connection of its own (a GET rides the kept connections there too), as
    // does every attempt the layer sends again: a manager made
    // for it alone (its connections go with it). That manager is a child of
    // the layer's own while the layer lives and is let go from the event
    // loop once its reply is gone: a child of the reply says when (the
    // reply's own signals are cut off before it goes). See letManagerGo.
    if (attempt->number > 1 || (!get && attempt->request.url().scheme() != QLatin1String("https")))
        attempt->ownConnection = true;
    QNetworkAccessManager *manager = m_manager;
    if (attempt->ownConnection) {
        manager = new QNetworkAccessManager(m_manager);
        manager->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    }
    // A request with a body starts from the event loop, after whatever else
    // waits there: this one starts now, as one without a body would, with
    // its read buffer and everything that follows it in place before Qt
    // reads a byte of its reply.
    const auto send = [manager, attempt, body, get]() {
        QNetworkReply *sent = get ? manager->sendCustomRequest(attempt->request, QByteArrayLiteral("GET"), body)
                                  : manager->post(attempt->request, body);
        QCoreApplication::sendPostedEvents(sent, QEvent::MetaCall);
        return sent;
    };
    const auto follow = [this, manager, attempt, body, get, httpid, method, &cb, &progress](QNetworkReply *reply) {
        if (attempt->ownConnection)
            connect(new QObject(reply), &QObject::destroyed, manager, [manager]() { letManagerGo(manager); },
                    Qt::QueuedConnection);
        else
            body->mayRideKeptConnection();
        // A GET that Qt would send again is sent once more by the layer,
        // wherever its first attempt went: it only reads. Never a third time.
        if (get && attempt->number == 1)
            body->onlyReads();
        body->watch(reply);
        watchReply(httpid, method, reply, cb, progress, attempt);
    };
    NetworkThreadHold::send(*manager, RatedNetworkReply::replyReadBufferBytes, send, follow);
}

void HttpLayer::letManagerGo(QNetworkAccessManager *manager)
{
    // A manager's destructor ends its network thread and waits for it, up to
    // 5 s: a thread that a host keeps busy (interim responses without end
    // keep it parsing, deaf to the abort) would hold the layer's thread that
    // long. So the manager, its reply gone, is deleted on a thread that only
    // deletes such managers and may wait; one thread for the process, made
    // with the first of them and kept to its end. Its own network thread is
    // no child of it and stays where it was made (Qt deletes it once it ends).
    static QThread *const reaper = []() {
        auto *thread = new QThread;
        thread->setObjectName(QStringLiteral("post managers"));
        thread->start();
        return thread;
    }();
    manager->setParent(nullptr);
    manager->moveToThread(reaper);
    manager->deleteLater();
}

QNetworkProxy HttpLayer::forwardProxyFor(const QUrl &url)
{
    // The proxy Qt sends a plain-http request through as a request of its
    // own (the first HTTP proxy that may carry it so), as the layer's
    // managers choose it. An https request goes through a tunnel instead,
    // where a header of the request reaches the origin, not the proxy.
    if (url.scheme().compare(QLatin1String("http"), Qt::CaseInsensitive) != 0)
        return QNetworkProxy(QNetworkProxy::NoProxy);
    const QList<QNetworkProxy> proxies = QNetworkProxyFactory::proxyForQuery(QNetworkProxyQuery(url));
    for (const QNetworkProxy &proxy : proxies) {
        if ((proxy.capabilities() & QNetworkProxy::CachingCapability) &&
            (proxy.type() == QNetworkProxy::HttpProxy || proxy.type() == QNetworkProxy::HttpCachingProxy))
            return proxy;
        if (proxy.isTransparentProxy())
            break;
    }
    return QNetworkProxy(QNetworkProxy::NoProxy);
}

void HttpLayer::addProxyCredentials(Attempt &attempt) const
{
    // Qt adds the credentials the proxy setting carries to a request only
    // when it may add any credentials, which a POST may not (above). So once
    // a proxy in front of plain http has asked this layer for Basic
    // credentials, the layer adds them itself to each POST through it, from
    // its first attempt on.
    const QNetworkProxy proxy = forwardProxyFor(attempt.request.url());
    if (proxy.type() == QNetworkProxy::NoProxy || proxy.user().isEmpty() ||
        !m_basicProxies.contains(proxyKey(proxy)))
        return;
    const QByteArray pair = proxy.user().toUtf8() + ':' + proxy.password().toUtf8();
    attempt.request.setRawHeader("Proxy-Authorization", "Basic " + pair.toBase64());
    attempt.proxyCredentials = true;
}

QString HttpLayer::proxyKey(const QNetworkProxy &proxy)
{
    return proxy.hostName() + QLatin1Char(':') + QString::number(proxy.port()) + QLatin1Char(':') + proxy.user();
}

QNetworkRequest HttpLayer::prepareRequest(const QUrl &url, const HeaderMap &headers, const CookieMap &cookies,
                                          const char *method)
{
    QNetworkRequest request(url);
    QByteArrayList headerNames;
    for (const auto &header : headers) {
        const QByteArray name = QByteArray::fromStdString(header.first);
        request.setRawHeader(name, QByteArray::fromStdString(header.second));
        headerNames << name;
    }
    // The program offers the codings it inflates itself, as the body arrives
    // and within the body ceiling (Qt would inflate a whole reply before
    // anything could count it). An Accept-Encoding the library gives stands,
    // and the codings it names reach the library as they came.
    ContentDecoder::offerOn(request);
    // Only the cookies that belong to this URL travel; the jar adds none of
    // its own, since the library keeps the cookies.
    const QList<QNetworkCookie> sent = CookieConversion::setRequestCookies(cookies, request);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    m_cookieJar->setAllCookies(sent);
    qDebug().noquote() << method << "url:" << LogMask::url(url);
    qDebug().noquote() << "send cookies:" << LogMask::cookies(sent);
    qDebug().noquote() << "send headers:" << QString::fromLatin1(headerNames.join(", "));
    return request;
}

void HttpLayer::watchReply(int httpid, Method method, QNetworkReply *reply, const ResponseCallback &cb,
                           const ProgressCallback &progress, const std::shared_ptr<Attempt> &attempt)
{
    const QSharedPointer<RatedNetworkReply> wrapper(new RatedNetworkReply(reply));
    if (RateController *controller = RateController::instance())
        controller->addSocket(wrapper);
    const QWeakPointer<RatedNetworkReply> weak = wrapper;

    wrapper->setBodyCeiling(m_settings.maxBodyBytes);
    // A child of the reply: it goes with it. The wrapper reads the body as it
    // comes, so the guard may cap how far Qt reads ahead of it (made after the
    // wrapper, its cap is the one that holds).
    new TinyChunkGuard(
        reply, m_settings.pieces,
        [weak, reply]() {
            const auto strong = weak.toStrongRef();
            return (strong ? strong->bytesReceived() : 0) + reply->bytesAvailable();
        },
        [weak]() {
            if (const auto strong = weak.toStrongRef())
                strong->refuse("body in chunks too small");
        });

    // Qt reads a 401 or 407 with its body (and interim answers, and headers
    // however long) before the reply says anything: the watch bounds those
    // bytes, and a reply beyond the bound fails like a refused one.
    m_silentReplies->watch(reply,
                           TinyChunkGuard::mostReadAhead(m_settings.pieces, RatedNetworkReply::replyReadBufferBytes),
                           [weak](qint64 unseen) {
                               if (const auto strong = weak.toStrongRef())
                                   strong->refuse(QByteArray("read by Qt before its status beyond the bound (" +
                                                             QByteArray::number(unseen) + " bytes unseen)")
                                                      .constData());
                           });

    auto *timer = new QTimer(wrapper.data());
    timer->setObjectName(QStringLiteral("inactivity"));
    timer->setSingleShot(true);
    timer->setInterval(m_settings.inactivityTimeoutMs);
    // A reply given up for its time-out may still lack its status while Qt's
    // thread is held in its pass over a host's bytes: see cutIfReadUnseen.
    const auto giveUp = [this, weak, reply]() {
        if (const auto strong = weak.toStrongRef()) {
            m_silentReplies->cutIfReadUnseen(reply);
            strong->abort();
        }
    };
    connect(timer, &QTimer::timeout, wrapper.data(), [giveUp, httpid]() {
        qDebug() << "request" << httpid << "timed out";
        giveUp();
    });

    // Bytes sent so far (upload progress) and everything moved when the
    // current trickle window began.
    auto uploaded = std::make_shared<qint64>(0);
    auto atWindowStart = std::make_shared<qint64>(0);
    auto *trickle = new QTimer(wrapper.data());
    trickle->setObjectName(QStringLiteral("trickle"));
    trickle->setInterval(m_settings.trickleWindowMs);
    connect(trickle, &QTimer::timeout, wrapper.data(),
            [weak, httpid, uploaded, atWindowStart, giveUp, minBytes = m_settings.trickleMinBytes]() {
                const auto strong = weak.toStrongRef();
                if (!strong)
                    return;
                const qint64 moved = *uploaded + strong->bytesReceived();
                if (moved - *atWindowStart < minBytes) {
                    qDebug() << "request" << httpid << "timed out: moved" << moved - *atWindowStart
                             << "bytes in its last window";
                    giveUp();
                    return;
                }
                *atWindowStart = moved;
            });
    connect(reply, &QNetworkReply::uploadProgress, wrapper.data(),
            [uploaded](qint64 done, qint64) { *uploaded = qMax(*uploaded, done); }, Qt::DirectConnection);

    connect(wrapper.data(), &RatedNetworkReply::readFinished, this,
            [this, httpid, method, weak, cb, progress, attempt, uploaded]() {
                onReadFinished(httpid, method, weak, cb, progress, attempt, *uploaded);
            },
            Qt::DirectConnection);
    connect(reply, &QNetworkReply::uploadProgress, wrapper.data(),
            [this, weak, progress](qint64 done, qint64 total) {
                onProgress(weak, progress, done, total, ProgressType::Upload);
            },
            Qt::DirectConnection);
    connect(reply, &QNetworkReply::downloadProgress, wrapper.data(),
            [this, weak, progress](qint64 done, qint64 total) {
                onProgress(weak, progress, done, total, ProgressType::Download);
            },
            Qt::DirectConnection);

    m_replies.insert(httpid, wrapper);
    timer->start();
    trickle->start();
}

void HttpLayer::onReadFinished(int httpid, Method method, const QWeakPointer<RatedNetworkReply> &weak,
                               const ResponseCallback &cb, const ProgressCallback &progress,
                               const std::shared_ptr<Attempt> &attempt, qint64 uploaded)
{
    BusyScope busy(this);
    const QSharedPointer<RatedNetworkReply> wrapper = weak.toStrongRef();
    if (!wrapper) {
        qDebug() << "weak pointer is already dead";
        return;
    }
    for (QTimer *timer : wrapper->findChildren<QTimer *>(QString(), Qt::FindDirectChildrenOnly))
        timer->stop();

    const QNetworkReply &reply = *wrapper->reply();
    const int status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    auto response = std::make_shared<Response>();
    const bool complete = reply.error() == QNetworkReply::NoError && !wrapper->isIncomplete() &&
                          (method != Method::Get || status != 0);
    if (complete) {
        response->status = status;
        response->headers = replyHeaders(reply);
        response->cookies = CookieConversion::toCookieMap(CookieConversion::cookiesFromReply(reply), reply.url());
        response->body = wrapper->takeBody();
    } else if (wrapper->isRefused()) {
        // Stopped for breaking a bound of this layer: whatever status came,
        // the request failed here.
        response->status = 0;
    } else if (status >= 400) {
        // An error status that arrived reaches the caller as that status,
        // whichever error group the network access manager files it under
        // (400 and 418 count as protocol errors there, 407 as a proxy one).
        response->status = status;
    } else {
        // No whole HTTP reply arrived (a failed, cut, timed-out or aborted
        // transfer): status 0, even when a status line had come, so that a
        // caller never mistakes an empty body for a successful reply.
        response->status = 0;
    }

    const QString name = method == Method::Get ? QStringLiteral("get") : QStringLiteral("post");
    qDebug().noquote() << name + QStringLiteral(" callback") << "code:" << response->status
                       << "error:" << static_cast<int>(reply.error())
                       << (wrapper->isRefused()         ? "(refused)"
                           : wrapper->isUndecodable() ? "(body not decodable)"
                           : wrapper->isIncomplete()  ? "(body shorter than announced)"
                                                      : "")
                       << name + QStringLiteral(" cookies:")
                       << LogMask::cookies(CookieConversion::cookiesFromReply(reply));

    // Forget the request before the callback runs: the callback may start new
    // requests, abort, or release the layer.
    const auto it = m_replies.find(httpid);
    if (it != m_replies.end() && it.value() == wrapper)
        m_replies.erase(it);
    if (RateController *controller = RateController::instance())
        controller->removeSocket(wrapper);
    armPoolTrim();

    // A TLS peer that sends its close alert inside a body, and keeps the TCP
    // connection open, cuts the reply, but Qt's connection waits for the TCP
    // end before it takes another request: six such and every later request
    // to that host would wait unsent. Qt reports the alert as a closed
    // connection, so any https reply of the shared manager cut after its head
    // came has later requests go through a new manager (rare, and costing
    // them only new connections).
    if (reply.error() == QNetworkReply::RemoteHostClosedError && status != 0 && reply.manager() == m_manager &&
        reply.url().scheme() == QLatin1String("https")) {
        qDebug() << "a reply over TLS was cut after its head; later requests go on new connections";
        renewManager();
    }

    if (attempt && !wrapper->isAborted() && !wrapper->isRefused()) {
        if (const std::shared_ptr<Attempt> again = attemptToSendAgain(*wrapper->reply(), *attempt, uploaded)) {
            sendAttempt(httpid, method, again, cb, progress);
            return;
        }
    }

    if (cb)
        cb(response);
}

std::shared_ptr<HttpLayer::Attempt> HttpLayer::attemptToSendAgain(const QNetworkReply &reply,
                                                                  const Attempt &attempt, qint64 uploaded)
{
    const int status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const auto again = [&attempt]() {
        auto next = std::make_shared<Attempt>(attempt);
        ++next->number;
        next->proxyCredentials = false;
        next->request.setRawHeader("Proxy-Authorization", QByteArray());
        return next;
    };

    // A 407 comes from the proxy, which passed nothing on: the POST goes
    // again, once, with the credentials the proxy setting carries, when the
    // proxy asks for Basic ones (the only kind the layer adds itself).
    if (status == 407 && !attempt.proxyCredentials) {
        const QNetworkProxy proxy = forwardProxyFor(attempt.request.url());
        // Several challenges come joined with commas, as do their parameters.
        const QList<QByteArray> parts = reply.rawHeader("Proxy-Authenticate").toLower().split(',');
        const bool basic = std::any_of(parts.begin(), parts.end(), [](const QByteArray &part) {
            const QByteArray word = part.trimmed();
            return word == "basic" || word.startsWith("basic ");
        });
        if (proxy.type() != QNetworkProxy::NoProxy && !proxy.user().isEmpty() && basic) {
            m_basicProxies.insert(proxyKey(proxy));
            qDebug() << "post: the proxy asks for credentials; sending it again with them";
            return again();
        }
        return nullptr;
    }
    if (status != 0 || attempt.number >= maxAttempts)
        return nullptr;

    // Written onto a kept connection that ended before the reply's head came
    // whole, or a GET whose connection ended so (see OnceSentBody): sent once
    // more, on a connection of its own, where it is never sent again; the
    // caller gets that copy's answer.
    const auto *body = reply.findChild<OnceSentBody *>(QString(), Qt::FindDirectChildrenOnly);
    if (body && body->layerSendsAgain())
        return again();

    // A POST whose connection closed before its body went out whole got no
    // reply, and the service cannot have carried it out: it is sent again,
    // on a new connection. (A host that cannot be reached at all fails at
    // once, as before.)
    const bool connectionClosed = reply.error() == QNetworkReply::RemoteHostClosedError ||
                                  reply.error() == QNetworkReply::UnknownNetworkError;
    if (connectionClosed && !attempt.body.isEmpty() && uploaded < attempt.body.size()) {
        qDebug() << "post failed before its body went out (error" << static_cast<int>(reply.error())
                 << "); sending it again";
        return again();
    }
    return nullptr;
}

void HttpLayer::onProgress(const QWeakPointer<RatedNetworkReply> &weak, const ProgressCallback &progress,
                           qint64 done, qint64 total, ProgressType type)
{
    BusyScope busy(this);
    const QSharedPointer<RatedNetworkReply> wrapper = weak.toStrongRef();
    if (!wrapper) {
        qDebug() << "weak pointer is already dead";
        return;
    }
    // Silence, not the whole duration, is what the time-out bounds.
    if (auto *timer = wrapper->findChild<QTimer *>(QStringLiteral("inactivity"), Qt::FindDirectChildrenOnly))
        timer->start();
    if (wrapper->isAborted() || !progress || total == 0)
        return;
    if (wrapper->reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 0)
        return;
    progress(done, total, type);
}
