// Behind an HTTP proxy that asks for Basic credentials, which the
// application's proxy setting carries (as a system proxy hands them over),
// every request of the layer goes through, a POST as the very first request
// included, to plain-http and to https endpoints; the credentials never
// travel inside a tunnel to the origin, and an origin's own challenge still
// reaches the caller with the body sent once.
#include "authproxy.h"
#include "httplayer.h"
#include "testserver.h"
#include "throwawaycert.h"
#include "transporttesthelpers.h"

#include <QNetworkProxy>
#include <QSslConfiguration>
#include <QtTest>

#include <string>

using namespace Vaelstor::Http;

namespace {

constexpr int kWaitMs = 20000;

} // namespace

class ProxyCredentialsTest : public QObject
{
    Q_OBJECT

    ThrowawayCert cert;
    QSslConfiguration original;

private slots:
    void initTestCase()
    {
        cert = ThrowawayCert::make();
        QVERIFY(!cert.certificate.isNull());
        original = cert.trustByDefault();
    }

    void cleanupTestCase() { QSslConfiguration::setDefaultConfiguration(original); }

    void cleanup() { QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::NoProxy)); }

    void everyRequestGoesThroughAnAskingProxy_data()
    {
        QTest::addColumn<bool>("tls");
        QTest::newRow("plain-http endpoint") << false;
        QTest::newRow("https endpoint, tunnelled") << true;
    }

    // Nine requests, a POST first, then GETs and POSTs in turn, and a POST
    // the origin itself challenges.
    void everyRequestGoesThroughAnAskingProxy()
    {
        QFETCH(bool, tls);
        TestServer origin;
        if (tls)
            origin.setTls(cert.certificate, cert.key);
        QVERIFY(origin.start());
        origin.on("/list", [](const TestRequest &request) { return TestReply::ok("list " + request.query); });
        origin.on("/commit", [](const TestRequest &request) { return TestReply::ok("took " + request.body); });
        origin.on("/challenge",
                  TestReply::withStatus(401, "sign in first").header("WWW-Authenticate", "Basic realm=\"gallery\""));
        AuthProxy proxy("someone", "pass word", origin.serverPort());
        QVERIFY(proxy.start());
        QNetworkProxy::setApplicationProxy(
            QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), proxy.serverPort(),
                          QStringLiteral("someone"), QStringLiteral("pass word")));
        // Qt sends no request to a loopback address through a proxy: the
        // proxy sends this name to the origin.
        const std::string base = QStringLiteral("%1://%2:%3")
                                     .arg(tls ? "https" : "http", ThrowawayCert::hostName)
                                     .arg(origin.serverPort())
                                     .toStdString();
        Methods methods = HttpLayer::wrapMethod();

        auto outcome = Outcome::make();
        QStringList expected;
        for (int i = 0; i < 8; ++i) {
            const std::string n = std::to_string(i);
            if (i % 2 == 1) {
                methods.get(base + "/list", {}, {}, {{"n", n}}, recordResponse(outcome), {});
                expected << QStringLiteral("200 list n=%1").arg(i);
            } else if (i % 4 == 0) {
                methods.post(base + "/commit", {}, {}, {{"n", n}}, recordResponse(outcome), {});
                expected << QStringLiteral("200 took n=%1").arg(i);
            } else {
                methods.postWithData(base + "/commit", {}, {}, "n=" + n + "&" + std::string(4000, 'p'),
                                     recordResponse(outcome), {});
                expected << QStringLiteral("200 took n=%1&%2").arg(i).arg(QString(4000, 'p'));
            }
            QTRY_COMPARE_WITH_TIMEOUT(outcome->responses.size(), i + 1, kWaitMs);
        }
        methods.postWithData(base + "/challenge", {}, {}, std::string(1000, 'c'), recordResponse(outcome), {});
        expected << QStringLiteral("401 ");
        QTRY_COMPARE_WITH_TIMEOUT(outcome->responses.size(), 9, kWaitMs);
        methods.remove();

        QStringList got;
        for (const auto &response : outcome->responses)
            got << QStringLiteral("%1 %2").arg(response->status).arg(QString::fromStdString(response->body));
        QCOMPARE(got, expected);
        // Each reached the origin once, and no proxy credentials with it.
        QCOMPARE(origin.count("/commit"), 4);
        QCOMPARE(origin.count("/challenge"), 1);
        QCOMPARE(origin.requests().size(), 9);
        for (const auto &request : origin.requests())
            QVERIFY(!request.hasHeader("Proxy-Authorization"));
        QVERIFY(tls ? proxy.tunnels() > 0 : proxy.forwarded() == 9);
    }
};

QTEST_GUILESS_MAIN(ProxyCredentialsTest)
#include "tst_proxycredentials.moc"
