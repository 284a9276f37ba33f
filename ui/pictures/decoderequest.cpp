/*
 * Builds the requests sent to the decoder process, turns them and its answers into fixed-size
 * heads of bytes and back, and works out each request's part, CPU time and memory bounds. head and
 * answerHead append fields with put in one fixed order, and fromHead and fromAnswerHead read them
 * back with take in that same order. Their sums, 44 and 68 bytes, must match headBytes and
 * answerHeadBytes. fromHead rebuilds the request through preview and picture, so the decoder
 * applies the same clamping as the program.
 */
#include "pictures/decoderequest.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace {

const char requestMagic[4] = {'N', 'B', 'D', 'Q'};
const char answerMagic[4] = {'N', 'B', 'D', 'A'};

// Both ends are the same build on the same machine: fields go in the host's own order.
template <typename T>
void put(QByteArray *bytes, T value)
{
    bytes->append(reinterpret_cast<const char *>(&value), sizeof value);
}

// Reads sizeof(T) bytes at *at and advances it. Callers check the head's whole size before the
// first take, so no bound is checked here; memcpy also lets a field sit at any alignment.
template <typename T>
T take(const QByteArray &bytes, int *at)
{
    T value{};
    std::memcpy(&value, bytes.constData() + *at, sizeof value);
    *at += int(sizeof value);
    return value;
}

} // namespace

DecodeRequest DecodeRequest::preview(const QString &path, int side, qreal devicePixelRatio)
{
    DecodeRequest request;
    request.requestKind = Kind::Preview;
    request.data = path.toUtf8();
    request.previewSide = qMax(1, side);
    // In the thousandths it travels in, so that both sides work out the same square.
    request.ratio = std::lround(qBound(qreal(1), devicePixelRatio, qreal(16)) * 1000) / 1000.0;
    return request;
}

DecodeRequest DecodeRequest::picture(const QByteArray &bytes, const QSize &atMost, const QSize &shape)
{
    DecodeRequest request;
    request.requestKind = Kind::Picture;
    request.data = bytes;
    // Kept within maxSide on each edge and at least 1 x 1, so a null or oversized atMost still
    // gives a usable bound.
    request.largest = atMost.boundedTo(QSize(BoundedImage::maxSide, BoundedImage::maxSide)).expandedTo(QSize(1, 1));
    // A null cut tells part to keep the whole picture.
    request.cut = shape.isEmpty() ? QSize() : shape;
    return request;
}

int DecodeRequest::previewPixels() const
{
    // Side 100 at ratio 1.5 gives 150 device pixels; the result is never below 1.
    return qMax(1, int(std::lround(previewSide * qMax(qreal(1), ratio))));
}

BoundedImage::Part DecodeRequest::part(const QSize &picture) const
{
    if (cut.isEmpty())
        return {QRect(QPoint(0, 0), picture), largest};
    return cutToShape(picture, cut, largest);
}

BoundedImage::Part DecodeRequest::cutToShape(const QSize &cover, const QSize &shape, const QSize &atMost)
{
    // A wide cover fills the shape's height, any other its width; what lies
    // beyond the shape's far edge is cut off.
    const qint64 w = cover.width(), h = cover.height();
    // qMax guards the divisions below against an empty shape passed straight to this public
    // function.
    const qint64 bw = qMax(1, shape.width()), bh = qMax(1, shape.height());
    // Rounds up, so the kept part never falls short of the shape. Cover 4000 x 1000 with shape 2 x
    // 3: (2*1000 + 2) / 3 = 667, giving 667 x 1000. Cover 1000 x 4000: (3*1000 + 1) / 2 = 1500,
    // giving 1000 x 1500.
    const QSize shown = w > h ? QSize(int(qMin(w, (bw * h + bh - 1) / bh)), int(h))
                              : QSize(int(w), int(qMin(h, (bh * w + bw - 1) / bw)));
    return {QRect(QPoint(0, 0), shown), atMost};
}

qint64 DecodeRequest::memoryLimit(Kind kind, qint64 payloadBytes)
{
    // The bytes handed over are held while the picture is decoded.
    return (kind == Kind::Preview ? previewMemory : pictureMemory) + payloadBytes;
}

int DecodeRequest::cpuMs() const
{
    const int most = (requestKind == Kind::Preview ? previewCpuSeconds : pictureCpuSeconds) * 1000;
    // A budget can only lower the kind's bound. For a picture the most is 10000 ms: a budget of
    // 1000 gives 1000, one of 20000 gives 10000, and 0 or less gives 10000.
    return budget > 0 ? qMin(budget, most) : most;
}

int DecodeRequest::lifetimeCpuSeconds(Kind kind)
{
    // For a preview, 20 s times 3 pictures comes to 60 s.
    return (kind == Kind::Preview ? previewCpuSeconds : pictureCpuSeconds) * lifetimePictures;
}

bool DecodeRequest::answerFits(const QSize &size, const QSize &picture) const
{
    // The decoder scales a preview to exactly its square, whatever the file's size.
    if (requestKind == Kind::Preview)
        return size == QSize(previewPixels(), previewPixels());
    // Only a picture the decoder may decode at all, and only the part of it that was asked for.
    if (picture.isEmpty() || picture.width() > BoundedImage::maxSide || picture.height() > BoundedImage::maxSide)
        return false;
    const QSize expected = BoundedImage::partSize(part(picture), picture);
    return !expected.isEmpty() && size == expected;
}

