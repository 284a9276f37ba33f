// POSTs over TLS ride the connections that earlier requests kept, as GETs
// do, and the ends of those connections lose none and repeat none: one
// written onto a kept connection that ended before any reply goes once more
// on a new connection; one taken on a new connection and dropped is never
// sent again. Against a TLS server on 127.0.0.1 that the test trusts.
#include "httplayer.h"
#include "testserver.h"
#include "throwawaycert.h"
#include "transporttesthelpers.h"

#include <QSslConfiguration>
#include <QtTest>

#include <functional>
#include <string>

using namespace Vaelstor::Http;

namespace {

constexpr int kWaitMs = 20000;

enum class PostKind
{
    Form,
    Raw,
    EmptyRaw,
};

} // namespace

Q_DECLARE_METATYPE(PostKind)
Q_DECLARE_METATYPE(TestReply::Closing)

class KeptPostsTest : public QObject
{
    Q_OBJECT

    ThrowawayCert cert;
    QSslConfiguration original;
    TestServer *server = nullptr;
    Methods methods;

    std::string url(const QString &pathAndQuery, bool withUser = false) const
    {
        QUrl target = server->url(pathAndQuery);
        if (withUser)
            target.setUserInfo(QStringLiteral("someone:secret"));
        return target.toString().toStdString();
    }

    void post(PostKind kind, const std::string &target, const ResponseCallback &cb)
    {
        switch (kind) {
        case PostKind::Form:
            methods.post(target, {}, {}, {{"album", "a"}, {"name", "b"}}, cb, {});
            break;
        case PostKind::Raw:
            methods.postWithData(target, {}, {}, std::string(1000, 'p'), cb, {});
            break;
        case PostKind::EmptyRaw:
            methods.postWithData(target, {}, {}, std::string(), cb, {});
            break;
        }
    }

