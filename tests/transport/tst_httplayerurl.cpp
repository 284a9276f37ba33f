// The URL helpers of the transport table: pure functions of their text.
#include "httplayer.h"

#include <QtTest>

using Vaelstor::Http::HeaderMap;
// Registers HeaderMap with Qt's meta-type system, so that QTest::addColumn and QFETCH can carry it
// as a data column.
Q_DECLARE_METATYPE(HeaderMap)

class HttpLayerUrlTest : public QObject
{
    Q_OBJECT
private slots:
    // Each row gives a base, a path, a query and the URL that buildUrl is expected to return.
    void buildUrlJoinsPathAndQuery_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("expected");
        QTest::newRow("base ends in slash") << "http://h/a/" << "b" << "" << "http://h/a/b";
        QTest::newRow("no separator added") << "http://h/a" << "b" << "" << "http://h/ab";
        // No slashes are collapsed either: a base ending in one and a path starting with one give
        // two.
        QTest::newRow("two slashes kept") << "http://h/" << "/x" << "" << "http://h//x";
        // The path goes in before the "?". The base's own x=1 comes first, then y=2&a=3 in the
        // order given, unsorted.
        QTest::newRow("queries merged in order") << "http://h/p?x=1" << "/q" << "y=2&a=3"
                                                 << "http://h/p/q?x=1&y=2&a=3";
        // The base's %20 is kept and the space in "c d" becomes %20 too.
        QTest::newRow("decoded path re-encoded") << "http://h/a%20b/" << "c d" << "" << "http://h/a%20b/c%20d";
    }
    void buildUrlJoinsPathAndQuery()
    {
        QFETCH(QString, base);
        QFETCH(QString, path);
        QFETCH(QString, query);
        QFETCH(QString, expected);
        // A call with an empty fourth argument gives the reference result, which the call below
        // with a non-empty one must match.
        const std::string built = HttpLayer::buildUrl(base.toStdString(), path.toStdString(), query.toStdString(), "");
        QCOMPARE(QString::fromStdString(built), expected);
        // The fourth argument has no effect.
        QCOMPARE(HttpLayer::buildUrl(base.toStdString(), path.toStdString(), query.toStdString(), "z=9&junk"),
                 built);
    }

    void addQueryItemsEncodesAndAppends_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<HeaderMap>("items");
        QTest::addColumn<QString>("expected");
        QTest::newRow("empty map: unchanged") << "http://h/p?x=1" << HeaderMap() << "http://h/p?x=1";
        // Given b before a, the items still come out a then b. A space becomes %20 and "+" becomes
        // %2B, so a plus is never read as a space.
        QTest::newRow("existing items first, keys ascending")
            << "http://h/p?x=1" << HeaderMap{{"b", "a b+c"}, {"a", "1"}} << "http://h/p?x=1&a=1&b=a%20b%2Bc";
        // "&" and "=" in a key are encoded, non-ASCII bytes are percent-encoded byte by byte, and
        // "/" becomes %2F, while "~", ".", "_" and "-" stay literal.
        QTest::newRow("reserved and non-ASCII bytes")
            << "http://h/" << HeaderMap{{"k&=", "\xC3\xA9/~._-"}} << "http://h/?k%26%3D=%C3%A9%2F~._-";
    }
    void addQueryItemsEncodesAndAppends()
    {
        QFETCH(QString, url);
        QFETCH(HeaderMap, items);
        QFETCH(QString, expected);
        QCOMPARE(QString::fromStdString(HttpLayer::addQueryItems(url.toStdString(), items)), expected);
    }

    // An empty string counts as relative, with an empty host and path.
    void urlParts_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("relative");
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("path");
        QTest::newRow("empty") << "" << true << "" << "";
        // The host is lowercased and the port dropped. The path is percent-decoded, and the query
        // is left out.
        QTest::newRow("absolute") << "https://Gallery.Example:8443/a%20b/c?x=1" << false << "gallery.example"
                                  << "/a b/c";
        QTest::newRow("path only") << "/rel/x" << true << "" << "/rel/x";
        // Without a scheme, "h/p" is relative and "h" is not taken as a host.
        QTest::newRow("no scheme") << "h/p" << true << "" << "h/p";
    }
    void urlParts()
    {
        QFETCH(QString, url);
        QFETCH(bool, relative);
        QFETCH(QString, host);
        QFETCH(QString, path);
        QCOMPARE(HttpLayer::isRelativeUrl(url.toStdString()), relative);
        QCOMPARE(QString::fromStdString(HttpLayer::urlHost(url.toStdString())), host);
        QCOMPARE(QString::fromStdString(HttpLayer::urlPath(url.toStdString())), path);
    }
};

QTEST_GUILESS_MAIN(HttpLayerUrlTest)
#include "tst_httplayerurl.moc"
