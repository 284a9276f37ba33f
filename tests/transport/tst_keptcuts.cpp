// A reply cut short on a kept connection before its headers were whole: the
// request goes at most once more; its caller gets the answer to the copy the
// server took last, or a failure when the server took it once. Against a
// server on 127.0.0.1 (TLS or plain) that counts what it receives.
#include "httplayer.h"
#include "rawserver.h"
#include "throwawaycert.h"
#include "transporttesthelpers.h"

#include <QSslConfiguration>
#include <QtTest>

#include <memory>
#include <string>

using namespace Vaelstor::Http;

namespace {

constexpr int kWaitMs = 30000;

enum class Kind
{
    PostForm,
    PostRaw,
    Get,
};

const QByteArray listReply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n[]";
const QByteArray secondAnswer = "HTTP/1.1 201 Created\r\nContent-Length: 8\r\n\r\nanswer 2";

} // namespace

Q_DECLARE_METATYPE(Kind)

class KeptCutsTest : public QObject
{
    Q_OBJECT

    ThrowawayCert cert;
    QSslConfiguration original;
    Methods methods;

    void send(Kind kind, const std::string &url, const ResponseCallback &cb)
    {
        switch (kind) {
        case Kind::PostForm:
            methods.post(url, {}, {}, {{"album", "a"}, {"name", "b"}}, cb, {});
            break;
        case Kind::PostRaw:
            methods.postWithData(url, {}, {}, std::string(4 << 20, 'p'), cb, {});
            break;
        case Kind::Get:
            methods.get(url, {}, {}, {}, cb, {});
            break;
        }
    }

    // A GET that leaves its connection open, then the request under test on
    // that kept connection; its response.
    ResponsePointer afterKeptGet(RawServer &server, Kind kind)
    {
        auto first = Outcome::make();
        methods.get(server.url("/list"), {}, {}, {}, recordResponse(first), {});
        if (!QTest::qWaitFor([&]() { return first->responses.size() == 1; }, kWaitMs))
            return nullptr;
        auto outcome = Outcome::make();
        send(kind, server.url("/commit"), recordResponse(outcome));
        if (!QTest::qWaitFor([&]() { return outcome->responses.size() == 1; }, kWaitMs))
            return nullptr;
        return outcome->responses.first();
    }

private slots:
    void initTestCase()
    {
        cert = ThrowawayCert::make();
        QVERIFY(!cert.certificate.isNull());
        original = cert.trustByDefault();
    }

    void cleanupTestCase() { QSslConfiguration::setDefaultConfiguration(original); }

    void init() { methods = HttpLayer::wrapMethod(); }

