#pragma once
// Masking of secrets for the application log. Query values, form values and
// cookie values may carry tokens or passwords, so the log shows each of them
// only as "name(len=N)": the item's name and the length of its value; so may a
// URL's path, whose segments other than the service's own words show as
// "(len=N)".

#include <QByteArray>
#include <QList>
#include <QString>

class QNetworkCookie;
class QUrl;
class QUrlQuery;

namespace LogMask {

// "name(len=N)" where N is the length of value in bytes; no byte of value is shown.
QString maskSecret(const QString &name, const QByteArray &value);

// The items of a query (or of a form body) as "a(len=1)&b(len=3)".
QString query(const QUrlQuery &query);

// The URL without user info and fragment, each query value masked, and each
// path segment that is not one of the service's own words (a token a host put
// in the path, an id) shown as "(len=N)".
QString url(const QUrl &url);

// Cookies as "name(len=N); other(len=M)".
QString cookies(const QList<QNetworkCookie> &cookies);

} // namespace LogMask
