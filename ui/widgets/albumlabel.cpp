#include "widgets/albumlabel.h"

#include <QFontMetrics>

namespace {

// Where the trailing "(digits)" of label starts, or -1 when it has none.
int countStart(const QString &label)
{
    if (!label.endsWith(QLatin1Char(')')))
        return -1;
    const int open = label.lastIndexOf(QLatin1Char('('));
    if (open < 0 || open + 2 >= label.size())
        return -1;
    for (int i = open + 1; i < label.size() - 1; ++i)
        if (!label.at(i).isDigit())
            return -1;
    return open;
}

} // namespace

QString elidedAlbumLabel(const QFontMetrics &metrics, const QString &label, int width)
{
    if (metrics.horizontalAdvance(label) <= width)
        return label;
    const int start = countStart(label);
    if (start < 0)
        return metrics.elidedText(label, Qt::ElideMiddle, width);
    const QString count = label.mid(start);
    const int countWidth = metrics.horizontalAdvance(count);
    // A count cut at either end would read as another number.
    if (countWidth >= width)
        return count;
    // In the little room the count leaves, the start of a name tells it apart
    // best (a cut in the middle can leave a letter on each side); the tooltip
    // has the rest.
    return metrics.elidedText(label.left(start), Qt::ElideRight, width - countWidth) + count;
}
