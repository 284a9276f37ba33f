/*
 * Wraps a designer form of two push buttons. Each button's clicked signal is forwarded as a signal
 * of its own, and callers can set each button's text and disabled state.
 */
#include "widgets/groupedbuttons.h"

#include "ui_groupedbuttons.h"

#include <QPainter>
#include <QStyleOption>

GroupedButtons::GroupedButtons(QWidget *parent)
    : QWidget(parent)
    , ui(new Ui::GroupedButtons)
{
    ui->setupUi(this);
    // Signal-to-signal connections pass the button's checked argument straight through.
    connect(ui->leftButton, &QPushButton::clicked, this, &GroupedButtons::leftButtonClicked);
    connect(ui->rightButton, &QPushButton::clicked, this, &GroupedButtons::rightButtonClicked);
}

GroupedButtons::~GroupedButtons()
{
    // The form object is owned here; the buttons are children of this widget and go with it.
    delete ui;
}

void GroupedButtons::setLeftButtonText(const QString &text)
{
    ui->leftButton->setText(text);
}

void GroupedButtons::setRightButtonText(const QString &text)
{
    ui->rightButton->setText(text);
}

void GroupedButtons::setLeftButtonDisabled(bool disabled)
{
    ui->leftButton->setDisabled(disabled);
}

void GroupedButtons::setRightButtonDisabled(bool disabled)
{
    ui->rightButton->setDisabled(disabled);
}

void GroupedButtons::paintEvent(QPaintEvent *)
{
    // Without this a plain QWidget subclass ignores the style sheet's border.
    QPainter painter(this);
    QStyleOption option;
    option.initFrom(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
}
