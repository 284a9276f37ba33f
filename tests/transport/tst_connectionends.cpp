// How the ends of connections reach the library through the HTTP layer: a
// server that closes its connections after its replies (saying so or not)
// loses no request and no whole reply, and a POST that the server may have
// carried out is never sent again behind the caller's back. Against a real
// server on 127.0.0.1.
#include "httplayer.h"
#include "rawserver.h"
#include "testserver.h"
#include "transporttesthelpers.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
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

int entriesOf(const char *folder)
{
    return int(QDir(QString::fromLatin1(folder)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size());
}

int threadCount()
{
    return entriesOf("/proc/self/task");
}

int openFiles()
{
    return entriesOf("/proc/self/fd");
}

// What a raw server answers to each request: target, how many came before.
using AnswerOf = std::function<RawServer::Answer(const QByteArray &, int)>;

} // namespace

Q_DECLARE_METATYPE(AnswerOf)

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
        QTest::addColumn<AnswerOf>("answerOf");
        QTest::addColumn<int>("runs");
        QTest::newRow("every connection closed without a word")
            << AnswerOf([](const QByteArray &target, int) { return chunkedReply(target, TestReply::Closing::Silent); })
            << 300;
        QTest::newRow("kept, announced, silent in turn") << AnswerOf([](const QByteArray &target, int n) {
            return chunkedReply(target, TestReply::Closing(n % 3));
        }) << 300;
        // The worst moment for a server to close an idle connection: just as
        // the next request is written onto it. It never read that request.
        QTest::newRow("every connection closed as the next request comes")
            << AnswerOf([](const QByteArray &target, int) {
                   RawServer::Answer answer = chunkedReply(target, TestReply::Closing::Stay);
                   answer.closeOnNext = true;
                   return answer;
               })
            << 100;
    }

    // Each request follows the reply of the one before at once, so that it
    // is written while the server may still be closing that connection. A
    // plain-http POST never goes onto a connection an earlier request used,
    // so none is written onto one the server has closed: every request
    // succeeds, and the server reads each once.
    void noRequestLostWhenServerClosesAfterReplies()
    {
        QFETCH(AnswerOf, answerOf);
        QFETCH(int, runs);
        // On a thread of its own, so that its closing races the client's next
        // request as a separate server's does.
        RawServer closing(answerOf);
        QVERIFY(closing.listening());
        int ended = 0;
        QStringList failed;
        refusedResends = 0;
        // Each POST's body names its run.
        const auto formBody = [](int run) { return "id=" + std::to_string(run) + "&name=a"; };
        const auto rawBody = [](int run) { return "id=" + std::to_string(run) + "&" + std::string(1000, 'p'); };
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
                methods.post(closing.url(target), {}, {}, {{"id", std::to_string(run)}, {"name", "a"}}, callback,
                             {});
            else
                methods.postWithData(closing.url(target), {{"Content-Type", "application/json"}}, {}, rawBody(run),
                                     callback, {});
        };
        next(0);
        loop.exec();

        QCOMPARE(ended, runs);
        QVERIFY2(failed.isEmpty(), qPrintable(QStringLiteral("%1 of %2 failed (%3 refused a blind second sending): ")
                                                  .arg(failed.size())
                                                  .arg(runs)
                                                  .arg(refusedResends) +
                                              failed.join(", ")));
        QCOMPARE(refusedResends, 0);
        const auto received = closing.received();
        QCOMPARE(int(received.size()), runs);
        for (const auto &entry : received)
            QVERIFY2(entry.second == 1, entry.first.c_str());
        const auto bodies = closing.receivedBodies();
        for (int run = 0; run < runs; ++run) {
            if (run % 4 == 0)
                continue;
            const std::string body = run % 4 == 1 ? formBody(run) : rawBody(run);
            const auto found = bodies.find(body);
            const int times = found == bodies.end() ? 0 : found->second;
            QVERIFY2(times == 1, qPrintable(QStringLiteral("POST %1 read %2 times").arg(run).arg(times)));
        }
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
        QTest::newRow("one byte, after a kept GET") << true << QByteArray("H");
        QTest::newRow("one byte, first request") << false << QByteArray("H");
        QTest::newRow("status line, after a kept GET") << true << QByteArray("HTTP/1.1 200 OK\r\n");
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

    // Every plain-http POST goes out through network objects of its own:
    // once it has ended, answered, aborted or cut off by the layer going
    // away, they are gone with their thread and connection, so the process
    // keeps the threads and open files it had.
    void postsLeaveNoThreadOrConnectionBehind()
    {
        server->on("/commit", TestReply::ok("done"));
        server->on("/hold", TestReply::withMode(TestReply::Mode::Withhold));
        {
            // Whatever Qt starts once for the whole process runs before the
            // count begins.
            QNetworkAccessManager warm;
            QScopedPointer<QNetworkReply> reply(warm.get(QNetworkRequest(server->url(QStringLiteral("/commit")))));
            QTRY_VERIFY_WITH_TIMEOUT(reply->isFinished(), kWaitMs);
        }
        const int threadsBefore = threadCount();
        const int filesBefore = openFiles();

        constexpr int answered = 300;
        int ok = 0;
        QEventLoop loop;
        QTimer::singleShot(kWaitMs * 3, &loop, &QEventLoop::quit);
        std::function<void(int)> next = [&](int run) {
            methods.postWithData(url("/commit"), {}, {}, std::string(1000, 'p'), [&, run](ResponsePointer response) {
                ok += response->status == 200 ? 1 : 0;
                if (run + 1 < answered)
                    next(run + 1);
                else
                    loop.quit();
            }, {});
        };
        next(0);
        loop.exec();
        QCOMPARE(ok, answered);
        // Gone while the layer lives on, not only with it.
        QTRY_VERIFY_WITH_TIMEOUT(threadCount() <= threadsBefore, kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(openFiles() <= filesBefore, kWaitMs);

        // Some withheld POSTs are aborted, the rest are running when the
        // layer goes.
        auto held = Outcome::make();
        QVector<int32_t> ids;
        for (int i = 0; i < 20; ++i)
            ids << methods.postWithData(url("/hold"), {}, {}, std::string(1000, 'h'), recordResponse(held), {});
        QTRY_COMPARE_WITH_TIMEOUT(server->count("/hold"), 20, kWaitMs);
        for (int i = 0; i < 10; ++i)
            methods.abort(ids[i]);
        QTRY_COMPARE_WITH_TIMEOUT(held->responses.size(), 10, kWaitMs);
        methods.remove();
        methods = Methods();
        QTRY_COMPARE_WITH_TIMEOUT(held->responses.size(), 20, kWaitMs);
        for (const auto &response : held->responses)
            QCOMPARE(response->status, 0);

        QTRY_VERIFY_WITH_TIMEOUT(threadCount() <= threadsBefore, kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(openFiles() <= filesBefore, kWaitMs);
        QCOMPARE(server->count("/commit"), answered + 1);
        methods = HttpLayer::wrapMethod();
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
