// A JPEG's headers read up to its first scan: what its decoding holds for the
// whole picture, for every frame kind and sampling, and which files cannot be
// judged. The files are only headers (and sometimes the start of a scan), so
// they announce any size at a few hundred bytes.
#include <QtTest>

#include <QBuffer>

#include "craftedpng.h"
#include "streamedjpeg.h"
#include "pictures/jpegheader.h"

Q_DECLARE_METATYPE(StreamedJpeg::Kind)
Q_DECLARE_METATYPE(StreamedJpeg::Component)

namespace {

using C = StreamedJpeg::Component;
const std::vector<C> colour420{{2, 2}, {1, 1}, {1, 1}};
const std::vector<C> grey{{1, 1}};

QByteArray headers(const QSize &size, StreamedJpeg::Kind kind, const std::vector<C> &components, int mcuRows = 0)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    StreamedJpeg::write(&buffer, size, kind, components, mcuRows);
    return buffer.data();
}

JpegHeader readFrom(QByteArray bytes)
{
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    return JpegHeader::read(&buffer);
}

// A marker segment of length bytes in all (marker and length included).
QByteArray segment(quint8 code, int length, char fill = '\0')
{
    const int body = length - 2;
    QByteArray bytes;
    bytes.append(char(0xff)).append(char(code)).append(char(body >> 8)).append(char(body & 0xff));
    return bytes + QByteArray(body - 2, fill);
}

// Inserts bytes right after the start-of-image marker.
QByteArray afterStart(QByteArray file, const QByteArray &bytes)
{
    return file.insert(2, bytes);
}

} // namespace

