// HttpLayer on its own thread against a real server on 127.0.0.1: how every
// kind of request end reaches the library, what goes on the wire, progress,
// the inactivity time-out, TLS and what the log shows.
#include "httplayer.h"
#include "ratecontroller.h"
#include "ratednetworkreply.h"
#include "simpledownloader.h"
#include "networkthreadclock.h"
#include "piecetesthelpers.h"
#include "testserver.h"
#include "throwawaycert.h"
#include "tinychunkguard.h"
#include "transporttesthelpers.h"

#include <QSignalSpy>
#include <QtTest>

using namespace Vaelstor::Http;

Q_DECLARE_METATYPE(TestReply)
Q_DECLARE_METATYPE(PieceLimits)

namespace {

constexpr int kShortTimeoutMs = 400;
constexpr int kWaitMs = 10000;

QStringList capturedLog;
QtMessageHandler previousHandler = nullptr;

void captureMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    capturedLog << message;
    if (previousHandler && qEnvironmentVariableIsSet("NUBILO_TEST_SHOW_LOG"))
        previousHandler(type, context, message);
}

} // namespace

class HttpLayerTest : public QObject
{
    Q_OBJECT

    TestServer *server = nullptr;
    // The program's own time-out: a busy machine can hold an honest request
    // (its connection, this thread's server) for longer than a short one.
    Methods methods;
    // A short time-out, for the requests that are to reach it: they come to
    // the same end however late it fires.
    Methods timingOut;

    // A round trip through the same layer and server: the event loop has
    // delivered whatever an earlier request still had pending.
    void barrier()
    {
        auto outcome = Outcome::make();
        methods.get(server->url("/barrier").toString().toStdString(), {}, {}, {}, recordResponse(outcome), {});
        QTRY_COMPARE_WITH_TIMEOUT(outcome->responses.size(), 1, kWaitMs);
    }

    void waitForRequest(const QByteArray &path, int count = 1)
    {
        QTRY_COMPARE_WITH_TIMEOUT(server->count(path), count, kWaitMs);
    }

    std::string url(const QString &pathAndQuery) const { return server->url(pathAndQuery).toString().toStdString(); }

    // One GET of path through table, waited for.
    ResponsePointer fetch(Methods &table, const QString &path, int waitMs = kWaitMs)
    {
        auto outcome = Outcome::make();
        table.get(url(path), {}, {}, {}, recordResponse(outcome), {});
        if (!QTest::qWaitFor([&]() { return !outcome->responses.isEmpty(); }, waitMs))
            return nullptr;
        return outcome->responses.first();
    }

    // A round trip through table to the test server, waited for as long as
    // a layer held by a flood may take: once it is back, Qt's network thread
    // has done with every earlier request of the layer.
    bool drained(Methods &table)
    {
        auto outcome = Outcome::make();
        table.get(url("/barrier"), {}, {}, {}, recordResponse(outcome), {});
        return QTest::qWaitFor([&]() { return !outcome->responses.isEmpty(); }, 120000) &&
               outcome->responses.first()->status == 200;
    }

private slots:
    void initTestCase()
    {
        previousHandler = qInstallMessageHandler(captureMessage);
    }

    void init()
    {
        server = new TestServer(this);
        QVERIFY(server->start());
        server->on("/barrier", TestReply::ok("b"));
        methods = HttpLayer::wrapMethodWith(HttpLayer::Settings());
        HttpLayer::Settings shortTimeout;
        shortTimeout.inactivityTimeoutMs = kShortTimeoutMs;
        timingOut = HttpLayer::wrapMethodWith(shortTimeout);
    }

    void cleanup()
    {
        methods.remove();
        methods = Methods();
        timingOut.remove();
        timingOut = Methods();
        delete server;
        server = nullptr;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(RateController::instance()->registeredCount(), 0);
    }

    void defaultTimingIsPinned()
    {
        QCOMPARE(HttpLayer::defaultInactivityTimeoutMs, 30000);
        QCOMPARE(HttpLayer::Settings().inactivityTimeoutMs, 30000);
        QCOMPARE(SimpleDownloader::defaultTransferTimeoutMs, 30000);
        QCOMPARE(SimpleDownloader::maxAttempts, 3);
        QCOMPARE(SimpleDownloader().transferTimeout(), 30000);
        QCOMPARE(RatedNetworkReply::maxReservedBytes, qint64(64) << 20);
        QCOMPARE(HttpLayer::Settings().trickleWindowMs, 60000);
        QCOMPARE(HttpLayer::Settings().trickleMinBytes, qint64(1024));
        QCOMPARE(HttpLayer::Settings().maxBodyBytes, qint64(64) << 20);
        QCOMPARE(RatedNetworkReply::defaultBodyCeiling, qint64(64) << 20);
        QCOMPARE(RatedNetworkReply(nullptr).bodyCeiling(), qint64(64) << 20);
        QCOMPARE(SimpleDownloader::defaultMaxBodyBytes, qint64(64) << 20);
        QCOMPARE(SimpleDownloader().trickleWindow(), 60000);
        QCOMPARE(SimpleDownloader().trickleMinBytes(), qint64(1024));
        const TinyChunkGuard::Limits pieces = HttpLayer::Settings().pieces;
        QCOMPARE(pieces.windowMs, 1000);
        QCOMPARE(pieces.maxCallsPerWindow, qint64(4096));
        QCOMPARE(pieces.minAverageBytes, qint64(128));
        QCOMPARE(pieces.readAheadBytes, qint64(32 * 1024));
        QCOMPARE(pieces.maxReadAheadBytes, qint64(1024 * 1024));
        QVERIFY(!pieces.clock);
        const TinyChunkGuard::Limits downloaded = SimpleDownloader().pieceLimits();
        QCOMPARE(downloaded.windowMs, 1000);
        QCOMPARE(downloaded.maxCallsPerWindow, qint64(4096));
        QCOMPARE(downloaded.minAverageBytes, qint64(128));
        QCOMPARE(downloaded.readAheadBytes, qint64(32 * 1024));
        QCOMPARE(downloaded.maxReadAheadBytes, qint64(32 * 1024));
        QVERIFY(!downloaded.clock);
        QCOMPARE(SimpleDownloader::replyReadBufferBytes, qint64(256 * 1024));
    }

