#include "pictures/previewdecoder.h"

#include "pictures/decodeprocess.h"
#include "pictures/jpegheader.h"
#include "pictures/pictureformat.h"
#include "pictures/shownpart.h"
#include "pictures/wholepicture.h"

#include <QDebug>
#include <QFile>
#include <QIODevice>
#include <QImageReader>
#include <QPainter>
#include <QtGlobal>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace PreviewDecoder {

namespace {

// Beyond this many times the preview's side along its longer edge, a picture
// of an extreme aspect ratio is read as a thinner strip instead of a longer one.
constexpr int longEdgeFactor = 16;
// What a decoder keeps besides the picture (tables, buffers, a few rows of its own).
constexpr qint64 decoderAllowance = qint64(1) * 1024 * 1024;

// Bytes of a picture of this size in this pixel format; a format the reader
// cannot tell counts as the deepest one it produces.
qint64 imageBytes(qint64 width, qint64 height, QImage::Format format)
{
    const qint64 bits = format == QImage::Format_Invalid ? 64 : QImage::toPixelFormat(format).bitsPerPixel();
    return ((width * bits + 31) / 32) * 4 * height;
}

// Bytes a pixel takes in the copy that smooth scaling makes first: it scales
// only 32-bit and premultiplied 64-bit pictures and converts every other one whole.
int scalingCopyBytesPerPixel(QImage::Format format)
{
    switch (format) {
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32_Premultiplied:
    case QImage::Format_RGBX64:
    case QImage::Format_RGBA64_Premultiplied:
        return 0;
    case QImage::Format_Invalid:
        return 8;
    default:
        return QImage::toPixelFormat(format).bitsPerPixel() > 32 ? 8 : 4;
    }
}

bool isJpeg(const QByteArray &format)
{
    return format == "jpeg" || format == "jpg";
}

// What the decoder holds for the whole picture besides the picture it puts
// out, as the file's headers tell: a JPEG in several scans is gathered at full
// size first, whatever size it is decoded to. -1: a JPEG whose headers cannot be judged.
qint64 heldByDecoder(QIODevice *device, const QByteArray &format)
{
    if (!isJpeg(format))
        return 0;
    const JpegHeader header = JpegHeader::read(device);
    return header.isValid() ? header.heldBytes() : -1;
}

// Decodes started with start and not ended yet.
std::mutex runningMutex;
std::condition_variable runningChanged;
int runningCount = 0;

} // namespace

void geometry(const QSize &original, int side, QSize *scaled, QRect *clip)
{
    // An empty edge counts as one pixel, so the ratio is never a division by zero.
    const double width = qMax(1, original.width());
    const double height = qMax(1, original.height());
    const double ratio = height / width;
    double w = side;
    double h = side;
    if (ratio > 1)
        h = side * ratio;
    else
        w = side / ratio;
    const double longest = double(side) * longEdgeFactor;
    if (h > longest) {
        w = w * longest / h;
        h = longest;
    }
    if (w > longest) {
        h = h * longest / w;
        w = longest;
    }
    *scaled = QSize(qMax(1, int(w)), qMax(1, int(h)));
    *clip = QRect(qMax(0, (scaled->width() - side) / 2), qMax(0, (scaled->height() - side) / 2),
                  qMin(side, scaled->width()), qMin(side, scaled->height()));
}

bool scalesWhileReading(QIODevice *device, const QByteArray &format)
{
    return ShownPart::scalesWhileReading(device, format);
}

Plan plan(const QSize &original, const QByteArray &format, QImage::Format pixelFormat, const QSize &scaled,
          const QRect &clip, bool scalesWhileReading, qint64 held)
{
    const qint64 width = qMax(0, original.width());
    const qint64 height = qMax(0, original.height());
    // Pictures beyond what a QImage can hold at all are never tried, nor one whose decoder cannot be judged.
    if (width > (qint64(1) << 30) || height > (qint64(1) << 30) || held < 0)
        return Plan::Refused;
    qint64 shrink = 1;
    if (isJpeg(format)) {
        // The JPEG decoder scales by up to an eighth per edge while it decodes.
        const qint64 factor = qMin(width / qMax(1, scaled.width()), height / qMax(1, scaled.height()));
        shrink = factor >= 8 ? 8 : factor >= 4 ? 4 : factor >= 2 ? 2 : 1;
    }
    const qint64 result = imageBytes(scaled.width(), scaled.height(), QImage::Format_RGBA64);
    // Rows as they are decoded, and the sums of a row of the scaled picture.
    if (scalesWhileReading
        && imageBytes(width, 4, QImage::Format_RGBA64) + result + decoderAllowance + held <= maxDecodedBytes)
        return Plan::Reader;
    const qint64 decodedWidth = (width + shrink - 1) / shrink;
    const qint64 decodedHeight = (height + shrink - 1) / shrink;
    const qint64 decoded = imageBytes(decodedWidth, decodedHeight, pixelFormat);
    // The reader's own scaling converts the whole decoded picture before it scales.
    const qint64 readerCopy = decodedWidth * decodedHeight * scalingCopyBytesPerPixel(pixelFormat);
    if (decoded + readerCopy + result + decoderAllowance + held <= maxDecodedBytes)
        return Plan::Reader;
    if (isJpeg(format))
        return Plan::Refused;
    // Scaled by rows: one row in its own format and converted, and the sums of a row of the clip.
    const qint64 rows = imageBytes(width, 1, pixelFormat) + width * 4 + qint64(clip.width()) * 32
                        + imageBytes(clip.width(), clip.height(), QImage::Format_ARGB32_Premultiplied);
    if (decoded + rows + decoderAllowance + held <= maxDecodedBytes)
        return Plan::Rows;
    return Plan::Refused;
}

