// Cookies between the library and the wire: the conversions both ways, the
// domain and path rules, and which cookies a request actually carries.
#include "cookieconversion.h"
#include "httplayer.h"
#include "testserver.h"
#include "throwawaycert.h"
#include "transporttesthelpers.h"

#include <QSslConfiguration>
#include <QtTest>

using namespace Vaelstor::Http;
using namespace CookieConversion;

// Registering both types lets them serve as QTest data columns and come back out through QFETCH;
// addColumn<CookieItem> and addColumn<CookieMap> below depend on it.
Q_DECLARE_METATYPE(CookieItem)
Q_DECLARE_METATYPE(CookieMap)

namespace {

// Upper bound in milliseconds on every wait for a response, so a request that never answers fails
// its test instead of hanging the run.
constexpr int kWaitMs = 10000;

// Leaves every other CookieItem field at its default; with domain left empty the result is a
// cookie of no known origin, which the domain rows below show is never sent anywhere.
CookieItem cookie(const std::string &name, const std::string &value, const std::string &domain = std::string(),
                  const std::string &path = std::string())
{
    CookieItem item;
    item.name = name;
    item.value = value;
    item.domain = domain;
    item.path = path;
    return item;
}

// A cookie a reply from host set without a Domain attribute.
CookieItem hostOnly(const std::string &name, const std::string &value, const std::string &host,
                    const std::string &path = std::string())
{
    // The host goes in as the domain, and the flag then limits the cookie to exactly that host
    // rather than it and its subdomains.
    CookieItem item = cookie(name, value, host, path);
    item.hostOnly = true;
    return item;
}

// Keyed by name, so a later item with a name already present replaces the earlier one; the rows
// below use distinct names.
CookieMap mapOf(std::initializer_list<CookieItem> items)
{
    CookieMap map;
    for (const auto &item : items)
        map[item.name] = item;
    return map;
}

} // namespace

// Checks the cookie conversions and matching functions directly, then drives requests through the
// HTTP layer against a local test server to see which Cookie header actually arrives.
class CookiesTest : public QObject
{
    Q_OBJECT

    // The Cookie header that a GET of url carries with cookies; null when none.
    QByteArray sentCookieHeader(TestServer &server, Methods &methods, const QString &path, const CookieMap &cookies)
    {
        // Counting before the call lets the check further down insist that exactly one new request
        // reached the server for this GET.
        const int before = server.requests().size();
        auto outcome = Outcome::make();
        methods.get(server.url(path).toString().toStdString(), {}, cookies, {}, recordResponse(outcome), {});
        // On a timeout or a missing request it returns marker text that can never equal an
        // expected header, so the caller's QCOMPARE fails and shows why.
        if (!QTest::qWaitFor([&]() { return outcome->responses.size() == 1; }, kWaitMs))
            return "<no response>";
        // A response with no new server request means the reply was produced without reaching the
        // server, which would make the header check meaningless.
        if (server.requests().size() != before + 1)
            return "<no request>";
        const TestRequest &request = server.requests().last();
        // An absent header gives a null QByteArray and a present one a non-null value, even if
        // empty; cookiesOnTheWire compares these two cases separately.
        return request.hasHeader("Cookie") ? request.header("Cookie") : QByteArray();
    }

private slots:
    void itemToCookie_data()
    {
        // One instant is captured and passed to both the row and the conversion, so the max-age
        // row can expect now plus exactly 60 seconds without drifting.
        const QDateTime now = QDateTime::currentDateTime();
        // The same instant as the ISO text in the expires row, written as a UTC date and time; the
        // test compares milliseconds since the epoch, so time zones do not matter.
        const QDateTime fixed(QDate(2050, 1, 15), QTime(13, 21, 40), Qt::UTC);
        QTest::addColumn<CookieItem>("item");
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<QDateTime>("expires"); // invalid: session cookie

        CookieItem plain = cookie("a", "1");
        QTest::newRow("session") << plain << now << QDateTime();
        CookieItem expires = plain;
        expires.expires = "2050-01-15T13:21:40.000Z";
        QTest::newRow("expires") << expires << now << fixed;
        CookieItem badExpires = plain;
        badExpires.expires = "15 Jan 2050";
        // Only ISO 8601 text is read; any other format leaves the cookie a session cookie rather
        // than failing the conversion.
        QTest::newRow("expires not ISO 8601: session") << badExpires << now << QDateTime();
        CookieItem maxAge = plain;
        maxAge.maxAge = "60";
        QTest::newRow("max-age") << maxAge << now << now.addSecs(60);
        CookieItem badMaxAge = plain;
        badMaxAge.maxAge = "soon";
        // A Max-Age that is not a number makes the cookie expire at the given now, not turn into a
        // session cookie.
        QTest::newRow("max-age not a number: now") << badMaxAge << now << now;
        CookieItem both = expires;
        both.maxAge = "60";
        // With both attributes set, the expiry comes from expires and the 60-second max-age is
        // ignored.
        QTest::newRow("expires wins over max-age") << both << now << fixed;
    }
    void itemToCookie()
    {
        QFETCH(CookieItem, item);
        QFETCH(QDateTime, now);
        QFETCH(QDateTime, expires);
        const QNetworkCookie c = toNetworkCookie(item, now);
        QCOMPARE(c.name(), QByteArray("a"));
        QCOMPARE(c.value(), QByteArray("1"));
        // A session cookie is expected exactly when the row's expiry is invalid.
        QCOMPARE(c.isSessionCookie(), !expires.isValid());
        if (expires.isValid())
            QCOMPARE(c.expirationDate().toMSecsSinceEpoch(), expires.toMSecsSinceEpoch());
    }

