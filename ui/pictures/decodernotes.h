#pragma once
// What a decoder process says about a picture (the readers' warnings, a
// library's error), carried to the program's log as text of one record per
// note. Both sides use it: the decoder writes each note as one line, and the
// program reads whatever came on the pipe as hostile, since a decoder that a
// file has taken over could write anything there.
//
// A note is shown as text: a character that would break a line, move the
// cursor, hide or reorder what follows it, or a byte that is no character, is
// written out as an escape. "\n", "\r" and "\t" for those three, "\xHH" for
// any other control byte and for a byte that is not part of valid UTF-8,
// "\uHHHH" (or "\UHHHHHHHH") for a control, format or separator character
// beyond ASCII (C1 controls, bidirectional overrides, line separators). A
// backslash stays as it is, so a note that is already text passes unchanged:
// the program's reading changes nothing of what an honest decoder wrote.
// Any thread.

#include <QByteArray>
#include <QString>
#include <QStringList>

class DecoderNotes
{
public:
    // The longest note, in characters once shown as text, the mark of a cut
    // included.
    static constexpr int maxNoteLength = 512;
    // The most notes of one picture; the rest are only counted.
    static constexpr int maxNotes = 32;
    // Ends a note that was cut.
    static const QString &cutMark();

    // Decoder side: note as one line of UTF-8 text, ending in "\n".
    static QByteArray line(const QString &note);

    // Program side: the notes in what a decoder wrote on its standard error,
    // one a line, each shown as text and bounded; lines of white space alone
    // are no note. Beyond maxNotes, one last entry says how many more there were.
    static QStringList read(const QByteArray &written);
    // Logs each note of written as a warning of its own, "picture decoder: ...".
    static void forward(const QByteArray &written);

    // text with every character that is not plain text escaped, cut to maxNoteLength.
    static QString shown(const QString &text);
};
