// The sign-in screens through the real transport against the local service: every
// path of the demo accounts, driven with keys and clicks, ends on the screen and
// with the message the user must see.
#include <QCheckBox>
#include <QJsonArray>
#include <QJsonObject>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTcpServer>
#include <QtTest>

#include "../../ui/dialogwatcher.h"
#include "servicecontrol.h"
#include "widgets/checksafephoneform.h"
#include "widgets/loginform.h"
#include "widgets/mainbuttonpannel.h"
#include "widgets/mainwidget.h"
#include "widgets/secondsteploginform.h"

using Vaelstor::QLPassport;

namespace {

// Bound on one sign-in conversation; the service answers in milliseconds.
constexpr int settleMs = 20000;

// Account id under which the service journals the phone account's requests; journalCount below
// counts only entries carrying this id.
const qint64 phoneUserId = 10006;

// Every message text logged during the current test; init() empties it, so the log checks see only
// the test's own output.
QStringList capturedLog;
// The handler that was active before initTestCase; captureMessage forwards to it, and
// cleanupTestCase puts it back.
QtMessageHandler previousHandler = nullptr;

// Records the message and then hands it on, so the test still prints its usual output while the
// log stays searchable.
void captureMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    capturedLog << message;
    if (previousHandler)
        previousHandler(type, context, message);
}

// Both fields are cleared first because the page keeps typed text after a failed attempt; without
// this a second call would append to the old text. keyClicks sends real key events, so the fields'
// own editing signals and filters run as they would for a user.
void typeCredentials(MainWidget &page, const QString &user, const QString &password)
{
    auto *userField = page.findChild<QLineEdit *>("usernameInput");
    auto *passwordField = page.findChild<QLineEdit *>("passwordInput");
    userField->clear();
    passwordField->clear();
    QTest::keyClicks(userField, user);
    QTest::keyClicks(passwordField, password);
}

// QVERIFY2 in a void helper returns from the helper only: a missing button records a failure and
// skips the click, and the calling test carries on.
void click(QWidget *parent, const char *name)
{
    auto *button = parent->findChild<QPushButton *>(name);
    QVERIFY2(button, name);
    QTest::mouseClick(button, Qt::LeftButton);
}

// True once no request of the page is outstanding.
bool settled(const MainWidget &page)
{
    // Both conditions are needed: the page disables itself while a request is outstanding, and the
    // state leaves LoggingIn only when the answer has been handled.
    return page.currentState() != MainWidget::LoggingIn && page.isEnabled();
}

// Returns the first of the four screens that is visible, in the order listed, or nullptr when none
// is.
QWidget *visibleForm(MainWidget &page)
{
    for (QWidget *form : {static_cast<QWidget *>(page.findChild<LoginForm *>()),
                          static_cast<QWidget *>(page.findChild<SecondStepLoginForm *>()),
                          static_cast<QWidget *>(page.findChild<CheckSafePhoneForm *>()),
                          static_cast<QWidget *>(page.findChild<MainButtonPannel *>())}) {
        if (form->isVisible())
            return form;
    }
    return nullptr;
}

} // namespace