    // A body the layer will not hold ends the request as failed, as soon as
    // it is known: announced, or arriving (after any inflating). The layer keeps its real time-outs, so a refusal that
    // waited for one would not come in time.
    void repliesBeyondTheCeilingFail_data()
    {
        QTest::addColumn<TestReply>("reply");
        QTest::addColumn<int>("status");

        const int ceiling = 64 * 1024;
        QTest::newRow("at the ceiling") << TestReply::ok(QByteArray(ceiling, 'a')) << 200;
        QTest::newRow("announced beyond, then silence")
            << TestReply::withMode(TestReply::Mode::HeadersOnly, QByteArray(ceiling + 1, 'b')) << 0;
        TestReply chunked = TestReply::withMode(TestReply::Mode::Chunked, QByteArray(4 * ceiling, 'c'));
        chunked.chunkSize = 4096;
        QTest::newRow("chunked beyond") << chunked << 0;
        TestReply untilClose = TestReply::ok(QByteArray(ceiling + 1, 'd'));
        untilClose.announceLength = false;
        QTest::newRow("length by close, one byte beyond") << untilClose << 0;
        // A megabyte of zeros packs into about a kilobyte: the inflated bytes count.
        QTest::newRow("gzip inflating beyond") << TestReply::gzipped(QByteArray(1 << 20, '\0')) << 0;
    }
    void repliesBeyondTheCeilingFail()
    {
        QFETCH(TestReply, reply);
        QFETCH(int, status);
        QVERIFY(reply.body.size() > 0);
        HttpLayer::Settings settings;
        settings.maxBodyBytes = 64 * 1024;
        Methods bounded = HttpLayer::wrapMethodWith(settings);
        server->on("/big", reply);

        const ResponsePointer r = fetch(bounded, "/big");
        QVERIFY(r);
        QCOMPARE(r->status, status);
        QCOMPARE(QByteArray::fromStdString(r->body), status == 200 ? reply.body : QByteArray());
        QVERIFY(r->body.size() <= size_t(settings.maxBodyBytes));
        bounded.remove();
    }

    // The program offers gzip and deflate and inflates them itself: every
    // gzip member, deflate zlib-wrapped or raw. A coded body arrives decoded
    // and a coded error keeps its status; a body in a coding not offered, or
    // a coded stream that is broken or ends before its end, is a failure.
    void codedRepliesKeepTheirMeaning_data()
    {
        QTest::addColumn<TestReply>("reply");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        const QByteArray text = QByteArray("a body worth packing, ").repeated(200);
        const QByteArray packed = pack(Packing::Gzip, text);
        QTest::newRow("gzip") << TestReply::gzipped(text) << 200 << text;
        // Four members of 2 MiB each, each its own text, so order and
        // completeness both show.
        QByteArray members, whole;
        int lastMember = 0;
        for (int i = 0; i < 4; ++i) {
            const QByteArray part =
                QByteArray("member ").append(char('0' + i)).append(", ").repeated(256 * 1024).left(2 << 20);
            const QByteArray member = pack(Packing::Gzip, part);
            members += member;
            whole += part;
            lastMember = member.size();
        }
        QTest::newRow("gzip, four members") << TestReply::coded("gzip", members) << 200 << whole;
        QTest::newRow("deflate, zlib-wrapped") << TestReply::coded("deflate", pack(Packing::Zlib, text)) << 200
                                               << text;
        QTest::newRow("deflate, raw") << TestReply::coded("deflate", pack(Packing::RawDeflate, text)) << 200
                                      << text;
        QTest::newRow("GZIP in capitals") << TestReply::coded("GZIP", packed) << 200 << text;
        QTest::newRow("identity") << TestReply::coded("identity", text) << 200 << text;
        QTest::newRow("x-gzip, the older name") << TestReply::coded("x-gzip", packed) << 200 << text;
        QTest::newRow("gzip named, empty body") << TestReply::coded("gzip", QByteArray()) << 200 << QByteArray();
        TestReply unauthorised = TestReply::gzipped("sign in again");
        unauthorised.status = 401;
        QTest::newRow("401") << unauthorised << 401 << QByteArray();
        TestReply gone = TestReply::gzipped("no such photo");
        gone.status = 404;
        QTest::newRow("404") << gone << 404 << QByteArray();
        // 128 MiB of zeros pack into about 128 KiB.
        QTest::newRow("bomb beyond the default ceiling")
            << TestReply::gzipped(QByteArray(128 << 20, '\0')) << 0 << QByteArray();

        // Codings never offered: their bytes are never the body.
        QTest::newRow("br") << TestReply::coded("br", text) << 0 << QByteArray();
        QTest::newRow("compress") << TestReply::coded("compress", text) << 0 << QByteArray();
        QTest::newRow("gzip, gzip") << TestReply::coded("gzip, gzip", pack(Packing::Gzip, packed)) << 0
                                    << QByteArray();
        TestReply twice = TestReply::gzipped(pack(Packing::Gzip, text));
        twice.header("Content-Encoding", "gzip");
        QTest::newRow("gzip in two headers") << twice << 0 << QByteArray();

        // Coded bodies that are not whole.
        TestReply cut = TestReply::withMode(TestReply::Mode::Cut, members);
        cut.header("Content-Encoding", "gzip");
        cut.cutAfter = members.size() / 2;
        QTest::newRow("gzip cut at half its announced length") << cut << 0 << QByteArray();
        TestReply cutAtMember = cut;
        cutAtMember.cutAfter = members.size() - lastMember;
        QTest::newRow("gzip cut between members, before its announced length") << cutAtMember << 0 << QByteArray();
        TestReply endsEarly = TestReply::coded("gzip", packed.left(packed.size() - 4));
        endsEarly.announceLength = false; // ends where the server closes
        QTest::newRow("gzip stream ending before its end") << endsEarly << 0 << QByteArray();
        QByteArray broken = packed;
        broken[broken.size() / 2] = char(broken[broken.size() / 2] ^ 0x55);
        QTest::newRow("gzip stream broken") << TestReply::coded("gzip", broken) << 0 << QByteArray();
        QTest::newRow("gzip followed by other bytes") << TestReply::coded("gzip", packed + "trailing") << 0
                                                      << QByteArray();
        QTest::newRow("zlib followed by other bytes")
            << TestReply::coded("deflate", pack(Packing::Zlib, text) + "x") << 0 << QByteArray();
    }
    void codedRepliesKeepTheirMeaning()
    {
        QFETCH(TestReply, reply);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        server->on("/coded", reply);
        Methods layer = HttpLayer::wrapMethod();
        const ResponsePointer r = fetch(layer, "/coded");
        layer.remove();
        QVERIFY(r);
        QCOMPARE(r->status, status);
        QCOMPARE(QByteArray::fromStdString(r->body), body);
        QCOMPARE(server->requests().first().header("Accept-Encoding"), QByteArray("gzip, deflate"));
    }

