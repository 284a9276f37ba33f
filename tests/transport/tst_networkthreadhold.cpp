// A reply's read buffer holds from its first byte, however long the thread
// that made the request is kept from running right after making it: nothing
// goes out while the request is made and followed, and then the host may
// send no more than that buffer, what the reader took and what the sockets
// hold. Without the hold, Qt's network thread reads a fast host's
// body without a bound for as long as that thread is away (a busy machine
// deschedules it), and keeps reading that much further ahead afterwards.
#include "networkthreadhold.h"
#include "streamingserver.h"

#include <QBuffer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QEventLoop>
#include <QTimer>
#include <QThread>
#include <QtTest>

#include <memory>

namespace {

constexpr int kWaitMs = 60000;
constexpr qint64 kReadBuffer = 64 * 1024;
constexpr qint64 kMiB = 1024 * 1024;

enum class Send
{
    Get,
    EmptyBodyGet, // as the HTTP layer sends a GET
    Post,
};

StreamingServer::Body fastBody(qint64 bytes)
{
    StreamingServer::Body body;
    body.runs = {{bytes, 64 * 1024}};
    return body;
}

} // namespace

Q_DECLARE_METATYPE(Send)

class NetworkThreadHoldTest : public QObject
{
    Q_OBJECT

private slots:
    void readBufferHoldsFromTheFirstByte_data()
    {
        QTest::addColumn<Send>("send");
        QTest::addColumn<bool>("managerUsedBefore");
        QTest::newRow("GET, a new manager") << Send::Get << false;
        QTest::newRow("GET, a manager used before") << Send::Get << true;
        QTest::newRow("GET with an empty body") << Send::EmptyBodyGet << false;
        QTest::newRow("POST") << Send::Post << true;
    }
    void readBufferHoldsFromTheFirstByte()
    {
        QFETCH(Send, send);
        QFETCH(bool, managerUsedBefore);
        QNetworkAccessManager manager;
        if (managerUsedBefore) {
            // Its network thread is running, its connection cache in use.
            StreamingServer small(fastBody(1000));
            QVERIFY(small.start());
            std::unique_ptr<QNetworkReply> first(manager.get(QNetworkRequest(QUrl(small.url()))));
            QTRY_VERIFY_WITH_TIMEOUT(first->isFinished(), kWaitMs);
            QCOMPARE(first->readAll().size(), 1000);
        }
        StreamingServer streaming(fastBody(qint64(1) << 30));
        QVERIFY(streaming.start());
        QNetworkRequest request{QUrl(streaming.url())};
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
        auto *body = new QBuffer;
        body->setData(send == Send::Post ? QByteArray("form=1") : QByteArray());
        body->open(QIODevice::ReadOnly);

        int requestsWhileHeld = -1;
        std::unique_ptr<QNetworkReply> reply(NetworkThreadHold::send(manager, kReadBuffer, [&]() {
            QNetworkReply *sent = nullptr;
            if (send == Send::Get)
                sent = manager.get(request);
            else if (send == Send::EmptyBodyGet)
                sent = manager.sendCustomRequest(request, QByteArrayLiteral("GET"), body);
            else
                sent = manager.post(request, body);
            QCoreApplication::sendPostedEvents(sent, QEvent::MetaCall);
            // This thread is kept from running right after the request went
            // to the network thread, as a busy machine does.
            QThread::msleep(500);
            return sent;
        }, [&](QNetworkReply *) { requestsWhileHeld = streaming.requests(); }));
        body->setParent(reply.get());
        // Nothing went out while the request was made and followed.
        QCOMPARE(requestsWhileHeld, 0);

        // The reader takes 8 MiB as the reply offers it.
        qint64 taken = 0;
        QEventLoop loop;
        const auto take = [&]() {
            for (qint64 n = 1; n > 0 && taken < 8 * kMiB; taken += n)
                n = reply->read(64 * 1024).size();
            if (taken >= 8 * kMiB || reply->isFinished())
                loop.quit();
        };
        connect(reply.get(), &QNetworkReply::readyRead, &loop, take);
        connect(reply.get(), &QNetworkReply::finished, &loop, take);
        QTimer::singleShot(kWaitMs, &loop, &QEventLoop::quit);
        take();
        if (taken < 8 * kMiB && !reply->isFinished())
            loop.exec();
        QVERIFY2(taken >= 8 * kMiB, qPrintable(reply->errorString()));
        const qint64 ahead = streaming.sent() - taken;
        qInfo("the host sent %lld KiB beyond what the reader took", ahead / 1024);
        // The read buffer and what the two sockets hold on loopback (a few
        // MiB each at most); without the hold, everything the host sent
        // while this thread was away, hundreds of MiB.
        QVERIFY2(ahead < 24 * kMiB, qPrintable(QStringLiteral("%1 MiB ahead").arg(ahead / kMiB)));
        QCOMPARE(streaming.requests(), 1);
    }
};

QTEST_GUILESS_MAIN(NetworkThreadHoldTest)
#include "tst_networkthreadhold.moc"