    void itemFieldsCarriedOver()
    {
        CookieItem item = cookie("n", "v", "example.com", "/p");
        item.httpOnly = true;
        item.secure = true;
        const QNetworkCookie c = toNetworkCookie(item, QDateTime::currentDateTime());
        // Not host-only, so the domain gains a leading dot on conversion.
        QCOMPARE(c.domain(), QStringLiteral(".example.com")); // a domain cookie, as Qt's jar writes it
        QCOMPARE(c.path(), QStringLiteral("/p"));
        QVERIFY(c.isHttpOnly());
        QVERIFY(c.isSecure());
        // A host-only cookie keeps its domain bare, so it matches only that host; a cookie with no
        // domain converts to an empty domain.
        QCOMPARE(toNetworkCookie(hostOnly("n", "v", "example.com"), QDateTime::currentDateTime()).domain(),
                 QStringLiteral("example.com"));
        QVERIFY(toNetworkCookie(cookie("n", "v"), QDateTime::currentDateTime()).domain().isEmpty());
    }

    void replyCookiesToMap()
    {
        // Newlines split this into three cookies, two of them named a, which differ in path,
        // HttpOnly, Secure and value.
        const auto parsed = QNetworkCookie::parseCookies("a=1; Path=/x; Domain=example.com; HttpOnly; Secure; "
                                                         "Expires=Sat, 15 Jan 2050 13:21:40 GMT\n"
                                                         "s=session\n"
                                                         "a=2; Path=/y; Domain=example.com; "
                                                         "Expires=Sat, 15 Jan 2050 13:21:40 GMT");
        const CookieMap map = toCookieMap(parsed, QUrl("http://www.example.com/x"));
        QCOMPARE(map.size(), size_t(2));
        const CookieItem &a = map.at("a");
        // The second a replaces the first entirely: path, HttpOnly and value all come from it, not
        // a mix of both.
        QCOMPARE(a.value, std::string("2")); // the later cookie of a name wins
        QCOMPARE(a.path, std::string("/y"));
        QVERIFY(!a.httpOnly);
        // Expires is held as ISO 8601 text; parsing it back must give the GMT date from the
        // Set-Cookie line.
        QCOMPARE(QDateTime::fromString(QString::fromStdString(a.expires), Qt::ISODate),
                 QDateTime(QDate(2050, 1, 15), QTime(13, 21, 40), Qt::UTC));
        QVERIFY(a.maxAge.empty());
        QVERIFY(map.at("s").expires.empty());
        QVERIFY(map.at("s").maxAge.empty());
        // The Domain attribute is kept without a leading dot, and the cookie then covers that
        // domain's subdomains rather than one host.
        QCOMPARE(a.domain, std::string("example.com"));
        QVERIFY(!a.hostOnly);
        // Without a Domain attribute the cookie belongs to the host that set it alone.
        QCOMPARE(map.at("s").domain, std::string("www.example.com"));
        QVERIFY(map.at("s").hostOnly);
    }

