// Whether a fetched picture's bytes reach the end their format marks: cut
// pictures of each format the program judges, whole ones with and without
// bytes after their end, and data it leaves to the decoder.
#include <QBuffer>
#include <QImage>
#include <QImageWriter>
#include <QtTest>

#include "pictures/wholepicture.h"

namespace {

QImage sample()
{
    QImage image(64, 48, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgb(x * 4, y * 5, (x * y) & 0xff));
    return image;
}

QByteArray encoded(const char *format, bool progressive = false)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setProgressiveScanWrite(progressive);
    writer.write(sample());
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