QByteArray DecodeRequest::head() const
{
    QByteArray bytes(requestMagic, 4);
    put<quint32>(&bytes, quint32(requestKind));
    put<qint32>(&bytes, previewSide);
    put<quint32>(&bytes, quint32(std::lround(ratio * 1000)));
    put<qint32>(&bytes, largest.width());
    put<qint32>(&bytes, largest.height());
    put<qint32>(&bytes, cut.width());
    put<qint32>(&bytes, cut.height());
    put<qint32>(&bytes, cpuMs());
    put<quint64>(&bytes, quint64(data.size()));
    Q_ASSERT(bytes.size() == headBytes);
    return bytes;
}

DecodeRequest DecodeRequest::fromHead(const QByteArray &head, qint64 *payloadBytes, bool *ok)
{
    DecodeRequest request;
    *ok = false;
    *payloadBytes = 0;
    // On any failure, ok stays false and payloadBytes stays 0.
    if (head.size() != headBytes || std::memcmp(head.constData(), requestMagic, 4) != 0)
        return request;
    int at = 4;
    const quint32 kind = take<quint32>(head, &at);
    const qint32 side = take<qint32>(head, &at);
    const quint32 ratioMilli = take<quint32>(head, &at);
    const qint32 w = take<qint32>(head, &at);
    const qint32 h = take<qint32>(head, &at);
    const qint32 shapeW = take<qint32>(head, &at);
    const qint32 shapeH = take<qint32>(head, &at);
    const qint32 ms = take<qint32>(head, &at);
    const quint64 length = take<quint64>(head, &at);
    // The payload must fit a QByteArray's int size before the decoder allocates it.
    if (length > quint64(std::numeric_limits<int>::max()))
        return request;
    // Building through preview and picture clamps side, ratio, atMost and shape again, so a head
    // cannot carry values those builders would not make.
    if (kind == quint32(Kind::Preview))
        request = preview(QString(), side, ratioMilli / 1000.0);
    else if (kind == quint32(Kind::Picture))
        request = picture(QByteArray(), QSize(w, h), QSize(shapeW, shapeH));
    else
        return request;
    // Taken as sent: cpuMs ignores a value of 0 or less and caps a larger one.
    request.budget = ms;
    *payloadBytes = qint64(length);
    *ok = true;
    return request;
}

QByteArray DecodeRequest::answerHead(const Answer &answer)
{
    // An answer that decoded nothing sends zero size and format, so the reader expects no pixel
    // rows.
    const bool decoded = answer.outcome == Outcome::Decoded;
    QByteArray bytes(answerMagic, 4);
    put<quint32>(&bytes, quint32(answer.outcome));
    put<qint32>(&bytes, decoded ? answer.size.width() : 0);
    put<qint32>(&bytes, decoded ? answer.size.height() : 0);
    put<quint32>(&bytes, decoded ? quint32(answer.format) : 0);
    put<qint32>(&bytes, answer.picture.width());
    put<qint32>(&bytes, answer.picture.height());
    put<qint64>(&bytes, answer.heapBytes);
    put<qint64>(&bytes, answer.heldBytes);
    put<qint64>(&bytes, answer.cpuMicroseconds);
    put<qint64>(&bytes, answer.peakKiB);
    put<qint64>(&bytes, answer.lifetimeCpuMicroseconds);
    Q_ASSERT(bytes.size() == answerHeadBytes);
    return bytes;
}

// Sets only outcome, size, format and picture; the memory and CPU fields stay 0.
QByteArray DecodeRequest::answerHead(Outcome outcome, const QImage &image, const QSize &picture)
{
    Answer answer;
    answer.outcome = outcome;
    answer.size = image.size();
    answer.format = image.format();
    answer.picture = picture;
    return answerHead(answer);
}

bool DecodeRequest::fromAnswerHead(const QByteArray &head, Answer *answer)
{
    *answer = Answer();
    if (head.size() != answerHeadBytes || std::memcmp(head.constData(), answerMagic, 4) != 0)
        return false;
    int at = 4;
    const quint32 outcome = take<quint32>(head, &at);
    const qint32 w = take<qint32>(head, &at);
    const qint32 h = take<qint32>(head, &at);
    const quint32 pixels = take<quint32>(head, &at);
    const qint32 pictureW = take<qint32>(head, &at);
    const qint32 pictureH = take<qint32>(head, &at);
    answer->heapBytes = take<qint64>(head, &at);
    answer->heldBytes = take<qint64>(head, &at);
    answer->cpuMicroseconds = take<qint64>(head, &at);
    answer->peakKiB = take<qint64>(head, &at);
    answer->lifetimeCpuMicroseconds = take<qint64>(head, &at);
    // Outcomes beyond the enum's range are refused before the cast.
    if (outcome > quint32(Outcome::Refused))
        return false;
    answer->outcome = Outcome(outcome);
    answer->size = QSize(w, h);
    answer->format = QImage::Format(pixels);
    answer->picture = QSize(pictureW, pictureH);
    // A decoded answer must name one of the two 32-bit formats, since its rows are read as width
    // times 4 bytes.
    return answer->outcome != Outcome::Decoded || answer->format == QImage::Format_RGB32
           || answer->format == QImage::Format_ARGB32_Premultiplied;
}

QByteArray DecodeRequest::kindName(Kind kind)
{
    return kind == Kind::Preview ? QByteArrayLiteral("preview") : QByteArrayLiteral("picture");
}
