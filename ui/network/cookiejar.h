#pragma once
// The cookie jar each HttpLayer installs on its network access manager. The
// library keeps its cookies itself and hands them to every request, so the
// jar's content between two requests means nothing: the layer replaces it
// before each request and never reads it back. Owned by the layer's manager.

#include <QList>
#include <QNetworkCookie>
#include <QNetworkCookieJar>

class CookieJar : public QNetworkCookieJar
{
    Q_OBJECT
public:
    explicit CookieJar(QObject *parent = nullptr);
    ~CookieJar() override;

    using QNetworkCookieJar::allCookies;
    using QNetworkCookieJar::setAllCookies;

    // Whether domain (lower case, no leading dot) is a public suffix such as
    // "com" or "co.uk", by the list that Qt's own jar checks. Any thread.
    static bool isPublicSuffix(const QString &domain);
};
