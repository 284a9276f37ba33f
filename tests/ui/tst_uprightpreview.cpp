// A photo whose EXIF orientation says it is stored turned (a phone's portrait
// photo is stored on its side) is previewed, and shown as a cover, the way it
// is meant to be seen: for each of the eight orientations, a photo whose
// upright picture has a colour of its own in each quarter comes out with each
// colour in its quarter.
#include <QtTest>

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <string>

#include "../lib/exifbuilder.h"
#include "pictures/boundedimage.h"
#include "widgets/gallerygriditem.h"
#include "pictures/previewdecoder.h"

namespace {

const QRgb quarters[2][2] = {{qRgb(220, 30, 30), qRgb(30, 200, 30)}, {qRgb(30, 30, 220), qRgb(230, 220, 30)}};

// The upright picture's pixel that a stored pixel shows, for the EXIF
// orientation given, the stored picture being w x h.
QPoint upright(int orientation, int x, int y, int w, int h)
{
    switch (orientation) {
    case 2: return {w - 1 - x, y};          // mirrored
    case 3: return {w - 1 - x, h - 1 - y};  // turned half round
    case 4: return {x, h - 1 - y};          // upside down, mirrored
    case 5: return {y, x};                  // transposed
    case 6: return {h - 1 - y, x};          // to be turned a quarter clockwise
    case 7: return {h - 1 - y, w - 1 - x};  // transverse
    case 8: return {y, w - 1 - x};          // to be turned a quarter anticlockwise
    default: return {x, y};
    }
}

// A JPEG of a w x h upright picture in four coloured quarters, stored as the
// orientation says and tagged with it.
QByteArray photo(const QSize &shown, int orientation)
{
    const bool across = orientation >= 5;
    const QSize stored = across ? shown.transposed() : shown;
    QImage image(stored, QImage::Format_RGB32);
    for (int y = 0; y < stored.height(); ++y)
        for (int x = 0; x < stored.width(); ++x) {
            const QPoint at = upright(orientation, x, y, stored.width(), stored.height());
            image.setPixel(x, y, quarters[at.y() * 2 / shown.height()][at.x() * 2 / shown.width()]);
        }
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG", 95);
    const std::string exif = ExifTest::ExifBuilder().u16(ExifTest::Ifd0, 0x0112, uint16_t(orientation)).segment();
    QByteArray app1("\xff\xe1", 2);
    app1.append(char((exif.size() + 2) >> 8)).append(char((exif.size() + 2) & 0xff));
    app1.append(exif.data(), int(exif.size()));
    return jpeg.left(2) + app1 + jpeg.mid(2);
}

bool near(QRgb a, QRgb b)
{
    return qAbs(qRed(a) - qRed(b)) < 40 && qAbs(qGreen(a) - qGreen(b)) < 40 && qAbs(qBlue(a) - qBlue(b)) < 40;
}

} // namespace

class UprightPreviewTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void turnedPhotoIsShownUpright_data()
    {
        QTest::addColumn<int>("orientation");
        QTest::addColumn<QSize>("shown");
        QTest::addColumn<bool>("asCover");
        for (int orientation = 1; orientation <= 8; ++orientation)
            for (const QSize &size : {QSize(300, 200), QSize(1280, 960)})
                for (bool asCover : {false, true})
                    QTest::addRow("%d, %dx%d, %s", orientation, size.width(), size.height(),
                                  asCover ? "cover" : "preview")
                        << orientation << size << asCover;
    }
    void turnedPhotoIsShownUpright()
    {
        QFETCH(int, orientation);
        QFETCH(QSize, shown);
        QFETCH(bool, asCover);
        const QByteArray bytes = photo(shown, orientation);
        QTemporaryDir dir;
        const QString path = dir.filePath("photo.jpg");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
        file.close();

        const QImage picture =
            asCover ? BoundedImage::decode(bytes, [](const QSize &size) { return GalleryGridItem::coverPart(size, 1); })
                    : PreviewDecoder::decode(path, 120, 1);

        QVERIFY(!picture.isNull());
        // A preview is the centred square, a cover the top left square of a wide photo.
        QCOMPARE(picture.size(), asCover ? QSize(100, 100) : QSize(120, 120));
        for (int row = 0; row < 2; ++row)
            for (int column = 0; column < 2; ++column) {
                const QRgb found = picture.pixel(picture.width() * (15 + 70 * column) / 100,
                                                 picture.height() * (15 + 70 * row) / 100);
                QVERIFY2(near(found, quarters[row][column]),
                         qPrintable(QStringLiteral("quarter %1,%2 is %3").arg(row).arg(column)
                                        .arg(QColor(found).name())));
            }
    }
};

QTEST_MAIN(UprightPreviewTest)
#include "tst_uprightpreview.moc"
