#pragma once
// Names that come from the service (photo file names, album names) as they are
// shown on screen. A name may hold the invisible characters that steer the
// direction of text: "holiday<RLO>gpj.exe.jpg" would be drawn as
// "holidayexe.jpg" and pass for a picture. Every such character is shown as a
// visible U+FFFD instead, so the name reads in the order it is stored.

#include <QChar>
#include <QString>

// Embeddings, overrides and isolates, their terminators, and the three marks.
inline bool isDirectionControl(QChar c)
{
    const ushort u = c.unicode();
    return (u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069) || u == 0x200E || u == 0x200F
        || u == 0x061C;
}

inline QString shownName(const QString &name)
{
    QString shown = name;
    for (QChar &c : shown)
        if (isDirectionControl(c))
            c = QChar(QChar::ReplacementCharacter);
    return shown;
}