    // A small coded body that inflates far beyond the ceiling ends as a
    // failure at the ceiling: memory never holds much more than the ceiling,
    // and the request ends in a few seconds, not after inflating it all.
    void compressionBombEndsAtTheCeiling_data()
    {
        addCompressionBombRows();
    }
    void compressionBombEndsAtTheCeiling()
    {
        QFETCH(QByteArray, contentEncoding);
        QFETCH(QByteArray, coded);
        server->on("/bomb", TestReply::coded(contentEncoding, coded));
        Methods layer = HttpLayer::wrapMethod();
        auto outcome = Outcome::make();

        ResidentMemoryWatch memory;
        QElapsedTimer clock;
        clock.start();
        capturedLog.clear();
        layer.get(url("/bomb"), {}, {}, {}, recordResponse(outcome), {});
        const bool ended = QTest::qWaitFor([&]() { return !outcome->responses.isEmpty(); }, 60000);
        const qint64 elapsedMs = clock.elapsed();
        const qint64 grownMiB = memory.peakGrowthMiB();
        layer.remove();

        qInfo("peak memory grew by %lld MiB; ended after %lld ms", grownMiB, elapsedMs);
        QVERIFY(ended);
        QCOMPARE(outcome->responses.first()->status, 0);
        QVERIFY(outcome->responses.first()->body.empty());
        // The ceiling is 64 MiB; an inflated GiB would show many times that.
        QVERIFY2(grownMiB < 300, qPrintable(QStringLiteral("grew by %1 MiB").arg(grownMiB)));
        // It stopped at the ceiling: of a coded GiB, it had taken only the
        // first sixteenth or so (64 MiB inflated), not inflated it all.
        const QStringList refusals = capturedLog.filter(QStringLiteral("reply refused: body beyond the ceiling"));
        QCOMPARE(refusals.size(), 1);
        const QRegularExpressionMatch taken = QRegularExpression(QStringLiteral("(\\d+) received")).match(refusals.first());
        QVERIFY(taken.hasMatch());
        QVERIFY2(taken.captured(1).toLongLong() < coded.size() / 4, qPrintable(refusals.first()));
    }

    // An Accept-Encoding the library gives stands: the codings it names reach
    // the library as they came (it offered them, so it decodes them), and a
    // body in any other coding still never passes as the body.
    void libraryOfferReachesTheLibraryAsItCame_data()
    {
        QTest::addColumn<QByteArray>("offer");
        QTest::addColumn<TestReply>("reply");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        const QByteArray text = QByteArray("coded by the host, ").repeated(100);
        const QByteArray packed = pack(Packing::Gzip, text);
        QTest::newRow("br offered, br came") << QByteArray("br") << TestReply::coded("br", "br bytes") << 200
                                             << QByteArray("br bytes");
        QTest::newRow("gzip offered, gzip came") << QByteArray("gzip;q=1.0, br") << TestReply::coded("gzip", packed)
                                                 << 200 << packed;
        QTest::newRow("br offered, gzip came") << QByteArray("br") << TestReply::coded("gzip", packed) << 0
                                               << QByteArray();
        QTest::newRow("gzip refused by weight, gzip came") << QByteArray("gzip;q=0, br")
                                                           << TestReply::coded("gzip", packed) << 0 << QByteArray();
        QTest::newRow("br offered, plain came") << QByteArray("br") << TestReply::ok(text) << 200 << text;
    }
    void libraryOfferReachesTheLibraryAsItCame()
    {
        QFETCH(QByteArray, offer);
        QFETCH(TestReply, reply);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        server->on("/offered", reply);
        auto outcome = Outcome::make();
        methods.get(url("/offered"), {{"Accept-Encoding", offer.toStdString()}}, {}, {}, recordResponse(outcome), {});
        QTRY_COMPARE_WITH_TIMEOUT(outcome->responses.size(), 1, kWaitMs);
        QCOMPARE(server->requests().first().header("Accept-Encoding"), offer);
        QCOMPARE(outcome->responses.first()->status, status);
        QCOMPARE(QByteArray::fromStdString(outcome->responses.first()->body), body);
    }

    void realBodyBeyondTheDefaultCeilingFails()
    {
        TestReply huge = TestReply::ok(QByteArray(int(HttpLayer::defaultMaxBodyBytes) + 1, 'h'));
        huge.announceLength = false; // counted as it arrives, not refused at the header
        server->on("/huge", huge);
        Methods layer = HttpLayer::wrapMethod();
        // 64 MiB through the loopback: waited for as long as a busy machine
        // (or a sanitizer's build) may take.
        const ResponsePointer r = fetch(layer, "/huge", 10 * kWaitMs);
        QVERIFY(r);
        QCOMPARE(r->status, 0);
        QVERIFY(r->body.empty());
        layer.remove();
    }

    // Bytes must keep coming at a rate, not merely now and then; the
    // inactivity time-out alone would let a trickle hold a request forever.
    // The host paces its chunks from a thread of its own, as a link brings
    // them: a host on this thread sends only while this thread's event loop
    // runs, so a busy machine that held the loop for a window would have
    // held the honest host's bytes back too, and the check would find none.
    void tricklingReplyTimesOut_data()
    {
        QTest::addColumn<int>("chunkSize");
        QTest::addColumn<int>("bytesPerSecond");
        QTest::addColumn<int>("bytes");
        QTest::addColumn<int>("status");
        // A minute of it: the first window ends it, however late it is judged.
        QTest::newRow("ten bytes every 100 ms") << 10 << 100 << 6000 << 0;
        // Twenty times what a window asks for, over two and a half windows.
        QTest::newRow("a kilobyte every 50 ms") << 1024 << 20 * 1024 << 50 * 1024 << 200;
    }
    void tricklingReplyTimesOut()
    {
        QFETCH(int, chunkSize);
        QFETCH(int, bytesPerSecond);
        QFETCH(int, bytes);
        QFETCH(int, status);
        StreamingServer::Body body;
        body.runs = {{bytes, chunkSize}};
        body.bytesPerSecond = bytesPerSecond;
        StreamingServer trickle(body);
        QVERIFY(trickle.start());
        HttpLayer::Settings settings; // the program's own inactivity time-out: a chunk comes far more often
        settings.trickleWindowMs = 1000;
        Methods layer = HttpLayer::wrapMethodWith(settings);

        capturedLog.clear();
        auto outcome = Outcome::make();
        layer.get(trickle.url().toStdString(), {}, {}, {}, recordResponse(outcome), {});
        QVERIFY(QTest::qWaitFor([&]() { return !outcome->responses.isEmpty(); }, 10 * kWaitMs));
        const ResponsePointer r = outcome->responses.first();
        QCOMPARE(r->status, status);
        QCOMPARE(QByteArray::fromStdString(r->body), status == 200 ? streamedBytes(body) : QByteArray());
        // The trickle rule ended it (a whole body would have come as a 200),
        // not the inactivity time-out.
        QCOMPARE(capturedLog.filter(QStringLiteral("bytes in its last window")).size(), status == 0 ? 1 : 0);
        layer.remove();
    }

