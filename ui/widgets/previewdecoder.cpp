#include "widgets/previewdecoder.h"

#include "utils/quietpngerrors.h"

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
#include <vector>

namespace PreviewDecoder {

namespace {

// Beyond this many times the preview's side along its longer edge, a picture
// of an extreme aspect ratio is read as a thinner strip instead of a longer one.
constexpr int longEdgeFactor = 16;
// What a decoder keeps besides the picture (tables, buffers, a few rows of its own).
constexpr qint64 decoderAllowance = qint64(1) * 1024 * 1024;

// A picture file read through a device whose reads fail once the decode is
// cancelled: every image reader gives up at its next read, which comes within
// a few kilobytes of the file.
class CancellableFile : public QIODevice
{
public:
    CancellableFile(const QString &path, Cancel cancel)
        : file(path)
        , cancel(std::move(cancel))
    {
    }
    ~CancellableFile() override { QuietPngErrors::setReadsCancelled(false); }

    bool open(OpenMode mode) override
    {
        if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
            return false;
        return QIODevice::open(mode | QIODevice::Unbuffered);
    }
    void close() override
    {
        QIODevice::close();
        file.close();
    }
    bool isSequential() const override { return file.isSequential(); }
    qint64 size() const override { return file.size(); }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        if (cancel && cancel->load(std::memory_order_relaxed)) {
            // The reader's error that follows is the cancel's, not the file's.
            QuietPngErrors::setReadsCancelled(true);
            return -1;
        }
        // Read where this device stands: its peeks and seeks do not all reach the file.
        if (!file.isSequential() && file.pos() != pos() && !file.seek(pos()))
            return -1;
        return file.read(data, maxSize);
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QFile file;
    Cancel cancel;
};

bool cancelled(const Cancel &cancel)
{
    return cancel && cancel->load(std::memory_order_relaxed);
}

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

// Averages the picture down to scaled and returns the clip of it, converting
// one row at a time: besides the picture only a row and the sums are held.
QImage scaleByRows(const QImage &image, const QSize &scaled, const QRect &clip, const Cancel &cancel)
{
    const qint64 width = image.width();
    const qint64 height = image.height();
    // Source columns and rows that make up each pixel of the clip: at least one.
    auto span = [](qint64 index, qint64 source, qint64 target) {
        const qint64 from = qMin(source - 1, index * source / target);
        const qint64 to = qMax(from + 1, qMin(source, (index + 1) * source / target));
        return std::make_pair(from, to);
    };
    std::vector<qint64> columnFrom(size_t(clip.width()));
    std::vector<qint64> columnTo(size_t(clip.width()));
    for (int x = 0; x < clip.width(); ++x)
        std::tie(columnFrom[size_t(x)], columnTo[size_t(x)]) = span(clip.x() + x, width, scaled.width());
    QImage out(clip.size(), QImage::Format_ARGB32_Premultiplied);
    if (out.isNull())
        return QImage();
    std::vector<quint64> sums(size_t(clip.width()) * 4);
    for (int y = 0; y < clip.height(); ++y) {
        const auto rows = span(clip.y() + y, height, scaled.height());
        std::fill(sums.begin(), sums.end(), 0);
        for (qint64 row = rows.first; row < rows.second; ++row) {
            if (cancelled(cancel))
                return QImage();
            // The row as a picture of its own, without copying it, then converted alone.
            QImage line(image.constScanLine(int(row)), int(width), 1, image.bytesPerLine(), image.format());
            if (!image.colorTable().isEmpty())
                line.setColorTable(image.colorTable());
            const QImage converted = line.convertToFormat(QImage::Format_ARGB32_Premultiplied);
            const auto *pixels = reinterpret_cast<const QRgb *>(converted.constScanLine(0));
            for (int x = 0; x < clip.width(); ++x) {
                quint64 *sum = &sums[size_t(x) * 4];
                for (qint64 column = columnFrom[size_t(x)]; column < columnTo[size_t(x)]; ++column) {
                    const QRgb pixel = pixels[column];
                    sum[0] += qRed(pixel);
                    sum[1] += qGreen(pixel);
                    sum[2] += qBlue(pixel);
                    sum[3] += qAlpha(pixel);
                }
            }
        }
        auto *target = reinterpret_cast<QRgb *>(out.scanLine(y));
        const quint64 rowCount = quint64(rows.second - rows.first);
        for (int x = 0; x < clip.width(); ++x) {
            const quint64 count = rowCount * quint64(columnTo[size_t(x)] - columnFrom[size_t(x)]);
            const quint64 *sum = &sums[size_t(x) * 4];
            target[x] = qRgba(int((sum[0] + count / 2) / count), int((sum[1] + count / 2) / count),
                              int((sum[2] + count / 2) / count), int((sum[3] + count / 2) / count));
        }
    }
    return out;
}

// Decodes started with start and not ended yet; the end of the program waits
// a moment for cancelled ones.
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
    if (!device || format != "png")
        return false;
    // The signature, then the first chunk, which is the header: width, height,
    // bit depth, colour type, compression, filter, interlace.
    QByteArray head;
    if (device->isSequential()) {
        head = device->peek(29); // only what has not been read yet
    } else {
        const qint64 at = device->pos();
        if (device->seek(0))
            head = device->read(29);
        device->seek(at);
    }
    if (head.size() < 29 || !head.startsWith("\x89PNG\r\n\x1a\n") || head.mid(12, 4) != "IHDR")
        return false;
    const int bitDepth = quint8(head.at(24));
    const int colourType = quint8(head.at(25));
    const int interlace = quint8(head.at(28));
    return bitDepth == 8 && (colourType == 2 || colourType == 6) && interlace == 0;
}

Plan plan(const QSize &original, const QByteArray &format, QImage::Format pixelFormat, const QSize &scaled,
          const QRect &clip, bool scalesWhileReading)
{
    const qint64 width = qMax(0, original.width());
    const qint64 height = qMax(0, original.height());
    // Pictures beyond what a QImage can hold at all are never tried.
    if (width > (qint64(1) << 30) || height > (qint64(1) << 30))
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
        && imageBytes(width, 4, QImage::Format_RGBA64) + result + decoderAllowance <= maxDecodedBytes)
        return Plan::Reader;
    const qint64 decodedWidth = (width + shrink - 1) / shrink;
    const qint64 decodedHeight = (height + shrink - 1) / shrink;
    const qint64 decoded = imageBytes(decodedWidth, decodedHeight, pixelFormat);
    // The reader's own scaling converts the whole decoded picture before it scales.
    const qint64 readerCopy = decodedWidth * decodedHeight * scalingCopyBytesPerPixel(pixelFormat);
    if (decoded + readerCopy + result + decoderAllowance <= maxDecodedBytes)
        return Plan::Reader;
    if (isJpeg(format))
        return Plan::Refused;
    // Scaled by rows: one row in its own format and converted, and the sums of a row of the clip.
    const qint64 rows = imageBytes(width, 1, pixelFormat) + width * 4 + qint64(clip.width()) * 32
                        + imageBytes(clip.width(), clip.height(), QImage::Format_ARGB32_Premultiplied);
    if (decoded + rows + decoderAllowance <= maxDecodedBytes)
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
                scalesWhileReading(reader.device(), reader.format()))
           != Plan::Refused;
}

