#include "widgets/labeledlineedit.h"

#include <QCompleter>
#include <QEvent>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionFrame>

LabeledLineEdit::LabeledLineEdit(QWidget *parent)
    : QLineEdit(parent)
    , label(new QLabel(this))
    , button(new QPushButton(this))
{
    setAttribute(Qt::WA_Hover);
    label->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    button->setCursor(Qt::ArrowCursor);

    // No layout: a layout spans the whole widget, margins included, and each
    // fitting to the size hints fought its placement, which left the caption
    // above the frame once the text changed.
    adjustTextMargins();

    label->setContentsMargins(2, 0, 0, 0);
    adjustTextMargins();

    connect(button, &QPushButton::clicked, this, &LabeledLineEdit::buttonClicked);
    connect(this, &QLineEdit::textChanged, this, &LabeledLineEdit::adjustTextMargins);
}

void LabeledLineEdit::setLabelText(const QString &text)
{
    label->setText(text);
    adjustTextMargins();
}

QString LabeledLineEdit::labelText() const
{
    return label->text();
}

void LabeledLineEdit::setLabelMargins(const QMargins &margins)
{
    label->setContentsMargins(margins);
    adjustTextMargins();
}

QMargins LabeledLineEdit::labelMargins() const
{
    return label->contentsMargins();
}

void LabeledLineEdit::setButtonText(const QString &text)
{
    button->setText(text);
    adjustTextMargins();
}

QString LabeledLineEdit::buttonText() const
{
    return button->text();
}

void LabeledLineEdit::setCompletions(const QStringList &completions)
{
    auto *completer = new QCompleter(completions, this);
    completer->setCaseSensitivity(Qt::CaseInsensitive);
    completer->setCompletionMode(QCompleter::UnfilteredPopupCompletion);
    setCompleter(completer);
}

void LabeledLineEdit::adjustTextMargins()
{
    label->resize(label->sizeHint());
    button->resize(button->sizeHint());
    setTextMargins(label->width(), 0, button->width(), 0);
    placeChildren();
}

bool LabeledLineEdit::event(QEvent *event)
{
    const bool handled = QLineEdit::event(event);
    switch (event->type()) {
    // A style sheet taking effect on the field or on a child, or a new font,
    // changes the children's size hints: fit the margins again.
    case QEvent::Polish:
    case QEvent::ChildPolished:
    case QEvent::StyleChange:
    case QEvent::FontChange:
        adjustTextMargins();
        break;
    // A new size moves the frame's text area.
    case QEvent::Resize:
    case QEvent::Show:
        placeChildren();
        break;
    default:
        break;
    }
    return handled;
}

void LabeledLineEdit::placeChildren()
{
    QStyleOptionFrame option;
    initStyleOption(&option);
    const QRect area = style()->subElementRect(QStyle::SE_LineEditContents, &option, this);

    // The line edit centres its text line in the area (rounding up); the caption's
    // text goes on that baseline, whatever font the style sheet gave the caption.
    const QFontMetrics textMetrics = fontMetrics();
    const int baseline = area.top() + (area.height() - textMetrics.height() + 1) / 2 + textMetrics.ascent();
    const QFontMetrics captionMetrics(label->font());
    const QMargins margins = label->contentsMargins();
    const int captionHeight = captionMetrics.height() + margins.top() + margins.bottom();
    int captionTop = baseline - captionMetrics.ascent() - margins.top();
    // A caption taller than the area is kept inside it rather than on the line.
    captionTop = qBound(area.top(), captionTop, qMax(area.top(), area.bottom() + 1 - captionHeight));
    // Heights come from the size hints each time: a field not laid out yet has
    // an empty area, and a child squeezed to it must grow back.
    label->setGeometry(area.left(), captionTop, label->width(), qBound(0, captionHeight, area.height()));
    const int buttonHeight = qBound(0, button->sizeHint().height(), area.height());
    button->setGeometry(area.right() + 1 - button->width(), area.top() + (area.height() - buttonHeight) / 2,
                        button->width(), buttonHeight);
}
