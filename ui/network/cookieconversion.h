#pragma once
// Conversions between the library's cookie records and Qt's cookies, and the
// rule that decides which of the library's cookies a request may carry.
// Everything here keeps no state; the HTTP layer calls it on its own thread.

#include "libvaelstor/http.h"

#include <QDateTime>
#include <QList>
#include <QNetworkCookie>

class QNetworkReply;
class QNetworkRequest;
class QUrl;

namespace CookieConversion {

// One library cookie as a Qt cookie. The domain follows the convention of Qt's
// own jar: a host-only cookie carries the bare host, any other a domain with a
// leading dot; a cookie without a domain gets none and so matches no host.
// maxAge (seconds; text that is no number
// counts as 0) sets the expiry relative to now; a non-empty expires is applied
// last and so decides; an expires that is no ISO 8601 date-time leaves a
// session cookie.
QNetworkCookie toNetworkCookie(const Vaelstor::Http::CookieItem &item, const QDateTime &now);

// Domain match of a request host against a Qt cookie's domain. A domain with a
// leading dot matches itself and its subdomains, never a parent or a sibling;
// a bare host (a host-only cookie) matches exactly that host. An IP address
// host matches only a domain that is the same address (with or without a dot
// or brackets, in any of its spellings), never by suffix, and a domain that is
// an address matches no name. An empty domain matches nothing, since nobody
// can say where such a cookie came from.
bool domainMatches(const QString &host, const QString &cookieDomain);

// Path match of a request path against a cookie path ("" and "/" match all).
// The request path is taken with its "." and ".." segments resolved.
bool pathMatches(const QString &requestPath, const QString &cookiePath);

// Whether cookie may travel with a request to url at now: domain and path
// match, not expired, and a secure cookie only over https.
bool cookieMatchesUrl(const QNetworkCookie &cookie, const QUrl &url, const QDateTime &now);

// Puts the cookies of map that belong to the request's URL on the request as
// its cookie header, longer paths first; cookies of other hosts, expired ones
// and secure ones over plain http are left out. Returns the cookies set (an
// empty list sets no header).
QList<QNetworkCookie> setRequestCookies(const Vaelstor::Http::CookieMap &cookies, QNetworkRequest &request);

// The cookies of the reply's "Set-Cookie" header, in the order they came.
QList<QNetworkCookie> cookiesFromReply(const QNetworkReply &reply);

// The library's map for the cookies a reply from replyUrl set; a later cookie
// of the same name replaces an earlier one. A cookie without a Domain
// attribute becomes host-only for the reply's host; one whose Domain does not
// domain-match that host is dropped (a host sets no cookies for others), and
// so is one whose Domain is a public suffix or a single label, unless it names
// the reply's host itself, which makes it host-only. A cookie with a control
// byte (CR, LF, NUL, any other below 0x20, or DEL) in its name or value is
// dropped. A cookie without a Path (or with one not starting with "/") keeps
// an empty path, which matches every path of its host.
// maxAge is always empty: a received Max-Age is already folded into the expiry.
Vaelstor::Http::CookieMap toCookieMap(const QList<QNetworkCookie> &cookies, const QUrl &replyUrl);

} // namespace CookieConversion
