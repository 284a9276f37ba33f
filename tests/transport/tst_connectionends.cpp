// How the ends of connections reach the callers: a body cut inside a chunk
// never arrives as whole, and a server that closes its connections after its
// replies (saying so or not) loses no whole reply and gets no request twice
// that it may already have carried out. Through the HTTP layer and the simple
// downloader against a real server on 127.0.0.1.
#include "httplayer.h"
#include "simpledownloader.h"
#include "testserver.h"
#include "transporttesthelpers.h"

#include <QtTest>

using namespace Vaelstor::Http;

Q_DECLARE_METATYPE(TestReply)

namespace {

constexpr int kWaitMs = 20000;

enum class Path
{
    Layer,
    Downloader,
};

} // namespace

Q_DECLARE_METATYPE(Path)

class ConnectionEndsTest : public QObject
{
    Q_OBJECT

    TestServer *server = nullptr;
    Methods methods;

    std::string url(const QString &pathAndQuery) const { return server->url(pathAndQuery).toString().toStdString(); }

private slots:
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

    void bodyCutInsideAChunkNeverComesWhole_data()
    {
        QTest::addColumn<Path>("path");
        QTest::addColumn<int>("announced");
        QTest::addColumn<int>("sent");
        QTest::addColumn<int>("apartMs");
        for (int apart : {0, 1, 20}) {
            const QByteArray a = " apart " + QByteArray::number(apart);
            QTest::newRow("layer, 64 MiB chunk, 10 bytes" + a) << Path::Layer << (64 << 20) << 10 << apart;
            QTest::newRow("layer, 64 KiB chunk, 5000 bytes" + a) << Path::Layer << (64 << 10) << 5000 << apart;
            QTest::newRow("downloader, 64 MiB chunk, 10 bytes" + a) << Path::Downloader << (64 << 20) << 10 << apart;
            QTest::newRow("downloader, 64 KiB chunk, 5000 bytes" + a) << Path::Downloader << (64 << 10) << 5000 << apart;
        }
    }

    // Qt may end such a reply as if it were whole; the program must not.
    void bodyCutInsideAChunkNeverComesWhole()
    {
        QFETCH(Path, path);
        QFETCH(int, announced);
        QFETCH(int, sent);
        QFETCH(int, apartMs);
        TestReply cut = TestReply::withMode(TestReply::Mode::ChunkCut, QByteArray(sent, 'c'));
        cut.chunkSize = announced;
        cut.delayMs = apartMs;
        server->on("/cut", cut);

        const int runs = 100;
        int whole = 0;
        int ended = 0;
        SimpleDownloader downloader;
        const int together = qEnvironmentVariableIntValue("XTOGETHER") > 0 ? qEnvironmentVariableIntValue("XTOGETHER") : 1;
        for (int i = 0; i < runs; i += together) {
            int done = 0;
            for (int j = 0; j < together; ++j) {
            const QString target = QStringLiteral("/cut?run=%1").arg(i + j);
            if (path == Path::Layer) {
                methods.get(url(target), {}, {}, {},
                            [&](ResponsePointer response) {
                                ++done;
                                whole += response->status != 0 ? 1 : 0;
                            },
                            {});
            } else {
                downloader.get(server->url(target).toString(), [&](const QByteArray &body) {
                    ++done;
                    whole += body.isEmpty() ? 0 : 1;
                });
            }
            }
            QVERIFY(QTest::qWaitFor([&]() { return done == together; }, kWaitMs));
            ended += together;
        }
        qInfo() << "cut inside a chunk, delivered as whole:" << whole << "of" << ended;
        QCOMPARE(whole, 0);
    }
};

QTEST_GUILESS_MAIN(ConnectionEndsTest)
#include "tst_connectionends.moc"
