// The upload page's preview on the offscreen platform: the square read from a
// picked picture at the size it is shown, on a worker thread, within a memory
// bound counted in the bytes a pixel of the picture's own format takes.
#include <QtTest>

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QTemporaryDir>

#include <climits>

#include "craftedpng.h"
#include "widgets/previewdecoder.h"
#include "widgets/uploadwindow.h"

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
        QTest::newRow("65535 x 65535 jpeg, decoded at an eighth")
            << QSize(65535, 65535) << QByteArray("jpeg") << QImage::Format_RGB32 << true;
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
        QTRY_VERIFY(!page.previewLoading());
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
        QTRY_VERIFY(!page.previewLoading());
        const QImage shown = page.preview().toImage();
        QCOMPARE(shown.size(), QSize(120, 120));
        // The strip lies across the middle of the square, the rest stays clear.
        const bool tall = size.height() > size.width();
        const QColor middle = shown.pixelColor(tall ? 59 : 60, tall ? 60 : 59);
        QCOMPARE(middle, QColor(Qt::red));
        QCOMPARE(shown.pixelColor(0, 0).alpha(), 0);
    }

};

QTEST_MAIN(UploadPreviewTest)
#include "tst_uploadpreview.moc"