    // Qt hands a reply each piece of its body as one queued call, so a body is
    // judged by how many pieces it brings how quickly: a flood of tiny chunks
    // fails soon, without queuing its calls by the million, while honest
    // bodies arrive whole (chunks of kilobytes, a few tiny ones, and a slow
    // link's small pieces however long it runs).
    void piecesAreJudgedByTheirRate_data()
    {
        QTest::addColumn<TestReply>("reply");
        QTest::addColumn<PieceLimits>("limits");
        QTest::addColumn<bool>("whole");
        QTest::addColumn<bool>("bounded"); // Qt's network thread works less for it than for floodReferenceCpuMs
        QTest::addColumn<int>("peakMiB");  // the most the peak memory may rise; 0: not measured

        const auto chunked = [](int bytes, int chunkSize) {
            QByteArray body(bytes, Qt::Uninitialized);
            for (int i = 0; i < bytes; ++i)
                body[i] = char('a' + i % 26);
            TestReply reply = TestReply::withMode(TestReply::Mode::Chunked, body);
            reply.chunkSize = chunkSize;
            reply.chunkIntervalMs = -1; // all at once, as fast as the host can
            return reply;
        };
        // Unchecked, a million one-byte chunks queue a million calls before the
        // first is seen: about 20 s and 40 MiB more.
        QTest::newRow("one-byte chunk flood") << chunked(1 << 20, 1) << PieceLimits::Real << false << true << 24;
        QTest::newRow("64-byte chunk flood") << chunked(4 << 20, 64) << PieceLimits::Real << false << true << 0;
        QTest::newRow("one-byte chunks, too few to matter") << chunked(2000, 1) << PieceLimits::Real << true << false
                                                            << 0;
        QTest::newRow("4 KiB chunks") << chunked(4 << 20, 4096) << PieceLimits::Real << true << false << 0;
        // About 100 KiB/s in pieces of 200 bytes, with a length: many more
        // pieces than a window allows, but never many in one.
        TestReply slow = TestReply::withMode(TestReply::Mode::Paced, chunked(60000, 1).body);
        slow.chunkSize = 200;
        slow.chunkIntervalMs = 2;
        QTest::newRow("slow link, 200-byte pieces") << slow << PieceLimits::ShortWindow << true << false << 0;
        // Sixteen thousand one-byte pieces at a thousand a second.
        QTest::newRow("one-byte chunks, slowly") << chunked(16 * 1024, 1) << PieceLimits::ClockPerPiece << true
                                                 << false << 0;
    }
    void piecesAreJudgedByTheirRate()
    {
        QFETCH(TestReply, reply);
        QFETCH(PieceLimits, limits);
        QFETCH(bool, whole);
        QFETCH(bool, bounded);
        QFETCH(int, peakMiB);
        server->on("/pieces", reply);
        if (bounded)
            floodReferenceCpuMs(); // measured before this row's own figures

        // The program's own time limits: no short time-out may end the request
        // first.
        HttpLayer::Settings settings;
        settings.pieces = pieceLimits(limits, settings.pieces);
        Methods layer = HttpLayer::wrapMethodWith(settings);
        const bool peakKnown = peakMiB > 0 && resetPeakMemory();
        const qint64 peakBefore = peakMemoryBytes();
        const NetworkThreadClock networkWork;
        auto outcome = Outcome::make();
        layer.get(url("/pieces"), {}, {}, {}, recordResponse(outcome), {});
        QVERIFY(QTest::qWaitFor([&]() { return !outcome->responses.isEmpty(); }, kWaitMs));
        const ResponsePointer r = outcome->responses.first();
        QCOMPARE(r->status, whole ? 200 : 0);
        QCOMPARE(QByteArray::fromStdString(r->body), whole ? reply.body : QByteArray());
        // What Qt still had queued for a refused reply brings no second end
        // (and cleanup finds the wrapper gone); once the layer has answered
        // another request, Qt's network thread has done with this one.
        QVERIFY(drained(layer));
        QCOMPARE(outcome->responses.size(), 1);
        if (bounded)
            QVERIFY(networkWorkWithinFloodReference(networkWork, "the body"));
        if (peakMiB > 0 && peakMemoryMeasurable()) {
            const qint64 rise = (peakMemoryBytes() - peakBefore) >> 20;
            if (!peakKnown)
                qInfo() << "the peak memory could not be reset: it holds earlier highs";
            QVERIFY2(rise < peakMiB, qPrintable(QStringLiteral("peak memory rose by %1 MiB").arg(rise)));
        }
        layer.remove();
    }

    // Bodies from a host that sends as fast as the loopback takes them, or at
    // a steady rate: pieces are judged by what they cost, whatever came before
    // and however late this thread handles them.
    void streamedPiecesAreJudgedByTheirCost_data()
    {
        addStreamedPieceRows();
    }
    void streamedPiecesAreJudgedByTheirCost()
    {
        const StreamedCase row = StreamedCase::fetch();
        StreamingServer streaming(row.body);
        QVERIFY(streaming.start());
        // The program's own limits and time limits.
        Methods layer = HttpLayer::wrapMethodWith(HttpLayer::Settings());
        const BusyEventLoop busyLoop(row.busy);
        ResidentMemoryWatch memory;
        QElapsedTimer clock;
        clock.start();
        auto outcome = Outcome::make();
        layer.get(streaming.url().toStdString(), {}, {}, {}, recordResponse(outcome), {});
        const bool ended = QTest::qWaitFor([&]() { return !outcome->responses.isEmpty(); }, 60000);
        const qint64 elapsedMs = clock.elapsed();
        // Once the layer has answered another request, Qt's network thread
        // has done with this one.
        QVERIFY(drained(layer));
        row.verifyCost(elapsedMs, memory.peakGrowthMiB());
        QVERIFY(ended);
        const ResponsePointer r = outcome->responses.first();
        QCOMPARE(r->status, row.whole ? 200 : 0);
        QCOMPARE(QByteArray::fromStdString(r->body), row.whole ? streamedBytes(row.body) : QByteArray());
        QCOMPARE(streaming.requests(), 1);
        layer.remove();
    }

    // The reply to an upload is read ahead under the same small cap as any
    // other (Qt starts a request with a body from the event loop, and takes
    // only the caps set after that): a flood of one-byte chunks answering it
    // fails as soon, without queuing a call per byte.
    void floodAnsweringAnUploadIsRefusedSoon()
    {
        StreamingServer::Body body;
        body.runs = {{4 << 20, 1}};
        StreamingServer streaming(body);
        QVERIFY(streaming.start());
        Methods layer = HttpLayer::wrapMethodWith(HttpLayer::Settings());
        floodReferenceCpuMs(); // measured before this test's own figures
        ResidentMemoryWatch memory;
        QElapsedTimer clock;
        clock.start();
        const NetworkThreadClock networkWork;
        auto outcome = Outcome::make();
        layer.postWithData(streaming.url().toStdString(), {}, {}, std::string(1000, 'u'), recordResponse(outcome), {});
        const bool ended = QTest::qWaitFor([&]() { return !outcome->responses.isEmpty(); }, 60000);
        const qint64 elapsedMs = clock.elapsed();
        QVERIFY(drained(layer));
        const qint64 grownMiB = memory.peakGrowthMiB();
        qInfo("ended after %lld ms; peak memory grew by %lld MiB", elapsedMs, grownMiB);
        QVERIFY(ended);
        QCOMPARE(outcome->responses.first()->status, 0);
        QVERIFY(networkWorkWithinFloodReference(networkWork, "the reply"));
        if (peakMemoryMeasurable())
            QVERIFY2(grownMiB < 64, qPrintable(QStringLiteral("peak memory rose by %1 MiB").arg(grownMiB)));
        layer.remove();
    }

