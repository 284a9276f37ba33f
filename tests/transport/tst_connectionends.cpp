// How the ends of connections reach the library through the HTTP layer: a
// server that closes its connections after its replies (saying so or not)
// loses no request and no whole reply, and a POST that the server may have
// carried out is never sent again behind the caller's back. Against a real
// server on 127.0.0.1.
#include "httplayer.h"
#include "rawserver.h"
#include "testserver.h"
#include "transporttesthelpers.h"

#include <QtTest>

#include <functional>
#include <string>

using namespace Vaelstor::Http;

namespace {

constexpr int kWaitMs = 20000;

// Requests that Qt would have sent again after their body went out whole and
// that failed instead (the layer's warning says so).
int refusedResends = 0;
QtMessageHandler previousHandler = nullptr;

void countRefusedResends(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (message.contains(QLatin1String("would be sent again without a reply")))
        ++refusedResends;
    if (previousHandler && type != QtDebugMsg && type != QtWarningMsg)
        previousHandler(type, context, message);
}

// A chunked reply naming its target; the connection then stays open, or is
// closed after "Connection: close" or without a word.
RawServer::Answer chunkedReply(const QByteArray &target, TestReply::Closing closing)
{
    const QByteArray body = "{\"target\":\"" + target + "\"}";
    RawServer::Answer answer;
    answer.bytes = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n" +
                   QByteArray(closing == TestReply::Closing::Announced ? "Connection: close\r\n" : "") +
                   "Transfer-Encoding: chunked\r\n\r\n" + QByteArray::number(body.size(), 16) + "\r\n" + body +
                   "\r\n0\r\n\r\n";
    answer.close = closing != TestReply::Closing::Stay;
    return answer;
}

} // namespace

Q_DECLARE_METATYPE(std::function<TestReply::Closing(int)>)

class ConnectionEndsTest : public QObject
{
    Q_OBJECT

    TestServer *server = nullptr;
    Methods methods;

    std::string url(const QString &pathAndQuery) const { return server->url(pathAndQuery).toString().toStdString(); }

private slots:
    void initTestCase()
    {
        previousHandler = qInstallMessageHandler(countRefusedResends);
    }

