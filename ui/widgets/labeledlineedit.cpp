#include "widgets/labeledlineedit.h"

#include <QCompleter>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

LabeledLineEdit::LabeledLineEdit(QWidget *parent)
    : QLineEdit(parent)
    , label(new QLabel(this))
    , button(new QPushButton(this))
{
    setAttribute(Qt::WA_Hover);
    label->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    button->setCursor(Qt::ArrowCursor);

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(1, 1, 1, 1);
    // The caption fills the field's height and centres its text the way the field
    // centres typed text, so both sit on one baseline (the style sheet gives them
    // one font).
    row->addWidget(label, 0, Qt::AlignLeft);
    row->addStretch(1);
    row->addWidget(button, 0, Qt::AlignRight | Qt::AlignVCenter);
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
}
