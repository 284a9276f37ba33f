#pragma once
// Pictures whose cost lies where a look at their headers does not see it:
// text chunks that inflate to megabytes, an icon holding a huge PNG, JPEGs
// padded with comment or APP1 segments. The large ones are streamed to a file.
#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QSize>
#include <QString>

#include "craftedpng.h"
#include "streamedjpeg.h"
#include "streamedpng.h"

namespace HostilePictures {

// A 100 x 100 PNG carrying chunks compressed text chunks (zTXt) of textBytes
// characters each: a few kilobytes each on disk.
inline QByteArray textChunksPng(int chunks, int textBytes)
{
    const QByteArray text = qCompress(QByteArray(textBytes, 'a'), 9).mid(4); // qCompress prefixes the length
    const QByteArray plain = CraftedPng::plain(QSize(100, 100), Qt::gray);
    // After the signature and IHDR (8 + 25 bytes), before the picture's data.
    QByteArray bytes = plain.left(33);
    for (int i = 0; i < chunks; ++i)
        bytes += CraftedPng::chunk("zTXt", QByteArray("Comment") + '\0' + '\0' + text);
    return bytes + plain.mid(33);
}

// An icon file (whatever its name says) whose one 256 x 256 entry holds a
// PNG of size pixels, grey.
inline bool writeIconHoldingPng(const QString &path, const QSize &size)
{
    const QString inner = path + QStringLiteral(".inner");
    if (!StreamedPng::write(inner, size, 8, 0))
        return false;
    QFile png(inner);
    if (!png.open(QIODevice::ReadOnly))
        return false;
    const QByteArray data = png.readAll();
    png.remove();
    auto little = [](quint32 value, int bytes) {
        QByteArray out;
        for (int i = 0; i < bytes; ++i)
            out.append(char((value >> (8 * i)) & 0xff));
        return out;
    };
    // Reserved, type 1 (icon), one entry; then the entry: 0 x 0 meaning 256, no
    // palette, one plane, 32 bits, the data's length and where it starts.
    QByteArray head = little(0, 2) + little(1, 2) + little(1, 2);
    head += QByteArray(4, '\0') + little(1, 2) + little(32, 2) + little(quint32(data.size()), 4) + little(22, 4);
    QFile icon(path);
    return icon.open(QIODevice::WriteOnly) && icon.write(head) == head.size() && icon.write(data) == data.size();
}

// A baseline JPEG of size pixels, a grey ramp from top to bottom.
inline QByteArray baselineJpeg(const QSize &size)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    StreamedJpeg::write(&buffer, size, StreamedJpeg::Kind::Baseline, {{2, 2}, {1, 1}, {1, 1}}, -1);
    return bytes;
}

// jpeg with count segments of the given marker right after its start, each
// of segmentBytes bytes (at most 65533) beginning with prefix.
inline bool writeJpegWithSegments(const QString &path, const QByteArray &jpeg, quint8 marker, int count,
                                  int segmentBytes, const QByteArray &prefix)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || !jpeg.startsWith("\xff\xd8"))
        return false;
    QByteArray body = prefix + QByteArray(segmentBytes - prefix.size(), ' ');
    file.write(jpeg.left(2));
    for (int i = 0; i < count; ++i)
        StreamedJpeg::marker(&file, marker, body);
    file.write(jpeg.mid(2));
    return file.error() == QFile::NoError;
}

// jpeg padded to at least bytes with comments right after its start: as
// large as a full-size photo, and as cheap to decode as jpeg.
inline QByteArray paddedJpeg(const QByteArray &jpeg, qint64 bytes)
{
    QByteArray padded;
    QBuffer buffer(&padded);
    buffer.open(QIODevice::WriteOnly);
    buffer.write(jpeg.left(2));
    const QByteArray comment(65533, ' ');
    while (buffer.size() + jpeg.size() - 2 < bytes)
        StreamedJpeg::marker(&buffer, 0xfe, comment);
    buffer.write(jpeg.mid(2));
    return padded;
}

// A grey progressive JPEG of size pixels whose first scan (every block's
// average) is followed by a number of scans of its detail, each saying in a few
// bytes that every block has none: a file of a few hundred kilobytes that
// makes the decoder pass over the whole picture's coefficients once a scan.
inline QByteArray manyScansJpeg(const QSize &size, int scans)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    StreamedJpeg::write(&buffer, size, StreamedJpeg::Kind::Progressive, {{1, 1}}, -1);
    buffer.close();
    bytes.chop(2); // its end, written again after the scans
    QBuffer more(&bytes);
    more.open(QIODevice::WriteOnly | QIODevice::Append);
    // Detail table 0: code 0 is a run of 2^14 + 14 bits of empty blocks, 10 one of 4 + 2 bits, 110 one block.
    StreamedJpeg::marker(&more, 0xc4, QByteArray("\x10\x01\x01\x01\0\0\0\0\0\0\0\0\0\0\0\0\0\xe0\x20\x00", 20));
    const qint64 blocks = ((qint64(size.width()) + 7) / 8) * ((qint64(size.height()) + 7) / 8);
    for (int scan = 0; scan < scans; ++scan) {
        // One component, coefficients 1 to 63, first pass.
        StreamedJpeg::marker(&more, 0xda, QByteArray("\x01\x01\x00\x01\x3f\x00", 6));
        StreamedJpeg::BitWriter bits(&more);
        qint64 left = blocks;
        while (left > 0) {
            qint64 run = 1;
            if (left >= (1 << 14)) {
                run = qMin<qint64>(left, (1 << 15) - 1);
                bits.put(0, 1);
                bits.put(quint32(run - (1 << 14)), 14);
            } else if (left >= 4) {
                run = qMin<qint64>(left, 7);
                bits.put(2, 2);
                bits.put(quint32(run - 4), 2);
            } else {
                bits.put(6, 3);
            }
            left -= run;
        }
        bits.finish();
    }
    more.write("\xff\xd9", 2);
    return bytes;
}

} // namespace HostilePictures
