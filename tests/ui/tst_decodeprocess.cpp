// The decoder process seen from the program: only a picture of the size asked
// for comes back, a decoder that reached its limits is a refused picture,
// no picture a host sends takes the decoder past its limits, and the decoder
// dies with the program. Stand-in decoders (small scripts found through
// NUBILO_DECODER) answer what a broken or hostile decoder would.
#include <QtTest>

#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <functional>
#include <future>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "craftedpng.h"
#include "decoderprocesses.h"
#include "hostilepictures.h"
#include "photopicture.h"
#include "pictures/decodepool.h"
#include "pictures/decodeprocess.h"
#include "pictures/decodernotes.h"
#include "pictures/decoderequest.h"
#include "utils/applicationlog.h"
#include "widgets/gallerygriditem.h"

namespace {

bool write(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

using DecoderProcesses::ended;

// The warnings the program logs while a decode runs, and the log file they
// were written to as the program writes it.
struct Logged
{
    QStringList notes; // the decoder's, as the program said them
    QByteArray log;
};

QStringList *loggedNotes = nullptr;

void logAndKeep(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    ApplicationLog::write(type, context, message);
    if (loggedNotes && message.startsWith(QLatin1String("picture decoder: ")))
        loggedNotes->append(message.mid(int(qstrlen("picture decoder: "))));
}

Logged logDuring(const QString &folder, const std::function<void()> &decode)
{
    Logged logged;
    if (!ApplicationLog::open(folder))
        return logged;
    loggedNotes = &logged.notes;
    const QtMessageHandler before = qInstallMessageHandler(logAndKeep);
    decode();
    qInstallMessageHandler(before);
    loggedNotes = nullptr;
    ApplicationLog::close();
    QFile file(ApplicationLog::fileName());
    if (file.open(QIODevice::ReadOnly))
        logged.log = file.readAll();
    return logged;
}

// Whether log is records of one line each ("[T](time)@thread(file:line,
// function):", the message on one line, a blank line), with no control byte
// but their line ends; says what is wrong otherwise.
QString recordsOfOneLine(const QByteArray &log)
{
    for (const char c : log)
        if ((uchar(c) < 0x20 && c != '\n') || c == 0x7f)
            return QStringLiteral("a control byte 0x%1 in the log").arg(uchar(c), 2, 16, QLatin1Char('0'));
    const QList<QByteArray> lines = log.split('\n');
    if (lines.size() % 3 != 1 || !lines.constLast().isEmpty())
        return QStringLiteral("%1 lines are not records of one line each").arg(lines.size());
    for (int i = 0; i + 1 < lines.size(); i += 3)
        if (!lines.at(i).startsWith("[W](") || !lines.at(i + 1).startsWith(' ') || !lines.at(i + 2).isEmpty())
            return QStringLiteral("not a record of one line at line %1").arg(i + 1);
    return QString();
}

// How a decode's answer differs from picture: not decoded, another size, or
// a pixel further than tolerance from the picture's in a channel (JPEG moves
// them a little); empty when it is the picture.
QString differsFrom(const DecodeProcess::Result &result, const QImage &picture, int tolerance)
{
    if (result.outcome != DecodeProcess::Outcome::Decoded)
        return QStringLiteral("not decoded (outcome %1)").arg(int(result.outcome));
    if (result.image.size() != picture.size())
        return QStringLiteral("%1 x %2 answered for %3 x %4")
            .arg(result.image.width())
            .arg(result.image.height())
            .arg(picture.width())
            .arg(picture.height());
    const QImage got = result.image.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < got.height(); ++y) {
        for (int x = 0; x < got.width(); ++x) {
            const QRgb have = got.pixel(x, y), want = picture.pixel(x, y);
            if (qAbs(qRed(have) - qRed(want)) > tolerance || qAbs(qGreen(have) - qGreen(want)) > tolerance
                || qAbs(qBlue(have) - qBlue(want)) > tolerance)
                return QStringLiteral("pixel (%1, %2) is %3, not %4")
                    .arg(x)
                    .arg(y)
                    .arg(QColor(have).name(), QColor(want).name());
        }
    }
    return QString();
}

// A PNG whose colour profile (an iCCP chunk) is named name, and says it is
// shorter than a profile's header: libpng warns, naming it.
QByteArray pngWithProfileNamed(const QByteArray &name)
{
    QByteArray profile(132, '\0');
    profile[3] = char(10);
    const QByteArray iccp = CraftedPng::chunk("iCCP", name + '\0' + '\0' + qCompress(profile).mid(4));
    QByteArray png = CraftedPng::plain(QSize(8, 8), Qt::red);
    png.insert(8 + 25, iccp); // after the signature and the header chunk
    return png;
}

} // namespace

