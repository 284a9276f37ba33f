#pragma once
// A tooltip that shows text exactly as given. Qt guesses whether a tooltip is
// rich text, so a name from the service such as "<b>x</b>" would be drawn as
// markup; escaped inside an explicit paragraph it always reads as written.

#include <QString>

inline QString plainToolTip(const QString &text)
{
    return text.isEmpty() ? QString()
                          : QStringLiteral("<p style='white-space:pre'>%1</p>").arg(text.toHtmlEscaped());
}