class JpegHeaderTest : public QObject
{
    Q_OBJECT

private slots:
    void heldBytesFollowTheFrameAndItsScans_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<StreamedJpeg::Kind>("kind");
        QTest::addColumn<std::vector<C>>("components");
        QTest::addColumn<bool>("multiScan");
        QTest::addColumn<qint64>("held");
        using K = StreamedJpeg::Kind;
        // A single interleaved scan is decoded a few rows at a time.
        QTest::newRow("baseline 16000 x 16000") << QSize(16000, 16000) << K::Baseline << colour420 << false
                                                << qint64(0);
        QTest::newRow("baseline grey 30000 x 30000") << QSize(30000, 30000) << K::Baseline << grey << false
                                                     << qint64(0);
        // 128 bytes a block: 2000 x 2000 blocks of brightness, 1000 x 1000 of each colour.
        QTest::newRow("progressive 16000 x 16000") << QSize(16000, 16000) << K::Progressive << colour420 << true
                                                   << qint64(2000 * 2000 + 2 * 1000 * 1000) * 128;
        QTest::newRow("progressive 30000 x 30000") << QSize(30000, 30000) << K::Progressive << colour420 << true
                                                   << qint64(3750 * 3750 + 2 * 1875 * 1875) * 128;
        QTest::newRow("progressive grey 10000 x 10000") << QSize(10000, 10000) << K::Progressive << grey << true
                                                        << qint64(1250 * 1250) * 128;
        // Sequential, but the first scan holds one component of three.
        QTest::newRow("separate scans 16000 x 16000") << QSize(16000, 16000) << K::SeparateScans << colour420 << true
                                                      << qint64(2000 * 2000 + 2 * 1000 * 1000) * 128;
        // Blocks padded to whole units of their sampling: 127 brightness blocks become 128.
        QTest::newRow("progressive 1009 x 1009") << QSize(1009, 1009) << K::Progressive << colour420 << true
                                                 << qint64(128 * 128 + 2 * 64 * 64) * 128;
        // Colours sampled at half the width only.
        QTest::newRow("progressive 4:2:2 1009 x 999")
            << QSize(1009, 999) << K::Progressive << std::vector<C>{{2, 1}, {1, 1}, {1, 1}} << true
            << qint64(128 * 125 + 2 * 64 * 125) * 128;
        // A colour component sampled finer than the brightness: the finest sets the units.
        QTest::newRow("progressive, one colour finer 1000 x 1000")
            << QSize(1000, 1000) << K::Progressive << std::vector<C>{{1, 1}, {2, 2}, {1, 1}} << true
            << qint64(63 * 63 + 126 * 126 + 63 * 63) * 128;
        // Four components at full size (as in a CMYK file).
        QTest::newRow("progressive four components 2000 x 2000")
            << QSize(2000, 2000) << K::Progressive << std::vector<C>{{1, 1}, {1, 1}, {1, 1}, {1, 1}} << true
            << qint64(4 * 250 * 250) * 128;
    }
    void heldBytesFollowTheFrameAndItsScans()
    {
        QFETCH(QSize, size);
        QFETCH(StreamedJpeg::Kind, kind);
        QFETCH(std::vector<C>, components);
        QFETCH(bool, multiScan);
        QFETCH(qint64, held);
        const QByteArray file = headers(size, kind, components);
        const JpegHeader header = readFrom(file);
        QVERIFY(header.isValid());
        QCOMPARE(header.size(), size);
        QCOMPARE(header.components(), int(components.size()));
        QCOMPARE(header.progressive(), kind == StreamedJpeg::Kind::Progressive);
        QCOMPARE(header.multiScan(), multiScan);
        QCOMPARE(header.heldBytes(), held);
        // The whole file, with its scans, tells the same.
        if (size.width() * qint64(size.height()) <= 4000000) {
            const JpegHeader whole = readFrom(headers(size, kind, components, -1));
            QCOMPARE(whole.heldBytes(), held);
        }
    }

    // What the decoder itself would pass over is passed over here too; what it
    // refuses, or what ends before the first scan, cannot be judged.
    void judgesWhatTheDecoderAccepts_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<bool>("valid");
        const QByteArray progressive = headers(QSize(16000, 16000), StreamedJpeg::Kind::Progressive, colour420);
        const int frame = progressive.indexOf("\xff\xc2");
        const int frameEnd = progressive.indexOf("\xff\xc4");
        // The same frame coded otherwise: arithmetic coding, lossless, 12 bits a sample.
        QTest::newRow("arithmetic-coded progressive") << QByteArray(progressive).replace(frame + 1, 1, "\xca") << true;
        QTest::newRow("lossless") << QByteArray(progressive).replace(frame + 1, 1, "\xc3") << false;
        QTest::newRow("12-bit samples") << QByteArray(progressive).replace(frame + 4, 1, "\x0c") << false;
        QTest::newRow("bytes between markers") << afterStart(progressive, "\x00\x11\x22") << true;
        // Profiles and thumbnails far beyond maxHeaderBytes, skipped unread.
        QByteArray profiles;
        for (int i = 0; i < 40; ++i)
            profiles += segment(0xe2, 65535, 'p');
        QTest::newRow("2.6 MB of application segments") << afterStart(progressive, profiles) << true;
        QTest::newRow("a comment") << afterStart(progressive, segment(0xfe, 300, 'c')) << true;
        // Tables are read: more than maxHeaderBytes of them is no honest file.
        QByteArray tables;
        for (int i = 0; i < 17; ++i) {
            QByteArray body;
            for (int t = 0; t < 1000; ++t)
                body += QByteArray(1, '\0') + QByteArray(64, '\1');
            tables += QByteArray("\xff\xdb") + char((body.size() + 2) >> 8) + char((body.size() + 2) & 0xff) + body;
        }
        QTest::newRow("over a megabyte of tables") << afterStart(progressive, tables) << false;
        QTest::newRow("bytes before the start") << QByteArray("junk") + progressive << false;
        QTest::newRow("ends within the frame") << progressive.left(frameEnd - 3) << false;
        QTest::newRow("ends before the first scan") << progressive.left(frameEnd) << false;
        QTest::newRow("a PNG") << CraftedPng::plain(QSize(10, 10), Qt::red) << false;
        QTest::newRow("nothing") << QByteArray() << false;
    }
    void judgesWhatTheDecoderAccepts()
    {
        QFETCH(QByteArray, file);
        QFETCH(bool, valid);
        const JpegHeader header = readFrom(file);
        QCOMPARE(header.isValid(), valid);
        if (valid)
            QCOMPARE(header.heldBytes(), qint64(2000 * 2000 + 2 * 1000 * 1000) * 128);
        else
            QCOMPARE(header.heldBytes(), qint64(0));
    }

    void leavesTheDeviceWhereItWas()
    {
        QByteArray bytes = headers(QSize(800, 600), StreamedJpeg::Kind::Progressive, colour420);
        QBuffer buffer(&bytes);
        QVERIFY(buffer.open(QIODevice::ReadOnly));
        QVERIFY(buffer.seek(5));
        QVERIFY(JpegHeader::read(&buffer).isValid());
        QCOMPARE(buffer.pos(), qint64(5));
    }
};

QTEST_GUILESS_MAIN(JpegHeaderTest)
#include "tst_jpegheader.moc"
