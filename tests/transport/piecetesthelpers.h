#pragma once
// For the tests of how a body's pieces are judged: the limits a case runs
// under, the process's peak resident memory, so that a test bounds what a
// request costs rather than only how it ends, and the bodies a host on a
// thread of its own sends.

#include "networkthreadclock.h"
#include "streamingserver.h"
#include "tinychunkguard.h"

#include <QByteArray>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <memory>

// Under which limits a case runs.
enum class PieceLimits
{
    Real,          // the program's own
    ShortWindow,   // a twentieth of the window and of the calls it allows: the same rate, judged sooner
    ClockPerPiece, // the program's own, on a clock that moves a millisecond per piece
};

inline TinyChunkGuard::Limits pieceLimits(PieceLimits which, const TinyChunkGuard::Limits &real)
{
    TinyChunkGuard::Limits limits = real;
    if (which == PieceLimits::ShortWindow) {
        limits.windowMs /= 20;
        limits.maxCallsPerWindow /= 20;
    } else if (which == PieceLimits::ClockPerPiece) {
        auto now = std::make_shared<qint64>(0);
        limits.clock = [now]() { return ++*now; };
    }
    return limits;
}

// Whether the peak memory tells what the program holds: the address
// sanitizer keeps freed memory aside and adds its own.
constexpr bool peakMemoryMeasurable()
{
#if defined(__SANITIZE_ADDRESS__)
    return false;
#else
    return true;
#endif
}

// Lowers the recorded peak to what the process holds now; false where the
// system does not allow it (the peak then still holds earlier highs).
inline bool resetPeakMemory()
{
    QFile clearRefs(QStringLiteral("/proc/self/clear_refs"));
    return clearRefs.open(QIODevice::WriteOnly) && clearRefs.write("5") == 1;
}

// The peak resident memory in bytes; -1 when it cannot be read.
inline qint64 peakMemoryBytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong() * 1024;
    }
    return -1;
}

Q_DECLARE_METATYPE(StreamingServer::Body)

// What a streamed body holds, once it is whole.
inline QByteArray streamedBytes(const StreamingServer::Body &body)
{
    QByteArray bytes(int(body.size()), Qt::Uninitialized);
    for (int i = 0; i < bytes.size(); ++i)
        bytes[i] = StreamingServer::byteAt(i);
    return bytes;
}

// What a flood may cost Qt's network thread, in this run: the CPU time that
// thread takes to parse 131,072 one-byte chunks and hand them over, a piece
// each, with nothing to stop it (four passes under the read-ahead cap of a
// chunked body). A flood that ends soon costs it a pass or two; under a cap
// of a mebibyte, one pass alone costs eight times as much. Measured once per
// process, on the machine and under the load the test runs with; -1 where
// the threads' times cannot be read.
inline double floodReferenceCpuMs()
{
    static double reference = -2;
    if (reference > -2)
        return reference;
    StreamingServer::Body body;
    body.runs = {{128 * 1024, 1}};
    StreamingServer server(body);
    if (!server.start())
        return reference = -1;
    QNetworkAccessManager manager;
    const NetworkThreadClock clock;
    QNetworkReply *reply = manager.get(QNetworkRequest(QUrl(server.url())));
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply]() { reply->readAll(); });
    const bool finished = QTest::qWaitFor([reply]() { return reply->isFinished(); }, 120000);
    reference = finished && reply->error() == QNetworkReply::NoError ? clock.cpuMs() : -1;
    delete reply;
    qInfo("reference: Qt's network thread parsed 131,072 one-byte chunks in %.0f ms of CPU time", reference);
    return reference;
}

// Checks that Qt's network threads worked less, since `clock` was made, than
// they take for floodReferenceCpuMs (where the figures can be read).
inline bool networkWorkWithinFloodReference(const NetworkThreadClock &clock, const char *what)
{
    const double spent = clock.cpuMs();
    const double reference = floodReferenceCpuMs();
    qInfo("%s: Qt's network thread ran %.0f ms (reference %.0f ms)", what, spent, reference);
    if (spent < 0 || reference < 0)
        return true;
    return spent < reference;
}