QImage decode(const QString &path, int side, qreal devicePixelRatio, const Cancel &cancel, bool *refused)
{
    if (refused)
        *refused = false;
    CancellableFile file(path, cancel);
    if (!file.open(QIODevice::ReadOnly))
        return QImage();
    QImageReader reader(&file);
    reader.setAutoDetectImageFormat(true);
    // Only the header is read here; nothing is decoded before the size is known to be affordable.
    const QSize original = reader.size();
    if (!reader.canRead() || original.width() <= 0 || original.height() <= 0)
        return QImage();
    reader.setQuality(60);
    const int pixels = qMax(1, int(std::lround(side * qMax(qreal(1), devicePixelRatio))));
    QSize scaled;
    QRect clip;
    geometry(original, pixels, &scaled, &clip);
    // Asked before the read: after it the reader would look for another picture.
    const QImage::Format announced = reader.imageFormat();
    const Plan how = plan(original, reader.format(), announced, scaled, clip,
                          scalesWhileReading(&file, reader.format()));
    if (how == Plan::Refused) {
        qDebug() << "too large for a preview" << original << reader.format() << announced;
        if (refused)
            *refused = true;
        return QImage();
    }
    qDebug() << "original size" << original << "ideal size" << scaled << "clip " << clip;
    QImage read;
    if (how == Plan::Reader) {
        reader.setScaledSize(scaled);
        reader.setScaledClipRect(clip);
        read = reader.read();
    } else {
        const QImage whole = reader.read();
        // A reader that produced more than its header announced is not trusted with the rest.
        if (!whole.isNull() && whole.size() == original
            && (announced == QImage::Format_Invalid
                || imageBytes(original.width(), original.height(), whole.format())
                       <= imageBytes(original.width(), original.height(), announced)))
            read = scaleByRows(whole, scaled, clip, cancel);
    }
    if (cancelled(cancel))
        return QImage();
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
    // Never joined: whoever asked may go, and the program may end, while it runs.
    std::thread([path, side, devicePixelRatio, cancel, done = std::move(done)] {
        bool refused = false;
        const QImage square = decode(path, side, devicePixelRatio, cancel, &refused);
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
