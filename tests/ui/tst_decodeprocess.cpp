// The decoder process seen from the program: only a picture of the size asked
// for comes back, a decoder that reached its limits is a refused picture,
// no picture a host sends takes the decoder past its limits, and the decoder
// dies with the program. Stand-in decoders (small scripts found through
// NUBILO_DECODER) answer what a broken or hostile decoder would.
#include <QtTest>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <atomic>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "decoderprocesses.h"
#include "hostilepictures.h"
#include "photopicture.h"
#include "pictures/decodeprocess.h"
#include "pictures/decoderequest.h"
#include "widgets/gallerygriditem.h"

namespace {

bool write(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Whether the process pid has ended (gone, or a zombie no one reaped yet).
bool ended(pid_t pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray line = stat.readAll();
    const int close = line.lastIndexOf(')');
    return close < 0 || line.mid(close + 2, 1) == "Z" || line.mid(close + 2, 1) == "X";
}

} // namespace

Q_DECLARE_METATYPE(DecodeRequest)
Q_DECLARE_METATYPE(DecodeProcess::Outcome)

class DecodeProcessTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(dir.isValid()); }
    void cleanup() { qunsetenv("NUBILO_DECODER"); }

    // What a decoder answers is checked against what was asked for: a
    // picture of another size, or bytes beyond its pixels, are not taken.
    void answerIsCheckedAgainstTheRequest_data()
    {
        QTest::addColumn<DecodeRequest>("request");
        QTest::addColumn<QByteArray>("script"); // after HEAD is written to the answer
        QTest::addColumn<QByteArray>("head");   // the answer's head, in HEAD
        QTest::addColumn<DecodeProcess::Outcome>("outcome");
        const DecodeRequest cover = GalleryGridItem::coverRequest("bytes", 1); // at most 100 x 100
        const DecodeRequest preview = DecodeRequest::preview("/nowhere.png", 120, 1);
        using O = DecodeRequest::Outcome;
        const QByteArray decoded10 = DecodeRequest::answerHead(O::Decoded, QImage(10, 10, QImage::Format_RGB32));
        QTest::newRow("a picture of the size asked for") << cover << QByteArray("head -c 400 /dev/zero") << decoded10
                                                         << DecodeProcess::Outcome::Decoded;
        QTest::newRow("larger than asked for")
            << cover << QByteArray("head -c 160000 /dev/zero")
            << DecodeRequest::answerHead(O::Decoded, QImage(200, 200, QImage::Format_RGB32))
            << DecodeProcess::Outcome::Failed;
        QTest::newRow("a preview that is not the square")
            << preview << QByteArray("head -c 40000 /dev/zero")
            << DecodeRequest::answerHead(O::Decoded, QImage(100, 100, QImage::Format_RGB32))
            << DecodeProcess::Outcome::Failed;
        QTest::newRow("bytes beyond its pixels") << cover << QByteArray("head -c 500 /dev/zero") << decoded10
                                                 << DecodeProcess::Outcome::Failed;
        QTest::newRow("an endless answer") << cover << QByteArray("cat /dev/zero") << decoded10
                                           << DecodeProcess::Outcome::Failed;
        QTest::newRow("another pixel format")
            << cover << QByteArray("head -c 100 /dev/zero")
            << DecodeRequest::answerHead(O::Decoded, QImage(10, 10, QImage::Format_Indexed8))
            << DecodeProcess::Outcome::Failed;
        QTest::newRow("said refused") << preview << QByteArray(":") << DecodeRequest::answerHead(O::Refused, QImage())
                                      << DecodeProcess::Outcome::Refused;
        QTest::newRow("no picture") << cover << QByteArray(":") << DecodeRequest::answerHead(O::NoPicture, QImage())
                                    << DecodeProcess::Outcome::NoPicture;
        // Its limits end a decoder by a signal, or by an allocation that failed.
        QTest::newRow("killed by a signal") << preview << QByteArray("kill -XCPU $$") << QByteArray()
                                            << DecodeProcess::Outcome::Refused;
        QTest::newRow("out of memory") << cover << QByteArray("exit 3") << QByteArray()
                                       << DecodeProcess::Outcome::Refused;
        QTest::newRow("any other failure") << cover << QByteArray("exit 2") << QByteArray()
                                           << DecodeProcess::Outcome::Failed;
    }
    void answerIsCheckedAgainstTheRequest()
    {
        QFETCH(DecodeRequest, request);
        QFETCH(QByteArray, script);
        QFETCH(QByteArray, head);
        QFETCH(DecodeProcess::Outcome, outcome);
        const QString headPath = dir.filePath("head");
        QVERIFY(write(headPath, head));
        const QString decoder = dir.filePath("decoder.sh");
        QVERIFY(write(decoder, "#!/bin/sh\ncat '" + headPath.toUtf8() + "'\n" + script + "\n"));
        QCOMPARE(::chmod(QFile::encodeName(decoder).constData(), 0700), 0);
        qputenv("NUBILO_DECODER", QFile::encodeName(decoder));
        QCOMPARE(DecodeProcess::decoderPath(), decoder);
        const std::atomic<bool> never{false};
        const DecodeProcess::Result result = DecodeProcess::run(request, never);
        QCOMPARE(result.outcome, outcome);
        QCOMPARE(result.image.isNull(), outcome != DecodeProcess::Outcome::Decoded);
        QCOMPARE(DecodeProcess::running(), 0);
    }

    // Covers whose cost lies where the header's size does not tell it: the
    // decoder stays within its limits whatever they carry, and an honest large
    // progressive cover is still shown.
    void hostileCoversStayWithinTheDecoderLimits_data()
    {
        QTest::addColumn<QString>("picture");
        QTest::addColumn<bool>("shown");
        QTest::newRow("PNG with 30 text chunks of 7.9 MB") << "text" << false;
        QTest::newRow("icon holding a 16384 x 16384 PNG") << "icon" << false;
        QTest::newRow("honest progressive 4096 x 3072 JPEG") << "progressive" << true;
    }
    void hostileCoversStayWithinTheDecoderLimits()
    {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
        QSKIP("the decoder sets no memory limit under the sanitizers, whose shadow memory it would count");
#endif
        QFETCH(QString, picture);
        QFETCH(bool, shown);
        QByteArray bytes;
        if (picture == "text") {
            bytes = HostilePictures::textChunksPng(30, 7900000);
        } else if (picture == "icon") {
            const QString path = dir.filePath("icon.png");
            QVERIFY(HostilePictures::writeIconHoldingPng(path, QSize(16384, 16384)));
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadOnly));
            bytes = file.readAll();
        } else {
            bytes = PhotoPicture::encoded(PhotoPicture::make(QSize(4096, 3072)), "jpeg", true);
        }
        const std::atomic<bool> never{false};
        static const qint64 baselineKiB =
            DecodeProcess::run(GalleryGridItem::coverRequest(CraftedPng::plain(QSize(300, 200), Qt::red), 1), never)
                .peakKiB;
        const DecodeProcess::Result result = DecodeProcess::run(GalleryGridItem::coverRequest(bytes, 1), never);
        const double peakMiB = (result.peakKiB - baselineKiB) / 1024.0;
        qInfo("%s: %d, peak +%.1f MiB, %.0f ms of CPU", QTest::currentDataTag(), int(result.outcome), peakMiB,
              result.cpuMicroseconds / 1e3);
        QCOMPARE(result.outcome == DecodeProcess::Outcome::Decoded, shown);
        QVERIFY(result.outcome != DecodeProcess::Outcome::Failed);
        if (shown)
            QCOMPARE(result.image.size(), QSize(100, 100));
        const double limitMiB = (DecodeRequest::pictureMemory + bytes.size()) / (1024.0 * 1024.0);
        QVERIFY2(peakMiB <= limitMiB + 8, qPrintable(QString::number(peakMiB)));
    }

    // The program is killed while its decoder works (here waiting for a file
    // that never comes): the decoder goes with it.
    void decoderDiesWithTheProgram()
    {
        const QString pipe = dir.filePath("never.png");
        QCOMPARE(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
        QProcess program;
        program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        program.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--hold-decoder"), pipe});
        QVERIFY(program.waitForStarted(20000));
        QByteArray said;
        QVERIFY(QTest::qWaitFor([&] { return (said += program.readAllStandardOutput()).contains('\n'); }, 20000));
        const pid_t decoder = pid_t(said.trimmed().toLongLong());
        QVERIFY(decoder > 0);
        // The decoder has opened the file and waits to read it (a writer can
        // open a pipe only once a reader has); nothing is ever written.
        int writer = -1;
        QVERIFY(QTest::qWaitFor(
            [&] { return (writer = ::open(QFile::encodeName(pipe).constData(), O_WRONLY | O_NONBLOCK)) >= 0; }, 20000));
        QVERIFY(!ended(decoder));
        program.kill();
        QVERIFY(program.waitForFinished(20000));
        const bool followed = QTest::qWaitFor([&] { return ended(decoder); }, 20000);
        ::close(writer);
        QVERIFY2(followed, "the decoder outlived the program");
    }

private:
    QTemporaryDir dir;
};

// With --hold-decoder PATH the program starts the preview of PATH, prints its
// decoder's process id and waits for it.
static int holdDecoder(const char *path)
{
    const std::atomic<bool> never{false};
    DecodeProcess::run(DecodeRequest::preview(QString::fromLocal8Bit(path), 120, 1), never, [](pid_t pid) {
        std::printf("%lld\n", static_cast<long long>(pid));
        std::fflush(stdout);
    });
    return 0;
}

int main(int argc, char **argv)
{
    if (argc == 3 && qstrcmp(argv[1], "--hold-decoder") == 0) {
        QCoreApplication app(argc, argv);
        return holdDecoder(argv[2]);
    }
    QCoreApplication app(argc, argv);
    DecodeProcessTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_decodeprocess.moc"
