// Which bytes the program shows as a picture: PNG, JPEG and GIF, read by the
// reader their first bytes call for whatever the file is named, and never a
// picture that stops before its end. Other formats the image readers know
// (icons, bitmaps, X bitmaps, portable pixmaps) are no pictures of this
// program, on the upload preview as for covers and the captcha.
#include <QtTest>

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QTemporaryDir>

#include <sys/resource.h>

#include "craftedpng.h"
#include "pictures/boundedimage.h"
#include "widgets/gallerygriditem.h"
#include "pictures/previewdecoder.h"

namespace {

QByteArray saved(const QImage &image, const char *format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

QImage blue()
{
    QImage image(80, 60, QImage::Format_RGB32);
    image.fill(Qt::blue);
    return image;
}

// A 1 x 1 GIF (written by hand: Qt writes no GIF).
QByteArray gif()
{
    return QByteArray::fromHex("47494638396101000100800000ffffff00000021f90401000000002c000000000100010000"
                               "02024401003b");
}

// An icon file whose one entry, announced as 256 x 256, holds png.
QByteArray icon(const QByteArray &png)
{
    QByteArray bytes = QByteArray::fromHex("000001000100"); // reserved, type icon, one entry
    bytes += QByteArray::fromHex("000000000100" "2000"); // 256 x 256, one plane, 32 bits a pixel
    QByteArray field(4, '\0');
    qToLittleEndian(quint32(png.size()), field.data());
    bytes += field;
    qToLittleEndian(quint32(bytes.size() + 4), field.data()); // where the entry starts: right after the directory
    return bytes + field + png;
}

QByteArray xbm()
{
    return "#define dot_width 8\n#define dot_height 8\n"
           "static unsigned char dot_bits[] = {\n0x00, 0x3c, 0x7e, 0x7e, 0x7e, 0x7e, 0x3c, 0x00 };\n";
}

QByteArray ppm()
{
    return QByteArray("P6\n8 8\n255\n") + QByteArray(8 * 8 * 3, char(0x80));
}

bool write(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

double threadCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
           + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

} // namespace

class PictureFormatsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    // Each row is tried as a cover (bytes from a host) and as the upload
    // preview of a file carrying the name given.
    void showsOnlyWholePngJpegAndGif_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("shown");
        const QByteArray png = saved(blue(), "PNG");
        const QByteArray jpeg = saved(blue(), "JPG");
        const QByteArray bmp = saved(blue(), "BMP");
        QVERIFY(!QImage::fromData(gif()).isNull());

        QTest::newRow("png named .jpg") << png << "photo.jpg" << true;
        QTest::newRow("jpeg named .png") << jpeg << "photo.png" << true;
        QTest::newRow("gif named .jpeg") << gif() << "photo.jpeg" << true;
        QTest::newRow("bmp named .png") << bmp << "photo.png" << false;
        QTest::newRow("bmp cut short") << bmp.left(bmp.size() * 2 / 3) << "photo.bmp" << false;
        QTest::newRow("icon named .png") << icon(png) << "photo.png" << false;
        QTest::newRow("x bitmap named .gif") << xbm() << "photo.gif" << false;
        QTest::newRow("portable pixmap named .jpg") << ppm() << "photo.jpg" << false;
        QTest::newRow("jpeg without its end") << jpeg.left(jpeg.lastIndexOf("\xff\xd9")) << "photo.jpg" << false;
        QTest::newRow("jpeg cut in its scan") << jpeg.left(jpeg.size() * 3 / 4) << "photo.jpg" << false;
        QTest::newRow("png cut in its data") << png.left(png.size() - 20) << "photo.png" << false;
        QTest::newRow("gif without its trailer") << gif().left(gif().size() - 1) << "photo.gif" << false;
    }
    void showsOnlyWholePngJpegAndGif()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, name);
        QFETCH(bool, shown);
        QTemporaryDir dir;
        const QString path = dir.filePath(name);
        QVERIFY(write(path, bytes));

        const QImage cover =
            BoundedImage::decode(bytes, [](const QSize &size) { return GalleryGridItem::coverPart(size, 1); });
        bool refused = true;
        const QImage preview = PreviewDecoder::decode(path, 120, 1, &refused);

        QCOMPARE(!cover.isNull(), shown);
        QCOMPARE(!preview.isNull(), shown);
        QVERIFY(!refused); // no picture, rather than one too large to preview
        if (shown)
            QCOMPARE(preview.size(), QSize(120, 120));
    }

    // An icon file's entry may hold a PNG of any size while its directory
    // announces 256 x 256: the icon reader would decode it whole. Nothing of it
    // is decoded: the CPU spent stays far below what its entry takes to decode.
    void iconHoldingAHugePngIsNotDecoded()
    {
        const QByteArray huge = CraftedPng::png(QSize(16384, 16384), 16384);
        const QByteArray bytes = icon(huge);
        QTemporaryDir dir;
        const QString path = dir.filePath("cover.png");
        QVERIFY(write(path, bytes));
        double start = threadCpuSeconds();
        QCOMPARE(QImage::fromData(huge, "PNG").size(), QSize(16384, 16384));
        const double entryCpu = threadCpuSeconds() - start;

        start = threadCpuSeconds();
        const QImage cover = BoundedImage::decode(bytes);
        const QImage preview = PreviewDecoder::decode(path, 120, 1);
        const double spent = threadCpuSeconds() - start;

        qInfo("the icon: %.4f s of CPU; its entry alone: %.3f s", spent, entryCpu);
        QVERIFY(cover.isNull());
        QVERIFY(preview.isNull());
        QVERIFY2(spent < entryCpu / 10, qPrintable(QStringLiteral("%1 s against %2 s").arg(spent).arg(entryCpu)));
    }
};

QTEST_MAIN(PictureFormatsTest)
#include "tst_pictureformats.moc"
