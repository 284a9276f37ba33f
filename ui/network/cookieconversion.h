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

// One library cookie as a Qt cookie. maxAge (seconds; text that is no number
// counts as 0) sets the expiry relative to now; a non-empty expires is applied
// last and so decides; an expires that is no ISO 8601 date-time leaves a
// session cookie.
QNetworkCookie toNetworkCookie(const Vaelstor::Http::CookieItem &item, const QDateTime &now);

// Domain match of a request host against a cookie's domain attribute. A cookie
// without a domain is host-only: it belongs to the host of the request it is
// handed to. A domain (a leading dot ignored) matches itself and its
// subdomains, never a parent or a sibling, and an IP address only exactly.
bool domainMatches(const QString &host, const QString &cookieDomain);

// Path match of a request path against a cookie path ("" and "/" match all).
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

// The library's map for a list of cookies; a later cookie of the same name
// replaces an earlier one. maxAge is always empty: a received Max-Age is
// already folded into the expiry.
Vaelstor::Http::CookieMap toCookieMap(const QList<QNetworkCookie> &cookies);

} // namespace CookieConversion