    void cleanup()
    {
        methods.remove();
        methods = Methods();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void cutReplyOnKeptConnectionIsAnsweredByTheLastCopy_data()
    {
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QByteArray>("cut");
        QTest::addColumn<QString>("transport");
        const QList<QPair<const char *, QByteArray>> cuts = {
            {"inside status line", "HTTP/1.1 2"},
            {"inside headers", "HTTP/1.1 200 OK\r\nContent-Le"},
        };
        const QList<QPair<const char *, Kind>> kinds = {
            {"POST form", Kind::PostForm}, {"POST raw 4 MiB", Kind::PostRaw}, {"GET", Kind::Get}};
        for (const auto &cut : cuts)
            for (const auto &kind : kinds)
                QTest::addRow("%s, %s", kind.first, cut.first) << kind.second << cut.second << QString("tls");
        QTest::newRow("POST form, inside status line, TLS 1.2")
            << Kind::PostForm << cuts.first().second << QString("tls12");
        // Over plain http each POST goes on a connection of its own, never
        // sent again; a GET rides the kept ones.
        QTest::newRow("POST form, inside status line, plain http")
            << Kind::PostForm << cuts.first().second << QString("http");
        QTest::newRow("POST raw 4 MiB, inside headers, plain http")
            << Kind::PostRaw << cuts.last().second << QString("http");
        QTest::newRow("GET, inside status line, plain http") << Kind::Get << cuts.first().second << QString("http");
        QTest::newRow("GET, inside headers, plain http") << Kind::Get << cuts.last().second << QString("http");
    }

    // The server takes the request on the kept connection, sends the start
    // of a reply and closes; any copy after that is answered in full.
    void cutReplyOnKeptConnectionIsAnsweredByTheLastCopy()
    {
        QFETCH(Kind, kind);
        QFETCH(QByteArray, cut);
        QFETCH(QString, transport);
        auto commits = std::make_shared<int>(0);
        const RawServer::Handler handler = [commits, cut](const QByteArray &target, int) {
            if (!target.startsWith("/commit"))
                return RawServer::Answer{listReply};
            return ++*commits == 1 ? RawServer::Answer{cut, true} : RawServer::Answer{secondAnswer};
        };
        const std::unique_ptr<RawServer> server(
            transport == "http" ? new RawServer(handler)
                                : new RawServer(handler, RawServer::Tls{cert.certificate, cert.key, transport == "tls12"}));
        QVERIFY(server->listening());

        const ResponsePointer response = afterKeptGet(*server, kind);

        QVERIFY(response);
        // A request on the kept connection goes once more: the server may
        // have closed it as idle just as the request came. A plain-http POST
        // went on a connection of its own and is never sent again.
        const int received = server->received()["/commit"];
        const bool rodeKeptConnection = transport != "http" || kind == Kind::Get;
        QCOMPARE(received, rodeKeptConnection ? 2 : 1);
        if (received == 2) {
            QCOMPARE(response->status, 201);
            QCOMPARE(response->body, std::string("answer 2"));
        } else {
            QCOMPARE(response->status, 0);
        }
    }

    void getCutOnANewConnectionGoesOnceMoreAtMost_data()
    {
        QTest::addColumn<bool>("tls");
        QTest::addColumn<bool>("cutEvery");
        QTest::newRow("TLS, first reply cut") << true << false;
        QTest::newRow("TLS, every reply cut") << true << true;
        QTest::newRow("plain http, first reply cut") << false << false;
        QTest::newRow("plain http, every reply cut") << false << true;
    }

    // A GET only reads: one whose first connection (a new one) ended inside
    // its reply's head goes once more and its caller gets that answer; one
    // cut every time fails after its second copy.
    void getCutOnANewConnectionGoesOnceMoreAtMost()
    {
        QFETCH(bool, tls);
        QFETCH(bool, cutEvery);
        auto gets = std::make_shared<int>(0);
        const RawServer::Handler handler = [gets, cutEvery](const QByteArray &, int) {
            return ++*gets == 1 || cutEvery ? RawServer::Answer{"HTTP/1.1 2", true} : RawServer::Answer{secondAnswer};
        };
        const std::unique_ptr<RawServer> server(tls ? new RawServer(handler, RawServer::Tls{cert.certificate, cert.key})
                                                    : new RawServer(handler));
        QVERIFY(server->listening());

        auto outcome = Outcome::make();
        methods.get(server->url("/read"), {}, {}, {}, recordResponse(outcome), {});
        QVERIFY(QTest::qWaitFor([&]() { return outcome->responses.size() == 1; }, kWaitMs));

        QCOMPARE(server->received()["/read"], 2);
        QCOMPARE(outcome->responses.first()->status, cutEvery ? 0 : 201);
    }

    void requestOnKeptConnectionClosedAsItComesGoesOnceMore_data()
    {
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<bool>("tls");
        QTest::newRow("POST form") << Kind::PostForm << true;
        QTest::newRow("POST raw 4 MiB") << Kind::PostRaw << true;
        QTest::newRow("GET") << Kind::Get << true;
        QTest::newRow("GET, plain http") << Kind::Get << false;
    }

    // Servers close idle connections at will: one that does so just as the
    // request comes never took it, and the request goes once more.
    void requestOnKeptConnectionClosedAsItComesGoesOnceMore()
    {
        QFETCH(Kind, kind);
        QFETCH(bool, tls);
        const RawServer::Handler handler = [](const QByteArray &target, int) {
            if (!target.startsWith("/commit")) {
                RawServer::Answer answer{listReply};
                answer.closeOnNext = true;
                return answer;
            }
            return RawServer::Answer{secondAnswer};
        };
        const std::unique_ptr<RawServer> server(tls ? new RawServer(handler, RawServer::Tls{cert.certificate, cert.key})
                                                    : new RawServer(handler));
        QVERIFY(server->listening());

        const ResponsePointer response = afterKeptGet(*server, kind);

        QVERIFY(response);
        QCOMPARE(response->status, 201);
        QCOMPARE(response->body, std::string("answer 2"));
        QCOMPARE(server->received()["/commit"], 1);
    }
};

QTEST_GUILESS_MAIN(KeptCutsTest)
#include "tst_keptcuts.moc"
