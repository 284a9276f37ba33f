#include "cookieconversion.h"
#include "cookiejar.h"

#include <QHostAddress>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

#include <algorithm>

namespace CookieConversion {

namespace {

QByteArray bytesOf(const std::string &text)
{
    return QByteArray(text.data(), static_cast<int>(text.size()));
}

// A control byte in a cookie's name or value would go back to the server
// inside a header line as it came; such a cookie is not kept at all.
bool hasControlByte(const QByteArray &bytes)
{
    return std::any_of(bytes.cbegin(), bytes.cend(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7f;
    });
}

// The path as the server resolves it: "." and ".." segments applied, so that
// "/public/../admin" is compared as "/admin". A path that does not start with
// "/" (or none) stands for the root.
QString resolvedPath(const QString &path)
{
    if (!path.startsWith(QLatin1Char('/')))
        return QStringLiteral("/");
    QUrl url(QStringLiteral("http://h"));
    url.setPath(path, QUrl::DecodedMode);
    const QString resolved = url.adjusted(QUrl::NormalizePathSegments).path(QUrl::FullyDecoded);
    return resolved.isEmpty() ? QStringLiteral("/") : resolved;
}

// An IPv6 literal as a URL writes it, "[::1]", and as a host, "::1", are one.
QString withoutBrackets(const QString &host)
{
    if (host.size() >= 2 && host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        return host.mid(1, host.size() - 2);
    return host;
}

} // namespace

QNetworkCookie toNetworkCookie(const Vaelstor::Http::CookieItem &item, const QDateTime &now)
{
    QNetworkCookie cookie(bytesOf(item.name), bytesOf(item.value));
    cookie.setPath(QString::fromStdString(item.path));
    QString domain = QString::fromStdString(item.domain);
    while (domain.startsWith(QLatin1Char('.')))
        domain.remove(0, 1);
    if (!domain.isEmpty())
        cookie.setDomain(item.hostOnly ? domain : QLatin1Char('.') + domain);
    if (!item.maxAge.empty()) {
        bool ok = false;
        const qint64 seconds = QByteArray::fromStdString(item.maxAge).trimmed().toLongLong(&ok);
        cookie.setExpirationDate(now.addSecs(ok ? seconds : 0));
    }
    if (!item.expires.empty())
        cookie.setExpirationDate(QDateTime::fromString(QString::fromStdString(item.expires), Qt::ISODate));
    cookie.setHttpOnly(item.httpOnly);
    cookie.setSecure(item.secure);
    return cookie;
}

bool domainMatches(const QString &host, const QString &cookieDomain)
{
    QString domain = cookieDomain.toLower();
    const bool hostOnly = !domain.startsWith(QLatin1Char('.'));
    if (!hostOnly)
        domain.remove(0, 1);
    const QString requestHost = withoutBrackets(host.toLower());
    domain = withoutBrackets(domain);
    if (domain.isEmpty() || requestHost.isEmpty())
        return false;
    // An address matches exactly that address however either is written, and
    // never by suffix; a name never matches an address.
    const QHostAddress hostAddress(requestHost);
    const QHostAddress domainAddress(domain);
    if (!hostAddress.isNull() || !domainAddress.isNull())
        return !hostAddress.isNull() && hostAddress.isEqual(domainAddress);
    if (requestHost == domain)
        return true;
    if (hostOnly)
        return false;
    return requestHost.endsWith(QLatin1Char('.') + domain);
}

bool pathMatches(const QString &requestPath, const QString &cookiePath)
{
    if (cookiePath.isEmpty())
        return true;
    const QString path = resolvedPath(requestPath);
    if (path == cookiePath)
        return true;
    if (!path.startsWith(cookiePath))
        return false;
    return cookiePath.endsWith(QLatin1Char('/')) || path.at(cookiePath.size()) == QLatin1Char('/');
}

bool cookieMatchesUrl(const QNetworkCookie &cookie, const QUrl &url, const QDateTime &now)
{
    if (!domainMatches(url.host(), cookie.domain()))
        return false;
    if (!pathMatches(url.path(QUrl::FullyDecoded), cookie.path()))
        return false;
    if (!cookie.isSessionCookie() && cookie.expirationDate() <= now)
        return false;
    if (cookie.isSecure() && url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0)
        return false;
    return true;
}

QList<QNetworkCookie> setRequestCookies(const Vaelstor::Http::CookieMap &cookies, QNetworkRequest &request)
{
    QList<QNetworkCookie> sent;
    if (cookies.empty())
        return sent;
    const QDateTime now = QDateTime::currentDateTime();
    for (const auto &entry : cookies) {
        const QNetworkCookie cookie = toNetworkCookie(entry.second, now);
        if (cookieMatchesUrl(cookie, request.url(), now))
            sent << cookie;
    }
    std::stable_sort(sent.begin(), sent.end(), [](const QNetworkCookie &a, const QNetworkCookie &b) {
        return a.path().size() > b.path().size();
    });
    if (!sent.isEmpty())
        request.setHeader(QNetworkRequest::CookieHeader, QVariant::fromValue(sent));
    return sent;
}

QList<QNetworkCookie> cookiesFromReply(const QNetworkReply &reply)
{
    return QNetworkCookie::parseCookies(reply.rawHeader("Set-Cookie"));
}

Vaelstor::Http::CookieMap toCookieMap(const QList<QNetworkCookie> &cookies, const QUrl &replyUrl)
{
    Vaelstor::Http::CookieMap map;
    const QString host = replyUrl.host().toLower();
    for (const auto &cookie : cookies) {
        if (hasControlByte(cookie.name()) || hasControlByte(cookie.value()))
            continue;
        Vaelstor::Http::CookieItem item;
        if (cookie.domain().isEmpty()) {
            // Host-only: it goes back to the host that set it and nowhere else.
            item.domain = host.toStdString();
            item.hostOnly = true;
        } else {
            QString domain = cookie.domain().toLower();
            while (domain.startsWith(QLatin1Char('.')))
                domain.remove(0, 1);
            if (!domainMatches(host, QLatin1Char('.') + domain))
                continue;
            // A public suffix ("com", "co.uk") or a single label ("example")
            // would carry the cookie to every site below it. Naming the very
            // host that sets it, such a Domain makes a host-only cookie.
            const bool tooWide = !domain.contains(QLatin1Char('.')) || CookieJar::isPublicSuffix(domain);
            if (tooWide && domain != host)
                continue;
            item.domain = domain.toStdString();
            item.hostOnly = tooWide;
        }
        if (item.domain.empty())
            continue; // a reply without a host: nobody to give the cookie back to
        item.name = QString::fromUtf8(cookie.name()).toStdString();
        item.value = QString::fromUtf8(cookie.value()).toStdString();
        // Without a usable Path the cookie keeps its own empty path, which
        // matches every path of its host: sign-in steps follow URLs on other
        // paths of the host that set it.
        item.path = cookie.path().startsWith(QLatin1Char('/')) ? cookie.path().toStdString() : std::string();
        if (!cookie.isSessionCookie())
            item.expires = cookie.expirationDate().toString(Qt::ISODate).toStdString();
        item.httpOnly = cookie.isHttpOnly();
        item.secure = cookie.isSecure();
        map[item.name] = item;
    }
    return map;
}

} // namespace CookieConversion