    // One GET, answered so, and its response.
    void getFirst(const TestReply &reply)
    {
        server->on("/list", reply);
        auto first = Outcome::make();
        methods.get(url(QStringLiteral("/list")), {}, {}, {}, recordResponse(first), {});
        QTRY_COMPARE_WITH_TIMEOUT(first->responses.size(), 1, kWaitMs);
        QCOMPARE(first->responses.first()->status, 200);
    }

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
        server = new TestServer(this);
        server->setTls(cert.certificate, cert.key);
        QVERIFY(server->start());
        methods = HttpLayer::wrapMethod();
    }

    void cleanup()
    {
        methods.remove();
        methods = Methods();
        delete server;
        server = nullptr;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void postRidesTheConnectionOfTheGetBeforeIt_data()
    {
        QTest::addColumn<PostKind>("kind");
        QTest::addColumn<bool>("challenged");
        QTest::newRow("form") << PostKind::Form << false;
        QTest::newRow("raw body") << PostKind::Raw << false;
        QTest::newRow("empty raw body") << PostKind::EmptyRaw << false;
        // Credentials in the URL: the challenge still reaches the caller as
        // its status, the body sent once, on the kept connection too.
        QTest::newRow("challenged for credentials") << PostKind::Raw << true;
    }

    // A new TLS connection costs a handshake and a slow start: the POST goes
    // on the one the GET before it left open.
    void postRidesTheConnectionOfTheGetBeforeIt()
    {
        QFETCH(PostKind, kind);
        QFETCH(bool, challenged);
        server->on("/commit", challenged ? TestReply::withStatus(401, "sign in first")
                                               .header("WWW-Authenticate", "Basic realm=\"gallery\"")
                                         : TestReply::ok("done"));
        getFirst(TestReply::ok("[]"));

        auto outcome = Outcome::make();
        post(kind, url(QStringLiteral("/commit"), challenged), recordResponse(outcome));
        QTRY_COMPARE_WITH_TIMEOUT(outcome->responses.size(), 1, kWaitMs);

        QCOMPARE(outcome->responses.first()->status, challenged ? 401 : 200);
        QCOMPARE(server->count("/commit"), 1);
        QCOMPARE(server->connectionCount(), 1);
    }

    void postOnKeptConnectionClosedAsItComesGoesOnceMore_data()
    {
        QTest::addColumn<PostKind>("kind");
        QTest::newRow("form") << PostKind::Form;
        QTest::newRow("raw body") << PostKind::Raw;
        // Whole as soon as its head went out, and never read either.
        QTest::newRow("empty raw body") << PostKind::EmptyRaw;
    }

    // The server closes the GET's idle connection the moment the POST comes
    // on it, unread: the POST goes once more, on a new connection, and the
    // server takes it once.
    void postOnKeptConnectionClosedAsItComesGoesOnceMore()
    {
        QFETCH(PostKind, kind);
        server->on("/commit", TestReply::ok("done"));
        TestReply closing = TestReply::ok("[]");
        closing.closing = TestReply::Closing::OnNext;
        getFirst(closing);

        auto outcome = Outcome::make();
        post(kind, url(QStringLiteral("/commit")), recordResponse(outcome));
        QTRY_COMPARE_WITH_TIMEOUT(outcome->responses.size(), 1, kWaitMs);

        QCOMPARE(outcome->responses.first()->status, 200);
        QCOMPARE(outcome->responses.first()->body, std::string("done"));
        QCOMPARE(server->count("/commit"), 1);
        QCOMPARE(server->connectionCount(), 2);
    }

    void postTakenOnNewConnectionAndDroppedIsNeverSentAgain_data()
    {
        QTest::addColumn<PostKind>("kind");
        QTest::addColumn<bool>("afterClosedGet");
        QTest::newRow("form, first request") << PostKind::Form << false;
        QTest::newRow("raw body, first request") << PostKind::Raw << false;
        QTest::newRow("empty raw body, first request") << PostKind::EmptyRaw << false;
        // The GET's connection was closed with its reply: the POST needs a
        // new one, whatever came before.
        QTest::newRow("raw body, after a GET whose connection closed") << PostKind::Raw << true;
    }

    // The server takes the whole POST on a connection no earlier request
    // used and closes without a word: it may have carried it out, so the
    // caller learns of the failure and decides.
    void postTakenOnNewConnectionAndDroppedIsNeverSentAgain()
    {
        QFETCH(PostKind, kind);
        QFETCH(bool, afterClosedGet);
        server->on("/commit", TestReply::withMode(TestReply::Mode::Drop));
        if (afterClosedGet) {
            TestReply closing = TestReply::ok("[]");
            closing.closing = TestReply::Closing::Announced;
            getFirst(closing);
        }

        auto outcome = Outcome::make();
        post(kind, url(QStringLiteral("/commit")), recordResponse(outcome));
        QTRY_COMPARE_WITH_TIMEOUT(outcome->responses.size(), 1, kWaitMs);

        QCOMPARE(outcome->responses.first()->status, 0);
        QCOMPARE(server->count("/commit"), 1);
    }

    void noPostLostOrRepeatedWhenServerClosesKeptConnections_data()
    {
        QTest::addColumn<QVector<TestReply::Closing>>("closings");
        QTest::newRow("every connection closed without a word")
            << QVector<TestReply::Closing>{TestReply::Closing::Silent};
        QTest::newRow("every connection closed as the next request comes")
            << QVector<TestReply::Closing>{TestReply::Closing::OnNext};
        QTest::newRow("kept, announced, silent, as the next comes, in turn")
            << QVector<TestReply::Closing>{TestReply::Closing::Stay, TestReply::Closing::Announced,
                                           TestReply::Closing::Silent, TestReply::Closing::OnNext};
    }

    // GETs and POSTs one after the other, each as soon as the reply before
    // it came: every one succeeds and the server takes each once.
    void noPostLostOrRepeatedWhenServerClosesKeptConnections()
    {
        QFETCH(QVector<TestReply::Closing>, closings);
        constexpr int runs = 60;
        int answered = 0;
        server->on("/list", [&](const TestRequest &request) {
            TestReply reply = TestReply::ok(request.target);
            reply.closing = closings.at(answered++ % closings.size());
            return reply;
        });
        server->on("/commit", [&](const TestRequest &request) {
            TestReply reply = TestReply::ok(request.target + ':' + request.body);
            reply.closing = closings.at(answered++ % closings.size());
            return reply;
        });

        QStringList failed;
        QEventLoop loop;
        QTimer::singleShot(kWaitMs * 3, &loop, &QEventLoop::quit);
        std::function<void(int)> next = [&](int run) {
            const bool get = run % 3 == 0;
            const QString target = QStringLiteral("/%1?run=%2").arg(get ? "list" : "commit").arg(run);
            const std::string body = "id=" + std::to_string(run);
            const std::string expected = target.toStdString() + (get ? "" : ":" + body);
            const ResponseCallback callback = [&, run, target, expected](ResponsePointer response) {
                if (response->status != 200 || response->body != expected)
                    failed << QStringLiteral("%1: status %2").arg(target).arg(response->status);
                if (run + 1 < runs)
                    next(run + 1);
                else
                    loop.quit();
            };
            if (get)
                methods.get(url(target), {}, {}, {}, callback, {});
            else
                methods.postWithData(url(target), {}, {}, body, callback, {});
        };
        next(0);
        loop.exec();

        QVERIFY2(failed.isEmpty(), qPrintable(failed.join(", ")));
        QCOMPARE(server->requests().size(), runs);
        QSet<QByteArray> targets;
        for (const auto &request : server->requests())
            targets.insert(request.target);
        QCOMPARE(targets.size(), runs);
    }
};

QTEST_GUILESS_MAIN(KeptPostsTest)
#include "tst_keptposts.moc"
