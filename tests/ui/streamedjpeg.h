#pragma once
// JPEG files written block by block, so that a test can have a picture of
// hundreds of millions of pixels, baseline or progressive, without an encoder
// holding it: every block carries only its average (a grey ramp from top to
// bottom, colour components neutral), which takes a few bits. A progressive
// file has only its first scan, the averages of every component; the decoder
// still gathers the whole picture's coefficients before it shows a row, as it
// does for any progressive file. Nothing beyond Qt is needed.
#include <QByteArray>
#include <QIODevice>
#include <QSize>

#include <vector>

namespace StreamedJpeg {

enum class Kind
{
    Baseline,      // one scan of every component, interleaved
    SeparateScans, // sequential, but one scan per component
    Progressive,   // a progressive frame; its first scan holds every component's averages
};

struct Component
{
    int h = 1; // sampling factors
    int v = 1;
};

// Bits into bytes, with the zero byte that must follow every 0xff in a scan.
class BitWriter
{
public:
    explicit BitWriter(QIODevice *device)
        : device(device)
    {
    }
    void put(quint32 bits, int count)
    {
        for (int i = count - 1; i >= 0; --i) {
            byte = quint8((byte << 1) | ((bits >> i) & 1));
            if (++filled == 8)
                push();
        }
    }
    // Pads the last byte with ones and writes out what is held.
    void finish()
    {
        while (filled != 0)
            put(1, 1);
        flush();
    }
    void flush()
    {
        device->write(out);
        out.clear();
    }

private:
    void push()
    {
        out.append(char(byte));
        if (byte == 0xff)
            out.append('\0');
        byte = 0;
        filled = 0;
        if (out.size() >= (1 << 20))
            flush();
    }
    QIODevice *device;
    QByteArray out;
    quint8 byte = 0;
    int filled = 0;
};

inline void marker(QIODevice *device, quint8 code, const QByteArray &body)
{
    const int length = body.size() + 2;
    QByteArray bytes;
    bytes.append(char(0xff)).append(char(code)).append(char(length >> 8)).append(char(length & 0xff));
    device->write(bytes + body);
}

// The average of a block as its first coefficient: with a quantiser of 1 the
// decoder shows (coefficient / 8) + 128.
inline int level(int value)
{
    return (value - 128) * 8;
}

inline void writeAverage(BitWriter &bits, int difference)
{
    int magnitude = difference < 0 ? -difference : difference;
    int category = 0;
    while (magnitude > 0) {
        ++category;
        magnitude >>= 1;
    }
    bits.put(quint32(category), 4); // every category has a 4-bit code, its own number
    if (category > 0)
        bits.put(quint32(difference > 0 ? difference : difference + (1 << category) - 1), category);
}

// Writes a JPEG of size with the given components (one: grey; three: YCbCr)
// to device. mcuRows below the number of rows of the first scan stops after
// that many (a half-written file, without its end); 0 stops right after the
// first scan's header.
inline bool write(QIODevice *device, const QSize &size, Kind kind, const std::vector<Component> &components,
                  int mcuRows = -1)
{
    const int count = int(components.size());
    int maxH = 1;
    int maxV = 1;
    for (const Component &c : components) {
        maxH = qMax(maxH, c.h);
        maxV = qMax(maxV, c.v);
    }
    device->write("\xff\xd8", 2);
    marker(device, 0xdb, QByteArray(1, '\0') + QByteArray(64, '\1')); // table 0: every quantiser 1
    QByteArray frame;
    frame.append(char(8)).append(char(size.height() >> 8)).append(char(size.height() & 0xff));
    frame.append(char(size.width() >> 8)).append(char(size.width() & 0xff)).append(char(count));
    for (int i = 0; i < count; ++i)
        frame.append(char(i + 1)).append(char((components[size_t(i)].h << 4) | components[size_t(i)].v)).append('\0');
    marker(device, kind == Kind::Progressive ? 0xc2 : 0xc0, frame);
    // Averages: categories 0 to 11, each a 4-bit code. Detail: only the end of the block, code 0.
    QByteArray averages(1, '\0');
    averages += QByteArray("\0\0\0\x0c\0\0\0\0\0\0\0\0\0\0\0\0", 16);
    for (int i = 0; i < 12; ++i)
        averages.append(char(i));
    marker(device, 0xc4, averages);
    if (kind != Kind::Progressive)
        marker(device, 0xc4, QByteArray("\x10\x01\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 18));

    const bool detail = kind != Kind::Progressive;
    auto scanHeader = [&](const std::vector<int> &which) {
        QByteArray scan(1, char(which.size()));
        for (int i : which)
            scan.append(char(i + 1)).append('\0');
        scan.append('\0').append(char(detail ? 63 : 0)).append('\0');
        marker(device, 0xda, scan);
    };
    // The ramp's value for block row y of a picture blocksHigh blocks high.
    auto rampAt = [](qint64 y, qint64 blocksHigh) { return int(y * 255 / qMax<qint64>(1, blocksHigh - 1)); };
    const qint64 lumaBlocksHigh = (qint64(size.height()) + 7) / 8;

    BitWriter bits(device);
    std::vector<int> previous(size_t(count), 0);
    auto block = [&](int component, qint64 blockRow, qint64 componentBlocksHigh) {
        int value = 0;
        if (component == 0)
            value = level(rampAt(blockRow * lumaBlocksHigh / qMax<qint64>(1, componentBlocksHigh), lumaBlocksHigh));
        writeAverage(bits, value - previous[size_t(component)]);
        previous[size_t(component)] = value;
        if (detail)
            bits.put(0, 1);
    };

    const bool interleaved = count > 1 && kind != Kind::SeparateScans;
    if (interleaved) {
        std::vector<int> all;
        for (int i = 0; i < count; ++i)
            all.push_back(i);
        scanHeader(all);
        const qint64 mcusWide = (qint64(size.width()) + 8 * maxH - 1) / (8 * maxH);
        const qint64 mcusHigh = (qint64(size.height()) + 8 * maxV - 1) / (8 * maxV);
        const qint64 rows = mcuRows < 0 ? mcusHigh : qMin<qint64>(mcuRows, mcusHigh);
        for (qint64 my = 0; my < rows; ++my)
            for (qint64 mx = 0; mx < mcusWide; ++mx)
                for (int i = 0; i < count; ++i)
                    for (int v = 0; v < components[size_t(i)].v; ++v)
                        for (int h = 0; h < components[size_t(i)].h; ++h)
                            block(i, my * components[size_t(i)].v + v, mcusHigh * components[size_t(i)].v);
        bits.finish();
        if (rows < mcusHigh)
            return true;
    } else {
        for (int i = 0; i < count; ++i) {
            const Component &c = components[size_t(i)];
            // A scan of one component covers its own blocks, without padding to a whole unit.
            const qint64 wide = ((qint64(size.width()) * c.h + maxH - 1) / maxH + 7) / 8;
            const qint64 high = ((qint64(size.height()) * c.v + maxV - 1) / maxV + 7) / 8;
            scanHeader({i});
            const qint64 rows = mcuRows < 0 ? high : qMin<qint64>(mcuRows, high);
            for (qint64 y = 0; y < rows; ++y)
                for (qint64 x = 0; x < wide; ++x)
                    block(i, y, high);
            bits.finish();
            if (rows < high)
                return true;
        }
    }
    device->write("\xff\xd9", 2);
    return true;
}

} // namespace StreamedJpeg
