// The reply wrapper on a scripted reply: when readFinished comes, and that it
// comes exactly once, whatever the reply does.
#include "contentdecoder.h"
#include "ratecontroller.h"
#include "ratednetworkreply.h"
#include "testserver.h"

#include <QNetworkReply>
#include <QSignalSpy>
#include <QtTest>

namespace {

// A network reply whose body, length header, error and end the test decides.
class ScriptedReply : public QNetworkReply
{
public:
    // The body is served from m_data; an announced length below zero leaves out the Content-Length
    // header, and an empty encoding leaves out Content-Encoding. The status attribute is always
    // 200, so each test's outcome rests only on the body, its headers and how the reply ends.
    explicit ScriptedReply(const QByteArray &body, qint64 announced = -1, const QByteArray &encoding = QByteArray(),
                           bool offered = false)
        : m_data(body)
    {
        // With offered set, the reply's request carries ContentDecoder's offer. The gzip rows of
        // bodyBeyondTheCeilingIsRefused tell these replies apart from ones whose request offered
        // nothing.
        if (offered) {
            // As the layer sends it: with the program's own offer.
            QNetworkRequest request;
            ContentDecoder::offerOn(request);
            setRequest(request);
        }
        // The device is opened before any read, so that QIODevice::read can reach readData.
        open(QIODevice::ReadOnly);
        if (announced >= 0)
            setHeader(QNetworkRequest::ContentLengthHeader, announced);
        if (!encoding.isEmpty())
            setRawHeader("Content-Encoding", encoding);
        setAttribute(QNetworkRequest::HttpStatusCodeAttribute, 200);
    }

    // isFinished is already true when finished is emitted, so a slot that checks it sees the end.
    // Nothing stops a second call from emitting finished again, which is how finishedReplyEndsOnce
    // and failureEndsOnce check that the wrapper ends only once.
    void finishNow()
    {
        setFinished(true);
        emit finished();
    }
    // This only records the error and signals it; the reply is not finished, so failureEndsOnce
    // can still send a finished afterwards.
    void failNow(NetworkError code)
    {
        setError(code, QStringLiteral("scripted"));
        emit errorOccurred(code);
    }

    // Once finished, abort does nothing, so abortEndsOnce's second abort emits no signal.
    // Otherwise errorOccurred with OperationCanceledError comes first, then finished.
    void abort() override
    {
        if (isFinished())
            return;
        failNow(OperationCanceledError);
        finishNow();
    }
    // This counts the unread part of m_data plus what QIODevice has buffered itself. With "abc"
    // unread and nothing buffered, it is 3.
    qint64 bytesAvailable() const override { return m_data.size() + QIODevice::bytesAvailable(); }

protected:
    // This hands out bytes from the front of m_data and drops them; for example, with "abc" and a
    // maxSize of 2, it returns "ab" and leaves "c". Once m_data is empty it returns 0, never -1,
    // so the end comes only from finishNow or abort.
    qint64 readData(char *data, qint64 maxSize) override
    {
        const qint64 n = qMin<qint64>(maxSize, m_data.size());
        memcpy(data, m_data.constData(), static_cast<size_t>(n));
        m_data.remove(0, static_cast<int>(n));
        return n;
    }

private:
    QByteArray m_data;
};

// The reply is kept as a raw pointer so the test can drive it after wrapping. The wrapper is the
// shared handle that RateController registers and that each test removes at its end.
struct Wrapped
{
    ScriptedReply *reply;
    QSharedPointer<RatedNetworkReply> wrapper;
};

// By default there is no length header, the default body ceiling, no encoding and no offer. The
// wrapper is registered with RateController before it is returned.
Wrapped wrap(const QByteArray &body, qint64 announced = -1, qint64 ceiling = RatedNetworkReply::defaultBodyCeiling,
             const QByteArray &encoding = QByteArray(), bool offered = false)
{
    auto *reply = new ScriptedReply(body, announced, encoding, offered);
    QSharedPointer<RatedNetworkReply> wrapper(new RatedNetworkReply(reply));
    wrapper->setBodyCeiling(ceiling);
    RateController::instance()->addSocket(wrapper);
    return {reply, wrapper};
}

} // namespace