    // Every reply of a layer is parsed on one network thread of Qt's, which
    // takes nothing else (a request to send, a refusal) until it has handed
    // over what it read ahead in a pass. Requests started beside a flood on
    // the same layer wait at most for a pass that Qt handles cheaply: judged
    // by the work that thread did while each of them waited.
    void requestsBesideAFloodAreNotHeldBehindIt_data()
    {
        QTest::addColumn<StreamingServer::Body>("body");
        // The reader has caught up with the large start when the flood
        // comes: Qt may read ahead as far as its cap allows, in one pass.
        StreamingServer::Body flood;
        flood.runs = {{1 << 20, 64 * 1024}, {4 << 20, 1, 300}};
        QTest::newRow("one-byte chunk flood after a large start and a pause") << flood;
    }
    void requestsBesideAFloodAreNotHeldBehindIt()
    {
        QFETCH(StreamingServer::Body, body);
        const double reference = floodReferenceCpuMs();
        StreamingServer streaming(body);
        QVERIFY(streaming.start());
        server->on("/beside", TestReply::ok("beside"));
        Methods layer = HttpLayer::wrapMethodWith(HttpLayer::Settings());
        auto flood = Outcome::make();
        layer.get(streaming.url().toStdString(), {}, {}, {}, recordResponse(flood), {});

        // Small requests one after the other, from the start of the flood
        // until one started after its end has come back; for each, the CPU
        // time Qt's network thread spent while it waited. Shared, so that a
        // callback after a failed check finds it alive.
        struct Beside
        {
            int status;
            double networkMs;
        };
        struct Besides
        {
            QVector<Beside> done;
            bool running = true;
            std::function<void()> next;
        };
        auto besides = std::make_shared<Besides>();
        const std::string besideUrl = url("/beside");
        const std::weak_ptr<Besides> weak = besides;
        besides->next = [weak, flood, besideUrl, table = layer]() mutable {
            auto waiting = std::make_shared<NetworkThreadClock>();
            const bool afterTheEnd = !flood->responses.isEmpty();
            table.get(besideUrl, {}, {}, {},
                      [weak, waiting, afterTheEnd](ResponsePointer response) {
                          const auto strong = weak.lock();
                          if (!strong)
                              return;
                          strong->done.append(Beside{response->status, waiting->cpuMs()});
                          if (afterTheEnd)
                              strong->running = false;
                          else
                              QTimer::singleShot(0, [weak]() {
                                  if (const auto again = weak.lock())
                                      again->next();
                              });
                      },
                      {});
        };
        besides->next();
        const bool ended = QTest::qWaitFor([&]() { return !besides->running; }, 120000);
        besides->next = nullptr; // its copy of the table goes
        QVERIFY(ended);
        QCOMPARE(flood->responses.size(), 1);
        QCOMPARE(flood->responses.first()->status, 0);

        double longest = 0;
        for (const Beside &beside : besides->done) {
            QCOMPARE(beside.status, 200);
            longest = std::max(longest, beside.networkMs);
        }
        qInfo("%d requests beside the flood; Qt's network thread ran %.0f ms at most while one waited (reference "
              "%.0f ms)",
              int(besides->done.size()), longest, reference);
        if (reference >= 0)
            QVERIFY(longest < reference);
        layer.remove();
    }

    // Only a reply's body is judged: the calls that report an upload's
    // progress come before its status and bring no body, however many come.
    void uploadProgressIsNoPieceOfTheBody()
    {
        server->on("/upload", TestReply::ok("stored"));
        HttpLayer::Settings settings;
        // Far fewer calls than sending a large body makes, in a window far
        // longer than it takes.
        settings.pieces.windowMs = 60000;
        settings.pieces.maxCallsPerWindow = 8;
        Methods layer = HttpLayer::wrapMethodWith(settings);
        auto outcome = Outcome::make();
        layer.postWithData(url("/upload"), {}, {}, std::string(16 << 20, 'u'), recordResponse(outcome), {});
        QTRY_COMPARE_WITH_TIMEOUT(outcome->responses.size(), 1, kWaitMs);
        QCOMPARE(outcome->responses.first()->status, 200);
        QCOMPARE(outcome->responses.first()->body, std::string("stored"));
        QCOMPARE(server->requests().last().body.size(), 16 << 20);
        layer.remove();
    }

    // A header or cookie that would carry a control character is never
    // written: it could end its line and add headers of the host's choosing.
    void controlCharactersAreNeverSent_data()
    {
        QTest::addColumn<QByteArray>("headerValue");
        QTest::addColumn<QByteArray>("cookieName");
        QTest::addColumn<QByteArray>("cookieValue");
        QTest::addColumn<QByteArray>("cookieDomain");
        QTest::addColumn<int>("method"); // 0 get, 1 post, 2 post with data
        QTest::addColumn<QString>("logged"); // empty: the request goes out

        const QByteArray injected("v\r\nX-Injected: 1");
        QTest::newRow("CR LF in a header") << injected << QByteArray("sid") << QByteArray("1")
                                           << QByteArray("127.0.0.1") << 0 << "X-Note";
        QTest::newRow("LF in a header, post") << QByteArray("v\nX-Injected: 1") << QByteArray("sid")
                                              << QByteArray("1") << QByteArray("127.0.0.1") << 1 << "X-Note";
        QTest::newRow("NUL in a header, post with data") << QByteArray("v\0w", 3) << QByteArray("sid")
                                                         << QByteArray("1") << QByteArray("127.0.0.1") << 2
                                                         << "X-Note";
        QTest::newRow("CR LF in a cookie value") << QByteArray("v") << QByteArray("sid") << injected
                                                 << QByteArray("127.0.0.1") << 0 << "Cookie sid";
        QTest::newRow("NUL in a cookie value") << QByteArray("v") << QByteArray("sid") << QByteArray("a\0b", 3)
                                               << QByteArray("127.0.0.1") << 0 << "Cookie sid";
        QTest::newRow("CR LF in a cookie name") << QByteArray("v") << QByteArray("s\r\nX-Injected: 1")
                                                << QByteArray("1") << QByteArray("127.0.0.1") << 0 << "Cookie (a";
        QTest::newRow("tab in a header is sent") << QByteArray("a\tb") << QByteArray("sid") << QByteArray("1")
                                                 << QByteArray("127.0.0.1") << 0 << QString();
        QTest::newRow("bad cookie of another host stays behind")
            << QByteArray("v") << QByteArray("sid") << injected << QByteArray("elsewhere.example") << 0 << QString();
    }
    void controlCharactersAreNeverSent()
    {
        QFETCH(QByteArray, headerValue);
        QFETCH(QByteArray, cookieName);
        QFETCH(QByteArray, cookieValue);
        QFETCH(QByteArray, cookieDomain);
        QFETCH(int, method);
        QFETCH(QString, logged);
        server->on("/target", TestReply::ok("reached"));
        const HeaderMap headers{{"X-Note", headerValue.toStdString()}};
        CookieMap cookies;
        CookieItem &cookie = cookies[cookieName.toStdString()];
        cookie.name = cookieName.toStdString();
        cookie.value = cookieValue.toStdString();
        cookie.domain = cookieDomain.toStdString();
        capturedLog.clear();

        auto outcome = Outcome::make();
        if (method == 0)
            methods.get(url("/target"), headers, cookies, {}, recordResponse(outcome), {});
        else if (method == 1)
            methods.post(url("/target"), headers, cookies, {{"a", "1"}}, recordResponse(outcome), {});
        else
            methods.postWithData(url("/target"), headers, cookies, "data", recordResponse(outcome), {});
        QCOMPARE(outcome->responses.size(), 0); // never inside the call
        QTRY_COMPARE_WITH_TIMEOUT(outcome->responses.size(), 1, kWaitMs);
        barrier();
        QCOMPARE(outcome->responses.size(), 1);
        const QString log = capturedLog.join(QLatin1Char('\n'));
        QVERIFY2(!log.contains(QLatin1String("Injected")), qPrintable(log));

        if (logged.isEmpty()) {
            QCOMPARE(outcome->responses.first()->status, 200);
            QCOMPARE(server->count("/target"), 1);
            QCOMPARE(server->requests().first().header("X-Note"), headerValue);
            QCOMPARE(server->requests().first().header("Cookie"),
                     cookieDomain == "127.0.0.1" ? cookieName + '=' + cookieValue : QByteArray());
            return;
        }
        QCOMPARE(outcome->responses.first()->status, 0);
        QVERIFY(outcome->responses.first()->headers.empty());
        QCOMPARE(server->count("/target"), 0);
        QVERIFY2(log.contains(QStringLiteral("request refused, a control character in header: ") + logged),
                 qPrintable(log));
    }

