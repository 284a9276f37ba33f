#include "utils/boundedimage.h"

#include <QBuffer>
#include <QImageReader>
#include <QSize>

namespace BoundedImage {

namespace {

bool withinBound(const QSize &size)
{
    return size.isValid() && size.width() <= maxSide && size.height() <= maxSide;
}

// The bytes of a picture, read until the decode is no longer wanted: from then
// on every read fails, which a reader takes as a broken file and ends.
class StoppableBuffer : public QBuffer
{
public:
    explicit StoppableBuffer(const std::atomic<bool> &stop)
        : stop(stop)
    {
    }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        return stop.load(std::memory_order_relaxed) ? -1 : QBuffer::readData(data, maxSize);
    }

private:
    const std::atomic<bool> &stop;
};

} // namespace

QImage decode(const QByteArray &bytes)
{
    return decode(bytes, [](const QSize &size) { return Part{QRect(QPoint(0, 0), size), size}; });
}

QImage decode(const QByteArray &bytes, const std::function<Part(const QSize &)> &choose)
{
    const std::atomic<bool> never{false};
    return decode(bytes, choose, never);
}

QImage decode(const QByteArray &bytes, const std::function<Part(const QSize &)> &choose,
              const std::atomic<bool> &stop)
{
    if (stop.load())
        return QImage();
    StoppableBuffer buffer(stop);
    buffer.setData(bytes);
    if (!buffer.open(QIODevice::ReadOnly))
        return QImage();
    QImageReader reader(&buffer);
    // The header's size decides before a single pixel is allocated; a format
    // that cannot tell its size without decoding is not risked.
    const QSize size = reader.size();
    if (!withinBound(size))
        return QImage();
    const Part part = choose(size);
    const QRect clip = part.clip.intersected(QRect(QPoint(0, 0), size));
    if (clip.isEmpty())
        return QImage();
    if (clip.size() != size)
        reader.setClipRect(clip);
    if (!part.atMost.isEmpty() && (clip.width() > part.atMost.width() || clip.height() > part.atMost.height())) {
        // A reader that cannot decode at a smaller size decodes whole and scales;
        // either way only the reduced picture is kept.
        reader.setScaledSize(clip.size().scaled(part.atMost, Qt::KeepAspectRatio).expandedTo(QSize(1, 1)));
    }
    const QImage image = reader.read();
    // A reader may still produce more than its header said; one that was
    // stopped may hand back what it had read so far.
    return withinBound(image.size()) && !stop.load() ? image : QImage();
}

} // namespace BoundedImage