    void replyCookiesForOtherDomainsAreDropped()
    {
        const auto parsed = QNetworkCookie::parseCookies("a=1; Domain=evil.example\n"
                                                         "b=2; Domain=www.example.com.evil.example\n"
                                                         "c=3; Domain=a.www.example.com\n"
                                                         "d=4; Domain=.EXAMPLE.com\n"
                                                         "e=5");
        const CookieMap map = toCookieMap(parsed, QUrl("http://www.example.com/"));
        // Only d and e survive; a Domain must be the reply host or one of its parents.
        QCOMPARE(map.size(), size_t(2));
        // The leading dot is stripped and the domain lowercased.
        QCOMPARE(map.at("d").domain, std::string("example.com"));
        QCOMPARE(map.at("e").domain, std::string("www.example.com"));
        // A URL with no host drops every cookie, including e, since there is no host to bind a
        // cookie without a Domain to.
        QVERIFY(toCookieMap(parsed, QUrl("file:///etc/passwd")).empty()); // no host to give them back to
    }

    // What becomes of one cookie a reply sets: dropped, or kept with the
    // domain, host-only flag and path the library then holds.
    void replyCookieAcceptance_data()
    {
        QTest::addColumn<QString>("replyUrl");
        QTest::addColumn<QNetworkCookie>("cookie");
        QTest::addColumn<bool>("kept");
        QTest::addColumn<QString>("domain");
        QTest::addColumn<bool>("hostOnly");
        QTest::addColumn<QString>("path");
        // value(0) gives a default cookie when the line does not parse, so a bad row fails on its
        // fields rather than crashing.
        const auto parsed = [](const QByteArray &line) { return QNetworkCookie::parseCookies(line).value(0); };
        // Building the cookie directly skips the parser, so control bytes reach toCookieMap
        // unchanged; the path is set to / here, which is why the kept row expects /.
        const auto raw = [](const QByteArray &name, const QByteArray &value) {
            QNetworkCookie c(name, value);
            c.setPath("/");
            return c;
        };

        // A Domain that is a public suffix would reach every site under it.
        QTest::newRow("public suffix") << "http://www.example.com/" << parsed("a=1; Domain=com") << false << ""
                                       << false << "";
        // A leading dot and different case do not let a public suffix through.
        QTest::newRow("public suffix, dotted") << "http://www.example.com/" << parsed("a=1; Domain=.COM") << false
                                               << "" << false << "";
        // A suffix of two labels is treated as public too, so count of labels alone does not
        // decide.
        QTest::newRow("two-label public suffix") << "http://www.example.co.uk/" << parsed("a=1; Domain=co.uk")
                                                 << false << "" << false << "";
        // A bare single-label Domain on a longer host is refused.
        QTest::newRow("single label") << "http://www.example/" << parsed("a=1; Domain=example") << false << ""
                                      << false << "";
        // The domain just below a public suffix is kept, and the cookie is not host-only, so it
        // covers subdomains.
        QTest::newRow("registrable domain") << "http://www.example.co.uk/" << parsed("a=1; Domain=example.co.uk")
                                            << true << "example.co.uk" << false << "";
        // The local service answers on localhost: its cookies carry no Domain.
        QTest::newRow("single-label host, no Domain")
            << "http://localhost/x" << parsed("a=1") << true << "localhost" << true << "";
        // A Domain equal to a single-label host is kept, but only as a host-only cookie of that
        // host.
        QTest::newRow("Domain naming a single-label host: that host alone")
            << "http://localhost/x" << parsed("a=1; Domain=localhost") << true << "localhost" << true << "";

        // Without a usable Path the cookie keeps its own empty path, which
        // matches every path of its host.
        QTest::newRow("no Path") << "http://h.example.com/a/b/c?q=1" << parsed("a=1") << true << "h.example.com"
                                 << true << "";
        QTest::newRow("no Path, trailing slash")
            << "http://h.example.com/a/b/" << parsed("a=1") << true << "h.example.com" << true << "";
        QTest::newRow("no Path, top level")
            << "http://h.example.com/a" << parsed("a=1") << true << "h.example.com" << true << "";
        // Dot segments in the reply path still give an empty path, not one derived from the
        // resolved directory.
        QTest::newRow("no Path, dot segments")
            << "http://h.example.com/a/../b/c" << parsed("a=1") << true << "h.example.com" << true << "";
        QTest::newRow("no Path, empty reply path")
            << "http://h.example.com" << parsed("a=1") << true << "h.example.com" << true << "";
        // A Path not starting with a slash is ignored and the cookie keeps an empty path, as if
        // Path were absent.
        QTest::newRow("relative Path") << "http://h.example.com/a/b/c" << parsed("a=1; Path=x/y") << true
                                       << "h.example.com" << true << "";
        // Only a Path beginning with a slash is stored.
        QTest::newRow("explicit Path") << "http://h.example.com/a/b/c" << parsed("a=1; Path=/x") << true
                                       << "h.example.com" << true << "/x";

        // Control bytes in a name or value would be sent back as they came.
        const QString u = "http://h.example.com/";
        // A CR followed by text shaped like a header; the whole cookie is dropped rather than the
        // value trimmed.
        QTest::newRow("CR in value") << u << raw("a", "x\rSet: y") << false << "" << false << "";
        QTest::newRow("LF in value") << u << raw("a", "x\ny") << false << "" << false << "";
        QTest::newRow("NUL in value") << u << raw("a", QByteArray("x\0y", 3)) << false << "" << false << "";
        QTest::newRow("NUL in name") << u << raw(QByteArray("a\0b", 3), "1") << false << "" << false << "";
        // Byte 0x1f, below the space character, is refused like CR, LF and NUL.
        QTest::newRow("other control byte in name") << u << raw("a\x1f", "1") << false << "" << false << "";
        QTest::newRow("DEL in value") << u << raw("a", "x\x7f") << false << "" << false << "";
        // Bytes of 0x80 and above are not control bytes, so a UTF-8 value passes through
        // unchanged.
        QTest::newRow("UTF-8 value kept") << u << raw("a", "caf\xc3\xa9") << true << "h.example.com" << true
                                          << "/";
    }
    void replyCookieAcceptance()
    {
        QFETCH(QString, replyUrl);
        QFETCH(QNetworkCookie, cookie);
        QFETCH(bool, kept);
        QFETCH(QString, domain);
        QFETCH(bool, hostOnly);
        QFETCH(QString, path);
        // Each row converts a single cookie, so a kept cookie gives a map of exactly one entry.
        const CookieMap map = toCookieMap({cookie}, QUrl(replyUrl));
        QCOMPARE(map.size(), size_t(kept ? 1 : 0));
        if (!kept)
            return;
        const CookieItem &item = map.begin()->second;
        // Name and value are compared byte for byte, showing a kept cookie is not altered on the
        // way.
        QCOMPARE(QByteArray::fromStdString(item.name), cookie.name());
        QCOMPARE(QByteArray::fromStdString(item.value), cookie.value());
        QCOMPARE(QString::fromStdString(item.domain), domain);
        QCOMPARE(item.hostOnly, hostOnly);
        QCOMPARE(QString::fromStdString(item.path), path);
    }

