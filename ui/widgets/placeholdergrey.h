#pragma once
// Typed text in the sign-in and code fields is drawn in the normal dark text
// colour, the hint an empty field shows in a lighter grey, so the two are never
// mistaken. Set here rather than in the style sheet, which would give the hint
// the typed text's colour.

#include <QColor>
#include <QLineEdit>
#include <QPalette>

inline void setPlaceholderGrey(QLineEdit *field)
{
    QPalette palette = field->palette();
    palette.setColor(QPalette::Text, QColor(0x33, 0x33, 0x33));
    palette.setColor(QPalette::PlaceholderText, QColor(0xAC, 0xAC, 0xAC));
    field->setPalette(palette);
}
