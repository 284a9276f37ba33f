/*
 * Turns what a decoder writes into bounded one-line notes. On the decoder side, line escapes and
 * cuts a note with shown and adds the newline. On the program side, read splits whatever came on
 * the pipe at newlines, decodes each line as UTF-8 with textOf, and passes it through shown, which
 * escapes each point with appendShown and cuts at maxNoteLength. forward logs what read returns.
 * Every escape is plain ASCII and a backslash is kept, so shown leaves already-shown text as it is
 * and both sides agree.
 */
#include "pictures/decodernotes.h"

#include <QDebug>

namespace {

void appendHex(QString *to, uint value, int digits)
{
    // Zero-padded lowercase hex of at least digits places, so 0x1b with 2 gives "1b".
    to->append(QStringLiteral("%1").arg(value, digits, 16, QLatin1Char('0')));
}

void appendByteEscape(QString *to, uchar byte)
{
    to->append(QLatin1String("\\x"));
    appendHex(to, byte, 2);
}

void appendCodePoint(QString *to, uint point)
{
    // A code point above U+FFFF takes two UTF-16 units, a high and then a low surrogate.
    if (QChar::requiresSurrogates(point)) {
        to->append(QChar(QChar::highSurrogate(point)));
        to->append(QChar(QChar::lowSurrogate(point)));
    } else {
        to->append(QChar(ushort(point)));
    }
}

// Characters that are not plain text on one line: controls, format
// characters (bidirectional overrides and marks, zero-width ones), line and
// paragraph separators, and halves of a surrogate pair standing alone.
bool escaped(uint point)
{
    switch (QChar::category(point)) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
    case QChar::Other_Surrogate:
        return true;
    default:
        return false;
    }
}

void appendShown(QString *to, uint point)
{
    if (!escaped(point)) {
        appendCodePoint(to, point);
    } else if (point == '\n') {
        to->append(QLatin1String("\\n"));
    } else if (point == '\r') {
        to->append(QLatin1String("\\r"));
    } else if (point == '\t') {
        to->append(QLatin1String("\\t"));
    } else if (point < 0x80) {
        appendByteEscape(to, uchar(point));
    } else if (point <= 0xffff) {
        to->append(QLatin1String("\\u"));
        appendHex(to, point, 4);
    } else {
        to->append(QLatin1String("\\U"));
        appendHex(to, point, 8);
    }
}

// bytes as UTF-8 text; a byte that does not belong to a valid sequence
// (broken, overlong, a surrogate, beyond U+10FFFF) becomes the text "\xHH".
QString textOf(const QByteArray &bytes)
{
    QString text;
    text.reserve(bytes.size());
    const auto *at = reinterpret_cast<const uchar *>(bytes.constData());
    const int size = bytes.size();
    for (int i = 0; i < size;) {
        const uchar lead = at[i];
        if (lead < 0x80) {
            text.append(QChar(lead));
            ++i;
            continue;
        }
        int following = 0;
        uint point = 0;
        uint least = 0;
        // The lead byte sets how many continuation bytes follow, its own payload bits, and the
        // least point that length may encode. Leads 0x80 to 0xc1 and 0xf5 to 0xff leave following
        // at 0 and are escaped.
        if (lead >= 0xc2 && lead <= 0xdf) {
            following = 1;
            point = lead & 0x1fu;
            least = 0x80;
        } else if (lead >= 0xe0 && lead <= 0xef) {
            following = 2;
            point = lead & 0x0fu;
            least = 0x800;
        } else if (lead >= 0xf0 && lead <= 0xf4) {
            following = 3;
            point = lead & 0x07u;
            least = 0x10000;
        }
        bool valid = following > 0;
        for (int k = 1; valid && k <= following; ++k) {
            if (i + k >= size || (at[i + k] & 0xc0) != 0x80)
                valid = false;
            else
                point = (point << 6) | (at[i + k] & 0x3fu);
        }
        // E2 82 AC gives 0x2, then 0x82, then 0x20ac, at least 0x800, so one character. E0 80 80
        // gives 0, which is overlong, so E0 is escaped and each 80 is then escaped on its own.
        valid = valid && point >= least && point <= 0x10ffff && !(point >= 0xd800 && point <= 0xdfff);
        if (!valid) {
            // Only the lead is consumed, so the bytes after it are judged afresh and a valid
            // sequence right after a broken one still shows.
            appendByteEscape(&text, lead);
            ++i;
            continue;
        }
        appendCodePoint(&text, point);
        i += following + 1;
    }
    return text;
}

} // namespace

const QString &DecoderNotes::cutMark()
{
    static const QString mark = QStringLiteral("\u2026 (cut)");
    return mark;
}

QString DecoderNotes::shown(const QString &text)
{
    // Where a cut note ends: the end of the last character or escape that
    // still leaves room for the mark.
    const int fits = maxNoteLength - cutMark().size();
    QString out;
    out.reserve(qMin(text.size(), maxNoteLength) + 16);
    int keep = 0;
    // The loop stops once out passes maxNoteLength, so a long text is escaped only that far. With
    // the 7-character mark and 512, keep is the last length up to 505.
    for (int i = 0; i < text.size() && out.size() <= maxNoteLength; ++i) {
        uint point = text.at(i).unicode();
        // A high surrogate followed by a low one is one character; a lone half stays a unit of its
        // own and is escaped as a surrogate.
        if (QChar::isHighSurrogate(point) && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            point = QChar::surrogateToUcs4(text.at(i), text.at(i + 1));
            ++i;
        }
        appendShown(&out, point);
        if (out.size() <= fits)
            keep = out.size();
    }
    // Cutting at keep never splits an escape or a surrogate pair, since keep is taken only after a
    // whole point was appended.
    if (out.size() > maxNoteLength) {
        out.truncate(keep);
        out.append(cutMark());
    }
    return out;
}

QByteArray DecoderNotes::line(const QString &note)
{
    // The note is shown before it is written, so the decoder already sends it escaped and bounded.
    return shown(note).toUtf8() + '\n';
}

QStringList DecoderNotes::read(const QByteArray &written)
{
    QStringList notes;
    int more = 0;
    // A last line without its newline is still read; from then moves past the end and the loop
    // stops.
    for (int from = 0; from < written.size();) {
        int end = written.indexOf('\n', from);
        if (end < 0)
            end = written.size();
        const QByteArray line = written.mid(from, end - from);
        from = end + 1;
        if (line.trimmed().isEmpty())
            continue;
        // Past maxNotes a line is only counted, not decoded, so the list holds at most maxNotes
        // plus one entry.
        if (notes.size() < maxNotes)
            notes.append(shown(textOf(line)));
        else
            ++more;
    }
    if (more > 0)
        notes.append(QStringLiteral("%1 more notes not shown").arg(more));
    return notes;
}

void DecoderNotes::forward(const QByteArray &written)
{
    // noquote keeps the escapes as they are, instead of quoting and escaping the note a second
    // time.
    for (const QString &note : read(written))
        qWarning().noquote() << "picture decoder:" << note;
}