    void everyEndIsOneCallback_data()
    {
        QTest::addColumn<TestReply>("reply");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("filled");

        TestReply complete = TestReply::ok("hello");
        complete.header("X-Test", "yes").header("Set-Cookie", "a=1; Path=/");
        QTest::newRow("complete") << complete << 200 << QByteArray("hello") << true;
        TestReply untilClose = TestReply::ok("until close");
        untilClose.announceLength = false;
        QTest::newRow("length by close") << untilClose << 200 << QByteArray("until close") << true;
        TestReply chunked = TestReply::withMode(TestReply::Mode::Chunked, QByteArray(10000, 'c'));
        chunked.chunkSize = 1000;
        QTest::newRow("chunked") << chunked << 200 << QByteArray(10000, 'c') << true;
        QTest::newRow("empty body") << TestReply::ok(QByteArray()) << 200 << QByteArray() << true;
        QTest::newRow("404 without its body") << TestReply::withStatus(404, "gone") << 404 << QByteArray() << false;
        QTest::newRow("500 without its body") << TestReply::withStatus(500, "oops") << 500 << QByteArray() << false;
        // Statuses that the network access manager files as protocol or proxy
        // failures still reach the library as the status that came.
        QTest::newRow("400 as 400") << TestReply::withStatus(400, "bad") << 400 << QByteArray() << false;
        QTest::newRow("407 as 407") << TestReply::withStatus(407, "proxy") << 407 << QByteArray() << false;
        QTest::newRow("418 as 418") << TestReply::withStatus(418, "teapot") << 418 << QByteArray() << false;
        QTest::newRow("302 not followed") << TestReply::redirect(302, "/elsewhere") << 302 << QByteArray("moved")
                                          << true;
        QTest::newRow("no answer: time-out") << TestReply::withMode(TestReply::Mode::Withhold) << 0 << QByteArray()
                                             << false;
        QTest::newRow("silence after 200 header: time-out")
            << TestReply::withMode(TestReply::Mode::HeadersOnly, QByteArray(100, 'h')) << 0 << QByteArray() << false;
        TestReply cut = TestReply::withMode(TestReply::Mode::Cut, QByteArray(1000, 'x'));
        cut.cutAfter = 100;
        QTest::newRow("body shorter than Content-Length") << cut << 0 << QByteArray() << false;
        TestReply lying = TestReply::ok("a few bytes");
        lying.announceLength = false; // the server closes after the body
        lying.header("Content-Length", QByteArray::number(qint64(1) << 40));
        QTest::newRow("1 TiB announced, a few bytes sent") << lying << 0 << QByteArray() << false;
    }
    void everyEndIsOneCallback()
    {
        QFETCH(TestReply, reply);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, filled);
        server->on("/end", reply);
        server->on("/elsewhere", TestReply::ok("followed"));
        // Only a host that goes silent waits for the time-out.
        const bool silent = reply.mode == TestReply::Mode::Withhold || reply.mode == TestReply::Mode::HeadersOnly;
        Methods &table = silent ? timingOut : methods;

        auto outcome = Outcome::make();
        table.get(url("/end"), {}, {}, {}, recordResponse(outcome), recordProgress(outcome));
        QTRY_COMPARE_WITH_TIMEOUT(outcome->responses.size(), 1, kWaitMs);
        const Response &r = *outcome->responses.first();
        QCOMPARE(r.status, status);
        QCOMPARE(QByteArray::fromStdString(r.body), body);
        QCOMPARE(!r.headers.empty(), filled);
        if (!filled)
            QVERIFY(r.cookies.empty());
        if (status == 302)
            QCOMPARE(QByteArray::fromStdString(r.headers.at("Location")), QByteArray("/elsewhere"));
        if (reply.headers.size() > 1) {
            QCOMPARE(r.headers.at("X-Test"), std::string("yes"));
            QCOMPARE(r.cookies.at("a").value, std::string("1"));
        }
        QCOMPARE(outcome->threads.first(), QThread::currentThread());

