// The body decoder on its own: every offered coding comes out whole whatever
// pieces the body arrives in, a stream that is broken, ends early or goes on
// past its end is never whole, and the inflated bytes come in bounded steps
// that the keeper can stop at once.
#include "contentdecoder.h"
#include "testserver.h"

#include <QtTest>

using Coding = ContentDecoder::Coding;

Q_DECLARE_METATYPE(ContentDecoder::Coding)

namespace {

struct Decoded
{
    QByteArray bytes;
    bool written = true; // every write accepted
    bool complete = false;
    size_t largestStep = 0;
};

// Feeds coded to a decoder in pieces of at most piece bytes.
Decoded decode(Coding coding, const QByteArray &coded, int piece)
{
    ContentDecoder decoder(coding);
    Decoded out;
    for (int at = 0; at < coded.size() && out.written; at += piece)
        out.written = decoder.write(coded.constData() + at, size_t(qMin(piece, coded.size() - at)),
                                    [&out](const char *data, size_t size) {
                                        out.bytes.append(data, int(size));
                                        out.largestStep = qMax(out.largestStep, size);
                                        return true;
                                    });
    out.complete = decoder.isComplete();
    return out;
}

QByteArray sample()
{
    QByteArray text;
    for (int i = 0; i < 20000; ++i)
        text += QByteArray::number(i * 7919 % 10007) + ' ';
    return text;
}

} // namespace

class ContentDecoderTest : public QObject
{
    Q_OBJECT
private slots:
    void wholeBodyInAnyPieces_data()
    {
        QTest::addColumn<Coding>("coding");
        QTest::addColumn<QByteArray>("coded");
        QTest::addColumn<QByteArray>("body");
        const QByteArray text = sample();
        QTest::newRow("gzip") << Coding::Gzip << pack(Packing::Gzip, text) << text;
        QTest::newRow("gzip, three members")
            << Coding::Gzip << pack(Packing::Gzip, "one ") + pack(Packing::Gzip, QByteArray()) + pack(Packing::Gzip, text)
            << QByteArray("one ") + text;
        QTest::newRow("deflate, zlib-wrapped") << Coding::Deflate << pack(Packing::Zlib, text) << text;
        QTest::newRow("deflate, raw") << Coding::Deflate << pack(Packing::RawDeflate, text) << text;
        QTest::newRow("deflate, raw, of nothing") << Coding::Deflate << pack(Packing::RawDeflate, QByteArray())
                                                  << QByteArray();
        QTest::newRow("identity") << Coding::Identity << text << text;
        QTest::newRow("a coding the caller offered") << Coding::AsItCame << text << text;
        QTest::newRow("gzip, empty body") << Coding::Gzip << QByteArray() << QByteArray();
    }
    void wholeBodyInAnyPieces()
    {
        QFETCH(Coding, coding);
        QFETCH(QByteArray, coded);
        QFETCH(QByteArray, body);
        for (const int piece : {1, 2, 7, 4096, 1 << 30}) {
            const Decoded out = decode(coding, coded, piece);
            QVERIFY2(out.written, qPrintable(QStringLiteral("pieces of %1").arg(piece)));
            QVERIFY(out.complete);
            QCOMPARE(out.bytes, body);
        }
    }

    void brokenOrUnfinishedStreamIsNeverWhole_data()
    {
        QTest::addColumn<Coding>("coding");
        QTest::addColumn<QByteArray>("coded");
        QTest::addColumn<bool>("written"); // false: a write is refused on the way
        const QByteArray gzip = pack(Packing::Gzip, sample());
        const QByteArray zlib = pack(Packing::Zlib, sample());
        QTest::newRow("gzip header only") << Coding::Gzip << gzip.left(10) << true;
        QTest::newRow("gzip without its last byte") << Coding::Gzip << gzip.left(gzip.size() - 1) << true;
        QTest::newRow("gzip, a second member begun") << Coding::Gzip << gzip + gzip.left(20) << true;
        QTest::newRow("deflate, one byte") << Coding::Deflate << zlib.left(1) << true;
        QTest::newRow("deflate without its check") << Coding::Deflate << zlib.left(zlib.size() - 4) << true;
        QByteArray flipped = gzip;
        flipped[gzip.size() / 2] = char(flipped[gzip.size() / 2] ^ 0x55);
        QTest::newRow("gzip, a byte changed") << Coding::Gzip << flipped << false;
        QByteArray wrongCheck = gzip;
        wrongCheck[gzip.size() - 6] = char(wrongCheck[gzip.size() - 6] ^ 1);
        QTest::newRow("gzip, wrong check") << Coding::Gzip << wrongCheck << false;
        QTest::newRow("gzip, then other bytes") << Coding::Gzip << gzip + "other" << false;
        QTest::newRow("deflate, then other bytes") << Coding::Deflate << zlib + "x" << false;
        QTest::newRow("gzip named, plain bytes") << Coding::Gzip << sample() << false;
        QTest::newRow("not offered") << Coding::NotOffered << gzip << false;
    }
    void brokenOrUnfinishedStreamIsNeverWhole()
    {
        QFETCH(Coding, coding);
        QFETCH(QByteArray, coded);
        QFETCH(bool, written);
        for (const int piece : {1, 4096, 1 << 30}) {
            const Decoded out = decode(coding, coded, piece);
            QCOMPARE(out.written, written);
            QVERIFY(!out.complete);
        }
    }

    // However far a body inflates, it comes in steps of at most stepBytes
    // and stops at the step the keeper refuses: the decoder holds nothing
    // beyond one step, so the keeper's bound is the memory bound.
    void inflatesInStepsAndStopsWhenTold()
    {
        const QByteArray bomb = packedZeros(Packing::Gzip, qint64(1) << 30);
        const qint64 bound = qint64(8) << 20;
        ContentDecoder decoder(Coding::Gzip);
        qint64 given = 0;
        size_t largestStep = 0;
        int stepsAfterStop = 0;
        bool stopped = false;
        const bool written = decoder.write(bomb.constData(), size_t(bomb.size()), [&](const char *, size_t size) {
            if (stopped)
                ++stepsAfterStop;
            largestStep = std::max(largestStep, size);
            given += qint64(size);
            stopped = given > bound;
            return !stopped;
        });
        QVERIFY(!written);
        QCOMPARE(stepsAfterStop, 0);
        QVERIFY(largestStep <= ContentDecoder::stepBytes);
        QVERIFY(given <= bound + qint64(ContentDecoder::stepBytes));
        // Once stopped, nothing more comes.
        QVERIFY(!decoder.write("x", 1, [](const char *, size_t) { return true; }));
        QVERIFY(!decoder.isComplete());
    }
};

QTEST_GUILESS_MAIN(ContentDecoderTest)
#include "tst_contentdecoder.moc"