class RatedNetworkReplyTest : public QObject
{
    Q_OBJECT
private slots:
    // Deferred deletions are run between tests, so that objects scheduled with deleteLater are
    // gone before the next test starts.
    void cleanup()
    {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void finishedReplyEndsOnce_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<qint64>("announced");
        QTest::addColumn<bool>("incomplete");
        QTest::newRow("no Content-Length") << QByteArray("abc") << qint64(-1) << false;
        QTest::newRow("length as announced") << QByteArray("abc") << qint64(3) << false;
        QTest::newRow("shorter than announced") << QByteArray("abc") << qint64(10) << true;
    }
    // Only the row with fewer bytes than announced (3 of 10) counts as incomplete. Without a
    // Content-Length, whatever arrived is taken as the whole body.
    void finishedReplyEndsOnce()
    {
        QFETCH(QByteArray, body);
        QFETCH(qint64, announced);
        QFETCH(bool, incomplete);
        Wrapped w = wrap(body, announced);
        QSignalSpy spy(w.wrapper.data(), &RatedNetworkReply::readFinished);

        w.reply->finishNow();
        QCOMPARE(spy.count(), 1);
        QCOMPARE(w.wrapper->buffer(), body);
        QCOMPARE(w.wrapper->isIncomplete(), incomplete);
        w.reply->finishNow();
        QCOMPARE(spy.count(), 1);
        RateController::instance()->removeSocket(w.wrapper);
    }

