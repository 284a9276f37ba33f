// A TLS peer's close alert inside a reply's body, the TCP connection kept
// open behind it: the reply fails at once, and later requests get
// connections of their own instead of waiting for that one. The layer's
// time-outs are set far beyond the tests' waits, so none of them ends a
// request here. Against a TLS server on 127.0.0.1.
#include "httplayer.h"
#include "networkthreadclock.h"
#include "rawserver.h"
#include "throwawaycert.h"
#include "transporttesthelpers.h"

#include <QSslConfiguration>
#include <QtTest>

#include <string>

using namespace Vaelstor::Http;

namespace {

// Generous against a busy machine, and far below the layer's time-out.
constexpr int kWaitMs = 60000;
constexpr int kNeverMs = 3600 * 1000;

const QByteArray okReply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";

} // namespace

class CloseAlertTest : public QObject
{
    Q_OBJECT

    ThrowawayCert cert;
    QSslConfiguration original;
    Methods methods;

private slots:
    void initTestCase()
    {
        cert = ThrowawayCert::make();
        QVERIFY(!cert.certificate.isNull());
        original = cert.trustByDefault();
    }

    void cleanupTestCase() { QSslConfiguration::setDefaultConfiguration(original); }

    void init()
    {
        HttpLayer::Settings settings;
        settings.inactivityTimeoutMs = kNeverMs;
        settings.trickleWindowMs = kNeverMs;
        methods = HttpLayer::wrapMethodWith(settings);
    }

    void cleanup()
    {
        methods.remove();
        methods = Methods();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void replyCutByCloseAlertFailsAtOnce_data()
    {
        QTest::addColumn<QByteArray>("cut");
        QTest::addColumn<bool>("kept");
        QTest::newRow("body with a length") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npart") << false;
        QTest::newRow("chunked body")
            << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n64\r\npart") << false;
        QTest::newRow("body with a length, on a kept connection")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npart") << true;
    }

    // The server sends the start of a reply, then its close alert, and keeps
    // the TCP connection open; the next request to it gets its answer.
    void replyCutByCloseAlertFailsAtOnce()
    {
        QFETCH(QByteArray, cut);
        QFETCH(bool, kept);
        RawServer server(
            [cut](const QByteArray &target, int) {
                if (target != "/cut")
                    return RawServer::Answer{okReply};
                RawServer::Answer answer{cut};
                answer.closeAlert = true;
                return answer;
            },
            RawServer::Tls{cert.certificate, cert.key});
        QVERIFY(server.listening());
        if (kept) {
            auto first = Outcome::make();
            methods.get(server.url("/first"), {}, {}, {}, recordResponse(first), {});
            QTRY_COMPARE_WITH_TIMEOUT(first->responses.size(), 1, kWaitMs);
        }

        auto outcome = Outcome::make();
        methods.get(server.url("/cut"), {}, {}, {}, recordResponse(outcome), {});
        QTRY_COMPARE_WITH_TIMEOUT(outcome->responses.size(), 1, kWaitMs);
        auto next = Outcome::make();
        methods.get(server.url("/next"), {}, {}, {}, recordResponse(next), {});
        QTRY_COMPARE_WITH_TIMEOUT(next->responses.size(), 1, kWaitMs);

        QCOMPARE(outcome->responses.first()->status, 0);
        QCOMPARE(server.received()["/cut"], 1);
        QCOMPARE(next->responses.first()->status, 200);
    }

    // Qt keeps six connections to a host: six replies cut by the alert must
    // not leave them all unusable.
    void sevenRequestsAfterSixAlertsAllComplete()
    {
        RawServer server(
            [](const QByteArray &target, int) {
                if (!target.startsWith("/cut"))
                    return RawServer::Answer{okReply};
                RawServer::Answer answer{"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npart"};
                answer.closeAlert = true;
                return answer;
            },
            RawServer::Tls{cert.certificate, cert.key});
        QVERIFY(server.listening());

        // One after the other: each cut reply's connection is one Qt would
        // leave waiting, so the next needs another.
        auto cut = Outcome::make();
        for (int i = 0; i < 6; ++i) {
            methods.get(server.url("/cut?n=" + std::to_string(i)), {}, {}, {}, recordResponse(cut), {});
            QTRY_COMPARE_WITH_TIMEOUT(cut->responses.size(), i + 1, kWaitMs);
        }

        auto later = Outcome::make();
        for (int i = 0; i < 7; ++i)
            methods.get(server.url("/later?n=" + std::to_string(i)), {}, {}, {}, recordResponse(later), {});
        QTRY_COMPARE_WITH_TIMEOUT(later->responses.size(), 7, kWaitMs);
        for (const auto &response : later->responses)
            QCOMPARE(response->status, 200);
        // The managers that the cut replies retired go once those replies
        // have, each with its network thread: only the layer's own is left.
        QTRY_VERIFY_WITH_TIMEOUT(NetworkThreadClock::sample().size() == 1, kWaitMs);
    }
};

QTEST_GUILESS_MAIN(CloseAlertTest)
#include "tst_closealert.moc"