bool affordable(const QSize &original, const QByteArray &format, QImage::Format pixelFormat, const QSize &scaled)
{
    // The square's side is the scaled picture's shorter edge.
    const int side = qMin(scaled.width(), scaled.height());
    const QRect clip(0, 0, qMin(side, scaled.width()), qMin(side, scaled.height()));
    return plan(original, format, pixelFormat, scaled, clip) != Plan::Refused;
}

bool affordable(QImageReader &reader, const QSize &scaled)
{
    const int side = qMin(scaled.width(), scaled.height());
    const QRect clip(0, 0, qMin(side, scaled.width()), qMin(side, scaled.height()));
    return plan(reader.size(), reader.format(), reader.imageFormat(), scaled, clip,
                scalesWhileReading(reader.device(), reader.format()), heldByDecoder(reader.device(), reader.format()))
           != Plan::Refused;
}

QImage decode(const QString &path, int side, qreal devicePixelRatio, bool *refused)
{
    if (refused)
        *refused = false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QImage();
    QImageReader reader(&file);
    // Only PNG, JPEG and GIF, whatever the file is named.
    if (!PictureFormat::choose(reader))
        return QImage();
    // Only the header is read here; nothing is decoded before the size is known to be affordable.
    const QSize original = reader.size();
    if (!reader.canRead() || original.width() <= 0 || original.height() <= 0)
        return QImage();
    reader.setQuality(60);
    const int pixels = qMax(1, int(std::lround(side * qMax(qreal(1), devicePixelRatio))));
    // The square is the centre of the picture as it is meant to be seen (a
    // phone's portrait photo is stored on its side); the decoder reads it as stored.
    const QImageIOHandler::Transformations turn = reader.transformation();
    const QSize upright = ShownPart::upright(original, turn);
    QSize scaled;
    QRect clip;
    geometry(upright, pixels, &scaled, &clip);
    const QImage::Format announced = reader.imageFormat();
    // The same sizes as stored: swapping the sides back is the same swap.
    const QSize storedScaled = ShownPart::upright(scaled, turn);
    const Plan how = plan(original, reader.format(), announced, storedScaled,
                          ShownPart::storedPart(clip, storedScaled, turn).toAlignedRect(),
                          scalesWhileReading(&file, reader.format()), heldByDecoder(&file, reader.format()));
    if (how == Plan::Refused) {
        qDebug() << "too large for a preview" << original << reader.format() << announced;
        if (refused)
            *refused = true;
        return QImage();
    }
    // A file that stops before its picture ends would show with a grey part:
    // no picture is shown rather than one that is not the file's.
    if (WholePicture::endsEarly(&file)) {
        qDebug() << "the file ends before its picture does" << original << reader.format();
        return QImage();
    }
    qDebug() << "original size" << original << "ideal size" << scaled << "clip " << clip;
    // The clip in the upright picture's own pixels.
    const double xFactor = double(upright.width()) / scaled.width();
    const double yFactor = double(upright.height()) / scaled.height();
    const QRectF from(clip.x() * xFactor, clip.y() * yFactor, clip.width() * xFactor, clip.height() * yFactor);
    QImage read = ShownPart::read(reader, original, from, clip.size());
    if (!read.isNull() && read.size() != QSize(pixels, pixels)) {
        // A strip of a very long or very tall picture sits centred in the square.
        QImage square(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
        square.fill(Qt::transparent);
        QPainter painter(&square);
        painter.drawImage((pixels - read.width()) / 2, (pixels - read.height()) / 2, read);
        painter.end();
        read = square;
    }
    read.setDevicePixelRatio(pixels / qreal(side));
    return read;
}

Cancel start(const QString &path, int side, qreal devicePixelRatio, Done done)
{
    Cancel cancel = std::make_shared<std::atomic<bool>>(false);
    {
        std::lock_guard<std::mutex> lock(runningMutex);
        ++runningCount;
    }
    // Never joined: whoever asked may go, and the program may end, while it
    // runs. The file is read by a decoder process, which a cancel kills.
    std::thread([path, side, devicePixelRatio, cancel, done = std::move(done)] {
        bool refused = false;
        const QImage square = DecodeProcess::preview(path, side, devicePixelRatio, *cancel, &refused);
        done(square, refused);
        std::lock_guard<std::mutex> lock(runningMutex);
        --runningCount;
        runningChanged.notify_all();
    }).detach();
    return cancel;
}

int running()
{
    std::lock_guard<std::mutex> lock(runningMutex);
    return runningCount;
}

bool settle(int ms)
{
    std::unique_lock<std::mutex> lock(runningMutex);
    return runningChanged.wait_for(lock, std::chrono::milliseconds(qMax(0, ms)), [] { return runningCount == 0; });
}

} // namespace PreviewDecoder
