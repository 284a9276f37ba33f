#include "logmask.h"

#include <QNetworkCookie>
#include <QStringList>
#include <QUrl>
#include <QUrlQuery>

namespace LogMask {

QString maskSecret(const QString &name, const QByteArray &value)
{
    return QStringLiteral("%1(len=%2)").arg(name).arg(value.size());
}

QString query(const QUrlQuery &query)
{
    QStringList parts;
    const auto items = query.queryItems(QUrl::FullyDecoded);
    for (const auto &item : items)
        parts << maskSecret(item.first, item.second.toUtf8());
    return parts.join(QLatin1Char('&'));
}

QString url(const QUrl &url)
{
    QUrl bare = url.adjusted(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment);
    QString text = bare.toString(QUrl::FullyEncoded);
    if (url.hasQuery())
        text += QLatin1Char('?') + query(QUrlQuery(url));
    return text;
}

QString cookies(const QList<QNetworkCookie> &cookies)
{
    QStringList parts;
    for (const auto &cookie : cookies)
        parts << maskSecret(QString::fromUtf8(cookie.name()), cookie.value());
    return parts.join(QStringLiteral("; "));
}

} // namespace LogMask
