// The small sign-in forms driven through their real widgets: credential input,
// sign-in form, button panel, second-step form and bound-phone form.
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QVBoxLayout>
#include <QtTest>

#include "widgets/checksafephoneform.h"
#include "widgets/framelessdialog.h"
#include "widgets/loginform.h"
#include "widgets/mainbuttonpannel.h"
#include "widgets/secondsteploginform.h"

// Each case builds a real form, types or clicks into it with QTest, and watches the form's signals
// and accessors.
class SignInFormsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Test mode points QStandardPaths at test locations, so nothing the forms write lands in
        // the user's own folders.
        QStandardPaths::setTestModeEnabled(true);
    }

    void loginFormEmitsTrimmedNameAndPasswordAsTyped_data()
    {
        QTest::addColumn<QString>("typedUser");
        QTest::addColumn<QString>("typedPassword");
        QTest::addColumn<bool>("byEnter");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        // The name is trimmed and the password is passed on exactly as typed, blanks included.
        QTest::newRow("button, blanks around both") << "  alice  " << " pw " << false << "alice" << " pw ";
        QTest::newRow("enter, blanks around both") << "  alice  " << " pw " << true << "alice" << " pw ";
        // An all-blank name is not refused by the form. It is emitted as an empty string, leaving
        // the decision to the page.
        QTest::newRow("blank name reaches the page empty") << "   " << "pw" << false << "" << "pw";
        QTest::newRow("empty password still emitted") << "bob" << "" << true << "bob" << "";
    }

    void loginFormEmitsTrimmedNameAndPasswordAsTyped()
    {
        QFETCH(QString, typedUser);
        QFETCH(QString, typedPassword);
        QFETCH(bool, byEnter);
        QFETCH(QString, user);
        QFETCH(QString, password);

        LoginForm form;
        form.show();
        // Connected before any typing, so an emission caused by keystrokes would also be counted.
        QSignalSpy spy(&form, &LoginForm::tryLogin);
        auto *userField = form.findChild<QLineEdit *>("usernameInput");
        auto *passwordField = form.findChild<QLineEdit *>("passwordInput");
        QVERIFY(userField && passwordField);
        QTest::keyClicks(userField, typedUser);
        QTest::keyClicks(passwordField, typedPassword);

        if (byEnter)
            QTest::keyClick(passwordField, Qt::Key_Return);
        else
            QTest::mouseClick(form.findChild<QPushButton *>("loginButton"), Qt::LeftButton);

        // Exactly one emission, whether Return in the password field or the button caused it.
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).toString(), user);
        QCOMPARE(spy.at(0).at(1).toString(), password);
        QCOMPARE(passwordField->echoMode(), QLineEdit::Password);
    }

    void loginFormIgnoresEnterInNameFieldAndClears()
    {
        LoginForm form;
        form.show();
        QSignalSpy spy(&form, &LoginForm::tryLogin);
        auto *userField = form.findChild<QLineEdit *>("usernameInput");
        QTest::keyClicks(userField, "alice");
        QTest::keyClicks(form.findChild<QLineEdit *>("passwordInput"), "secret");

        // Neither Enter nor Return in the name field submits, even with both fields filled.
        QTest::keyClick(userField, Qt::Key_Enter);
        QTest::keyClick(userField, Qt::Key_Return);
        QCOMPARE(spy.count(), 0);

        // clear empties both fields, as read back through the accessors.
        form.clear();
        QCOMPARE(form.username(), QString());
        QCOMPARE(form.password(), QString());
    }

    void loginFormPassesFocusToNameField()
    {
        QWidget window;
        auto *form = new LoginForm(&window);
        auto *other = new QLineEdit(&window);
        auto *layout = new QVBoxLayout(&window);
        layout->addWidget(other);
        layout->addWidget(form);
        window.show();
        // The window must be active for focus changes to take effect, or focusWidget would stay
        // null.
        QApplication::setActiveWindow(&window);
        other->setFocus();

        // Focus given to the form itself ends up on its name field, moved away from the other line
        // edit.
        form->setFocus(Qt::OtherFocusReason);

        QTRY_COMPARE(QApplication::focusWidget(), form->findChild<QLineEdit *>("usernameInput"));
    }

    void buttonPanelWorksFromTheKeyboard()
    {
        QWidget window;
        auto *panel = new MainButtonPannel(&window);
        new QVBoxLayout(&window);
        window.layout()->addWidget(panel);
        window.show();
        // Key clicks go to QApplication::focusWidget, which is only set once the window is active.
        QVERIFY(QTest::qWaitForWindowActive(&window));
        auto *upload = panel->findChild<QPushButton *>("uploadButton");
        auto *download = panel->findChild<QPushButton *>("downloadButton");
        QSignalSpy uploads(panel, &MainButtonPannel::upload);
        QSignalSpy downloads(panel, &MainButtonPannel::download);

        // Focusing the panel puts focus on the upload button, where Return clicks it.
        panel->setFocus(Qt::OtherFocusReason);
        QTRY_VERIFY(upload->hasFocus());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QCOMPARE(uploads.count(), 1);
        // Tab moves to the download button. Space and then Enter each emit download once, and
        // upload stays at 1.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QVERIFY(download->hasFocus());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        QCOMPARE(downloads.count(), 1);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Enter);
        QCOMPARE(downloads.count(), 2);
        QCOMPARE(uploads.count(), 1);
    }

    void buttonPanelEmitsOnlyTheClickedButton()
    {
        // A panel with no parent is its own window; mouse clicks need no activation.
        MainButtonPannel panel;
        panel.show();
        QSignalSpy upload(&panel, &MainButtonPannel::upload);
        QSignalSpy download(&panel, &MainButtonPannel::download);

        QTest::mouseClick(panel.findChild<QPushButton *>("uploadButton"), Qt::LeftButton);
        QCOMPARE(upload.count(), 1);
        QCOMPARE(download.count(), 0);

        QTest::mouseClick(panel.findChild<QPushButton *>("downloadButton"), Qt::LeftButton);
        QCOMPARE(upload.count(), 1);
        QCOMPARE(download.count(), 1);
    }

    void secondStepFormTrimsCodeAndSubmitsByButtonOrReturn()
    {
        SecondStepLoginForm form;
        form.show();
        QSignalSpy spy(&form, &SecondStepLoginForm::loginPressed);
        auto *field = form.findChild<QLineEdit *>("tokenLineEdit");
        // Blanks around the code are typed here; code() later returns it trimmed.
        QTest::keyClicks(field, "  123456 ");
        form.findChild<QCheckBox *>("trustCheckBox")->setChecked(true);

        // Return, Enter and the button each emit loginPressed once, giving counts 1, 2 and 3.
        QTest::keyClick(field, Qt::Key_Return);
        QCOMPARE(spy.count(), 1);
        QTest::keyClick(field, Qt::Key_Enter);
        QCOMPARE(spy.count(), 2);
        QTest::mouseClick(form.findChild<QPushButton *>("loginButton"), Qt::LeftButton);
        QCOMPARE(spy.count(), 3);
        QCOMPARE(form.code(), QString("123456"));
        QVERIFY(form.trustDevice());

        // reset empties the code and unchecks the trust box.
        form.reset();
        QCOMPARE(form.code(), QString());
        QVERIFY(!form.trustDevice());
    }

    void phoneFormKeepsCodeAsTypedAndGatesOk()
    {
        CheckSafePhoneForm form;
        form.show();
        QSignalSpy submit(&form, &CheckSafePhoneForm::submit);
        auto *field = form.findChild<QLineEdit *>("ticketLineEdit");
        auto *ok = form.findChild<QPushButton *>("okButton");
        // OK starts disabled while the field is empty, and Return in the field does nothing
        // either.
        QVERIFY(!ok->isEnabled());
        // Return in the empty field is like the disabled OK button: nothing.
        QTest::keyClick(field, Qt::Key_Return);
        QCOMPARE(submit.count(), 0);

        // A single space enables OK, so the gate is non-empty text, not trimmed text. Backspace
        // back to empty disables it again.
        QTest::keyClick(field, Qt::Key_Space);
        QVERIFY(ok->isEnabled());
        QTest::keyClick(field, Qt::Key_Backspace);
        QVERIFY(!ok->isEnabled());

        QTest::keyClicks(field, " 4321 ");
        // Unlike the second-step form, this code keeps its surrounding blanks.
        QCOMPARE(form.code(), QString(" 4321 "));
        QTest::keyClick(field, Qt::Key_Return);
        QCOMPARE(submit.count(), 1);
        QTest::mouseClick(ok, Qt::LeftButton);
        QCOMPARE(submit.count(), 2);
    }

    void phoneFormFillsNumberIntoItsFormat()
    {
        CheckSafePhoneForm form;
        auto *label = form.findChild<QLabel *>("numberLabel");

        // Each call rebuilds the label from its fixed prefix, so the second number replaces the
        // first.
        form.setPhone("138****0000");
        QCOMPARE(label->text(), QString("密保手机：138****0000"));
        form.setPhone("139****1111");
        QCOMPARE(label->text(), QString("密保手机：139****1111"));
    }

    // Text from the network is shown as it came: markup stays visible text,
    // an image or link in it is never loaded or followed.
    void networkTextIsPlainText()
    {
        // Markup with an image source and a link, used to show it is rendered as literal text.
        const QString hostile = QStringLiteral("<img src=\"http://evil.example/x.png\"><a href=\"x\">138</a>");
        CheckSafePhoneForm form;
        form.setPhone(hostile);
        auto *number = form.findChild<QLabel *>("numberLabel");
        QCOMPARE(number->textFormat(), Qt::PlainText);
        // The label holds the prefix followed by the raw string, unchanged.
        QVERIFY(number->text().endsWith(hostile));

        FramelessDialog dialog;
        dialog.setText(hostile);
        const auto labels = dialog.findChildren<QLabel *>();
        bool shown = false;
        // Any of the dialog's labels may carry the text. Each one that does must be plain text,
        // and at least one must.
        for (QLabel *label : labels) {
            if (label->text() == hostile) {
                shown = true;
                QCOMPARE(label->textFormat(), Qt::PlainText);
            }
        }
        QVERIFY(shown);
    }

    void phoneFormCountdownDefaults()
    {
        CheckSafePhoneForm form;
        // Defaults: a 30-second countdown ticking once every 1000 ms.
        QCOMPARE(CheckSafePhoneForm::countdownSeconds, 30);
        QCOMPARE(form.tickInterval(), 1000);
    }

    void phoneFormCountsDownAndUnlocks()
    {
        CheckSafePhoneForm form;
        // A 1 ms tick lets all 30 ticks finish well within QTRY_COMPARE's default timeout.
        form.setTickInterval(1);
        form.show();
        auto *send = form.findChild<QPushButton *>("sendAgainButton");
        QSignalSpy sms(&form, &CheckSafePhoneForm::smsSend);
        QCOMPARE(send->text(), QString("发送短信"));

        // The page's request must be under way before the button locks.
        bool enabledWhenSignalled = false;
        // The slot runs during the emission, so it records the button's state before the form
        // locks it.
        connect(&form, &CheckSafePhoneForm::smsSend, &form, [&] { enabledWhenSignalled = send->isEnabled(); });
        QTest::mouseClick(send, Qt::LeftButton);

        QCOMPARE(sms.count(), 1);
        QVERIFY(enabledWhenSignalled);
        // The label shows the seconds left, starting at 30, and the button stays disabled until
        // the end.
        QCOMPARE(send->text(), QString("(30)秒后再次发送"));
        QVERIFY(!send->isEnabled());
        // When the countdown ends the label differs from its initial text and the button is
        // enabled again.
        QTRY_COMPARE(send->text(), QString("再次发送"));
        QVERIFY(send->isEnabled());

        // A second click emits again and restarts the count at 30.
        QTest::mouseClick(send, Qt::LeftButton);
        QCOMPARE(sms.count(), 2);
        QCOMPARE(send->text(), QString("(30)秒后再次发送"));
    }

    void phoneFormResetAndStopEndTheCountdown_data()
    {
        QTest::addColumn<int>("action"); // 0 reset, 1 stop and lock, 2 stop and unlock
        QTest::addColumn<bool>("enabled");
        QTest::newRow("reset") << 0 << true;
        QTest::newRow("stopCountdown(true)") << 1 << false;
        QTest::newRow("stopCountdown(false)") << 2 << true;
    }

    void phoneFormResetAndStopEndTheCountdown()
    {
        QFETCH(int, action);
        QFETCH(bool, enabled);
        CheckSafePhoneForm form;
        form.show();
        auto *send = form.findChild<QPushButton *>("sendAgainButton");
        // With the default 1000 ms tick the count is still at 30 when it is checked.
        QTest::mouseClick(send, Qt::LeftButton);
        QCOMPARE(send->text(), QString("(30)秒后再次发送"));

        if (action == 0)
            form.reset();
        else
            form.stopCountdown(action == 1);

        // Every action restores the initial label. Only stopCountdown(true) leaves the button
        // disabled.
        QCOMPARE(send->text(), QString("发送短信"));
        QCOMPARE(send->isEnabled(), enabled);
        // No later tick may touch the button: the countdown's timer has stopped.
        auto *timer = form.findChild<QTimer *>();
        QVERIFY(timer);
        QVERIFY(!timer->isActive());
        if (action == 1) {
            // reset after stopCountdown(true) enables the button again.
            form.reset();
            QVERIFY(send->isEnabled());
        }
    }
};

QTEST_MAIN(SignInFormsTest)
#include "tst_signinforms.moc"
