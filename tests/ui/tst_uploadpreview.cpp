// The upload page's preview on the offscreen platform: the square read from a
// picked picture at the size it is shown, by a decoder process that the page
// never waits for, within a memory bound that counts what the decode holds and
// under the limits of that process, which no file can break.
#include <QtTest>

#include <QBuffer>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QImage>
#include <QImageReader>
#include <QProcess>
#include <QTemporaryDir>

#include <climits>
#include <cstdio>

#include "craftedpng.h"
#include "decoderprocesses.h"
#include "hostilepictures.h"
#include "photopicture.h"
#include "streamedjpeg.h"
#include "streamedpng.h"
#include "pictures/decodeprocess.h"
#include "pictures/previewdecoder.h"
#include "widgets/uploadwindow.h"

namespace {

// What reading the preview of path took in a new decoder process: how it
// ended, how far the process's peak resident memory rose above that of a
// decoder reading a tiny picture, and the colour in the square's middle. (A
// decoder kept between pictures holds what the last one freed, which the
// next one uses again.)
struct PreviewRun
{
    DecodeProcess::Outcome outcome = DecodeProcess::Outcome::Failed;
    double peakMiB = 0;
    QColor middle;
};

PreviewRun readPreview(const QString &path)
{
    static const qint64 baselineKiB = [] {
        QTemporaryDir dir;
        QFile tiny(dir.filePath(QStringLiteral("tiny.png")));
        tiny.open(QIODevice::WriteOnly);
        tiny.write(CraftedPng::plain(QSize(300, 200), Qt::red));
        tiny.close();
        const std::atomic<bool> never{false};
        DecodeProcess::dropKept();
        return DecodeProcess::run(DecodeRequest::preview(tiny.fileName(), 120, 1), never).peakKiB;
    }();
    const std::atomic<bool> never{false};
    DecodeProcess::dropKept();
    const DecodeProcess::Result result = DecodeProcess::run(DecodeRequest::preview(path, 120, 1), never);
    PreviewRun run;
    run.outcome = result.outcome;
    run.peakMiB = (result.peakKiB - baselineKiB) / 1024.0;
    if (!result.image.isNull())
        run.middle = result.image.pixelColor(60, 60);
    return run;
}

const char *outcomeName(DecodeProcess::Outcome outcome)
{
    switch (outcome) {
    case DecodeProcess::Outcome::Decoded: return "shown";
    case DecodeProcess::Outcome::NoPicture: return "no picture";
    case DecodeProcess::Outcome::Refused: return "refused";
    case DecodeProcess::Outcome::Stopped: return "stopped";
    case DecodeProcess::Outcome::Failed: return "failed";
    }
    return "?";
}

bool near(const QColor &shown, const QColor &expected)
{
    return qAbs(shown.red() - expected.red()) <= 2 && qAbs(shown.green() - expected.green()) <= 2
           && qAbs(shown.blue() - expected.blue()) <= 2;
}

} // namespace

// Reads the preview of path in its decoder process: an accepted picture's
// peak stays within the bound and its square's middle has the colour middle
// (none: not looked at); a refused one is not decoded.
static void checkPreviewPeak(const QString &path, bool accepted, const QColor &middle)
{
    const PreviewRun run = readPreview(path);
    qInfo("%s: %s, peak +%.1f MiB", QTest::currentDataTag(), outcomeName(run.outcome), run.peakMiB);
    QCOMPARE(run.outcome, accepted ? DecodeProcess::Outcome::Decoded : DecodeProcess::Outcome::Refused);
    // A few MiB for the decoder's tables and the allocator's rounding.
    const double boundMiB = PreviewDecoder::maxDecodedBytes / (1024.0 * 1024.0);
    QVERIFY2(run.peakMiB <= boundMiB + 8, qPrintable(QString::number(run.peakMiB)));
    if (!accepted)
        QVERIFY2(run.peakMiB < 8, "a refused picture is not decoded");
    if (middle.isValid())
        QVERIFY2(near(run.middle, middle), qPrintable(run.middle.name()));
}

Q_DECLARE_METATYPE(StreamedJpeg::Kind)

class UploadPreviewTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void previewGeometry_data()
    {
        QTest::addColumn<QSize>("original");
        QTest::addColumn<QSize>("scaled");
        QTest::addColumn<QRect>("clip");
        QTest::newRow("portrait") << QSize(3000, 4000) << QSize(120, 160) << QRect(0, 20, 120, 120);
        QTest::newRow("landscape") << QSize(1920, 1080) << QSize(213, 120) << QRect(46, 0, 120, 120);
        QTest::newRow("square") << QSize(500, 500) << QSize(120, 120) << QRect(0, 0, 120, 120);
        QTest::newRow("16:1 still whole") << QSize(1600, 100) << QSize(1920, 120) << QRect(900, 0, 120, 120);
        QTest::newRow("1 x 4000") << QSize(1, 4000) << QSize(1, 1920) << QRect(0, 900, 1, 120);
        QTest::newRow("1 x 100000") << QSize(1, 100000) << QSize(1, 1920) << QRect(0, 900, 1, 120);
        QTest::newRow("100000 x 1") << QSize(100000, 1) << QSize(1920, 1) << QRect(900, 0, 120, 1);
        QTest::newRow("no height") << QSize(100, 0) << QSize(1920, 19) << QRect(900, 0, 120, 19);
        QTest::newRow("widest announced") << QSize(INT_MAX, 1) << QSize(1920, 1) << QRect(900, 0, 120, 1);
    }
    void previewGeometry()
    {
        QFETCH(QSize, original);
        QFETCH(QSize, scaled);
        QFETCH(QRect, clip);
        QSize s;
        QRect r;
        PreviewDecoder::geometry(original, 120, &s, &r);
        QCOMPARE(s, scaled);
        QCOMPARE(r, clip);
    }

    void previewDecodesOnlyWhatItCanAfford_data()
    {
        QTest::addColumn<QSize>("original");
        QTest::addColumn<QByteArray>("format");
        QTest::addColumn<QImage::Format>("pixels");
        QTest::addColumn<bool>("affordable");
        QTest::newRow("8000 x 8000 png") << QSize(8000, 8000) << QByteArray("png") << QImage::Format_ARGB32 << true;
        QTest::newRow("8000 x 8000 16-bit png") << QSize(8000, 8000) << QByteArray("png") << QImage::Format_RGBA64
                                                << false;
        QTest::newRow("8000 x 8000 depth unknown") << QSize(8000, 8000) << QByteArray("x") << QImage::Format_Invalid
                                                   << false;
        QTest::newRow("30000 x 30000 png") << QSize(30000, 30000) << QByteArray("png") << QImage::Format_ARGB32
                                           << false;
        QTest::newRow("60000 x 60000 jpeg, decoded at an eighth")
            << QSize(60000, 60000) << QByteArray("jpeg") << QImage::Format_RGB32 << true;
        // Scaling a grey JPEG converts it to 32 bits first, even at an eighth.
        QTest::newRow("60000 x 60000 grey jpeg") << QSize(60000, 60000) << QByteArray("jpeg")
                                                 << QImage::Format_Grayscale8 << false;
        // Read whole in their own format, then scaled a row at a time.
        QTest::newRow("12000 x 16000 grey png") << QSize(12000, 16000) << QByteArray("png")
                                                << QImage::Format_Grayscale8 << true;
        QTest::newRow("16384 x 16384 1-bit png") << QSize(16384, 16384) << QByteArray("png") << QImage::Format_Mono
                                                 << true;
        // 256 MiB decoded, and nothing left for the rows being scaled.
        QTest::newRow("16384 x 16384 grey png") << QSize(16384, 16384) << QByteArray("png")
                                                << QImage::Format_Grayscale8 << false;
        QTest::newRow("largest int sizes") << QSize(INT_MAX, INT_MAX) << QByteArray("bmp") << QImage::Format_RGB32
                                           << false;
    }
    void previewDecodesOnlyWhatItCanAfford()
    {
        QFETCH(QSize, original);
        QFETCH(QByteArray, format);
        QFETCH(QImage::Format, pixels);
        QFETCH(bool, affordable);
        QSize scaled;
        QRect clip;
        PreviewDecoder::geometry(original, 120, &scaled, &clip);
        QCOMPARE(PreviewDecoder::affordable(original, format, pixels, scaled), affordable);
    }

    // The bound counts the bytes a pixel takes as the file's header announces
    // it: a 16-bit picture takes twice what an 8-bit one of its size takes.
    void previewBoundReadsTheDepthFromTheHeader_data()
    {
        QTest::addColumn<int>("bitDepth");
        QTest::addColumn<int>("colourType");
        QTest::addColumn<bool>("affordable");
        QTest::newRow("8-bit RGBA") << 8 << 6 << true;
        QTest::newRow("16-bit RGBA") << 16 << 6 << false;
        QTest::newRow("16-bit RGB") << 16 << 2 << false;
    }
    void previewBoundReadsTheDepthFromTheHeader()
    {
        QFETCH(int, bitDepth);
        QFETCH(int, colourType);
        QFETCH(bool, affordable);
        QByteArray bytes = CraftedPng::png(QSize(6000, 6000), 1, bitDepth, colourType);
        QBuffer file(&bytes);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QImageReader reader(&file);
        QCOMPARE(reader.size(), QSize(6000, 6000));
        QSize scaled;
        QRect clip;
        PreviewDecoder::geometry(reader.size(), 120, &scaled, &clip);
        QCOMPARE(PreviewDecoder::affordable(reader, scaled), affordable);
    }

    // What reading a preview really takes, measured in a process of its own
    // per picture: an accepted picture's peak stays within the bound, and a
    // picture that cannot be read within it is refused.
    void previewPeakStaysWithinTheBound_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<int>("bitDepth");
        QTest::addColumn<int>("colourType");
        QTest::addColumn<bool>("whole"); // false: only the header and a few rows are written
        QTest::addColumn<bool>("accepted");
        // The middle of the square, where the pictures' top-to-bottom ramp is
        // half way (a palette's entry i is i, 255 - i, i / 2); none: not looked at.
        QTest::addColumn<QColor>("middle");
        const QColor none;
        const QColor grey(128, 128, 128);
        QTest::newRow("grey 16384 x 16384") << QSize(16384, 16384) << 8 << 0 << true << false << none;
        QTest::newRow("grey 12000 x 16000") << QSize(12000, 16000) << 8 << 0 << true << true << grey;
        QTest::newRow("1-bit 16384 x 16384") << QSize(16384, 16384) << 1 << 0 << true << true << none;
        QTest::newRow("palette 16000 x 16000") << QSize(16000, 16000) << 8 << 3 << true << true
                                               << QColor(128, 127, 64);
        QTest::newRow("16-bit grey 11000 x 11000") << QSize(11000, 11000) << 16 << 0 << true << true << grey;
        QTest::newRow("16-bit RGB 5600 x 5600") << QSize(5600, 5600) << 16 << 2 << true << true << grey;
        QTest::newRow("16-bit RGBA 6000 x 6000") << QSize(6000, 6000) << 16 << 6 << false << false << none;
        QTest::newRow("RGB 8000 x 8000") << QSize(8000, 8000) << 8 << 2 << true << true << grey;
        QTest::newRow("RGBA 7000 x 7000") << QSize(7000, 7000) << 8 << 6 << true << true << none;
        // 8-bit RGB and RGBA are scaled while they are read, row by row.
        QTest::newRow("RGB 16384 x 16384") << QSize(16384, 16384) << 8 << 2 << true << true << grey;
    }
    void previewPeakStaysWithinTheBound()
    {
        QFETCH(QSize, size);
        QFETCH(int, bitDepth);
        QFETCH(int, colourType);
        QFETCH(bool, whole);
        QFETCH(bool, accepted);
        QFETCH(QColor, middle);
        QTemporaryDir dir;
        const QString path = dir.filePath("picture.png");
        QVERIFY(StreamedPng::write(path, size, bitDepth, colourType, whole ? -1 : 16));
        checkPreviewPeak(path, accepted, middle);
    }

    // The same for JPEGs, whose decoder may gather the whole picture's
    // coefficients at full size before it scales anything.
    void jpegPreviewPeakStaysWithinTheBound_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<StreamedJpeg::Kind>("kind");
        QTest::addColumn<bool>("colour"); // YCbCr with the colours halved both ways, or grey
        QTest::addColumn<int>("mcuRows"); // -1: whole; 0: only the headers up to the first scan
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QColor>("middle");
        const QColor none;
        const QColor grey(128, 128, 128);
        using K = StreamedJpeg::Kind;
        // Decoded at an eighth, a few rows at a time.
        QTest::newRow("baseline 16000 x 16000") << QSize(16000, 16000) << K::Baseline << true << -1 << true << grey;
        // Sizes whose square falls on no block edge: the picture is still decoded at an eighth.
        QTest::newRow("baseline 15250 x 15000") << QSize(15250, 15000) << K::Baseline << true << -1 << true << grey;
        // 768 MB of coefficients.
        QTest::newRow("progressive 16000 x 16000") << QSize(16000, 16000) << K::Progressive << true << -1 << false
                                                   << none;
        QTest::newRow("separate scans 16000 x 16000") << QSize(16000, 16000) << K::SeparateScans << true << -1
                                                      << false << none;
        // Headers alone, under 200 bytes, announcing 2.7 GB of coefficients.
        QTest::newRow("progressive header announcing 30000 x 30000")
            << QSize(30000, 30000) << K::Progressive << true << 0 << false << none;
        // 200 MB of coefficients beside the picture at an eighth: within the bound.
        QTest::newRow("progressive grey 10000 x 10000") << QSize(10000, 10000) << K::Progressive << false << -1
                                                        << true << grey;
        QTest::newRow("progressive 4000 x 3000") << QSize(4000, 3000) << K::Progressive << true << -1 << true
                                                 << grey;
    }
    void jpegPreviewPeakStaysWithinTheBound()
    {
        QFETCH(QSize, size);
        QFETCH(StreamedJpeg::Kind, kind);
        QFETCH(bool, colour);
        QFETCH(int, mcuRows);
        QFETCH(bool, accepted);
        QFETCH(QColor, middle);
        QTemporaryDir dir;
        QFile file(dir.filePath("picture.jpg"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        using C = StreamedJpeg::Component;
        const std::vector<C> components = colour ? std::vector<C>{{2, 2}, {1, 1}, {1, 1}} : std::vector<C>{{1, 1}};
        QVERIFY(StreamedJpeg::write(&file, size, kind, components, mcuRows));
        file.close();
        QCOMPARE(file.error(), QFile::NoError);
        checkPreviewPeak(file.fileName(), accepted, middle);
    }

    // Pictures whose cost lies where the header judgement does not look (text
    // that inflates to gigabytes, an icon holding a huge PNG, segments the
    // reader keeps): whatever they carry, the decoder process stays within its
    // limits and the preview is not shown; an honest photo heavy with tags is.
    void hostilePreviewStaysWithinTheDecoderLimits_data()
    {
        QTest::addColumn<QString>("picture");
        QTest::addColumn<bool>("shown");
        QTest::newRow("PNG with 30 text chunks of 7.9 MB") << "text-30" << false;
        QTest::newRow("PNG with 78 KB of such text chunks") << "text-10" << false;
        QTest::newRow("icon holding a 16384 x 16384 PNG, named .png") << "icon" << false;
        QTest::newRow("640 x 480 JPEG with 150 MB of comments") << "comments" << false;
        QTest::newRow("4000 x 3000 JPEG with 733 APP1 segments (48 MB of tags)") << "tags" << true;
    }
    void hostilePreviewStaysWithinTheDecoderLimits()
    {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
        QSKIP("the decoder sets no memory limit under the sanitizers, whose shadow memory it would count");
#endif
        QFETCH(QString, picture);
        QFETCH(bool, shown);
        QTemporaryDir dir;
        const QString path = dir.filePath(picture == "icon" ? "picture.png" : "picture");
        if (picture.startsWith("text-")) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(HostilePictures::textChunksPng(picture.mid(5).toInt(), 7900000));
        } else if (picture == "icon") {
            QVERIFY(HostilePictures::writeIconHoldingPng(path, QSize(16384, 16384)));
        } else if (picture == "comments") {
            QVERIFY(HostilePictures::writeJpegWithSegments(path, HostilePictures::baselineJpeg(QSize(640, 480)), 0xfe,
                                                           2300, 65533, QByteArray()));
        } else {
            QVERIFY(HostilePictures::writeJpegWithSegments(path, HostilePictures::baselineJpeg(QSize(4000, 3000)), 0xe1,
                                                           733, 65533, QByteArray("http://ns.adobe.com/xap/1.0/\0", 29)));
        }
        qInfo("%s: %lld bytes", QTest::currentDataTag(), QFileInfo(path).size());
        const PreviewRun run = readPreview(path);
        qInfo("%s: %s, peak +%.1f MiB", QTest::currentDataTag(), outcomeName(run.outcome), run.peakMiB);
        if (shown) {
            QCOMPARE(run.outcome, DecodeProcess::Outcome::Decoded);
            QVERIFY2(near(run.middle, QColor(128, 128, 128)), qPrintable(run.middle.name()));
            QVERIFY2(run.peakMiB <= PreviewDecoder::maxDecodedBytes / (1024.0 * 1024.0) + 8,
                     qPrintable(QString::number(run.peakMiB)));
        } else {
            QVERIFY2(run.outcome != DecodeProcess::Outcome::Decoded && run.outcome != DecodeProcess::Outcome::Failed,
                     outcomeName(run.outcome));
            QVERIFY2(run.peakMiB <= DecodeRequest::previewMemory / (1024.0 * 1024.0) + 8,
                     qPrintable(QString::number(run.peakMiB)));
        }
    }

    // The page goes (the window closed, the program ending) while a large
    // picture is still being decoded: it neither waits for the decode nor
    // receives its picture, and the decoder process is killed.
    void pageGoingAwayDuringADecodeKillsItsDecoder()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("progressive.jpg");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(PhotoPicture::encoded(PhotoPicture::make(QSize(8000, 6000)), "jpeg", true));
        file.close();

        DecodeProcess::dropKept(); // the one decoder seen is the page's
        auto *page = new UploadWindow;
        page->setSelectedPhotos({path});
        QVERIFY(page->previewLoading());
        QCOMPARE(PreviewDecoder::running(), 1);
        // Well into the decode: its process has spent CPU time on it.
        QTRY_COMPARE_WITH_TIMEOUT(DecoderProcesses::children().size(), 1, 20000);
        const pid_t decoder = DecoderProcesses::children().first();
        QTRY_VERIFY_WITH_TIMEOUT(DecoderProcesses::cpuNs(decoder) > 100000000, 20000);
        delete page;
        QTRY_COMPARE_WITH_TIMEOUT(PreviewDecoder::running(), 0, 20000);
        QVERIFY(DecoderProcesses::children().isEmpty());
        QCOMPARE(DecodeProcess::running(), 0);
        // Nothing is handed to the page that is gone.
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents();
    }

    void lastChosenPictureIsPreviewed()
    {
        QTemporaryDir dir;
        const QString big = dir.filePath("big.png");
        const QString small = dir.filePath("small.png");
        QImage image(3000, 3000, QImage::Format_RGB32);
        image.fill(Qt::red);
        QVERIFY(image.save(big));
        image.fill(Qt::blue);
        QVERIFY(image.scaled(200, 200).save(small));

        UploadWindow page;
        page.setSelectedPhotos({big});
        page.setSelectedPhotos({small});
        // Read off the GUI thread: nothing is shown before the event loop runs.
        QVERIFY(page.preview().isNull());
        QVERIFY(page.previewLoading());
        QTRY_VERIFY_WITH_TIMEOUT(!page.previewLoading(), 20000);
        QCOMPARE(page.preview().toImage().pixelColor(60, 60), QColor(Qt::blue));
        // Nothing older comes after it.
        QCoreApplication::processEvents();
        QCOMPARE(page.preview().toImage().pixelColor(60, 60), QColor(Qt::blue));
    }

    void previewOfExtremePictures_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::newRow("1 x 4000") << QSize(1, 4000);
        QTest::newRow("4000 x 1") << QSize(4000, 1);
        QTest::newRow("1 x 100000") << QSize(1, 100000);
        QTest::newRow("100000 x 1") << QSize(100000, 1);
    }
    void previewOfExtremePictures()
    {
        QFETCH(QSize, size);
        QTemporaryDir dir;
        QImage image(size, QImage::Format_RGB32);
        image.fill(Qt::red);
        QVERIFY(image.save(dir.path() + "/strip.png"));
        UploadWindow page;
        page.setSelectedPhotos({dir.path() + "/strip.png"});
        QTRY_VERIFY_WITH_TIMEOUT(!page.previewLoading(), 20000);
        const QImage shown = page.preview().toImage();
        QCOMPARE(shown.size(), QSize(120, 120));
        // The strip lies across the middle of the square, the rest stays clear.
        const bool tall = size.height() > size.width();
        const QColor middle = shown.pixelColor(tall ? 59 : 60, tall ? 60 : 59);
        QCOMPARE(middle, QColor(Qt::red));
        QCOMPARE(shown.pixelColor(0, 0).alpha(), 0);
    }

};

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    UploadPreviewTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_uploadpreview.moc"
