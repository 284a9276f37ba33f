#pragma once
// An album's label as the album tiles and rows show it: its name followed by
// its photo count in brackets, "name(count)". Too wide a label is shortened in
// its name only: the count is never cut, so that an album of 12000 photos
// never reads as "Gener…2000)".

#include <QString>

class QFontMetrics;

// The label cut to width: a trailing "(digits)" stays whole and the name
// before it is cut at its end ("General p…(12000)"). A count wider than
// width on its own is shown alone and whole (the caller's drawing may clip
// it); a label without such an ending is elided in its middle as a whole.
QString elidedAlbumLabel(const QFontMetrics &metrics, const QString &label, int width);
