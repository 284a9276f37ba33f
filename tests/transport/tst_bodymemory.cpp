// What a block body costs the process in memory work: once a transfer is
// under way, the memory of the last body serves the next, so a body of 4 MiB
// costs a few page faults, not the thousand a body on fresh pages takes; and
// once the layer has gone quiet, that memory goes back.
//
// The C library decides from what a process has freed so far whether freed
// memory is kept, so the servers and blocks here are made once and kept for
// the whole run: a large buffer freed between the tests would change what the
// next one measures.
#include "blockserver.h"
#include "bodymemory.h"
#include "httplayer.h"
#include "transporttesthelpers.h"

#include "libvaelstor/bufferpool.h"

#include <QtTest>

#include <sys/resource.h>

#include <chrono>
#include <memory>

using namespace Vaelstor::Http;
using Vaelstor::BufferPool;

namespace {

constexpr int kWaitMs = 60000;
constexpr int kBlock = int(BufferPool::kBlockBytes);
constexpr int kWarmUp = 4;
constexpr int kRounds = 12;

long minorFaults()
{
    struct rusage usage = {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

void emptyPool()
{
    BufferPool::instance().trimIdle(BufferPool::Clock::now() + std::chrono::hours(1));
}

QByteArray blockBytes()
{
    QByteArray bytes(kBlock, Qt::Uninitialized);
    for (int i = 0; i < kBlock; ++i)
        bytes[i] = char('a' + i % 26);
    return bytes;
}

enum class Kind
{
    Download, // a block from the server
    Upload,   // a block to the server
    Small,    // a GET of a two-byte reply
};

} // namespace

Q_DECLARE_METATYPE(Kind)

class BodyMemoryTest : public QObject
{
    Q_OBJECT
    std::unique_ptr<BlockServer> downloads; // answers with a block
    std::unique_ptr<BlockServer> uploads;   // takes a block, answers "ok"
    QByteArray blockArray;                  // a download's body
    std::string block;                      // what an upload sends
    Methods methods;

    // `together` requests through the layer at once, as the library's
    // transfers make them: a download's body goes back to the pool once
    // stored, an upload's block is the caller's own string. True when each
    // reply came whole.
    bool transfer(Kind kind, int together)
    {
        struct Round
        {
            QEventLoop loop;
            int ended = 0;
            int whole = 0;
        };
        // Shared, so that a late response after a failed wait finds it alive.
        auto round = std::make_shared<Round>();
        const size_t expected = kind == Kind::Download ? size_t(kBlock) : 2;
        const auto done = [round, expected, together](ResponsePointer response) {
            if (response->status == 200 && response->body.size() == expected)
                ++round->whole;
            BufferPool::instance().give(std::move(response->body));
            if (++round->ended == together)
                round->loop.quit();
        };
        const std::string url =
            (kind == Kind::Download ? downloads : uploads)->url(QStringLiteral("/block")).toStdString();
        for (int i = 0; i < together; ++i) {
            if (kind == Kind::Upload)
                methods.postWithData(url, {}, {}, block, done, {});
            else
                methods.get(url, {}, {}, {}, done, {});
        }
        // The loop runs undisturbed until the last response (a wait that sleeps
        // between its looks would slow an upload's hand-over to Qt's thread);
        // the timer only bounds it.
        QTimer::singleShot(kWaitMs, &round->loop, &QEventLoop::quit);
        if (round->ended < together)
            round->loop.exec();
        return round->whole == together;
    }

private slots:
    void initTestCase()
    {
        blockArray = blockBytes();
        downloads.reset(new BlockServer(BlockServer::okReply(blockArray)));
        uploads.reset(new BlockServer(BlockServer::okReply("ok")));
        QVERIFY(downloads->start());
        QVERIFY(uploads->start());
        block = blockArray.toStdString();
    }

    void init()
    {
        emptyPool();
        methods = HttpLayer::wrapMethod();
    }

    void cleanup()
    {
        methods.remove();
        methods = Methods();
        BufferPool::instance().setIdleDelay(BufferPool::kDefaultIdleDelay);
        emptyPool();
    }

    void bodiesReuseTheLastBodysMemory_data()
    {
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<int>("together");
        // Three a direction at once, as the transfer list runs them: Qt's
        // network thread then has several pieces of 1 MiB in flight.
        QTest::newRow("downloads") << Kind::Download << 3;
        QTest::newRow("uploads") << Kind::Upload << 3;
    }
    void bodiesReuseTheLastBodysMemory()
    {
#if defined(__SANITIZE_ADDRESS__)
        QSKIP("the sanitizer's allocator holds freed memory back on purpose");
#endif
        QFETCH(Kind, kind);
        QFETCH(int, together);
        for (int i = 0; i < kWarmUp; ++i)
            QVERIFY(transfer(kind, together));

        const long before = minorFaults();
        for (int i = 0; i < kRounds; ++i)
            QVERIFY(transfer(kind, together));
        const long perBody = (minorFaults() - before) / (kRounds * together);

        // A body on fresh small pages takes a fault for each of its 1,024.
        qInfo() << "minor page faults per 4 MiB body:" << perBody;
        QVERIFY2(perBody <= 64, qPrintable(QStringLiteral("%1 faults a body").arg(perBody)));
    }

    // Once no request has ended for the pool's idle delay, the memory the
    // bodies held goes back: the pool keeps no block, and the heap keeps less
    // than the three blocks that one direction moves at once.
    void memoryGoesBackOnceQuiet()
    {
#if defined(__SANITIZE_ADDRESS__)
        QSKIP("the sanitizer's allocator holds freed memory back on purpose");
#endif
        BufferPool::instance().setIdleDelay(std::chrono::milliseconds(300));
        // The layer's first request makes Qt's thread and its connection;
        // what earlier tests left behind goes first.
        QVERIFY(transfer(Kind::Small, 1));
        emptyPool();
        BodyMemory::giveBackOnceQuiet(std::chrono::milliseconds(0));
        const qint64 startKiB = residentKiB();
        for (int i = 0; i < kRounds; ++i) {
            QVERIFY(transfer(Kind::Download, 3));
            QVERIFY(transfer(Kind::Upload, 3));
        }
        const qint64 busyKiB = residentKiB();

        constexpr qint64 boundKiB = 3 * kBlock / 1024;
        QTRY_VERIFY2_WITH_TIMEOUT(BufferPool::instance().keptCount() == 0 && residentKiB() - startKiB < boundKiB,
                                  qPrintable(QStringLiteral("%1 blocks kept, %2 KiB more than before")
                                                 .arg(BufferPool::instance().keptCount())
                                                 .arg(residentKiB() - startKiB)),
                                  kWaitMs);
        qInfo() << "resident MiB before the transfers" << startKiB / 1024 << "after the last one" << busyKiB / 1024
                << "once quiet" << residentKiB() / 1024;
    }
};

QTEST_GUILESS_MAIN(BodyMemoryTest)
#include "tst_bodymemory.moc"
