/*
 * Builds the SMS-code step of sign-in from the generated form and only reports the user's actions
 * through its signals. The constructor keeps the translated button and label texts as patterns,
 * resets the form and wires it up. A send click emits smsSend and then starts a countdown: the
 * timer calls countdownTick, which locks the button while it shows the seconds left and unlocks it
 * at zero. OK, or Return while OK is enabled, emits submit.
 */
#include "widgets/checksafephoneform.h"
#include "ui_checksafephoneform.h"
#include "widgets/placeholdergrey.h"

CheckSafePhoneForm::CheckSafePhoneForm(QWidget *parent)
    : QWidget(parent)
    , ui(new Ui::CheckSafePhoneForm)
    , countdownTimer(new QTimer(this))
    , remainingSeconds(countdownSeconds)
{
    ui->setupUi(this);
    setFocusProxy(ui->ticketLineEdit);
    setPlaceholderGrey(ui->ticketLineEdit);

    // The form texts are translated by now; keep them as the patterns to fill.
    countdownFormat = ui->sendAgainButton->text();
    phoneFormat = ui->numberLabel->text();
    // The number comes from the sign-in reply: plain text, never markup.
    ui->numberLabel->setTextFormat(Qt::PlainText);

    reset();

    // The page's request goes out first, then the button locks.
    connect(ui->sendAgainButton, &QPushButton::clicked, this, &CheckSafePhoneForm::smsSend);
    connect(ui->sendAgainButton, &QPushButton::clicked, this, &CheckSafePhoneForm::startCountdown);
    connect(ui->okButton, &QPushButton::clicked, this, &CheckSafePhoneForm::submit);
    // Return in the code field submits like the OK button, and only when it could.
    connect(
        ui->ticketLineEdit, &QLineEdit::returnPressed, this,
        [this] {
            if (ui->okButton->isEnabled())
                emit submit();
        },
        Qt::DirectConnection);
    connect(
        ui->ticketLineEdit, &QLineEdit::textChanged, ui->ticketLineEdit,
        [this](const QString &text) { ui->okButton->setEnabled(!text.isEmpty()); }, Qt::DirectConnection);
    connect(countdownTimer, &QTimer::timeout, this, &CheckSafePhoneForm::countdownTick);
}

CheckSafePhoneForm::~CheckSafePhoneForm()
{
    delete ui;
}

void CheckSafePhoneForm::setPhone(const QString &phone)
{
    // The label's text from the form serves as a pattern, and arg puts the number in place of its
    // lowest-numbered placeholder.
    ui->numberLabel->setText(phoneFormat.arg(phone));
}

QString CheckSafePhoneForm::code() const
{
    return ui->ticketLineEdit->text();
}

bool CheckSafePhoneForm::trustDevice() const
{
    return ui->trustCheckBox->isChecked();
}

// remainingSeconds is left as it stands, since startCountdown always sets it again.
void CheckSafePhoneForm::stopCountdown(bool disable)
{
    countdownTimer->stop();
    ui->sendAgainButton->setText(tr("发送短信"));
    ui->sendAgainButton->setEnabled(!disable);
}

void CheckSafePhoneForm::reset()
{
    countdownTimer->stop();
    ui->ticketLineEdit->clear();
    ui->sendAgainButton->setEnabled(true);
    ui->sendAgainButton->setText(tr("发送短信"));
    ui->trustCheckBox->setChecked(false);
    ui->okButton->setEnabled(false);
}

void CheckSafePhoneForm::setTickInterval(int msec)
{
    tickMsec = msec;
}

int CheckSafePhoneForm::tickInterval() const
{
    return tickMsec;
}

void CheckSafePhoneForm::startCountdown()
{
    // Ticking once at once locks the button and shows 30 at the click. Each timer tick then shows
    // one less, 29 down to 1, and the tick after that unlocks it: 30 intervals after the click.
    remainingSeconds = countdownSeconds;
    countdownTick();
    // The interval is read here, so setTickInterval applies from the next click on.
    countdownTimer->setInterval(tickMsec);
    countdownTimer->start();
}

void CheckSafePhoneForm::countdownTick()
{
    if (remainingSeconds <= 0) {
        countdownTimer->stop();
        ui->sendAgainButton->setEnabled(true);
        ui->sendAgainButton->setText(tr("再次发送"));
        return;
    }
    ui->sendAgainButton->setText(countdownFormat.arg(remainingSeconds));
    ui->sendAgainButton->setEnabled(false);
    --remainingSeconds;
}