    // A peer's Content-Length is believed only as far as bytes arrive: under a
    // memory ceiling of 128 MiB, a reply announcing 1 TiB and sending a few
    // bytes reserves within it and ends short, not out of memory (with a body
    // ceiling raised above the announcement, as a caller may set it). A body
    // that does not fit in memory ends the request, once, and nothing else.
    void announcedLengthIsBelievedOnlyAsFarAsBytesArrive_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<qint64>("announced");
        QTest::addColumn<qint64>("ceiling");
        QTest::addColumn<bool>("outOfMemory");
        QTest::newRow("1 TiB announced, 10 bytes sent")
            << QByteArray(10, 'x') << (qint64(1) << 40) << (qint64(128) << 20) << false;
        QTest::newRow("1 GiB announced, 10 bytes sent")
            << QByteArray(10, 'x') << (qint64(1) << 30) << (qint64(128) << 20) << false;
        QTest::newRow("no memory for an honest body")
            << QByteArray(3 << 20, 'y') << qint64(3 << 20) << qint64(1 << 20) << true;
        QTest::newRow("no memory for a body of unknown length")
            << QByteArray(3 << 20, 'z') << qint64(-1) << qint64(1 << 20) << true;
    }
    // The body ceiling of 2 TiB sits above every announcement here, so only the memory ceiling can
    // act. For example, a 3 MiB body under a 1 MiB memory ceiling ends as out of memory with an
    // empty buffer. The 10-byte rows must end short, not out of memory.
    void announcedLengthIsBelievedOnlyAsFarAsBytesArrive()
    {
        QFETCH(QByteArray, body);
        QFETCH(qint64, announced);
        QFETCH(qint64, ceiling);
        QFETCH(bool, outOfMemory);
        RatedNetworkReply::setMemoryCeilingForTests(size_t(ceiling));
        Wrapped w = wrap(body, announced, qint64(2) << 40);
        QSignalSpy spy(w.wrapper.data(), &RatedNetworkReply::readFinished);

        w.reply->finishNow();
        // The memory ceiling is set back to 0 as soon as the reply has finished, so no later test
        // runs under it.
        RatedNetworkReply::setMemoryCeilingForTests(0);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(w.wrapper->isOutOfMemory(), outOfMemory);
        QVERIFY(w.wrapper->isIncomplete()); // neither body is whole
        QCOMPARE(w.wrapper->buffer(), outOfMemory ? QByteArray() : body);
        RateController::instance()->removeSocket(w.wrapper);
    }

    // A body beyond the wrapper's ceiling, announced or arriving, ends the
    // reply once as refused, and the bytes that came are given back. A body
    // in a coding its request offered is counted as it inflates; one in a
    // coding not offered is never kept.
    void bodyBeyondTheCeilingIsRefused_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<qint64>("announced");
        QTest::addColumn<QByteArray>("encoding");
        QTest::addColumn<bool>("offered");
        QTest::addColumn<bool>("refused");
        QTest::addColumn<QByteArray>("kept"); // null: the reply is not whole
        QTest::newRow("at the ceiling") << QByteArray(1000, 'a') << qint64(1000) << QByteArray() << false << false
                                        << QByteArray(1000, 'a');
        QTest::newRow("identity named") << QByteArray(10, 'a') << qint64(-1) << QByteArray("Identity") << false
                                        << false << QByteArray(10, 'a');
        QTest::newRow("one byte beyond, unannounced")
            << QByteArray(1001, 'b') << qint64(-1) << QByteArray() << false << true << QByteArray();
        QTest::newRow("announced beyond, little sent")
            << QByteArray(10, 'c') << qint64(1001) << QByteArray() << false << true << QByteArray();
        const QByteArray atCeiling = pack(Packing::Gzip, QByteArray(1000, 'd'));
        QTest::newRow("gzip offered, inflating to the ceiling")
            << atCeiling << qint64(atCeiling.size()) << QByteArray("gzip") << true << false << QByteArray(1000, 'd');
        QTest::newRow("gzip offered, inflating one byte beyond")
            << pack(Packing::Gzip, QByteArray(1001, 'e')) << qint64(-1) << QByteArray("gzip") << true << true
            << QByteArray();
        QTest::newRow("gzip not offered") << atCeiling << qint64(-1) << QByteArray("gzip") << false << false
                                          << QByteArray();
    }
    // Every row has a body ceiling of 1000 bytes: 1000 bytes are kept and 1001 are refused. An
    // announcement of 1001 is refused even when only 10 bytes are sent. A null kept value means
    // the reply is incomplete and its buffer is empty.
    void bodyBeyondTheCeilingIsRefused()
    {
        QFETCH(QByteArray, body);
        QFETCH(qint64, announced);
        QFETCH(QByteArray, encoding);
        QFETCH(bool, offered);
        QFETCH(bool, refused);
        QFETCH(QByteArray, kept);
        Wrapped w = wrap(body, announced, 1000, encoding, offered);
        QSignalSpy spy(w.wrapper.data(), &RatedNetworkReply::readFinished);

        w.reply->finishNow();
        QCOMPARE(spy.count(), 1);
        QCOMPARE(w.wrapper->isRefused(), refused);
        QCOMPARE(w.wrapper->isIncomplete(), kept.isNull());
        QCOMPARE(w.wrapper->buffer(), kept.isNull() ? QByteArray() : kept);
        // A capacity under 64 shows that the refused bytes' storage was released, not only
        // emptied.
        if (kept.isNull())
            QVERIFY(w.wrapper->takeBody().capacity() < 64); // nothing held back
        RateController::instance()->removeSocket(w.wrapper);
    }

    // A failure on its own ends the wrapper. The finished signal that follows adds no second
    // readFinished, and a failed reply does not count as incomplete.
    void failureEndsOnce()
    {
        Wrapped w = wrap(QByteArray());
        QSignalSpy spy(w.wrapper.data(), &RatedNetworkReply::readFinished);
        w.reply->failNow(QNetworkReply::ConnectionRefusedError);
        QCOMPARE(spy.count(), 1);
        w.reply->finishNow();
        QCOMPARE(spy.count(), 1);
        QVERIFY(!w.wrapper->isIncomplete());
        RateController::instance()->removeSocket(w.wrapper);
    }

    // The abort goes through the wrapper while only 7 of the 100 announced bytes have come. It
    // must end the reply once and mark it as aborted.
    void abortEndsOnce()
    {
        Wrapped w = wrap(QByteArray("partial"), 100);
        QSignalSpy spy(w.wrapper.data(), &RatedNetworkReply::readFinished);
        w.wrapper->abort();
        QVERIFY(w.wrapper->isAborted());
        QCOMPARE(spy.count(), 1);
        w.wrapper->abort();
        QCOMPARE(spy.count(), 1);
        RateController::instance()->removeSocket(w.wrapper);
    }

    // wrap has already registered the wrapper, so this second addSocket shows that a duplicate is
    // counted once.
    void registryHoldsUntilRemoved()
    {
        const int before = RateController::instance()->registeredCount();
        Wrapped w = wrap(QByteArray("x"));
        RateController::instance()->addSocket(w.wrapper);
        QCOMPARE(RateController::instance()->registeredCount(), before + 1);
        QWeakPointer<RatedNetworkReply> weak = w.wrapper;
        // After the test's own handle is dropped, the registry's reference alone keeps the wrapper
        // alive.
        w.wrapper.reset();
        QVERIFY(weak.toStrongRef());

        // Removing a wrapper that was never registered, even one made with a null reply, leaves
        // the count as it was.
        QSharedPointer<RatedNetworkReply> stranger(new RatedNetworkReply(nullptr));
        RateController::instance()->removeSocket(stranger);
        QCOMPARE(RateController::instance()->registeredCount(), before + 1);
        // Removing the registered wrapper drops the last strong reference, so the weak pointer
        // then comes back empty.
        RateController::instance()->removeSocket(weak.toStrongRef());
        QCOMPARE(RateController::instance()->registeredCount(), before);
        QVERIFY(!weak.toStrongRef());
    }
};

QTEST_GUILESS_MAIN(RatedNetworkReplyTest)
#include "tst_ratednetworkreply.moc"
