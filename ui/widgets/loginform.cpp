/*
 * Wraps the designer sign-in form. Enter in the password field and a click on the sign-in button
 * both become one tryLogin signal.
 */
#include "widgets/loginform.h"
#include "ui_loginform.h"

LoginForm::LoginForm(QWidget *parent)
    : QWidget(parent)
    , ui(new Ui::LoginForm)
{
    ui->setupUi(this);
    setFocusProxy(ui->userInfoInputGroup);

    // Both triggers share one lambda, which reads the fields at the moment of the press and emits
    // during the trigger.
    const auto request = [this] { emit tryLogin(username(), password()); };
    connect(ui->userInfoInputGroup, &GroupedLineInput::enterPressed, ui->userInfoInputGroup, request,
            Qt::DirectConnection);
    connect(ui->loginButton, &QPushButton::clicked, ui->loginButton, request, Qt::DirectConnection);
}

LoginForm::~LoginForm()
{
    delete ui;
}

QString LoginForm::username() const
{
    return ui->userInfoInputGroup->username();
}

QString LoginForm::password() const
{
    return ui->userInfoInputGroup->password();
}

void LoginForm::clear()
{
    ui->userInfoInputGroup->clear();
}