// Each test builds its own MainWidget and DialogWatcher against the one shared service controller,
// so no screen state carries over between tests.
class SignInFlowsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Points QStandardPaths at test locations, so settings and files written during the run
        // stay apart from the user's real ones.
        QStandardPaths::setTestModeEnabled(true);
        QString error;
        // Without a loaded service controller no test can run, so its error text is the failure
        // message.
        QVERIFY2(service.load(&error), qPrintable(error));
        // The handler is installed once for the whole run; init() only empties the captured log.
        previousHandler = qInstallMessageHandler(captureMessage);
    }

    void init()
    {
        // Fault rules set by an earlier test stay on the service, so each test starts by removing
        // them.
        QVERIFY(service.setFaults(QJsonArray()));
        capturedLog.clear();
    }

    void cleanupTestCase()
    {
        // The result is not checked here: a failure at teardown would not change any test's
        // outcome.
        service.setFaults(QJsonArray());
        qInstallMessageHandler(previousHandler);
    }

    void signInEndsOnTheSpecifiedScreen_data()
    {
        QTest::addColumn<QString>("user");
        // An empty password in a row is replaced by service.password() when the test types it.
        QTest::addColumn<QString>("password"); // empty: the demo password
        QTest::addColumn<int>("state");
        QTest::addColumn<QStringList>("messages");
        QTest::addColumn<QString>("form");
        const QStringList none;
        // The wrong-password row and the unknown-account row expect this same message, so the user
        // cannot tell which of the two failed.
        const auto wrong = QStringList{"请输入正确的用户名和密码"};
        QTest::newRow("password") << "demo" << "" << int(MainWidget::LoggedIn) << none << "MainButtonPannel";
        QTest::newRow("direct: the phone check trusts the device")
            << "phonetrusted" << "" << int(MainWidget::LoggedIn) << none << "MainButtonPannel";
        QTest::newRow("wrong password") << "demo" << "not-the-password" << int(MainWidget::Idle) << wrong
                                        << "LoginForm";
        QTest::newRow("unknown account") << "nobody" << "" << int(MainWidget::Idle) << wrong << "LoginForm";
        QTest::newRow("server busy") << "busy" << "" << int(MainWidget::Idle)
                                     << QStringList{"系统忙，请稍后再试"} << "LoginForm";
        QTest::newRow("server error") << "broken" << "" << int(MainWidget::Idle)
                                      << QStringList{"服务器异常，暂时无法登录"} << "LoginForm";
        QTest::newRow("second step") << "secondstep" << "" << int(MainWidget::SecondStep) << none
                                     << "SecondStepLoginForm";
        QTest::newRow("second step by SMS") << "sms" << "" << int(MainWidget::SecondStep) << none
                                            << "SecondStepLoginForm";
        QTest::newRow("phone check") << "phone" << "" << int(MainWidget::CheckSafePhone) << none
                                     << "CheckSafePhoneForm";
    }

    void signInEndsOnTheSpecifiedScreen()
    {
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(int, state);
        QFETCH(QStringList, messages);
        QFETCH(QString, form);
        MainWidget page;
        page.show();
        DialogWatcher watcher;
        QSignalSpy logined(&page, &MainWidget::logined);
        // The user name is typed with leading and trailing blanks. The Idle branch below compares
        // username() with the bare name, so the page must trim them.
        typeCredentials(page, "  " + user + " ", password.isEmpty() ? service.password() : password);

        click(&page, "loginButton");
        // The click only starts the request: state and disabling are checked at once, before any
        // answer can have been processed.
        QCOMPARE(page.currentState(), MainWidget::LoggingIn);
        QVERIFY(!page.isEnabled());

        // QTRY_VERIFY_WITH_TIMEOUT keeps processing events while it polls, which lets the network
        // replies arrive; it fails once settleMs has passed.
        QTRY_VERIFY_WITH_TIMEOUT(settled(page), settleMs);
        QCOMPARE(int(page.currentState()), state);
        QCOMPARE(watcher.messages, messages);
        // QCOMPARE on two char pointers compares the strings, not the addresses.
        QCOMPARE(visibleForm(page)->metaObject()->className(), form.toLatin1().constData());
        // logined must fire exactly once on success and never on any other ending.
        QCOMPARE(logined.count(), state == MainWidget::LoggedIn ? 1 : 0);
        if (state == MainWidget::LoggedIn) {
            // After a successful sign-in the passport holds a service token and the login form no
            // longer shows the name.
            QVERIFY(!page.currentPassport()->serviceToken().empty());
            QCOMPARE(page.findChild<LoginForm *>()->username(), QString());
        } else if (state == MainWidget::Idle) {
            // The typed texts stay for the next attempt.
            QCOMPARE(page.findChild<LoginForm *>()->username(), user);
        }
    }

    void noServiceRunningIsANetworkError()
    {
        // Listening on port 0 lets the system choose a free port; closing the probe right away
        // leaves a port on which nothing listens, so the connection is refused.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        const QByteArray closed = QString("http://127.0.0.1:%1/").arg(probe.serverPort()).toUtf8();
        probe.close();
        const QByteArray configured = qgetenv("VAELSTOR_ACCOUNT_URL");
        // The URL is swapped only around the construction of the page. The page still reaches the
        // closed port after the variable is restored, so it takes the URL when it is built.
        qputenv("VAELSTOR_ACCOUNT_URL", closed);
        MainWidget page;
        qputenv("VAELSTOR_ACCOUNT_URL", configured);
        page.show();
        DialogWatcher watcher;
        typeCredentials(page, "demo", service.password());

        click(&page, "loginButton");

        QTRY_VERIFY_WITH_TIMEOUT(settled(page), settleMs);
        // A refused connection must show the network message, not one of the service's error
        // messages.
        QCOMPARE(watcher.messages, QStringList{"网络异常，无法登录"});
        QCOMPARE(page.currentState(), MainWidget::Idle);
        QVERIFY(page.findChild<LoginForm *>()->isVisible());
    }

    void captchaShowsTheServiceImageAndRetriesWithANewOne()
    {
        MainWidget page;
        page.show();
        DialogWatcher watcher;
        // The first answer is wrong: the service demands a new captcha, and the page
        // asks again with a new image. The second is right, typed with blanks.
        watcher.captchaCodeFor = [&](int index) -> QString {
            // The first captcha gets a wrong answer, which makes the service demand a second one.
            if (index == 0)
                return "####";
            // The answer depends on the current captcha: the "ick" cookie of the passport
            // identifies it, and service.captchaAnswer turns its value into the right text. Blanks
            // are added to check that the page trims the answer.
            const auto cookies = page.currentPassport()->cookies();
            const auto ick = cookies.find("ick");
            return ick == cookies.end() ? QString()
                                        : " " + service.captchaAnswer(QString::fromStdString(ick->second.value)) + " ";
        };
        QSignalSpy logined(&page, &MainWidget::logined);
        typeCredentials(page, "captcha", service.password());

        click(&page, "loginButton");

        QTRY_VERIFY_WITH_TIMEOUT(settled(page), settleMs);
        QCOMPARE(watcher.messages, QStringList());
        // Two dialogs: the one answered wrongly and the retry that succeeds.
        QCOMPARE(watcher.captchaDialogs, 2);
        // Each image must have decoded from the service's bytes and be larger than 20 by 10
        // pixels.
        for (const QPixmap &image : qAsConst(watcher.captchaImages))
            QVERIFY(!image.isNull() && image.width() > 20 && image.height() > 10);
        // The confirm button starts disabled in both dialogs, the retry as well as the first.
        QCOMPARE(watcher.captchaConfirmInitiallyDisabled, (QList<bool>{true, true}));
        QCOMPARE(page.currentState(), MainWidget::LoggedIn);
        QCOMPARE(logined.count(), 1);
    }

    void cancelledCaptchaEndsTheAttemptQuietly()
    {
        MainWidget page;
        page.show();
        // With no captchaCodeFor set, the watcher cancels the dialog.
        DialogWatcher watcher; // no code: cancels every captcha
        typeCredentials(page, "captcha", service.password());

        click(&page, "loginButton");
        QTRY_VERIFY_WITH_TIMEOUT(settled(page), settleMs);
        // One dialog, no message and an Idle page: cancelling ends the attempt without reporting
        // an error.
        QCOMPARE(watcher.captchaDialogs, 1);
        QCOMPARE(page.currentState(), MainWidget::Idle);
        QCOMPARE(watcher.messages, QStringList());

        // A new attempt starts afresh: credentials first, then the service's demand.
        const qint64 mark = service.journalMark();
        // The mark is taken before this click, so the count below covers only the second attempt.
        click(&page, "loginButton");
        QTRY_VERIFY_WITH_TIMEOUT(settled(page), settleMs);
        QCOMPARE(watcher.captchaDialogs, 2);
        // Exactly one credentials request after the mark shows that the retry sent the password
        // again instead of resuming at the captcha.
        QCOMPARE(service.journalCount(mark, "/pass/serviceLoginAuth2", 10003), 1);
    }

    void secondStepRefusesWrongCodesAndSignsInWithTheRightOne()
    {
        MainWidget page;
        page.show();
        DialogWatcher watcher;
        typeCredentials(page, "secondstep", service.password());
        click(&page, "loginButton");
        QTRY_VERIFY_WITH_TIMEOUT(settled(page), settleMs);
        auto *form = page.findChild<SecondStepLoginForm *>();
        QVERIFY(form->isVisible());
        auto *codeField = form->findChild<QLineEdit *>("tokenLineEdit");

        // With an empty field the form refuses on its own; the state stays SecondStep, which shows
        // that no request was made.
        click(form, "loginButton"); // nothing typed: refused on the page
        QCOMPARE(watcher.messages, QStringList{"请输入正确的口令"});
        QCOMPARE(page.currentState(), MainWidget::SecondStep);

        // A wrong code ends the attempt on the service side: the page goes back to Idle, but the
        // second-step form stays on screen.
        QTest::keyClicks(codeField, "000000");
        click(form, "loginButton");
        QTRY_VERIFY_WITH_TIMEOUT(settled(page), settleMs);
        QCOMPARE(watcher.messages.last(), QString("请输入正确的用户名和密码"));
        QCOMPARE(page.currentState(), MainWidget::Idle);
        QVERIFY(form->isVisible());

        codeField->clear();
        // The right code, with blanks the form must trim, and the trust box checked.
        QTest::keyClicks(codeField, " " + service.code() + " ");
        form->findChild<QCheckBox *>("trustCheckBox")->setChecked(true);
        click(form, "loginButton");
        QTRY_VERIFY_WITH_TIMEOUT(settled(page), settleMs);
        QCOMPARE(page.currentState(), MainWidget::LoggedIn);
        // Success adds no message: only the two from the refusals remain.
        QCOMPARE(watcher.messages.size(), 2);
    }

    void smsSecondStepWithoutRequestedSmsIsRefused()
    {
        // The screens offer no way to ask for the second step's SMS, so the code
        // alone never counts for this account.
        MainWidget page;
        page.show();
        DialogWatcher watcher;
        typeCredentials(page, "sms", service.password());
        click(&page, "loginButton");
        QTRY_VERIFY_WITH_TIMEOUT(settled(page), settleMs);
        auto *form = page.findChild<SecondStepLoginForm *>();
        // The correct code, typed without any SMS having been requested.
        QTest::keyClicks(form->findChild<QLineEdit *>("tokenLineEdit"), service.code());

        click(form, "loginButton");

        QTRY_VERIFY_WITH_TIMEOUT(settled(page), settleMs);
        // The refusal uses the same message as wrong credentials.
        QCOMPARE(watcher.messages, QStringList{"请输入正确的用户名和密码"});
        QCOMPARE(page.currentState(), MainWidget::Idle);
        QVERIFY(form->isVisible());
    }

    void lockedAccountIsReportedAfterTheSecondStep()
    {
        MainWidget page;
        page.show();
        DialogWatcher watcher;
        typeCredentials(page, "locked", service.password());
        click(&page, "loginButton");
        QTRY_VERIFY_WITH_TIMEOUT(settled(page), settleMs);
        auto *form = page.findChild<SecondStepLoginForm *>();
        // The password and the code are both right; the lock is reported only after the code has
        // been sent.
        QTest::keyClicks(form->findChild<QLineEdit *>("tokenLineEdit"), service.code());

        click(form, "loginButton");

        QTRY_VERIFY_WITH_TIMEOUT(settled(page), settleMs);
        QCOMPARE(watcher.messages, QStringList{"您的账户由于安全因素已禁止登录"});
        QCOMPARE(page.currentState(), MainWidget::Idle);
    }

    void missingSafePhoneOpensTheAccountPageOnRequest()
    {
        MainWidget page;
        page.show();
        DialogWatcher watcher;
        QSignalSpy openWeb(&page, &MainWidget::openWeb);
        typeCredentials(page, "nosafephone", service.password());

        click(&page, "loginButton");

        // The wait includes the message, so the comparisons below do not run before the dialog has
        // been seen.
        QTRY_VERIFY_WITH_TIMEOUT(settled(page) && !watcher.messages.isEmpty(), settleMs);
        QCOMPARE(watcher.messages, QStringList{"您的账户没有绑定手机，请在网页端进行绑定"});
        // The dialog had more than one button, so the user is asked, and the watcher's answer
        // leads to the openWeb signal.
        QCOMPARE(watcher.singleButton, QList<bool>{false});
        QCOMPARE(page.currentState(), MainWidget::Idle);
        // QTRY_COMPARE because the signal may come only after the dialog has closed.
        QTRY_COMPARE(openWeb.count(), 1);
        QCOMPARE(openWeb.at(0).at(0).toString(),
                 service.base().toString() + "/?checkSafePhone=true&_locale=" + page.locale().name());
    }

    void phoneCheckSendsTheTicketAndSignsIn()
    {
        MainWidget page;
        page.show();
        DialogWatcher watcher;
        QSignalSpy logined(&page, &MainWidget::logined);
        CheckSafePhoneForm *form = startPhoneCheck(page);
        QVERIFY(form);
        // The form shows the account's safe phone number masked.
        QCOMPARE(form->findChild<QLabel *>("numberLabel")->text(), QString("密保手机：138****6"));
        auto *send = form->findChild<QPushButton *>("sendAgainButton");
        auto *ok = form->findChild<QPushButton *>("okButton");
        auto *field = form->findChild<QLineEdit *>("ticketLineEdit");
        // OK stays disabled until a ticket has been requested and a code typed.
        QVERIFY(!ok->isEnabled());

        QVERIFY(requestTicket(form));
        // After a send the button counts down from 30 and is disabled, so it cannot send again at
        // once.
        QCOMPARE(send->text(), QString("(30)秒后再次发送"));
        QVERIFY(!send->isEnabled());

        QTest::keyClicks(field, "000000");
        QTest::mouseClick(ok, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(settled(page) && !watcher.messages.isEmpty(), settleMs);
        // Unlike the second step, a wrong SMS code keeps the phone check open: the state stays
        // CheckSafePhone and the form stays visible.
        QCOMPARE(watcher.messages, QStringList{"短信口令错误，请您重新输入"});
        QCOMPARE(page.currentState(), MainWidget::CheckSafePhone);
        QVERIFY(form->isVisible());

        field->clear();
        QTest::keyClicks(field, service.code());
        QTest::mouseClick(ok, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(settled(page) && page.currentState() == MainWidget::LoggedIn, settleMs);
        QCOMPARE(logined.count(), 1);
        // The only message is the one from the wrong code; the sign-in itself shows none.
        QCOMPARE(watcher.messages.size(), 1);

        // The record of the successful check names the tokens without showing them.
        const auto passport = page.currentPassport();
        const QString log = capturedLog.join('\n');
        QVERIFY(log.contains("ticket is correct"));
        for (const std::string &secret :
             {passport->serviceToken(), passport->passToken(), passport->ssecurity(),
              service.password().toStdString()}) {
            // The non-empty check keeps the search from passing vacuously: an empty string is
            // contained in every log.
            QVERIFY(!secret.empty());
            QVERIFY2(!log.contains(QString::fromStdString(secret)), "a secret reached the log");
        }
    }

    void phoneCheckFailuresOfTheServiceAreNotWrongCodes_data()
    {
        QTest::addColumn<QJsonObject>("fault");
        QTest::addColumn<QString>("message");
        // Each row is a fault rule without a path; the test adds the path before sending it to the
        // service.
        QTest::newRow("server error") << QJsonObject{{"action", "status"}, {"status", 502}}
                                      << "服务器异常，暂时无法登录";
        QTest::newRow("connection dropped") << QJsonObject{{"action", "drop"}} << "网络异常，无法登录";
        QTest::newRow("busy") << QJsonObject{{"action", "status"}, {"status", 403}} << "系统忙，请稍后再试";
    }

    void phoneCheckFailuresOfTheServiceAreNotWrongCodes()
    {
        QFETCH(QJsonObject, fault);
        QFETCH(QString, message);
        MainWidget page;
        page.show();
        DialogWatcher watcher;
        CheckSafePhoneForm *form = startPhoneCheck(page);
        QVERIFY(form);
        QVERIFY(requestTicket(form));
        QTest::keyClicks(form->findChild<QLineEdit *>("ticketLineEdit"), service.code());
        // Every verification fails, also a repetition by the network stack.
        fault["path"] = "/auth/verifyPhone$";
        QVERIFY(service.setFaults(QJsonArray{fault}));

        QTest::mouseClick(form->findChild<QPushButton *>("okButton"), Qt::LeftButton);

        QTRY_VERIFY_WITH_TIMEOUT(settled(page) && !watcher.messages.isEmpty(), settleMs);
        QCOMPARE(watcher.messages, QStringList{message});
        // A service failure is not a wrong code: its own message is shown, and the form stays open
        // in CheckSafePhone.
        QCOMPARE(page.currentState(), MainWidget::CheckSafePhone);
        QVERIFY(form->isVisible());

        // The code was never judged: sent again, it signs in.
        QVERIFY(service.setFaults(QJsonArray()));
        // The same typed code is sent again without retyping, now with no faults.
        QTest::mouseClick(form->findChild<QPushButton *>("okButton"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(settled(page) && page.currentState() == MainWidget::LoggedIn, settleMs);
    }

    void failedSmsRequestLeavesTheSendButtonUsable()
    {
        MainWidget page;
        page.show();
        DialogWatcher watcher;
        CheckSafePhoneForm *form = startPhoneCheck(page);
        QVERIFY(form);
        auto *send = form->findChild<QPushButton *>("sendAgainButton");
        // The rule carries nth 1 and aims at the send request; the requestTicket call further down
        // must still succeed.
        QVERIFY(service.setFaults(
            QJsonArray{QJsonObject{{"path", "/auth/sendPhoneTicket$"}, {"action", "status"}, {"status", 500}, {"nth", 1}}}));

        QTest::mouseClick(send, Qt::LeftButton);

        QTRY_VERIFY_WITH_TIMEOUT(!watcher.messages.isEmpty(), settleMs);
        QCOMPARE(watcher.messages, QStringList{"无法发送短信，您今日短信额度可能已经用完"});
        // After the failure the countdown must not start: the button becomes usable again with its
        // original caption.
        QTRY_VERIFY_WITH_TIMEOUT(send->isEnabled(), settleMs);
        QCOMPARE(send->text(), QString("发送短信"));
        QVERIFY(form->isVisible());

        // Asking again works and the received code signs in.
        QVERIFY(requestTicket(form));
        QCOMPARE(send->text(), QString("(30)秒后再次发送"));
        QTest::keyClicks(form->findChild<QLineEdit *>("ticketLineEdit"), service.code());
        QTest::mouseClick(form->findChild<QPushButton *>("okButton"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(settled(page) && page.currentState() == MainWidget::LoggedIn, settleMs);
        // The failed send's message is the only one.
        QCOMPARE(watcher.messages.size(), 1);
    }

    void pendingSmsRequestIsNotRepeated()
    {
        MainWidget page;
        page.show();
        DialogWatcher watcher;
        CheckSafePhoneForm *form = startPhoneCheck(page);
        QVERIFY(form);
        // The answer takes longer than the resend lock, shortened here.
        form->setTickInterval(1);
        // The delay rule postpones the send answer by 1500 ms.
        QVERIFY(service.setFaults(QJsonArray{
            QJsonObject{{"path", "/auth/sendPhoneTicket$"}, {"action", "delay"}, {"delayMs", 1500}}}));
        auto *send = form->findChild<QPushButton *>("sendAgainButton");

        QTest::mouseClick(send, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(send->isEnabled(), settleMs);
        // The second click comes while the first request is still outstanding.
        QTest::mouseClick(send, Qt::LeftButton);

        // Once the first answer is in, a second request would long have arrived.
        QTRY_VERIFY_WITH_TIMEOUT(capturedLog.join('\n').contains("ticket sent"), settleMs);
        // The delay rule fired once, so a single send request reached the service despite the
        // second click.
        QCOMPARE(service.faultsSeen(), 1);
        QVERIFY(watcher.messages.isEmpty());
    }

    void pendingVerificationCannotBeSentTwice()
    {
        MainWidget page;
        page.show();
        DialogWatcher watcher;
        CheckSafePhoneForm *form = startPhoneCheck(page);
        QVERIFY(form);
        QVERIFY(requestTicket(form));
        QTest::keyClicks(form->findChild<QLineEdit *>("ticketLineEdit"), service.code());
        QVERIFY(service.setFaults(QJsonArray{
            QJsonObject{{"path", "/auth/verifyPhone$"}, {"action", "delay"}, {"delayMs", 500}, {"nth", 1}}}));
        const qint64 mark = service.journalMark();
        auto *ok = form->findChild<QPushButton *>("okButton");
        QSignalSpy submitted(form, &CheckSafePhoneForm::submit);

        QTest::mouseClick(ok, Qt::LeftButton);
        // The page disables itself as soon as the code is submitted, so the second click lands on
        // a disabled button and emits nothing.
        QVERIFY(!page.isEnabled());
        QTest::mouseClick(ok, Qt::LeftButton);
        QCOMPARE(submitted.count(), 1);

        QTRY_VERIFY_WITH_TIMEOUT(settled(page) && page.currentState() == MainWidget::LoggedIn, settleMs);
        // The journal shows one verification after the mark, and the retry-style wait covers a
        // request that is still being recorded.
        QTRY_COMPARE_WITH_TIMEOUT(service.journalCount(mark, "/auth/verifyPhone", phoneUserId), 1, settleMs);
        QVERIFY(watcher.messages.isEmpty());
    }

private:
    // Clicks the send button and waits until the service has sent the ticket, as a
    // user waits for the SMS before typing its code.
    bool requestTicket(CheckSafePhoneForm *form)
    {
        // The mark comes before the click, so only send requests made from here on count.
        const qint64 mark = service.journalMark();
        QTest::mouseClick(form->findChild<QPushButton *>("sendAgainButton"), Qt::LeftButton);
        // qWaitFor processes events while it polls and returns false when settleMs passes without
        // a send request being journalled.
        return QTest::qWaitFor(
            [&] { return service.journalCount(mark, "/auth/sendPhoneTicket", phoneUserId) > 0; }, settleMs);
    }

    // Signs in as the phone account up to its phone form.
    CheckSafePhoneForm *startPhoneCheck(MainWidget &page)
    {
        typeCredentials(page, "phone", service.password());
        QTest::mouseClick(page.findChild<QPushButton *>("loginButton"), Qt::LeftButton);
        // Returns nullptr when the page does not settle, or settles anywhere other than the phone
        // check; callers QVERIFY the result.
        if (!QTest::qWaitFor([&] { return settled(page); }, settleMs) || page.currentState() != MainWidget::CheckSafePhone)
            return nullptr;
        return page.findChild<CheckSafePhoneForm *>();
    }

    // One controller for the whole run. It supplies the demo password, the code and the journal,
    // and its fault rules persist between tests until init() removes them.
    ServiceControl service;
};

// QTEST_MAIN creates the application object the widgets need and runs every private slot as a
// test.
QTEST_MAIN(SignInFlowsTest)
#include "tst_signinflows.moc"
