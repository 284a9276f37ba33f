#pragma once
// Large PNG files written row by row through zlib, so that writing a picture of
// hundreds of megabytes decoded takes little memory and little time: each row
// is one value repeated (a gradient from top to bottom), which run-length
// coding packs to almost nothing. Needs ZLIB::ZLIB.
#include <QByteArray>
#include <QFile>
#include <QSize>
#include <QString>
#include <QtEndian>

#include <zlib.h>

#include <functional>

namespace StreamedPng {

inline QByteArray bigEndian(quint32 value)
{
    QByteArray bytes(4, '\0');
    qToBigEndian(value, bytes.data());
    return bytes;
}

inline void writeChunk(QFile &file, const QByteArray &type, const QByteArray &data)
{
    file.write(bigEndian(quint32(data.size())));
    const QByteArray typed = type + data;
    file.write(typed);
    file.write(bigEndian(quint32(crc32(0, reinterpret_cast<const Bytef *>(typed.constData()), uInt(typed.size())))));
}

// colourType: 0 grey, 2 RGB, 3 palette (a grey ramp of 256 entries), 6 RGBA.
// rows below the height writes a picture that ends early (only its header
// matters to whoever refuses it unread).
// fillRow, when given, writes row y's pixel bytes (after its filter byte) in
// place of the gradient.
inline bool write(const QString &path, const QSize &size, int bitDepth, int colourType, int rows = -1,
                  const std::function<void(int y, uchar *pixels)> &fillRow = {})
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const int height = rows < 0 ? size.height() : rows;
    file.write("\x89PNG\r\n\x1a\n", 8);
    QByteArray header = bigEndian(quint32(size.width())) + bigEndian(quint32(size.height()));
    header.append(char(bitDepth)).append(char(colourType));
    header.append("\x00\x00\x00", 3); // deflate, no filter, no interlace
    writeChunk(file, "IHDR", header);
    if (colourType == 3) {
        QByteArray palette;
        for (int i = 0; i < 256; ++i)
            palette.append(char(i)).append(char(255 - i)).append(char(i / 2));
        writeChunk(file, "PLTE", palette.left(3 * (1 << qMin(8, bitDepth))));
    }
    const int channels = colourType == 6 ? 4 : colourType == 2 ? 3 : colourType == 4 ? 2 : 1;
    const qint64 rowBytes = (qint64(size.width()) * channels * bitDepth + 7) / 8;
    QByteArray row(int(1 + rowBytes), '\0');
    QByteArray out(1 << 20, '\0');
    z_stream zs = {};
    if (deflateInit2(&zs, 1, Z_DEFLATED, 15, 8, Z_RLE) != Z_OK)
        return false;
    for (int y = 0; y <= height; ++y) {
        const bool last = y == height;
        if (!last) {
            if (fillRow) {
                fillRow(y, reinterpret_cast<uchar *>(row.data()) + 1);
            } else {
                const char value = char(qint64(y) * 255 / qMax(1, size.height() - 1));
                row.fill(value);
                row[0] = '\0'; // no filter
            }
            zs.next_in = reinterpret_cast<Bytef *>(row.data());
            zs.avail_in = uInt(row.size());
        }
        int status = Z_OK;
        do {
            zs.next_out = reinterpret_cast<Bytef *>(out.data());
            zs.avail_out = uInt(out.size());
            status = deflate(&zs, last ? Z_FINISH : Z_NO_FLUSH);
            const int produced = out.size() - int(zs.avail_out);
            if (produced > 0)
                writeChunk(file, "IDAT", out.left(produced));
        } while (zs.avail_out == 0 || (last && status != Z_STREAM_END));
    }
    deflateEnd(&zs);
    writeChunk(file, "IEND", QByteArray());
    return file.error() == QFile::NoError;
}

} // namespace StreamedPng
