#pragma once

#include <QTimer>
#include <QWidget>

namespace Ui {
class CheckSafePhoneForm;
}

// Shows the account's masked recovery phone, asks the sign-in page for an SMS code
// (with a resend lock of 30 seconds) and takes the code and the trust box. It only
// reports the user's actions; the sign-in page talks to the passport. Created
// hidden by the page; GUI thread only.
class CheckSafePhoneForm : public QWidget
{
    Q_OBJECT

public:
    // Seconds the send button stays locked after a click.
    static constexpr int countdownSeconds = 30;
    // Real pause between two ticks of the countdown.
    static constexpr int defaultTickInterval = 1000;

    explicit CheckSafePhoneForm(QWidget *parent = nullptr);
    ~CheckSafePhoneForm() override;

    // Shows the number (as the service masks it) in the number line.
    void setPhone(const QString &phone);
    // The typed code exactly as typed, blanks included.
    QString code() const;
    bool trustDevice() const;

    // Stops the countdown; the send button shows "send" and is disabled when
    // disable is true, usable when it is false.
    void stopCountdown(bool disable);
    // Back to a fresh form: no countdown, empty code, usable send button, trust box
    // unticked, OK button disabled.
    void reset();

    // The pause between ticks; tests shorten it. Takes effect at the next start.
    void setTickInterval(int msec);
    int tickInterval() const;

signals:
    // The user asked for an SMS code; emitted before the button locks.
    void smsSend();
    void submit();

private slots:
    void startCountdown();
    void countdownTick();

private:
    Ui::CheckSafePhoneForm *ui;
    QString countdownFormat;
    QString phoneFormat;
    QTimer *countdownTimer;
    int remainingSeconds;
    int tickMsec = defaultTickInterval;
};
