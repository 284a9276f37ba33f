// Usage statistics: the document, its encoding into the report request, the speed
// averages and the send gate, against a small server on 127.0.0.1.

#include "testserver.h"
#include "utils/clientidentity.h"
#include "utils/runtimeinfouploader.h"

#include <QtTest>

// Checks the uploader's request document, its speed averaging and the rule for when a report is
// sent. The cases share one server, so the request counts carry over from one case to the next.
class RuntimeInfoTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void firstReportCarriesTheWholeDocument();
    void speedsMoveHalfway();
    void sendGate();
    void oneProcessWideUploader();

private:
    QScopedPointer<TestServer> server;
};

void RuntimeInfoTest::initTestCase()
{
    QCoreApplication::setApplicationVersion(QStringLiteral("1.2.2"));
    // The one server for all cases answers every "/weblogs" request with a fixed body. The tests
    // only count and inspect the requests, never the replies.
    server.reset(new TestServer);
    QVERIFY(server->start());
    server->on("/weblogs", TestReply::ok("ignored"));
}

void RuntimeInfoTest::firstReportCarriesTheWholeDocument()
{
    RuntimeInfoUploader uploader;
    QCOMPARE(uploader.runtimeInfo().userAgent, userAgentString());
    uploader.setEndpoint(server->url(QStringLiteral("/weblogs")).toString());
    // A fixed clock in milliseconds lets lastUploadTime be compared exactly with the time a report
    // went out.
    qint64 now = 1700000000000;
    uploader.setClock([&now] { return now; });

    uploader.updateUserId(42);
    uploader.updateItems(3, 1, 2, 3);
    // The request goes out asynchronously, so the test polls the server until it has arrived.
    QTRY_COMPARE(server->count("/weblogs"), 1);
    QCOMPARE(uploader.runtimeInfo().lastUploadTime, now);

    const TestRequest request = server->requests().last();
    QCOMPARE(request.method, QByteArray("GET"));
    // The whole document is the single query parameter "ext", percent-encoded. mid(4) strips
    // "ext=" before decoding.
    QVERIFY(request.query.startsWith("ext=%5B%7B%22"));
    // Keys come out in alphabetical order, as QJsonObject serialises them. Both speeds are still 0
    // because updateSpeed was never called. The third argument of updateItems lands in
    // ongoingItems.
    const QString expected = QStringLiteral(
        "[{\"avgDownloadSpeed\":0,\"avgUploadSpeed\":0,\"downloadItems\":3,\"failedItems\":1,\"ongoingItems\":2,"
        "\"status\":200,\"totalItems\":3,\"type\":\"MODULE\",\"url\":\"NUBILOAPP\",\"userAgent\":\"%1\",\"userId\":42}]")
        .arg(userAgentString());
    QCOMPARE(QString::fromUtf8(QByteArray::fromPercentEncoding(request.query.mid(4))), expected);

    // A user agent with blanks, slashes and semicolons arrives percent-encoded.
    RuntimeInfoUploader::RuntimeInfo info;
    info.userAgent = QStringLiteral("Nubilo/1.2.2; SDK/0x28; Linux/6.1.0 x64");
    // reportUrl is static and builds the URL without any network traffic.
    const QString url = RuntimeInfoUploader::reportUrl(QStringLiteral("https://stats.example/weblogs"), info);
    QVERIFY(url.startsWith(QLatin1String("https://stats.example/weblogs?ext=%5B%7B%22")));
    QVERIFY(url.contains(QLatin1String("Nubilo%2F1.2.2%3B%20SDK%2F0x28%3B%20Linux%2F6.1.0%20x64")));
    // Exactly one '?' and no '&' after it shows the document cannot be split into extra parameters
    // by its own characters.
    QCOMPARE(url.count(QLatin1Char('?')), 1);
    QVERIFY(!url.mid(url.indexOf('?')).contains(QLatin1Char('&')));
}

