#include "pictures/stoppabledevice.h"

#include "pictures/quietpngerrors.h"

#include <QBuffer>
#include <QFile>

StoppableDevice::StoppableDevice(const QString &path, const std::atomic<bool> &stop)
    : source(new QFile(path))
    , stop(stop)
{
}

StoppableDevice::StoppableDevice(const QByteArray &bytes, const std::atomic<bool> &stop)
    : source(new QBuffer)
    , stop(stop)
{
    static_cast<QBuffer *>(source.get())->setData(bytes);
}

StoppableDevice::~StoppableDevice()
{
    close();
    QuietPngErrors::setReadsCancelled(false);
}

bool StoppableDevice::open(OpenMode mode)
{
    if (!source->open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return false;
    return QIODevice::open(mode | QIODevice::Unbuffered);
}

void StoppableDevice::close()
{
    QIODevice::close();
    source->close();
}

bool StoppableDevice::isSequential() const
{
    return source->isSequential();
}

qint64 StoppableDevice::size() const
{
    return source->size();
}

qint64 StoppableDevice::readData(char *data, qint64 maxSize)
{
    if (stop.load(std::memory_order_relaxed)) {
        // The reader's error that follows is the stop's, not the picture's.
        QuietPngErrors::setReadsCancelled(true);
        return -1;
    }
    // Read where this device stands: its peeks and seeks do not all reach the source.
    if (!source->isSequential() && source->pos() != pos() && !source->seek(pos()))
        return -1;
    return source->read(data, maxSize);
}
