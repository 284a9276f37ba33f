#pragma once

#include <QRect>
#include <QSharedPointer>
#include <QUrl>
#include <QWidget>

#include "libvaelstor/qlpassport.h"

namespace Ui {
class MainWidget;
}
class SecondStepLoginForm;
class MainButtonPannel;
class CheckSafePhoneForm;
class QPixmap;

// The sign-in page: the first page of the main window and the only place where
// the user signs in. It owns the application's passport and drives it through the
// whole conversation (password, captcha, second step, SMS check of the bound
// phone), then hands the passport to the main window with logined() and becomes
// the home page with the upload and download buttons and the transfer count.
// The main window owns the page; the page owns its forms. GUI thread only.
class MainWidget : public QWidget
{
    Q_OBJECT

public:
    enum State
    {
        Idle = 0,          // takes input; no sign-in request outstanding
        LoggingIn = 1,     // a request is outstanding; the whole page is disabled
        SecondStep = 2,    // the second-step form is shown
        CheckSafePhone = 3, // the bound-phone form is shown
        LoggedIn = 4,      // signed in; the button panel is shown
        TransferCount = 5, // signed in, transfers exist; the count and its link are painted
    };

    explicit MainWidget(QWidget *parent = nullptr);
    ~MainWidget() override;

    // Callbacks of the passport operations; each runs on the GUI thread, from the
    // event loop, once per operation started.
    void handleLogin(Vaelstor::QLPassport::LoginResult result);
    void handleSmsTicketResponse(Vaelstor::QLPassport::LoginResult result);
    void handleVerifyPhoneResponse(Vaelstor::QLPassport::LoginResult result);

    // Back to a fresh sign-in with a new passport; the main window calls it after
    // a sign-out.
    void resetLogin();

    State currentState() const { return static_cast<State>(state); }
    QSharedPointer<Vaelstor::QLPassport> currentPassport() const { return passport; }

signals:
    void logined(QSharedPointer<Vaelstor::QLPassport> passport);
    void detailClicked();
    void downloadClicked();
    void uploadClicked();
    void closeClicked();
    void minimizeClicked();
    void openWeb(QString url);

public slots:
    void tryLogin(const QString &user, const QString &password);
    void updateTaskCount(int done, int total);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void submitSecondStep();
    void sendSafePhoneSms();
    void submitSafePhoneCode();
    void setState(State s);

    void createPassport();
    void ensureRecord();
    void handleCaptchaImage(const std::string &image);
    Vaelstor::LoginCallback callbackTo(void (MainWidget::*handler)(Vaelstor::QLPassport::LoginResult));
    int showMessage(const QString &text, bool singleButton = true);
    void putInFormSlot(QWidget *form, Qt::Alignment alignment);
    QWidget *formInSlot() const;
    void showLoginFailure(Vaelstor::QLPassport::LoginResult result);
    QString accountPhonePage() const;

    Ui::MainWidget *ui;
    SecondStepLoginForm *secondStepForm;
    MainButtonPannel *mainButtonPannel;
    CheckSafePhoneForm *checkSafePhoneForm;
    int state;
    QRect countTextRect;
    QRect detailLinkRect;
    QRect detailHitRect;
    QSharedPointer<QPixmap> background;
    QSharedPointer<Vaelstor::QLPassport> passport;
    QSharedPointer<Vaelstor::LoginParams> loginParams;
    int doneCount;
    int totalCount;
    bool captchaNeeded;
    // The configured sign-in endpoint, read once: the account page lives on its host.
    QUrl accountBase;

    // Counts the passports made by this page: a reply meant for a passport that
    // resetLogin has replaced is dropped.
    quint64 passportGeneration = 0;
    // An SMS request is on its way; a second click waits for its answer.
    bool smsPending = false;
    // The state to return to when a phone verification fails.
    int stateBeforeVerify = Idle;
};

Q_DECLARE_METATYPE(QSharedPointer<Vaelstor::QLPassport>)
