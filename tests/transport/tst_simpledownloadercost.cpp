// What SimpleDownloader's work costs, and which thread pays for it: replies
// of hostile shapes hold the window's thread no longer than a plain body
// does, and a flood of one-byte chunks costs the process no more after a
// large start and a pause than from its first byte. Costs are counted in CPU
// time, never in wall time, so a busy machine does not change the verdict.
#include "piecetesthelpers.h"
#include "rawserver.h"
#include "simpledownloader.h"
#include "streamingserver.h"
#include "testserver.h"

#include <QNetworkAccessManager>
#include <QThread>
#include <QTimer>
#include <QtTest>

#include <time.h>

#include <algorithm>
#include <memory>
#include <utility>

namespace {

// Generous: a header flood keeps the downloaders' thread busy for seconds,
// longer on a busy machine.
constexpr int kWaitMs = 300000;

qint64 cpuMicroseconds(clockid_t clock)
{
    timespec now = {};
    clock_gettime(clock, &now);
    return qint64(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

// While it lives, the most CPU time this thread spent between two ticks of
// a 5 ms timer: how long one piece of work held its event loop, counted in
// the thread's own CPU time, so that a busy machine (which stretches the gap
// in wall time) does not change it.
class LongestHold
{
public:
    LongestHold()
    {
        m_last = cpuMicroseconds(CLOCK_THREAD_CPUTIME_ID);
        QObject::connect(&m_ticker, &QTimer::timeout, [this]() {
            const qint64 now = cpuMicroseconds(CLOCK_THREAD_CPUTIME_ID);
            m_longest = std::max(m_longest, now - m_last);
            m_last = now;
        });
        m_ticker.start(5);
    }

    // Counts the time since the last tick too.
    qint64 ms()
    {
        m_longest = std::max(m_longest, cpuMicroseconds(CLOCK_THREAD_CPUTIME_ID) - m_last);
        return m_longest / 1000;
    }

private:
    QTimer m_ticker;
    qint64 m_last = 0;
    qint64 m_longest = 0;
};

struct Fetched
{
    bool ended = false;
    QByteArray body;
    QThread *thread = nullptr;
    qint64 holdMs = 0;     // the window's thread's longest hold meanwhile
    qint64 processMs = 0; // the process's CPU time meanwhile
};

// Fetches url, waiting for the callback, and what it cost.
Fetched fetch(const QString &url)
{
    SimpleDownloader downloader;
    auto fetched = std::make_shared<Fetched>();
    LongestHold hold;
    const qint64 processStart = cpuMicroseconds(CLOCK_PROCESS_CPUTIME_ID);
    downloader.get(url, [fetched](const QByteArray &body) {
        fetched->ended = true;
        fetched->body = body;
        fetched->thread = QThread::currentThread();
    });
    (void)QTest::qWaitFor([&]() { return fetched->ended; }, kWaitMs);
    fetched->processMs = (cpuMicroseconds(CLOCK_PROCESS_CPUTIME_ID) - processStart) / 1000;
    fetched->holdMs = hold.ms();
    return *fetched;
}

// Serves `reply` (status line, headers and body) to every request from a
// thread of its own, closing the connection after it.
std::unique_ptr<RawServer> serving(const QByteArray &reply)
{
    return std::make_unique<RawServer>([reply](const QByteArray &, int) { return RawServer::Answer{reply, true}; });
}

QByteArray replyWith(const QByteArray &headers, const QByteArray &body)
{
    return "HTTP/1.1 200 OK\r\nConnection: close\r\n" + headers + "Content-Length: " +
           QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

QByteArray manyLines(const char *prefix, const char *suffix, int count)
{
    QByteArray lines;
    for (int i = 0; i < count; ++i)
        lines += prefix + QByteArray::number(i) + suffix;
    return lines;
}

} // namespace

class SimpleDownloaderCostTest : public QObject
{
    Q_OBJECT

private slots:
    // The downloaders' thread merges a reply's headers (Qt re-reads every
    // Set-Cookie line at each one), inflates a coded body and takes a plain
    // body's pieces; the window's thread only gets the callback. Each row is
    // compared with a plain body of 64 MiB fetched in the same run.
    void hostileRepliesHoldTheWindowNoLongerThanAPlainBody_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<bool>("delivered");
        const QByteArray packed = packedZeros(Packing::Gzip, qint64(1) << 30);
        QTest::newRow("gzip inflating to 1 GiB")
            << replyWith("Content-Encoding: gzip\r\n", packed) << false;
        QTest::newRow("2,000 Set-Cookie lines")
            << replyWith(manyLines("Set-Cookie: c", "=v\r\n", 2000), "ok") << true;
        QTest::newRow("10,000 header lines")
            << replyWith(manyLines("X-Filler-", ": v\r\n", 10000), "ok") << true;
    }
    void hostileRepliesHoldTheWindowNoLongerThanAPlainBody()
    {
        QFETCH(QByteArray, reply);
        QFETCH(bool, delivered);
        const QByteArray plainBody(64 << 20, 'p');
        const auto plainServer = serving(replyWith(QByteArray(), plainBody));
        const auto hostileServer = serving(reply);
        QVERIFY(plainServer->listening() && hostileServer->listening());

        const Fetched plain = fetch(QString::fromStdString(plainServer->url("/plain")));
        // The lesser of two holds: the work a reply brings shows in both,
        // while the odd hold of a busy machine (a page fault, a reclaim)
        // seldom comes twice.
        Fetched hostile = fetch(QString::fromStdString(hostileServer->url("/hostile")));
        const Fetched again = fetch(QString::fromStdString(hostileServer->url("/hostile")));
        QCOMPARE(again.body, hostile.body);
        hostile.holdMs = std::min(hostile.holdMs, again.holdMs);

        qInfo("window's thread held at most %lld ms of CPU by the plain body, %lld ms by this reply", plain.holdMs,
              hostile.holdMs);
        QVERIFY(plain.ended && hostile.ended);
        QCOMPARE(plain.body.size(), plainBody.size());
        QCOMPARE(hostile.body, delivered ? QByteArray("ok") : QByteArray());
        QCOMPARE(hostile.thread, QThread::currentThread());
        // A margin for what a busy machine adds; the work these replies
        // bring takes half a second or more of CPU.
        QVERIFY2(hostile.holdMs <= 2 * plain.holdMs + 200,
                 qPrintable(QStringLiteral("%1 ms against %2 ms").arg(hostile.holdMs).arg(plain.holdMs)));
    }

    // Once a large start has proved its pieces large, Qt's network thread may
    // read ahead as far as the downloader lets it; a flood of one-byte chunks
    // that comes after a pause then costs it a call for every byte it read
    // ahead before the pieces can be judged. So the downloader lets it read
    // no further ahead than it does from a body's first byte: refusing the
    // flood costs the process about as much either way.
    void tinyPiecesAfterAPauseCostNoMoreThanFromTheFirstByte()
    {
        StreamingServer::Body fromFirstByte;
        fromFirstByte.runs = {{4 << 20, 1, 0}};
        StreamingServer::Body afterPause;
        afterPause.runs = {{1 << 20, 64 * 1024, 0}, {4 << 20, 1, 300}};
        const auto refused = [](const StreamingServer::Body &body) {
            StreamingServer server(body);
            const Fetched fetched = server.start() ? fetch(server.url()) : Fetched();
            // Qt's network thread goes on reading what the host still sends
            // after the refusal; its connections go, so that this work does
            // not count for the next fetch.
            QNetworkAccessManager *manager = SimpleDownloader::sharedNetworkManager();
            QMetaObject::invokeMethod(manager, [manager]() { manager->clearConnectionCache(); },
                                      Qt::BlockingQueuedConnection);
            return std::make_pair(fetched, server.requests());
        };
        const auto [first, firstRequests] = refused(fromFirstByte);
        const auto [later, laterRequests] = refused(afterPause);

        qInfo("refusing the flood cost the process %lld ms of CPU from the first byte, %lld ms after a pause",
              first.processMs, later.processMs);
        QVERIFY(first.ended && later.ended);
        QCOMPARE(first.body, QByteArray());
        QCOMPARE(later.body, QByteArray());
        QCOMPARE(firstRequests, 1);
        QCOMPARE(laterRequests, 1);
        QVERIFY2(later.processMs <= first.processMs * 3 / 2 + 100,
                 qPrintable(QStringLiteral("%1 ms against %2 ms").arg(later.processMs).arg(first.processMs)));
    }
};

QTEST_GUILESS_MAIN(SimpleDownloaderCostTest)
#include "tst_simpledownloadercost.moc"
