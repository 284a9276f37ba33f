#pragma once
// PNG files built byte by byte, so that a test can announce a picture size that
// no encoder would be asked to write: black 1-bit greyscale, which keeps both
// the file and a decoded picture small whatever size the header announces.
#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QSize>
#include <QtEndian>

namespace CraftedPng {

inline quint32 crc32(const QByteArray &bytes)
{
    quint32 crc = 0xffffffffu;
    for (const char c : bytes) {
        crc ^= static_cast<unsigned char>(c);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

inline QByteArray bigEndian(quint32 value)
{
    QByteArray bytes(4, '\0');
    qToBigEndian(value, bytes.data());
    return bytes;
}

inline QByteArray chunk(const QByteArray &type, const QByteArray &data)
{
    return bigEndian(quint32(data.size())) + type + data + bigEndian(crc32(type + data));
}

// A PNG whose header says size and whose data holds rows rows: all of them
// for a whole picture, or fewer for one that ends early. Black 1-bit greyscale
// unless another bit depth and colour type are asked for (2: RGB, 6: RGBA).
inline QByteArray png(const QSize &size, int rows, int bitDepth = 1, int colourType = 0)
{
    QByteArray header = bigEndian(quint32(size.width())) + bigEndian(quint32(size.height()));
    header.append(char(bitDepth)).append(char(colourType));
    header.append("\x00\x00\x00", 3); // deflate, no filter, no interlace
    const int channels = colourType == 6 ? 4 : colourType == 2 ? 3 : colourType == 4 ? 2 : 1;
    const qint64 rowBits = qint64(size.width()) * channels * bitDepth;
    const QByteArray row = QByteArray(1 + int((rowBits + 7) / 8), '\0'); // filter byte, then the pixels
    const QByteArray compressed = qCompress(row.repeated(rows), 9).mid(4); // qCompress prefixes the length
    return QByteArray("\x89PNG\r\n\x1a\n") + chunk("IHDR", header) + chunk("IDAT", compressed)
        + chunk("IEND", QByteArray());
}

// An ordinary, whole picture of one colour, encoded by Qt.
inline QByteArray plain(const QSize &size, const QColor &colour)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

} // namespace CraftedPng