// Bodies a host sends from a thread of its own, as fast as the loopback takes
// them or at a steady rate, while this thread's event loop runs freely or is
// busy now and then: what one-byte chunks cost does not hide behind a large
// start, a pause or large chunks between them, and small honest pieces pass
// however fast they come and however late this thread handles them.
inline void addStreamedPieceRows()
{
    QTest::addColumn<StreamingServer::Body>("body");
    QTest::addColumn<bool>("busy");    // this thread's event loop stands still for a while, again and again
    QTest::addColumn<bool>("whole");   // or refused
    QTest::addColumn<bool>("bounded"); // Qt's network thread works less for it than for floodReferenceCpuMs
    QTest::addColumn<int>("peakMiB");  // the most the peak memory may rise; 0: not measured

    const auto body = [](QVector<StreamingServer::Run> runs, qint64 kibPerSecond) {
        StreamingServer::Body b;
        b.runs = std::move(runs);
        b.bytesPerSecond = kibPerSecond * 1024;
        return b;
    };
    const StreamingServer::Run largeStart{1 << 20, 64 * 1024};
    // Four million one-byte chunks after a mebibyte in large ones: judged by
    // a window that averages the start in, they ran for seconds and queued
    // calls by the million.
    QTest::newRow("one-byte chunk flood after a large start")
        << body({largeStart, {4 << 20, 1}}, 0) << false << false << true << 64;
    // A busy thread handles nothing for 400 ms at a time, while Qt reads up to
    // its cap ahead.
    QTest::newRow("one-byte chunk flood after a large start, thread busy")
        << body({largeStart, {4 << 20, 1}}, 0) << true << false << true << 64;
    // The reader has caught up with the large start when the flood comes: Qt
    // may read ahead as far as its cap then allows, in one pass.
    QTest::newRow("one-byte chunk flood after a large start and a pause")
        << body({largeStart, {4 << 20, 1, 300}}, 0) << false << false << true << 64;
    QTest::newRow("one-byte chunk flood after a large start and a pause, thread busy")
        << body({largeStart, {4 << 20, 1, 300}}, 0) << true << false << true << 64;
    // A 64 KiB chunk, then 448 one-byte ones, again and again: pieces of 147
    // bytes on average in every window, nearly all of them a byte.
    QVector<StreamingServer::Run> interleaved;
    for (int i = 0; i < 128; ++i)
        interleaved << StreamingServer::Run{64 * 1024, 64 * 1024} << StreamingServer::Run{448, 1};
    QTest::newRow("one-byte chunks between large ones") << body(interleaved, 0) << false << false << true << 0;
    // Small honest pieces, more of them a second than a window allows.
    QTest::newRow("200-byte chunks at 1 MiB/s") << body({{2 << 20, 200}}, 1024) << false << true << false << 0;
    // Three thousand a second, below the window's limit, but handled in
    // bunches while this thread is busy.
    QTest::newRow("200-byte chunks at 600 KiB/s, thread busy")
        << body({{3 << 20, 200}}, 600) << true << true << false << 0;
    QTest::newRow("200-byte chunks as fast as they come")
        << body({{8 << 20, 200}}, 0) << false << true << false << 0;
}

// One row of addStreamedPieceRows; fetched right before its request starts,
// from when Qt's network threads' work is counted.
struct StreamedCase
{
    StreamingServer::Body body;
    bool busy;
    bool whole;
    bool bounded;
    int peakMiB;
    NetworkThreadClock networkWork;

    static StreamedCase fetch()
    {
        QFETCH(StreamingServer::Body, body);
        QFETCH(bool, busy);
        QFETCH(bool, whole);
        QFETCH(bool, bounded);
        QFETCH(int, peakMiB);
        if (bounded)
            floodReferenceCpuMs(); // before the row's own work is counted
        return StreamedCase{body, busy, whole, bounded, peakMiB, NetworkThreadClock()};
    }

    // Prints what the request cost and checks it against the row's bounds:
    // the work Qt's network thread did for it and memory, never the time it
    // took. Called once the network thread has done with the request; spentMs
    // (wall or CPU time, as the caller measures) is only printed.
    void verifyCost(qint64 spentMs, qint64 grownMiB) const
    {
        qInfo("the request took %lld ms; peak memory grew by %lld MiB", spentMs, grownMiB);
        if (bounded)
            QVERIFY(networkWorkWithinFloodReference(networkWork, "the body"));
        if (peakMiB > 0 && peakMemoryMeasurable())
            QVERIFY2(grownMiB < peakMiB, qPrintable(QStringLiteral("peak memory rose by %1 MiB").arg(grownMiB)));
    }
};

// While it lives, and when asked to, stands this thread's event loop still
// for 400 ms of every 800, as a window's thread busy with other work does.
class BusyEventLoop
{
public:
    explicit BusyEventLoop(bool busy)
    {
        if (!busy)
            return;
        // Restarted once the thread is free again: a repeating timer would be
        // due again the moment it returns, and leave the thread no time.
        m_timer.setSingleShot(true);
        QObject::connect(&m_timer, &QTimer::timeout, [this]() {
            QThread::msleep(400);
            m_timer.start(400);
        });
        m_timer.start(400);
    }

private:
    QTimer m_timer;
};
