#include "widgets/groupedlineinput.h"
#include "widgets/placeholdergrey.h"

#include <QLineEdit>
#include <QPainter>
#include <QStyleOption>
#include <QVBoxLayout>

GroupedLineInput::GroupedLineInput(QWidget *parent)
    : QWidget(parent)
    , layout(new QVBoxLayout)
{
    // The style sheet changes the box's border under the mouse.
    setAttribute(Qt::WA_Hover);
    layout->setSpacing(0);
    layout->setMargin(1);
    setLayout(layout);

    usernameInput = new QLineEdit(this);
    usernameInput->setObjectName(QStringLiteral("usernameInput"));
    usernameInput->setPlaceholderText(tr("邮箱/手机号/QilomaID"));
    setPlaceholderGrey(usernameInput);
    layout->addWidget(usernameInput);

    passwordInput = new QLineEdit(this);
    passwordInput->setObjectName(QStringLiteral("passwordInput"));
    passwordInput->setPlaceholderText(tr("密码"));
    setPlaceholderGrey(passwordInput);
    passwordInput->setEchoMode(QLineEdit::Password);
    // Only Enter in the password field asks for a sign-in; in the name field it does nothing.
    connect(passwordInput, &QLineEdit::returnPressed, this, &GroupedLineInput::enterPressed);
    layout->addWidget(passwordInput);

    setFocusProxy(usernameInput);
}

QString GroupedLineInput::username() const
{
    return usernameInput->text().trimmed();
}

QString GroupedLineInput::password() const
{
    return passwordInput->text();
}

void GroupedLineInput::clear()
{
    usernameInput->clear();
    passwordInput->clear();
}

void GroupedLineInput::paintEvent(QPaintEvent *)
{
    // A plain QWidget subclass draws no style-sheet border or background by itself.
    QStyleOption option;
    option.initFrom(this);
    QPainter painter(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
}
