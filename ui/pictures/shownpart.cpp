#include "pictures/shownpart.h"

#include <QImageReader>
#include <QIODevice>
#include <QRect>
#include <QTransform>

#include <cmath>
#include <vector>

namespace ShownPart {

namespace {

// The weight of a whole source pixel in a target pixel.
constexpr quint64 wholePixel = 256;

// Which source pixels along one edge make up each target pixel, and how much
// of each: target pixel i covers weight[offset[i] .. offset[i + 1]) of the
// source pixels from first[i] on, total[i] in all.
struct Taps
{
    std::vector<qint64> first;
    std::vector<size_t> offset;
    std::vector<quint64> weight;
    std::vector<quint64> total;
};

Taps taps(double from, double length, int target, qint64 sourceLength)
{
    Taps t;
    t.first.resize(size_t(target));
    t.offset.resize(size_t(target) + 1);
    t.total.resize(size_t(target));
    t.weight.reserve(size_t(std::ceil(length)) + 2 * size_t(target));
    const double step = length / target;
    for (int i = 0; i < target; ++i) {
        const double lo = from + i * step;
        const double hi = from + (i + 1) * step;
        const qint64 first = qBound<qint64>(0, qint64(std::floor(lo)), sourceLength - 1);
        const qint64 end = qBound<qint64>(first + 1, qint64(std::ceil(hi)), sourceLength);
        quint64 total = 0;
        for (qint64 k = first; k < end; ++k) {
            const double covered = std::min(hi, double(k + 1)) - std::max(lo, double(k));
            // Every pixel in the span counts a little, so no target pixel is left without any.
            const quint64 weight = quint64(qMax<qint64>(1, std::llround(covered * wholePixel)));
            t.weight.push_back(weight);
            total += weight;
        }
        t.first[size_t(i)] = first;
        t.total[size_t(i)] = total;
        t.offset[size_t(i) + 1] = t.weight.size();
    }
    return t;
}

// One row of image as premultiplied 32-bit pixels, converted alone.
QImage convertedRow(const QImage &image, qint64 row)
{
    // The row as a picture of its own, without copying it.
    QImage line(image.constScanLine(int(row)), image.width(), 1, image.bytesPerLine(), image.format());
    if (!image.colorTable().isEmpty())
        line.setColorTable(image.colorTable());
    return line.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

bool isJpeg(const QByteArray &format)
{
    return format == "jpeg" || format == "jpg";
}

bool quarterTurn(QImageIOHandler::Transformations turn)
{
    return turn.testFlag(QImageIOHandler::TransformationRotate90);
}

// Takes a point of a stored picture of size stored to where it shows once turned.
QTransform turning(const QSize &stored, QImageIOHandler::Transformations turn)
{
    const qreal w = stored.width(), h = stored.height();
    QTransform t;
    if (turn.testFlag(QImageIOHandler::TransformationMirror))
        t *= QTransform(-1, 0, 0, 1, w, 0);
    if (turn.testFlag(QImageIOHandler::TransformationFlip))
        t *= QTransform(1, 0, 0, -1, 0, h);
    if (quarterTurn(turn))
        t *= QTransform(0, 1, -1, 0, h, 0); // (x, y) to (h - y, x)
    return t;
}

} // namespace

QSize upright(const QSize &stored, QImageIOHandler::Transformations turn)
{
    return quarterTurn(turn) ? stored.transposed() : stored;
}

QRectF storedPart(const QRectF &uprightPart, const QSize &stored, QImageIOHandler::Transformations turn)
{
    return turning(stored, turn).inverted().mapRect(uprightPart);
}

QImage turned(QImage image, QImageIOHandler::Transformations turn)
{
    if (image.isNull() || turn == QImageIOHandler::TransformationNone)
        return image;
    image = std::move(image).mirrored(turn.testFlag(QImageIOHandler::TransformationMirror),
                                      turn.testFlag(QImageIOHandler::TransformationFlip));
    if (quarterTurn(turn))
        image = image.transformed(QTransform().rotate(90));
    return image;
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

QImage scale(const QImage &image, const QRectF &from, const QSize &to)
{
    if (image.isNull() || to.isEmpty() || from.isEmpty())
        return QImage();
    if (from.width() <= to.width() && from.height() <= to.height()) {
        const QRect part = from.toAlignedRect().intersected(image.rect());
        if (part.isEmpty())
            return QImage();
        const QImage copy = part == image.rect() ? image : image.copy(part);
        return copy.size() == to ? copy : copy.scaled(to, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    const Taps columns = taps(from.x(), from.width(), to.width(), image.width());
    const Taps rows = taps(from.y(), from.height(), to.height(), image.height());
    QImage out(to, image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
    if (out.isNull())
        return QImage();
    std::vector<quint64> sums(size_t(to.width()) * 4);
    QImage converted;
    qint64 convertedAt = -1;
    for (int y = 0; y < to.height(); ++y) {
        std::fill(sums.begin(), sums.end(), 0);
        for (size_t j = rows.offset[size_t(y)]; j < rows.offset[size_t(y) + 1]; ++j) {
            const qint64 row = rows.first[size_t(y)] + qint64(j - rows.offset[size_t(y)]);
            // A source row shared by two target rows is converted once.
            if (row != convertedAt) {
                converted = convertedRow(image, row);
                convertedAt = row;
            }
            const auto *pixels = reinterpret_cast<const QRgb *>(converted.constScanLine(0));
            const quint64 rowWeight = rows.weight[j];
            for (int x = 0; x < to.width(); ++x) {
                quint64 red = 0, green = 0, blue = 0, alpha = 0;
                const QRgb *pixel = pixels + columns.first[size_t(x)];
                for (size_t k = columns.offset[size_t(x)]; k < columns.offset[size_t(x) + 1]; ++k, ++pixel) {
                    const quint64 weight = columns.weight[k];
                    red += weight * quint64(qRed(*pixel));
                    green += weight * quint64(qGreen(*pixel));
                    blue += weight * quint64(qBlue(*pixel));
                    alpha += weight * quint64(qAlpha(*pixel));
                }
                quint64 *sum = &sums[size_t(x) * 4];
                sum[0] += red * rowWeight;
                sum[1] += green * rowWeight;
                sum[2] += blue * rowWeight;
                sum[3] += alpha * rowWeight;
            }
        }
        auto *target = reinterpret_cast<QRgb *>(out.scanLine(y));
        for (int x = 0; x < to.width(); ++x) {
            const quint64 total = columns.total[size_t(x)] * rows.total[size_t(y)];
            const quint64 *sum = &sums[size_t(x) * 4];
            target[x] = qRgba(int((sum[0] + total / 2) / total), int((sum[1] + total / 2) / total),
                              int((sum[2] + total / 2) / total), int((sum[3] + total / 2) / total));
        }
    }
    return out;
}

QImage read(QImageReader &reader, const QSize &original, const QRectF &uprightFrom, const QSize &uprightTo)
{
    if (original.isEmpty() || uprightFrom.isEmpty() || uprightTo.isEmpty())
        return QImage();
    // Asked before the read: after it the reader would look for another picture.
    const QImage::Format announced = reader.imageFormat();
    const QByteArray format = reader.format();
    const QImageIOHandler::Transformations turn = reader.transformation();
    reader.setAutoTransform(false); // turned here, once the part is cut and scaled
    // Everything below works on the picture as stored; only the result is turned.
    const QRectF from = storedPart(uprightFrom, original, turn);
    const QSize to = quarterTurn(turn) ? uprightTo.transposed() : uprightTo;
    const double xFactor = from.width() / to.width();
    const double yFactor = from.height() / to.height();
    QSize expected = original;
    QRectF part = from; // in the pixels of what the reader produces
    const QSize scaled(qMin(original.width(), int(std::lround(original.width() / xFactor))),
                       qMin(original.height(), int(std::lround(original.height() / yFactor))));
    if (scaled != original && xFactor >= 1 && yFactor >= 1 && scalesWhileReading(reader.device(), format)) {
        // Every row is scaled as soon as it is read; what the reader produces is the part itself.
        reader.setScaledSize(scaled);
        reader.setScaledClipRect(QRect(QPoint(int(std::lround(from.x() / xFactor)), int(std::lround(from.y() / yFactor))), to));
        expected = to;
        part = QRectF(QPointF(0, 0), to);
    } else if (isJpeg(format)) {
        // The JPEG decoder scales by a half, a quarter or an eighth as it
        // decodes, and stops after the last row of the part. Edges on whole
        // multiples of the divisor keep its clip exact, so it scales nothing
        // after decoding.
        const double factor = qMin(xFactor, yFactor);
        const int divisor = factor >= 8 ? 8 : factor >= 4 ? 4 : factor >= 2 ? 2 : 1;
        const int left = qMax(0, int(std::floor(from.left() / divisor))) * divisor;
        const int top = qMax(0, int(std::floor(from.top() / divisor))) * divisor;
        const int right = int(std::ceil(qMin<double>(from.right(), original.width()) / divisor)) * divisor;
        const int bottom = int(std::ceil(qMin<double>(from.bottom(), original.height()) / divisor)) * divisor;
        const QRect aligned(left, top, right - left, bottom - top);
        if (aligned.isEmpty())
            return QImage();
        if (aligned != QRect(QPoint(0, 0), original) || divisor > 1)
            reader.setClipRect(aligned);
        if (divisor > 1)
            reader.setScaledSize(aligned.size() / divisor);
        expected = aligned.size() / divisor;
        part = QRectF((from.x() - left) / divisor, (from.y() - top) / divisor, from.width() / divisor,
                      from.height() / divisor);
    }
    QImage result;
    {
        const QImage decoded = reader.read();
        if (decoded.isNull() || decoded.size() != expected)
            return QImage();
        // A reader that produced more than its header announced is not trusted with the rest.
        if (announced != QImage::Format_Invalid && decoded.depth() > QImage::toPixelFormat(announced).bitsPerPixel())
            return QImage();
        result = scale(decoded, part, to);
    } // the decoded picture goes before the result is turned
    return turned(std::move(result), turn);
}

} // namespace ShownPart