        server->dropConnections();
        barrier();
        QCOMPARE(outcome->responses.size(), 1);
        QCOMPARE(server->count("/elsewhere"), 0);
    }

    // Only http and https leave the layer: anything else ends with one
    // status-0 reply from the event loop, and a log record says why.
    void foreignSchemesAreRefused_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<int>("method"); // 0 get, 1 post, 2 post with data
        QTest::newRow("file") << "file:///etc/passwd" << 0;
        QTest::newRow("file, upper case") << "FILE:///etc/hostname" << 0;
        QTest::newRow("file by post") << "file:///etc/passwd" << 1;
        QTest::newRow("file by post with data") << "file:///tmp/x" << 2;
        QTest::newRow("ftp") << "ftp://127.0.0.1/x" << 0;
        QTest::newRow("data") << "data:text/plain,hello" << 0;
        QTest::newRow("qrc") << "qrc:/style.qss" << 0;
        QTest::newRow("relative") << "/end" << 0;
        QTest::newRow("http without host") << "http:///end" << 0;
    }
    void foreignSchemesAreRefused()
    {
        QFETCH(QString, target);
        QFETCH(int, method);
        capturedLog.clear();
        auto outcome = Outcome::make();
        const std::string u = target.toStdString();
        if (method == 0)
            methods.get(u, {}, {}, {}, recordResponse(outcome), {});
        else if (method == 1)
            methods.post(u, {}, {}, {{"a", "1"}}, recordResponse(outcome), {});
        else
            methods.postWithData(u, {}, {}, "data", recordResponse(outcome), {});
        QCOMPARE(outcome->responses.size(), 0); // never inside the call
        QTRY_COMPARE_WITH_TIMEOUT(outcome->responses.size(), 1, kWaitMs);
        const Response &r = *outcome->responses.first();
        QCOMPARE(r.status, 0);
        QVERIFY(r.body.empty());
        QVERIFY(r.headers.empty());
        barrier();
        QCOMPARE(outcome->responses.size(), 1);
        QVERIFY(capturedLog.filter("request refused, not an http or https URL").size() == 1);
        QCOMPARE(server->requests().size(), 1); // the barrier alone
    }

    void unreachableServerFails()
    {
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
        const quint16 port = closed.serverPort();
        closed.close();
        auto outcome = Outcome::make();
        methods.get(QStringLiteral("http://127.0.0.1:%1/x").arg(port).toStdString(), {}, {}, {},
                    recordResponse(outcome), {});
        QTRY_COMPARE_WITH_TIMEOUT(outcome->responses.size(), 1, kWaitMs);
        QCOMPARE(outcome->responses.first()->status, 0);
        QVERIFY(outcome->responses.first()->headers.empty());
    }

    void untrustedCertificateFails()
    {
        const ThrowawayCert cert = ThrowawayCert::make();
        QVERIFY(!cert.certificate.isNull());
        TestServer tlsServer;
        tlsServer.setTls(cert.certificate, cert.key);
        QVERIFY(tlsServer.start());
        tlsServer.on("/secret", TestReply::ok("must not arrive"));

        auto outcome = Outcome::make();
        methods.get(tlsServer.url("/secret").toString().toStdString(), {}, {}, {}, recordResponse(outcome), {});
        QTRY_COMPARE_WITH_TIMEOUT(outcome->responses.size(), 1, kWaitMs);
        QCOMPARE(outcome->responses.first()->status, 0);
        QVERIFY(outcome->responses.first()->body.empty());
        QCOMPARE(tlsServer.count("/secret"), 0);
    }

    void abortEndsRunningRequestOnce()
    {
        server->on("/hold", TestReply::withMode(TestReply::Mode::Withhold));
        auto outcome = Outcome::make();
        const int32_t id = methods.get(url("/hold"), {}, {}, {}, recordResponse(outcome), {});
        waitForRequest("/hold");

        methods.abort(id);
        QCOMPARE(outcome->responses.size(), 1);
        QCOMPARE(outcome->responses.first()->status, 0);
        methods.abort(id);
        methods.abort(id + 1000);
        barrier();
        QCOMPARE(outcome->responses.size(), 1);
    }

    void emptyCallbackStillCleansUp()
    {
        server->on("/quiet", TestReply::ok("q"));
        methods.get(url("/quiet"), {}, {}, {}, ResponseCallback(), ProgressCallback());
        waitForRequest("/quiet");
        barrier();
        QCOMPARE(RateController::instance()->registeredCount(), 0);
    }

    void requestsCarryWhatTheLibraryGave()
    {
        server->on("/q", TestReply::ok("q"));
        server->on("/form", TestReply::ok("f"));
        server->on("/data", TestReply::ok("d"));
        auto outcome = Outcome::make();
        methods.get(url("/q?x=1"), {{"X-Lib", "v"}}, {}, {{"b", "a b+c"}, {"a", "1"}}, recordResponse(outcome), {});
        // A header the library gives replaces the program's own.
        methods.get(url("/q"), {{"Accept-Encoding", "br"}}, {}, {}, recordResponse(outcome), {});
        methods.post(url("/form"), {{"Content-Type", "application/x-www-form-urlencoded"}}, {},
                     {{"b", "2"}, {"a", "1 +"}}, recordResponse(outcome), {});
        const std::string data("bin\0ary\xff", 8);
        methods.postWithData(url("/data"), {}, {}, data, recordResponse(outcome), {});
        QTRY_COMPARE_WITH_TIMEOUT(outcome->responses.size(), 4, kWaitMs);

        QMap<QByteArray, QList<TestRequest>> byPath;
        for (const auto &r : server->requests())
            byPath[r.path] << r;
        QCOMPARE(byPath["/q"].size(), 2);
        const TestRequest &withQuery = byPath["/q"].at(byPath["/q"].at(0).query.isEmpty() ? 1 : 0);
        QCOMPARE(withQuery.target, QByteArray("/q?x=1&a=1&b=a%20b%2Bc"));
        QCOMPARE(withQuery.header("X-Lib"), QByteArray("v"));
        QVERIFY(!withQuery.hasHeader("Cookie"));
        const TestRequest &bare = byPath["/q"].at(byPath["/q"].at(0).query.isEmpty() ? 0 : 1);
        QCOMPARE(bare.target, QByteArray("/q"));
        QCOMPARE(byPath["/form"].value(0).method, QByteArray("POST"));
        QCOMPARE(byPath["/form"].value(0).body, QByteArray("a=1%20%2B&b=2"));
        QCOMPARE(byPath["/data"].value(0).body, QByteArray(data.data(), 8));
        QCOMPARE(bare.header("Accept-Encoding"), QByteArray("br"));
        // Otherwise the program's own offer goes out (it inflates what comes).
        QCOMPARE(withQuery.header("Accept-Encoding"), QByteArray("gzip, deflate"));
        QCOMPARE(byPath["/form"].value(0).header("Accept-Encoding"), QByteArray("gzip, deflate"));
        QCOMPARE(byPath["/data"].value(0).header("Accept-Encoding"), QByteArray("gzip, deflate"));
    }

    void progressRules_data()
    {
        QTest::addColumn<TestReply>("reply");
        QTest::addColumn<int>("uploadBytes");
        QTest::addColumn<qint64>("lastTotal"); // 0: no report at all

        const QByteArray body(300000, 'd');
        QTest::newRow("download of known length") << TestReply::ok(body) << 0 << qint64(body.size());
        TestReply chunked = TestReply::withMode(TestReply::Mode::Chunked, body);
        chunked.chunkSize = 50000;
        chunked.chunkIntervalMs = 60; // progress signals come at most every 100 ms
        QTest::newRow("download of unknown length") << chunked << 0 << qint64(-1);
        QTest::newRow("total 0") << TestReply::ok(QByteArray()) << 0 << qint64(0);
        QTest::newRow("upload before any status, then abort")
            << TestReply::withMode(TestReply::Mode::Withhold) << 1000000 << qint64(0);
    }
    void progressRules()
    {
        QFETCH(TestReply, reply);
        QFETCH(int, uploadBytes);
        QFETCH(qint64, lastTotal);
        server->on("/p", reply);
        auto outcome = Outcome::make();
        int32_t id;
        if (uploadBytes > 0)
            id = methods.postWithData(url("/p"), {}, {}, std::string(uploadBytes, 'u'), recordResponse(outcome),
                                      recordProgress(outcome));
        else
            id = methods.get(url("/p"), {}, {}, {}, recordResponse(outcome), recordProgress(outcome));
        if (reply.mode == TestReply::Mode::Withhold) {
            waitForRequest("/p");
            barrier();
            methods.abort(id);
        }
        QTRY_COMPARE_WITH_TIMEOUT(outcome->responses.size(), 1, kWaitMs);
        barrier();

        if (lastTotal == 0) {
            QCOMPARE(outcome->progress.size(), 0);
            return;
        }
        QVERIFY(!outcome->progress.isEmpty());
        bool sawLastTotal = false;
        for (const auto &p : outcome->progress) {
            QCOMPARE(p.type, ProgressType::Download);
            // Once a body of unknown length is complete, its size is known.
            QVERIFY(p.total == lastTotal || p.total == reply.body.size());
            sawLastTotal = sawLastTotal || p.total == lastTotal;
        }
        QVERIFY(sawLastTotal);
        QCOMPARE(outcome->progress.last().done, qint64(reply.body.size()));
    }

    // A reply that takes twice the time-out, with a piece every fifteenth of
    // it: never silent for long. Paced from a thread of its own, as a slow
    // link brings it: a host on this thread sends only while this thread's
    // event loop runs, so a busy machine that held the loop would hold the
    // pieces back and fire the time-out in the same turn.
    void progressKeepsSlowTransferAlive()
    {
        constexpr int timeoutMs = 1500;
        StreamingServer::Body body;
        body.runs = {{3000, 100}};
        body.bytesPerSecond = 1000; // a piece every 100 ms, three seconds in all
        StreamingServer slow(body);
        QVERIFY(slow.start());
        HttpLayer::Settings settings;
        settings.inactivityTimeoutMs = timeoutMs;
        Methods layer = HttpLayer::wrapMethodWith(settings);
        QElapsedTimer clock;
        clock.start();
        auto outcome = Outcome::make();
        layer.get(slow.url().toStdString(), {}, {}, {}, recordResponse(outcome), {});
        QVERIFY(QTest::qWaitFor([&]() { return !outcome->responses.isEmpty(); }, kWaitMs));
        // The host's pace alone makes it last longer than the time-out.
        QVERIFY(clock.elapsed() > timeoutMs);
        QCOMPARE(outcome->responses.first()->status, 200);
        QCOMPARE(QByteArray::fromStdString(outcome->responses.first()->body), streamedBytes(body));
        layer.remove();
    }

    void releasingTheTableEndsRunningRequests()
    {
        server->on("/hold", TestReply::withMode(TestReply::Mode::Withhold));
        auto outcome = Outcome::make();
        Methods copy = methods;
        methods.get(url("/hold"), {}, {}, {}, recordResponse(outcome), {});
        methods.get(url("/hold"), {}, {}, {}, recordResponse(outcome), {});
        waitForRequest("/hold", 2);

        methods.remove();
        methods.remove(); // a second call of one copy only logs
        QCOMPARE(outcome->responses.size(), 0); // the other copy still holds the layer
        copy.remove();
        QCOMPARE(outcome->responses.size(), 2);
        for (const auto &r : outcome->responses)
            QCOMPARE(r->status, 0);
        methods = HttpLayer::wrapMethodWith(HttpLayer::Settings());
    }

    void releaseFromInsideACallback()
    {
        // The last table goes away inside a response callback while another
        // request is still running: nothing may be freed under the reply
        // that is delivering, and the other request still ends once.
        server->on("/hold", TestReply::withMode(TestReply::Mode::Withhold));
        server->on("/fast", TestReply::ok("f"));
        auto held = Outcome::make();
        methods.get(url("/hold"), {}, {}, {}, recordResponse(held), {});
        waitForRequest("/hold");
        auto table = std::make_shared<Methods>(methods);
        methods.remove();
        bool called = false;
        table->get(url("/fast"), {}, {}, {},
                   [table, &called](ResponsePointer) mutable {
                       called = true;
                       table->remove();
                   },
                   {});
        QTRY_VERIFY_WITH_TIMEOUT(called, kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(held->responses.size(), 1, kWaitMs);
        QCOMPARE(held->responses.first()->status, 0);
        methods = HttpLayer::wrapMethod();
        table.reset();
    }

    void logShowsNoSecret()
    {
        server->on("/login", TestReply::ok("ok").header("Set-Cookie", "sid=SECRETR1; Path=/"));
        capturedLog.clear();
        // The requests end in any order (a plain-http POST goes on a
        // connection of its own): the login GET's reply is recorded apart.
        auto login = Outcome::make();
        auto outcome = Outcome::make();
        CookieMap cookies;
        cookies["session"].name = "session";
        cookies["session"].value = "SECRETC1";
        cookies["session"].domain = "127.0.0.1";
        methods.get(url("/login?token=SECRETQ1"), {}, cookies, {{"sign", "SECRETQ2"}}, recordResponse(login), {});
        methods.post(url("/login"), {}, {}, {{"password", "SECRETF1"}}, recordResponse(outcome), {});
        // A block node may carry its access token in the path: only the
        // service's own path words are shown.
        server->on("/node/dl/SECRETP1/0", TestReply::ok("block"));
        server->on("/vls/gallery/v3/user/42/full/album", TestReply::ok("albums"));
        methods.get(url("/node/dl/SECRETP1/0"), {}, {}, {}, recordResponse(outcome), {});
        methods.get(url("/vls/gallery/v3/user/42/full/album"), {}, {}, {}, recordResponse(outcome), {});
        QTRY_COMPARE_WITH_TIMEOUT(outcome->responses.size(), 3, kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(login->responses.size(), 1, kWaitMs);
        QVERIFY(login->responses.first()->cookies.count("sid") == 1);
        QCOMPARE(login->responses.first()->cookies.at("sid").value, std::string("SECRETR1"));

        const QString log = capturedLog.join(QLatin1Char('\n'));
        QVERIFY2(!log.contains(QLatin1String("SECRET")), qPrintable(log));
        for (const char *masked : {"token(len=8)", "sign(len=8)", "session(len=8)", "password(len=8)", "sid(len=8)",
                                   "/(len=4)/(len=2)/(len=8)/(len=1)", "/vls/gallery/v3/user/(len=2)/full/album"})
            QVERIFY2(log.contains(QLatin1String(masked)), masked);
    }
};

QTEST_GUILESS_MAIN(HttpLayerTest)
#include "tst_httplayer.moc"