    void init()
    {
        server = new TestServer(this);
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

    void noRequestLostWhenServerClosesAfterReplies_data()
    {
        QTest::addColumn<std::function<TestReply::Closing(int)>>("closingOf");
        QTest::addColumn<int>("runs");
        QTest::newRow("every connection closed without a word")
            << std::function<TestReply::Closing(int)>([](int) { return TestReply::Closing::Silent; }) << 300;
        QTest::newRow("kept, announced, silent in turn")
            << std::function<TestReply::Closing(int)>([](int n) { return TestReply::Closing(n % 3); }) << 300;
    }

    // Each request follows the reply of the one before at once, so that it
    // is written while the server may still be closing that connection.
    void noRequestLostWhenServerClosesAfterReplies()
    {
        QFETCH(std::function<TestReply::Closing(int)>, closingOf);
        QFETCH(int, runs);
        // On a thread of its own, so that its closing races the client's next
        // request as a separate server's does.
        RawServer closing([closingOf](const QByteArray &target, int n) { return chunkedReply(target, closingOf(n)); });
        QVERIFY(closing.listening());
        int ended = 0;
        QStringList failed;
        refusedResends = 0;
        // A loop that runs without pause: the next request goes out as soon
        // as the reply before it has come, as in the program.
        QEventLoop loop;
        QTimer::singleShot(kWaitMs * 3, &loop, &QEventLoop::quit);
        std::function<void(int)> next = [&](int run) {
            const std::string target = (run % 4 == 0 ? "/list?run=" : "/commit?run=") + std::to_string(run);
            const ResponseCallback callback = [&, run, target](ResponsePointer response) {
                ++ended;
                if (response->status != 200 || response->body != "{\"target\":\"" + target + "\"}")
                    failed << QStringLiteral("%1: status %2").arg(QString::fromStdString(target)).arg(response->status);
                if (run + 1 < runs)
                    next(run + 1);
                else
                    loop.quit();
            };
            if (run % 4 == 0)
                methods.get(closing.url(target), {}, {}, {}, callback, {});
            else if (run % 4 == 1)
                methods.post(closing.url(target), {}, {}, {{"name", "a"}}, callback, {});
            else
                methods.postWithData(closing.url(target), {{"Content-Type", "application/json"}}, {},
                                     std::string(1000, 'p'), callback, {});
        };
        next(0);
        loop.exec();

        QCOMPARE(ended, runs);
        qInfo("%d of %d requests failed, %d of them POSTs refused a blind second sending", int(failed.size()), runs,
              refusedResends);
        // A POST whose body went out whole on a connection closing under it
        // may have reached the service: it fails, for its caller to check,
        // rather than go out again. That is the one failure allowed; every
        // other request comes back with its whole reply.
        QVERIFY2(failed.size() == refusedResends,
                 qPrintable(QStringLiteral("%1 of %2 failed (%3 deliberately): ")
                                .arg(failed.size())
                                .arg(runs)
                                .arg(refusedResends) +
                            failed.join(", ")));
        // Each reached the server once at most, and only those failed that
        // never reached it.
        const auto received = closing.received();
        QCOMPARE(int(received.size()), runs - refusedResends);
        for (const auto &entry : received)
            QVERIFY2(entry.second == 1, entry.first.c_str());
    }

    void postThatWentOutWholeIsNeverSentAgain_data()
    {
        QTest::addColumn<bool>("form");
        QTest::addColumn<int>("size");
        QTest::newRow("raw body") << false << 100000;
        QTest::newRow("form") << true << 2;
        // Qt reports no progress for an empty body: it is whole once the
        // request's head went out.
        QTest::newRow("empty raw body") << false << 0;
        QTest::newRow("empty form") << true << 0;
    }

    // The server takes the whole request and closes without a word: it may
    // have carried the request out, so the caller learns of the failure and
    // decides.
    void postThatWentOutWholeIsNeverSentAgain()
    {
        QFETCH(bool, form);
        QFETCH(int, size);
        server->on("/commit", TestReply::withMode(TestReply::Mode::Drop));
        auto outcome = Outcome::make();
        if (form)
            methods.post(url("/commit"), {}, {}, size > 0 ? HeaderMap{{"album", "a"}, {"name", "b"}} : HeaderMap(),
                         recordResponse(outcome), {});
        else
            methods.postWithData(url("/commit"), {}, {}, std::string(size_t(size), 'p'), recordResponse(outcome), {});
        QTRY_COMPARE_WITH_TIMEOUT(outcome->responses.size(), 1, kWaitMs);

        QCOMPARE(outcome->responses.first()->status, 0);
        QCOMPARE(server->count("/commit"), 1);
        QCOMPARE(server->requests().first().body.isEmpty(), size == 0);
    }

    void postChallengedForCredentialsGetsTheChallenge_data()
    {
        QTest::addColumn<bool>("form");
        QTest::newRow("raw body") << false;
        QTest::newRow("form") << true;
    }

    // Credentials in the URL: Qt would read the challenge and send the POST
    // again with them, unseen by the layer. The challenge reaches the caller
    // as its status, and the body went out once.
    void postChallengedForCredentialsGetsTheChallenge()
    {
        QFETCH(bool, form);
        server->on("/commit",
                   TestReply::withStatus(401, "sign in first").header("WWW-Authenticate", "Basic realm=\"gallery\""));
        QUrl target = server->url(QStringLiteral("/commit"));
        target.setUserInfo(QStringLiteral("someone:secret"));
        auto outcome = Outcome::make();
        if (form)
            methods.post(target.toString().toStdString(), {}, {}, {{"album", "a"}}, recordResponse(outcome), {});
        else
            methods.postWithData(target.toString().toStdString(), {}, {}, std::string(1000, 'p'),
                                 recordResponse(outcome), {});
        QTRY_COMPARE_WITH_TIMEOUT(outcome->responses.size(), 1, kWaitMs);

        QCOMPARE(outcome->responses.first()->status, 401);
        QCOMPARE(server->count("/commit"), 1);
    }

    void postCutInsideItsReplyIsNeverSentAgain_data()
    {
        QTest::addColumn<bool>("reused");
        QTest::addColumn<QByteArray>("sent");
        QTest::newRow("one byte, kept connection") << true << QByteArray("H");
        QTest::newRow("one byte, new connection") << false << QByteArray("H");
        QTest::newRow("status line, kept connection") << true << QByteArray("HTTP/1.1 200 OK\r\n");
    }

    // The server has begun its reply, so it has the request: whatever
    // connection it came on, Qt's blind resend is refused and the caller
    // learns of the failure.
    void postCutInsideItsReplyIsNeverSentAgain()
    {
        QFETCH(bool, reused);
        QFETCH(QByteArray, sent);
        RawServer cutting([sent](const QByteArray &target, int) {
            if (target.startsWith("/list"))
                return chunkedReply(target, TestReply::Closing::Stay);
            RawServer::Answer answer;
            answer.bytes = sent;
            answer.close = true;
            return answer;
        });
        QVERIFY(cutting.listening());
        if (reused) {
            auto first = Outcome::make();
            methods.get(cutting.url("/list"), {}, {}, {}, recordResponse(first), {});
            QTRY_COMPARE_WITH_TIMEOUT(first->responses.size(), 1, kWaitMs);
            QCOMPARE(first->responses.first()->status, 200);
        }
        auto outcome = Outcome::make();
        methods.postWithData(cutting.url("/commit"), {}, {}, std::string(1000, 'p'), recordResponse(outcome), {});
        QTRY_COMPARE_WITH_TIMEOUT(outcome->responses.size(), 1, kWaitMs);

        QCOMPARE(outcome->responses.first()->status, 0);
        QCOMPARE(cutting.received().at("/commit"), 1);
    }

    // A GET carries nothing out: Qt may send it again on a new connection.
    void getDroppedWithoutReplyStillEndsOnce()
    {
        server->on("/list", TestReply::withMode(TestReply::Mode::Drop));
        auto outcome = Outcome::make();
        methods.get(url("/list"), {}, {}, {}, recordResponse(outcome), {});
        QTRY_COMPARE_WITH_TIMEOUT(outcome->responses.size(), 1, kWaitMs);
        QCOMPARE(outcome->responses.first()->status, 0);
        QVERIFY(server->count("/list") >= 1);
    }
};

QTEST_GUILESS_MAIN(ConnectionEndsTest)
#include "tst_connectionends.moc"
