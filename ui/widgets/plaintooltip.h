#pragma once
// A tooltip that shows a name exactly as stored. Qt guesses whether a tooltip
// is rich text, so a name from the service such as "<b>x</b>" would be drawn as
// markup; escaped inside an explicit paragraph it always reads as written. Its
// direction controls are shown as placeholders (shownName), so that they cannot
// reorder what the tooltip shows.

#include "widgets/shownname.h"

#include <QString>

inline QString plainToolTip(const QString &text)
{
    return text.isEmpty()
        ? QString()
        : QStringLiteral("<p style='white-space:pre'>%1</p>").arg(shownName(text).toHtmlEscaped());
}
