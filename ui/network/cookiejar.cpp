#include "cookiejar.h"

#include <QUrl>

CookieJar::CookieJar(QObject *parent)
    : QNetworkCookieJar(parent)
{
}

CookieJar::~CookieJar() = default;

bool CookieJar::isPublicSuffix(const QString &domain)
{
    // Qt's jar refuses a cookie whose domain is a public suffix of the host
    // that sets it, so ask it about a host one label below the domain. A
    // domain that makes no valid host is refused as well, which is the safe
    // answer for the caller.
    QUrl below;
    below.setScheme(QStringLiteral("http"));
    below.setHost(QStringLiteral("below.") + domain);
    QNetworkCookie probe("probe", "1");
    probe.setDomain(QLatin1Char('.') + domain);
    const CookieJar jar;
    return !below.isValid() || !jar.validateCookie(probe, below);
}