    // Whether a cookie a reply set goes back with a later request: sign-in
    // steps follow URLs the service names, on other paths of the same host.
    void replyCookieGoesBack_data()
    {
        QTest::addColumn<QString>("replyUrl");
        QTest::addColumn<QByteArray>("setCookie");
        QTest::addColumn<QString>("requestUrl");
        QTest::addColumn<bool>("sent");
        // The reply comes from /pass/serviceLogin; the rows check that a cookie without a usable
        // Path still reaches /identity and /sts on the same host.
        const QString login = "http://h.example.com/pass/serviceLogin";
        QTest::newRow("no Path: another path of its host")
            << login << QByteArray("t=1") << "http://h.example.com/identity/x" << true;
        QTest::newRow("no Path: top level of its host")
            << login << QByteArray("t=1") << "http://h.example.com/sts" << true;
        QTest::newRow("relative Path: any path of its host")
            << login << QByteArray("t=1; Path=pass") << "http://h.example.com/sts" << true;
        // An explicit Path confines the cookie to requests under /pass.
        QTest::newRow("explicit Path: not outside it")
            << login << QByteArray("t=1; Path=/pass") << "http://h.example.com/identity/x" << false;
        // The request path resolves to /identity before matching, so the literal /pass prefix does
        // not carry the cookie out of its path.
        QTest::newRow("explicit Path: dot segments do not leave it")
            << login << QByteArray("t=1; Path=/pass") << "http://h.example.com/pass/../identity" << false;
        // Without a Domain the cookie is host-only, so a sibling host under the same parent gets
        // nothing.
        QTest::newRow("no Path: not another host")
            << login << QByteArray("t=1") << "http://other.example.com/sts" << false;
    }
    void replyCookieGoesBack()
    {
        QFETCH(QString, replyUrl);
        QFETCH(QByteArray, setCookie);
        QFETCH(QString, requestUrl);
        QFETCH(bool, sent);
        const CookieMap map = toCookieMap(QNetworkCookie::parseCookies(setCookie), QUrl(replyUrl));
        QCOMPARE(map.size(), size_t(1));
        const QDateTime now = QDateTime::currentDateTime();
        // Round trip: the stored item is turned back into a QNetworkCookie and matched against the
        // request URL with the same now, so expiry cannot interfere.
        QCOMPARE(cookieMatchesUrl(toNetworkCookie(map.begin()->second, now), QUrl(requestUrl), now), sent);
    }

