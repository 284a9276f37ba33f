// Whether a fetched picture's bytes reach the end their format marks: cut
// pictures of each format the program judges, whole ones with and without
// bytes after their end, and data it leaves to the decoder.
#include <QBuffer>
#include <QImage>
#include <QImageWriter>
#include <QtTest>

#include "pictures/wholepicture.h"

namespace {

QImage sample(const QSize &size = QSize(64, 48))
{
    QImage image(size, QImage::Format_RGB32);
    quint32 grain = 1;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            grain = grain * 1664525u + 1013904223u;
            const int g = int(grain >> 24);
            image.setPixel(x, y, qRgb((x * 4) ^ g, (y * 5) ^ g, int((x * y) & 0xff) ^ g));
        }
    return image;
}

// Grain keeps a larger picture's file larger than the window a file is read through.
QByteArray encoded(const char *format, bool progressive = false, const QSize &size = QSize(64, 48))
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setProgressiveScanWrite(progressive);
    writer.write(sample(size));
    return bytes;
}

// A 1 x 1 GIF with a graphic control extension (written by hand: Qt writes no GIF).
QByteArray gif()
{
    return QByteArray::fromHex("47494638396101000100800000ffffff00000021f90401000000002c000000000100010000"
                               "02024401003b");
}

// A JPEG whose end marker is missing, as a transfer cut after the last scan leaves it.
QByteArray withoutEnd(const QByteArray &jpeg)
{
    return jpeg.left(jpeg.lastIndexOf("\xff\xd9"));
}

} // namespace

class WholePictureTest : public QObject
{
    Q_OBJECT

private slots:
    void judgesWhereTheFormatMarksItsEnd_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("endsEarly");
        const QByteArray jpeg = encoded("jpg");
        const QByteArray progressive = encoded("jpg", true);
        const QByteArray png = encoded("png");
        const QByteArray gifBytes = gif();
        QVERIFY(!QImage::fromData(gifBytes).isNull());
        const QByteArray largeJpeg = encoded("jpg", false, QSize(1024, 768));
        const QByteArray largeProgressive = encoded("jpg", true, QSize(1024, 768));
        const QByteArray largePng = encoded("png", false, QSize(1024, 768));
        for (const QByteArray &large : {largeJpeg, largeProgressive, largePng})
            QVERIFY2(large.size() > 3 * 65536, qPrintable(QString::number(large.size())));

        QTest::newRow("jpeg whole") << jpeg << false;
        QTest::newRow("jpeg with padding after its end") << jpeg + QByteArray(300, '\0') << false;
        QTest::newRow("jpeg without its end marker") << withoutEnd(jpeg) << true;
        QTest::newRow("jpeg cut in its scan") << jpeg.left(jpeg.size() * 2 / 3) << true;
        QTest::newRow("jpeg cut in its header") << jpeg.left(40) << true;
        QTest::newRow("jpeg, its start alone") << jpeg.left(2) << true;
        QTest::newRow("progressive jpeg whole") << progressive << false;
        QTest::newRow("progressive jpeg after its first scans") << progressive.left(progressive.size() / 2) << true;
        QTest::newRow("png whole") << png << false;
        QTest::newRow("png with bytes after its end") << png + "trailing" << false;
        QTest::newRow("png without its end chunk") << png.left(png.size() - 12) << true;
        QTest::newRow("png cut in its end chunk") << png.left(png.size() - 1) << true;
        QTest::newRow("png cut in its data") << png.left(png.size() / 2) << true;
        QTest::newRow("gif whole") << gifBytes << false;
        QTest::newRow("gif without its trailer") << gifBytes.left(gifBytes.size() - 1) << true;
        QTest::newRow("gif cut in its image data") << gifBytes.left(gifBytes.size() - 4) << true;
        QTest::newRow("gif, its header alone") << gifBytes.left(10) << true;
        // Larger than the window a file is read through.
        QTest::newRow("large jpeg whole") << largeJpeg << false;
        QTest::newRow("large jpeg cut in its scan") << largeJpeg.left(largeJpeg.size() - 70000) << true;
        QTest::newRow("large jpeg without its end marker") << withoutEnd(largeJpeg) << true;
        QTest::newRow("large progressive jpeg whole") << largeProgressive << false;
        QTest::newRow("large progressive jpeg cut") << largeProgressive.left(largeProgressive.size() * 2 / 3) << true;
        QTest::newRow("large png whole") << largePng << false;
        QTest::newRow("large png cut") << largePng.left(largePng.size() - 70000) << true;
        // Left to the decoder.
        QTest::newRow("bmp") << encoded("bmp").left(100) << false;
        QTest::newRow("no picture") << QByteArray("<html>not a picture</html>") << false;
        QTest::newRow("empty") << QByteArray() << false;
    }
    void judgesWhereTheFormatMarksItsEnd()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, endsEarly);
        QCOMPARE(WholePicture::endsEarly(bytes), endsEarly);
        // The same judgment of a file, which is read in pieces and left where it was.
        QBuffer file(&bytes);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(file.seek(qMin<qint64>(3, bytes.size())));
        QCOMPARE(WholePicture::endsEarly(&file), endsEarly);
        QCOMPARE(file.pos(), qMin<qint64>(3, bytes.size()));
    }

    // Qt's readers show such bytes as a picture with a grey or missing part:
    // nothing but the judgment above tells them from a whole picture.
    void readersAloneWouldShowACutJpeg()
    {
        const QImage cut = QImage::fromData(withoutEnd(encoded("jpg")));
        QCOMPARE(cut.size(), QSize(64, 48));
    }
};

QTEST_GUILESS_MAIN(WholePictureTest)
#include "tst_wholepicture.moc"
