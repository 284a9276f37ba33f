/*
 * Builds the second-step code form from its designer layout and passes both a button click and
 * Return in the code field on as loginPressed. code() and trustDevice() only read the widgets, and
 * reset() clears both for the next attempt.
 */
#include "widgets/secondsteploginform.h"
#include "ui_secondsteploginform.h"
#include "widgets/placeholdergrey.h"

SecondStepLoginForm::SecondStepLoginForm(QWidget *parent)
    : QWidget(parent)
    , ui(new Ui::SecondStepLoginForm)
{
    ui->setupUi(this);
    // Focusing the form puts the cursor straight into the code field.
    setFocusProxy(ui->tokenLineEdit);
    setPlaceholderGrey(ui->tokenLineEdit);
    connect(ui->loginButton, &QPushButton::clicked, this, &SecondStepLoginForm::loginPressed);
    // Return in the code field signs in, as it does in the password field.
    connect(ui->tokenLineEdit, &QLineEdit::returnPressed, this, &SecondStepLoginForm::loginPressed);
}

SecondStepLoginForm::~SecondStepLoginForm()
{
    delete ui;
}

QString SecondStepLoginForm::code() const
{
    return ui->tokenLineEdit->text().trimmed();
}

bool SecondStepLoginForm::trustDevice() const
{
    return ui->trustCheckBox->isChecked();
}

void SecondStepLoginForm::reset()
{
    ui->tokenLineEdit->clear();
    ui->trustCheckBox->setChecked(false);
}