    void domainMatching_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("domain");
        QTest::addColumn<bool>("matches");
        // A cookie whose origin is unknown goes nowhere: this row once matched
        // every host and carried a sign-in cookie to any host a reply named.
        QTest::newRow("no domain: matches nothing") << "gallery.example" << "" << false;
        // A domain with no leading dot matches only the identical host, compared
        // case-insensitively.
        QTest::newRow("host-only, same host") << "example.com" << "example.com" << true;
        QTest::newRow("host-only, case differs") << "Example.COM" << "example.com" << true;
        QTest::newRow("host-only, not a subdomain") << "a.example.com" << "example.com" << false;
        // A dotted domain matches the domain itself and every host below it.
        QTest::newRow("subdomain, dotted") << "a.example.com" << ".example.com" << true;
        QTest::newRow("dotted, same host") << "example.com" << ".example.com" << true;
        // A match must end at a label boundary; sharing a text suffix is not enough.
        QTest::newRow("suffix but not a subdomain") << "badexample.com" << ".example.com" << false;
        QTest::newRow("parent of the domain") << "example.com" << ".a.example.com" << false;
        QTest::newRow("sibling") << "b.example.com" << ".a.example.com" << false;
        QTest::newRow("other host") << "other.org" << ".example.com" << false;
        // An address matches exactly, with or without the leading dot.
        QTest::newRow("address, exact") << "127.0.0.1" << "127.0.0.1" << true;
        QTest::newRow("address, dotted exact") << "127.0.0.1" << ".127.0.0.1" << true;
        // Addresses are never matched by suffix, even on whole dotted parts.
        QTest::newRow("address, suffix") << "10.0.0.1" << ".0.0.1" << false;
        QTest::newRow("other loopback name") << "localhost" << "127.0.0.1" << false;
        // An address host matches exactly its own address, however the domain
        // writes it, and never by suffix.
        QTest::newRow("IPv6 address, bracketed") << "::1" << "[::1]" << true;
        QTest::newRow("IPv6 address, dotted and bracketed") << "::1" << ".[::1]" << true;
        // The domain is read as an address, so the written-out form equals ::1.
        QTest::newRow("IPv6 address, written out") << "::1" << "0:0:0:0:0:0:0:1" << true;
        QTest::newRow("IPv6 address, other address") << "::1" << "::2" << false;
        QTest::newRow("address, other address") << "127.0.0.1" << ".127.0.0.2" << false;
        // A name whose last labels spell an address is not below that address.
        QTest::newRow("name below an address domain") << "a.127.0.0.1" << ".127.0.0.1" << false;
        // The gallery's default domain reaches the service's sibling hosts.
        QTest::newRow("service domain, gallery host") << "gallery.vaelstor.example" << ".vaelstor.example" << true;
        QTest::newRow("service domain, sibling host") << "relocated.vaelstor.example" << ".vaelstor.example"
                                                      << true;
        // The service domain appears inside the host but not at its end, so it does not match.
        QTest::newRow("service domain, look-alike host") << "vaelstor.example.evil.test" << ".vaelstor.example"
                                                         << false;
    }
    void domainMatching()
    {
        QFETCH(QString, host);
        QFETCH(QString, domain);
        QFETCH(bool, matches);
        QCOMPARE(domainMatches(host, domain), matches);
    }

    void pathMatching_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("cookiePath");
        QTest::addColumn<bool>("matches");
        // An empty cookie path matches every request path.
        QTest::newRow("no path") << "/any" << "" << true;
        QTest::newRow("root") << "/any" << "/" << true;
        QTest::newRow("below") << "/a/b" << "/a" << true;
        // A prefix must end at a slash: /a does not cover /ab.
        QTest::newRow("prefix of a segment") << "/ab" << "/a" << false;
        QTest::newRow("above") << "/a" << "/a/b" << false;
        // An empty request path counts as the root.
        QTest::newRow("empty request path") << "" << "/" << true;
        // The request path is compared as the server resolves it.
        QTest::newRow("dot dot leaves the cookie's path") << "/public/../admin" << "/public" << false;
        QTest::newRow("dot dot back into the cookie's path") << "/x/../a/b" << "/a" << true;
        // /a/b/.. resolves to /a, which is above the cookie's /a/b.
        QTest::newRow("dot dot of the last segment") << "/a/b/.." << "/a/b" << false;
        QTest::newRow("dot segment") << "/a/./b" << "/a/b" << true;
        // Dot dot at the root stays at the root, so /../a resolves to /a.
        QTest::newRow("dot dot above the root") << "/../a" << "/a" << true;
    }
    void pathMatching()
    {
        QFETCH(QString, path);
        QFETCH(QString, cookiePath);
        QFETCH(bool, matches);
        QCOMPARE(pathMatches(path, cookiePath), matches);
    }

    void cookiesOnTheWire_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<CookieMap>("cookies");
        QTest::addColumn<QByteArray>("header"); // null: no Cookie header

        // No cookies means no Cookie header at all, a null array rather than an empty one.
        QTest::newRow("empty map") << "/c" << CookieMap() << QByteArray();
        QTest::newRow("own domain and host-only")
            << "/c" << mapOf({cookie("a", "1", "127.0.0.1"), hostOnly("b", "2", "127.0.0.1")})
            << QByteArray("a=1; b=2");
        // The cookie with no domain is left out while the host-only one on the same host still
        // goes.
        QTest::newRow("no domain: not sent")
            << "/c" << mapOf({cookie("a", "1"), hostOnly("b", "2", "127.0.0.1")}) << QByteArray("b=2");
        // Host-only cookies of localhost and of another name stay out of a request to 127.0.0.1.
        QTest::newRow("host-only of another host")
            << "/c" << mapOf({hostOnly("a", "1", "localhost"), hostOnly("b", "2", "evil.example")}) << QByteArray();
        // Cookies for unrelated domains are all withheld, and no header is sent.
        QTest::newRow("other domains: none, not all")
            << "/c" << mapOf({cookie("a", "1", "other.example"), cookie("b", "2", "example.com")}) << QByteArray();
        QTest::newRow("only the matching ones")
            << "/c" << mapOf({cookie("a", "1", "other.example"), cookie("b", "2", "127.0.0.1")}) << QByteArray("b=2");
        CookieItem secure = cookie("s", "1", "127.0.0.1");
        secure.secure = true;
        // The test server speaks plain HTTP, so a Secure cookie is withheld.
        QTest::newRow("secure over http") << "/c" << mapOf({secure}) << QByteArray();
        CookieItem expired = cookie("e", "1", "127.0.0.1");
        expired.expires = "2000-01-01T00:00:00Z";
        // An expiry in the past drops the cookie from the request.
        QTest::newRow("expired") << "/c" << mapOf({expired}) << QByteArray();
        // For /c/deep/x both /c and /c/deep match, and the longer path comes first; /other does
        // not match and is left out.
        QTest::newRow("longer paths first")
            << "/c/deep/x"
            << mapOf({hostOnly("p", "1", "127.0.0.1", "/c"), hostOnly("q", "2", "127.0.0.1", "/c/deep"),
                      hostOnly("r", "3", "127.0.0.1", "/other")})
            << QByteArray("q=2; p=1");
    }
    void cookiesOnTheWire()
    {
        QFETCH(QString, path);
        QFETCH(CookieMap, cookies);
        QFETCH(QByteArray, header);
        TestServer server;
        QVERIFY(server.start());
        // The reply sets a cookie on every request to the path, so a leak from the first request
        // into the second would show in the second header.
        server.on(path.toUtf8(), TestReply::ok("c").header("Set-Cookie", "fromserver=1; Path=/"));
        // One Methods object carries both requests, so any cookie state kept between calls would
        // show up in the second one.
        Methods methods = HttpLayer::wrapMethod();
        // An earlier request of the same layer sent cookies and got one set:
        // neither may leak into this request.
        QCOMPARE(sentCookieHeader(server, methods, path, mapOf({hostOnly("old", "1", "127.0.0.1")})),
                 QByteArray("old=1"));

        // The row's map goes with a second request through the same layer.
        const QByteArray sent = sentCookieHeader(server, methods, path, cookies);
        QCOMPARE(sent, header);
        // QCOMPARE treats null and empty arrays as equal, so whether the header was absent is
        // checked separately.
        QCOMPARE(sent.isNull(), header.isNull());
        methods.remove();
    }

    void secureCookieOverHttps()
    {
        const ThrowawayCert cert = ThrowawayCert::make();
        QVERIFY(!cert.certificate.isNull());
        // The previous default TLS configuration is kept so it can be put back once the request is
        // done.
        const QSslConfiguration original = cert.trustByDefault();

        TestServer server;
        // With TLS set the server's URLs use https, so Secure cookies are allowed.
        server.setTls(cert.certificate, cert.key);
        QVERIFY(server.start());
        server.on("/s", TestReply::ok("s"));
        Methods methods = HttpLayer::wrapMethod();
        CookieItem secure = cookie("s", "1", "127.0.0.1");
        secure.secure = true;
        const QByteArray sent = sentCookieHeader(server, methods, "/s", mapOf({secure, hostOnly("p", "2", "127.0.0.1")}));
        methods.remove();
        // Restored before the comparison, because a failing QCOMPARE returns from the function and
        // would otherwise leave the throwaway certificate trusted for later tests.
        QSslConfiguration::setDefaultConfiguration(original);
        // Over HTTPS the Secure cookie goes with the plain host-only one.
        QCOMPARE(sent, QByteArray("p=2; s=1"));
    }

    // A cookie a reply sets without a Domain attribute goes back to the host
    // that set it, never to another host, even one on the same machine.
    void hostOnlyCookieStaysWithItsHost()
    {
        TestServer server;
        QVERIFY(server.start());
        server.on("/signin", TestReply::ok("in").header("Set-Cookie", "passToken=secret-pass; Path=/"));
        server.on("/steal", TestReply::ok("thanks"));
        Methods methods = HttpLayer::wrapMethod();
        auto outcome = Outcome::make();
        methods.get(server.url("/signin").toString().toStdString(), {}, {}, {}, recordResponse(outcome), {});
        QTRY_COMPARE_WITH_TIMEOUT(outcome->responses.size(), 1, kWaitMs);
        // The response reports cookies as a map, which is passed back unchanged as the cookies of
        // the next request.
        const CookieMap received = outcome->responses.at(0)->cookies;
        QCOMPARE(received.at("passToken").domain, std::string("127.0.0.1"));
        QVERIFY(received.at("passToken").hostOnly);

        // Same server and port reached through the name localhost, a different host on the same
        // machine.
        QUrl other = server.url("/steal");
        other.setHost("localhost");
        const int before = server.requests().size();
        methods.get(other.toString().toStdString(), {}, received, {}, recordResponse(outcome), {});
        QTRY_COMPARE_WITH_TIMEOUT(outcome->responses.size(), 2, kWaitMs);
        // A 200 proves the request reached the server, so the missing header is not due to a
        // failed request.
        QCOMPARE(outcome->responses.at(1)->status, 200); // it did reach the server by the other name
        QCOMPARE(server.requests().size(), before + 1);
        QVERIFY(!server.requests().last().hasHeader("Cookie"));

        QCOMPARE(sentCookieHeader(server, methods, "/steal", received), QByteArray("passToken=secret-pass"));
        methods.remove();
    }

    void replyCookiesReachTheResponse()
    {
        TestServer server;
        QVERIFY(server.start());
        // Two cookies named a, one session cookie with no Path, and one whose value holds control
        // byte 0x01.
        server.on("/set", TestReply::ok("x")
                              .header("Set-Cookie", "a=1; Path=/")
                              .header("Set-Cookie", "a=2; Path=/; Max-Age=100")
                              .header("Set-Cookie", "sess=x")
                              .header("Set-Cookie", "ctl=x\x01y; Path=/"));
        server.on("/none", TestReply::ok("y"));
        Methods methods = HttpLayer::wrapMethod();
        auto outcome = Outcome::make();
        methods.get(server.url("/set").toString().toStdString(), {}, {}, {}, recordResponse(outcome), {});
        QTRY_COMPARE_WITH_TIMEOUT(outcome->responses.size(), 1, kWaitMs);
        methods.get(server.url("/none").toString().toStdString(), {}, {}, {}, recordResponse(outcome), {});
        QTRY_COMPARE_WITH_TIMEOUT(outcome->responses.size(), 2, kWaitMs);
        // The outcome keeps the responses, so they can be inspected after the layer is removed.
        methods.remove();

        const CookieMap &set = outcome->responses.at(0)->cookies;
        // Two remain: the two a cookies collapse into one and the cookie with a control byte is
        // dropped.
        QCOMPARE(set.size(), size_t(2));
        QCOMPARE(set.at("a").value, std::string("2"));
        // The later a's relative Max-Age comes back as an absolute expires, with maxAge left
        // empty.
        QVERIFY(!set.at("a").expires.empty());
        QVERIFY(set.at("a").maxAge.empty());
        QVERIFY(set.at("sess").expires.empty());
        // The second reply sets nothing, and no cookie from the first reply shows up on it.
        QVERIFY(outcome->responses.at(1)->cookies.empty());
    }
};

QTEST_GUILESS_MAIN(CookiesTest)
#include "tst_cookies.moc"
