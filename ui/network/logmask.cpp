#include "logmask.h"

#include "libvaelstor/logpathwords.h"

#include <QNetworkCookie>
#include <QStringList>
#include <QUrl>
#include <QUrlQuery>

namespace LogMask {

namespace {

// The service's own path words, and those of the program's own small
// downloads (the update document and the statistics endpoint).
bool isPathWord(const std::string &segment)
{
    return Vaelstor::isServicePathWord(segment) || segment == "NubiloRelease" || segment == "update.json" ||
           segment == "weblogs";
}

} // namespace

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
    // Scheme and host (no user information, no fragment), then the path: a
    // host may put an access token in the path of a URL it names (a block
    // node's "/dl/<token>"), so only the service's own path words are shown.
    QString text = url.adjusted(QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment)
                       .toString(QUrl::FullyEncoded);
    const QStringList segments = url.path(QUrl::FullyEncoded).split(QLatin1Char('/'));
    QStringList shown;
    for (const QString &segment : segments) {
        const QByteArray decoded = QByteArray::fromPercentEncoding(segment.toUtf8());
        if (segment.isEmpty() || isPathWord(decoded.toStdString()))
            shown << segment;
        else
            shown << QStringLiteral("(len=%1)").arg(decoded.size());
    }
    text += shown.join(QLatin1Char('/'));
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