void RuntimeInfoTest::speedsMoveHalfway()
{
    RuntimeInfoUploader uploader;
    uploader.updateSpeed(100, 7);
    // Each average moves halfway to the new sample with integer division: (0 + 100) / 2 = 50 and
    // (0 + 7) / 2 = 3. The samples (0, 0) then give 25 and 1.
    QCOMPARE(uploader.runtimeInfo().avgUploadSpeed, 50);
    QCOMPARE(uploader.runtimeInfo().avgDownloadSpeed, 3);
    uploader.updateSpeed(0, 0);
    uploader.updateSpeed(5, -7);
    QCOMPARE(uploader.runtimeInfo().avgUploadSpeed, 15);  // (25 + 5) / 2
    QCOMPARE(uploader.runtimeInfo().avgDownloadSpeed, -3); // (1 - 7) / 2, toward zero
    QCOMPARE(uploader.runtimeInfo().lastUploadTime, 0);   // no user, nothing sent
}

void RuntimeInfoTest::sendGate()
{
    RuntimeInfoUploader uploader;
    uploader.setEndpoint(server->url(QStringLiteral("/weblogs")).toString());
    qint64 now = 1700000000000;
    uploader.setClock([&now] { return now; });
    // The earlier case already sent one report to the shared server, so counting starts from here.
    const int before = server->count("/weblogs");
    const auto sent = [&uploader] { return uploader.runtimeInfo().lastUploadTime; };

    // No user yet: nothing, however many updates.
    uploader.updateItems(5, 0, 2, 1);
    uploader.updateSpeed(10, 10);
    QCOMPARE(sent(), 0);
    // The user id alone sends nothing; the next update does.
    uploader.updateUserId(7);
    QCOMPARE(sent(), 0);
    uploader.updateSpeed(10, 10);
    QCOMPARE(sent(), now);
    const qint64 first = now;

    // The gap is 30000 ms from the last send: +10000 and +29999 are held back, and +30000 is sent.
    now = first + 10000;
    uploader.updateItems(5, 0, 2, 1);
    QCOMPARE(sent(), first);
    now = first + 29999;
    uploader.updateSpeed(1, 1);
    QCOMPARE(sent(), first);
    now = first + 30000;
    uploader.updateSpeed(1, 1);
    QCOMPARE(sent(), now);
    const qint64 second = now;

    // Nothing going on: no report even after the gap.
    now = second + 60000;
    // With ongoingItems at 0 nothing is sent, even 60000 ms after the last report.
    uploader.updateItems(5, 0, 0, 1);
    QCOMPARE(sent(), second);
    // A clock set back stops reports until it has passed the gap again.
    uploader.updateItems(5, 0, 1, 1);
    const qint64 third = now;
    QCOMPARE(sent(), third);
    // A clock behind the last send gives a negative difference, which is below the gap.
    now = third - 1000;
    uploader.updateSpeed(1, 1);
    QCOMPARE(sent(), third);
    now = third + 30000;
    uploader.updateSpeed(1, 1);
    QCOMPARE(sent(), now);

    // Four sends in this case: at first, second, third and third + 30000.
    QTRY_COMPARE(server->count("/weblogs"), before + 4);
}

void RuntimeInfoTest::oneProcessWideUploader()
{
    RuntimeInfoUploader *uploader = RuntimeInfoUploader::instance();
    QVERIFY(uploader);
    QCOMPARE(RuntimeInfoUploader::instance(), uploader);
    // The endpoint comes from NUBILO_STATS_URL when it is set and falls back to the built-in
    // address otherwise.
    QCOMPARE(uploader->endpointUrl(), QString::fromUtf8(qgetenv("NUBILO_STATS_URL").isEmpty()
                                                            ? "https://stats.qiloma.example/weblogs"
                                                            : qgetenv("NUBILO_STATS_URL")));
}

QTEST_MAIN(RuntimeInfoTest)
#include "tst_runtimeinfo.moc"