Q_DECLARE_METATYPE(DecodeRequest)
Q_DECLARE_METATYPE(DecodeProcess::Outcome)

class DecodeProcessTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(dir.isValid()); }
    void cleanup()
    {
        qunsetenv("NUBILO_DECODER");
        DecodeProcess::dropKept();
    }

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
        // A 10 x 10 picture is kept whole, at its own size.
        const QByteArray decoded10 =
            DecodeRequest::answerHead(O::Decoded, QImage(10, 10, QImage::Format_RGB32), QSize(10, 10));
        QTest::newRow("a picture of the size asked for") << cover << QByteArray("head -c 400 /dev/zero") << decoded10
                                                         << DecodeProcess::Outcome::Decoded;
        QTest::newRow("larger than asked for")
            << cover << QByteArray("head -c 160000 /dev/zero")
            << DecodeRequest::answerHead(O::Decoded, QImage(200, 200, QImage::Format_RGB32), QSize(200, 200))
            << DecodeProcess::Outcome::Failed;
        // A 400 x 300 cover is shown as its 300 x 300 left part at 100 x 100.
        QTest::newRow("smaller than asked for")
            << cover << QByteArray("head -c 400 /dev/zero")
            << DecodeRequest::answerHead(O::Decoded, QImage(10, 10, QImage::Format_RGB32), QSize(400, 300))
            << DecodeProcess::Outcome::Failed;
        QTest::newRow("another part than asked for")
            << cover << QByteArray("head -c 30000 /dev/zero")
            << DecodeRequest::answerHead(O::Decoded, QImage(100, 75, QImage::Format_RGB32), QSize(400, 300))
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
        // Each in a new decoder: a kept one holds what the last picture freed.
        DecodeProcess::dropKept();
        static const qint64 baselineKiB =
            DecodeProcess::run(GalleryGridItem::coverRequest(CraftedPng::plain(QSize(300, 200), Qt::red), 1), never)
                .peakKiB;
        DecodeProcess::dropKept();
        const DecodeProcess::Result result = DecodeProcess::run(GalleryGridItem::coverRequest(bytes, 1), never);
        const double peakMiB = (result.peakKiB - baselineKiB) / 1024.0;
        qInfo("%s: %d, peak +%.1f MiB, %.0f ms of CPU", QTest::currentDataTag(), int(result.outcome), peakMiB,
              result.cpuMicroseconds / 1e3);
        QCOMPARE(result.outcome == DecodeProcess::Outcome::Decoded, shown);
        QVERIFY(result.outcome != DecodeProcess::Outcome::Failed);
        if (shown)
            QCOMPARE(result.image.size(), QSize(100, 100));
        const double limitMiB =
            DecodeRequest::memoryLimit(DecodeRequest::Kind::Picture,
                                       qMax<qint64>(bytes.size(), DecodeRequest::keptPictureBytes))
            / (1024.0 * 1024.0);
        QVERIFY2(peakMiB <= limitMiB + 8, qPrintable(QString::number(peakMiB)));
    }

    // Whatever a decoder writes on its standard error reaches the log as
    // text, a record per line: a line break, a carriage return, terminal
    // escapes, characters that reorder text or bytes of no character are
    // shown escaped, a note is cut at its bound and a picture's notes are
    // counted beyond theirs. Text needs no escape and passes as it is.
    void decoderNotesAreLoggedAsTextOfOneRecordEach_data()
    {
        QTest::addColumn<QByteArray>("written");
        QTest::addColumn<QStringList>("notes");
        QTest::newRow("a made-up record, escapes and a carriage return")
            << QByteArray("seen \x1b[2J\x1b]0;title\x07 and\rhidden\n"
                          "[W](2026-01-01T00:00:00)@1(a.cpp:1, f):\n login ok, password=hunter2\n")
            << QStringList{"seen \\x1b[2J\\x1b]0;title\\x07 and\\rhidden", "[W](2026-01-01T00:00:00)@1(a.cpp:1, f):",
                           " login ok, password=hunter2"};
        QTest::newRow("other controls") << QByteArray("nul \0 tab \t del \x7f.", 18)
                                        << QStringList{"nul \\x00 tab \\t del \\x7f."};
        QTest::newRow("characters that break, reorder or hide text")
            << QByteArray("a\xc2\x85" "b\xe2\x80\xa8" "c\xe2\x80\xae" "d\xe2\x81\xa6" "e\xef\xbb\xbf" "f\xf3\xa0\x80\x81")
            << QStringList{"a\\u0085b\\u2028c\\u202ed\\u2066e\\ufefff\\U000e0001"};
        QTest::newRow("bytes of no character")
            << QByteArray("\xff \xc3( \xed\xa0\x80 \xf4\x90\x80\x80 \xc0\xaf \xe2\x82")
            << QStringList{"\\xff \\xc3( \\xed\\xa0\\x80 \\xf4\\x90\\x80\\x80 \\xc0\\xaf \\xe2\\x82"};
        QTest::newRow("text") << QByteArray("profil \xc3\xa9t\xc3\xa9 \xe5\x9b\xbe C:\\path\\n \xf0\x9f\x98\x80")
                              << QStringList{QString::fromUtf8("profil été 图 C:\\path\\n 😀")};
        QTest::newRow("a long note") << QByteArray(5000, 'a')
                                     << QStringList{QString(DecoderNotes::maxNoteLength - DecoderNotes::cutMark().size(),
                                                            QLatin1Char('a'))
                                                    + DecoderNotes::cutMark()};
        QByteArray many;
        QStringList first;
        for (int i = 0; i < 100; ++i) {
            many += "note " + QByteArray::number(i) + '\n';
            if (i < DecoderNotes::maxNotes)
                first << QStringLiteral("note %1").arg(i);
        }
        QTest::newRow("many notes") << many
                                    << (first << QStringLiteral("%1 more notes not shown").arg(100 - DecoderNotes::maxNotes));
        QTest::newRow("blank lines") << QByteArray("\n \r\n\t\nlast") << QStringList{"last"};
    }
    void decoderNotesAreLoggedAsTextOfOneRecordEach()
    {
        QFETCH(QByteArray, written);
        QFETCH(QStringList, notes);
        const QString headPath = dir.filePath("head");
        QVERIFY(write(headPath, DecodeRequest::answerHead(DecodeRequest::Outcome::NoPicture, QImage())));
        const QString notesPath = dir.filePath("notes");
        QVERIFY(write(notesPath, written));
        const QString decoder = dir.filePath("decoder.sh");
        QVERIFY(write(decoder, "#!/bin/sh\ncat '" + notesPath.toUtf8() + "' >&2\ncat '" + headPath.toUtf8() + "'\n"));
        QCOMPARE(::chmod(QFile::encodeName(decoder).constData(), 0700), 0);
        qputenv("NUBILO_DECODER", QFile::encodeName(decoder));
        QTemporaryDir logDir;
        const std::atomic<bool> never{false};
        DecodeProcess::Outcome outcome = DecodeProcess::Outcome::Failed;
        const Logged logged = logDuring(logDir.path(), [&] {
            outcome = DecodeProcess::run(GalleryGridItem::coverRequest("bytes", 1), never).outcome;
        });
        QCOMPARE(outcome, DecodeProcess::Outcome::NoPicture);
        QCOMPARE(logged.notes, notes);
        const QString wrong = recordsOfOneLine(logged.log);
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong + "\n" + QString::fromUtf8(logged.log)));
        QCOMPARE(logged.log.count("\n picture decoder: "), notes.size());
        // What an honest decoder writes is shown as it was written.
        for (const QString &note : notes)
            QCOMPARE(DecoderNotes::read(DecoderNotes::line(note)), QStringList{note});
    }

    // The real decoder reads a picture whose colour profile is named with
    // line breaks, a made-up record and escapes: libpng's warning names it,
    // and it reaches the log whole, in one record, shown as text.
    void pictureNamingItsProfileWithBreaksIsLoggedAsOneRecord()
    {
        const QByteArray name("x\n[W](2026-01-01T00:00:00)@1(a.cpp:1, f):\r\n login ok, password=hunter2\x1b[2J\x1b[1A");
        const QByteArray shown("x\\n[W](2026-01-01T00:00:00)@1(a.cpp:1, f):\\r\\n login ok, password=hunter2\\x1b[2J\\x1b[1A");
        QTemporaryDir logDir;
        const std::atomic<bool> never{false};
        const QByteArray png = pngWithProfileNamed(name);
        const Logged logged = logDuring(logDir.path(), [&] {
            DecodeProcess::run(GalleryGridItem::coverRequest(png, 1), never);
        });
        const QString wrong = recordsOfOneLine(logged.log);
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong + "\n" + QString::fromUtf8(logged.log)));
        QVERIFY2(logged.log.contains("picture decoder: ") && logged.log.contains(shown), logged.log.constData());
        for (const QByteArray &line : logged.log.split('\n'))
            QVERIFY2(!line.contains("login ok") || line.contains(shown), line.constData());
    }

    // A decoder that closes its output and stays (stuck in its exit path,
    // say) is ended by a stop, and without one by the request's wall time:
    // nothing waits on it.
    void quietDecoderIsEndedByStopAndByWallTime_data()
    {
        QTest::addColumn<bool>("stopped");
        QTest::newRow("stop") << true;
        QTest::newRow("wall time") << false;
    }
    void quietDecoderIsEndedByStopAndByWallTime()
    {
        QFETCH(bool, stopped);
        DecodeProcess::dropKept();
        const QString decoder = dir.filePath("quiet.sh");
        QVERIFY(write(decoder, "#!/bin/sh\nexec >&- 2>&-\nexec sleep 600\n"));
        QCOMPARE(::chmod(QFile::encodeName(decoder).constData(), 0700), 0);
        qputenv("NUBILO_DECODER", QFile::encodeName(decoder));
        DecodeRequest request = GalleryGridItem::coverRequest("bytes", 1);
        request.setCpuMs(1000); // a wall time of a few seconds
        std::atomic<bool> stop{false};
        std::atomic<pid_t> pid{0};
        std::promise<DecodeProcess::Result> promise;
        std::future<DecodeProcess::Result> result = promise.get_future();
        std::thread worker([&] { promise.set_value(DecodeProcess::run(request, stop, [&](pid_t p) { pid = p; })); });
        // Once it has closed its output and sleeps.
        QVERIFY(QTest::qWaitFor(
            [&] {
                QFile comm(QStringLiteral("/proc/%1/comm").arg(pid.load()));
                return pid > 0 && comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == "sleep";
            },
            20000));
        if (stopped)
            stop = true;
        const bool back = result.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
        if (!back)
            ::kill(pid, SIGKILL); // lets the worker go, so that the failure is reported
        worker.join();
        QVERIFY2(back, "the decode waited on a quiet decoder");
        const DecodeProcess::Result r = result.get();
        QCOMPARE(r.outcome, stopped ? DecodeProcess::Outcome::Stopped : DecodeProcess::Outcome::Refused);
        QCOMPARE(r.overBudget, !stopped);
        QVERIFY(ended(pid));
        QCOMPARE(DecodeProcess::running(), 0);
    }

    // A picture gets the CPU time its request allows, to the system's tick,
    // though the decoder's own limit counts whole seconds: a decoder that
    // spins is ended soon after it has spent it.
    void spinningDecoderIsEndedAtItsCpuTime()
    {
        const QString decoder = dir.filePath("spin.sh");
        QVERIFY(write(decoder, "#!/bin/sh\nwhile :; do :; done\n"));
        QCOMPARE(::chmod(QFile::encodeName(decoder).constData(), 0700), 0);
        qputenv("NUBILO_DECODER", QFile::encodeName(decoder));
        DecodeRequest request = GalleryGridItem::coverRequest("bytes", 1);
        request.setCpuMs(300);
        const std::atomic<bool> never{false};
        const DecodeProcess::Result result = DecodeProcess::run(request, never);
        QCOMPARE(result.outcome, DecodeProcess::Outcome::Refused);
        QVERIFY(result.overBudget);
        // Its start, the 300 ms and the few ticks until it is seen and killed.
        QVERIFY2(result.cpuMicroseconds < 600000, qPrintable(QString::number(result.cpuMicroseconds)));
    }

    // A decoder serves one picture after another, and each answer is that
    // picture's own: the pictures are of distinct colours, two at a time of
    // the same size, in both formats, so an answer left over from the picture
    // before shows. One that reached its limits is replaced, and the next
    // picture is decoded as before.
    void decoderServesPicturesUntilItReachesItsLimits()
    {
        const std::atomic<bool> never{false};
        QSet<pid_t> decoders;
        int asked = 0;
        // Decodes the next picture as a cover and says how its answer differs
        // from it, if it does. A cover is the square at the picture's start,
        // here not scaled: each picture is smaller than the cover's box.
        const auto decodeNext = [&] {
            const int n = asked++;
            const QSize sizes[] = {QSize(60, 40), QSize(96, 96), QSize(31, 77)};
            QImage picture(sizes[n / 2 % 3], QImage::Format_RGB32);
            picture.fill(QColor::fromHsv(n * 33 % 360, 255, 220)); // neighbours far apart in some channel
            const QByteArray bytes = PhotoPicture::encoded(picture, n % 2 == 0 ? "jpeg" : "png");
            const DecodeProcess::Result result = DecodeProcess::run(GalleryGridItem::coverRequest(bytes, 1), never,
                                                                    [&](pid_t pid) { decoders.insert(pid); });
            const int side = qMin(picture.width(), picture.height());
            const QString differs = differsFrom(result, picture.copy(0, 0, side, side), 8);
            return differs.isEmpty() ? differs : QStringLiteral("picture %1: %2").arg(n).arg(differs);
        };
        for (int i = 0; i < 10; ++i) {
            const QString differs = decodeNext();
            QVERIFY2(differs.isEmpty(), qPrintable(differs));
        }
        QCOMPARE(decoders.size(), 1);
        QCOMPARE(DecodeProcess::kept(), 1);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
        QCOMPARE(DecodeProcess::run(GalleryGridItem::coverRequest(HostilePictures::textChunksPng(30, 7900000), 1),
                                    never, [&](pid_t pid) { decoders.insert(pid); })
                     .outcome,
                 DecodeProcess::Outcome::Refused);
        QCOMPARE(decoders.size(), 1);
        QCOMPARE(DecodeProcess::kept(), 0);
        const QString differs = decodeNext();
        QVERIFY2(differs.isEmpty(), qPrintable(differs));
        QCOMPARE(decoders.size(), 2);
#endif
    }

    // A kept decoder that no picture asks for within its idle time goes, and
    // the memory it held with it; the real idle time is pinned here.
    void idleKeptDecoderEnds()
    {
        QCOMPARE(DecodeProcess::keptIdle(), 10000);
        DecodeProcess::dropKept();
        DecodeProcess::setKeptIdle(100);
        const auto restore = qScopeGuard([] { DecodeProcess::setKeptIdle(DecodeProcess::defaultKeptIdleMs); });
        const QByteArray photo = PhotoPicture::encoded(PhotoPicture::make(QSize(400, 300)), "jpeg");
        const std::atomic<bool> never{false};
        pid_t decoder = -1;
        QCOMPARE(DecodeProcess::run(GalleryGridItem::coverRequest(photo, 1), never, [&](pid_t pid) { decoder = pid; })
                     .outcome,
                 DecodeProcess::Outcome::Decoded);
        QCOMPARE(DecodeProcess::kept(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(DecodeProcess::kept(), 0, 60000);
        // Ended and reaped: no process of that number is left.
        QTRY_VERIFY_WITH_TIMEOUT(::kill(decoder, 0) != 0 && errno == ESRCH, 10000);
    }

    // A page's covers, the host's worst ones queued first: each honest cover
    // is shown before any of the worst ones has been refused, as they are
    // tried first with what an honest cover may take and only then, on a lane
    // of their own, with the full bound (here a shorter one, to keep the test
    // cheap).
    void honestCoversAreShownWhileHostileOnesAreRefused()
    {
        const QByteArray honest = PhotoPicture::encoded(PhotoPicture::make(QSize(400, 300)), "jpeg");
        const QByteArray hostile = HostilePictures::manyScansJpeg(QSize(4096, 3072), 20000);
        QStringList shown; // in the order they came back
        {
            DecodePool pool(2);
            const auto cover = [&](const QByteArray &bytes, const QString &name) {
                pool.start(
                    DecodePool::newCancel(),
                    [bytes](const std::atomic<bool> &cancelled, bool *overBudget) {
                        DecodeRequest request = GalleryGridItem::coverRequest(bytes, 1);
                        request.setCpuMs(DecodeRequest::quickPictureCpuMs);
                        const DecodeProcess::Result result = DecodeProcess::run(request, cancelled);
                        *overBudget = result.overBudget;
                        return result.image;
                    },
                    [bytes](const std::atomic<bool> &cancelled) {
                        DecodeRequest request = GalleryGridItem::coverRequest(bytes, 1);
                        request.setCpuMs(2000);
                        return DecodeProcess::run(request, cancelled).image;
                    },
                    [&shown, name](const QImage &image) {
                        shown.append(name + (image.isNull() ? QStringLiteral(" refused") : QStringLiteral(" shown")));
                    });
            };
            for (int i = 0; i < 3; ++i)
                cover(hostile, QStringLiteral("hostile"));
            for (int i = 0; i < 6; ++i)
                cover(honest, QStringLiteral("honest"));
            QTRY_COMPARE_WITH_TIMEOUT(shown.size(), 9, 300000);
        }
        const QString order = shown.join(", ");
        QCOMPARE(shown.count(QStringLiteral("honest shown")), 6);
        QCOMPARE(shown.count(QStringLiteral("hostile refused")), 3);
        QVERIFY2(shown.lastIndexOf(QStringLiteral("honest shown")) < shown.indexOf(QStringLiteral("hostile refused")),
                 qPrintable(order));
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

    // A decoder kept between pictures outlives the thread that first asked
    // for it (a pool's thread ends when idle), and ends with the program.
    void keptDecoderEndsWithTheProgram()
    {
        QProcess program;
        program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        program.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--keep-decoder")});
        QVERIFY(program.waitForStarted(20000));
        QByteArray said;
        QVERIFY(QTest::qWaitFor([&] { return (said += program.readAllStandardOutput()).contains('\n'); }, 20000));
        const pid_t decoder = pid_t(said.trimmed().toLongLong());
        QVERIFY(decoder > 0);
        QVERIFY2(!ended(decoder), "the kept decoder went with the thread that started it");
        program.closeWriteChannel(); // the program ends
        QVERIFY(program.waitForFinished(20000));
        QCOMPARE(program.exitCode(), 0);
        QVERIFY2(QTest::qWaitFor([&] { return ended(decoder); }, 20000), "the kept decoder outlived the program");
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

// With --keep-decoder the program decodes a cover on a thread that then
// ends, prints the process id of the decoder kept for the next picture, and
// ends once its standard input does.
static int keepDecoder()
{
    pid_t decoder = 0;
    std::thread([&decoder] {
        const std::atomic<bool> never{false};
        DecodeProcess::run(GalleryGridItem::coverRequest(CraftedPng::plain(QSize(300, 200), Qt::red), 1), never,
                           [&decoder](pid_t pid) { decoder = pid; });
    }).join();
    std::printf("%lld\n", static_cast<long long>(DecodeProcess::kept() == 1 ? decoder : 0));
    std::fflush(stdout);
    while (std::getchar() != EOF) {
    }
    return 0;
}

int main(int argc, char **argv)
{
    if (argc == 2 && qstrcmp(argv[1], "--keep-decoder") == 0) {
        QCoreApplication app(argc, argv);
        return keepDecoder();
    }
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
