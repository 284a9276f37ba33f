// The sign-in page on its own: what it does with each outcome of the passport, the
// refusals it makes without asking the service, the home page with its transfer
// count and link, and the return to a fresh sign-in. The flows through the real
// service are in the end-to-end tests.
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTcpServer>
#include <QtTest>

#include <time.h>

#include "craftedpng.h"
#include "dialogwatcher.h"
#include "testserver.h"
#include "pictures/boundedimage.h"
#include "widgets/checksafephoneform.h"
#include "widgets/loginform.h"
#include "widgets/mainbuttonpannel.h"
#include "widgets/mainwidget.h"
#include "widgets/secondsteploginform.h"

using Vaelstor::QLPassport;

namespace {

// CPU time of the calling thread, in milliseconds.
qint64 threadCpuMs()
{
    timespec now = {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void click(QWidget *page, const QPoint &at)
{
    QTest::mouseClick(page, Qt::LeftButton, Qt::NoModifier, at);
}

} // namespace

class MainWidgetTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        qRegisterMetaType<QSharedPointer<Vaelstor::QLPassport>>();
        // Nothing here should reach the network; should it try, it meets a closed
        // port on this machine and nothing else.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        closedAccountUrl = QString("http://127.0.0.1:%1/").arg(probe.serverPort()).toUtf8();
        probe.close();
        qputenv("VAELSTOR_ACCOUNT_URL", closedAccountUrl);
    }

    void incompleteCredentialsAreRefusedWithoutRequest_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::newRow("blank user name") << "   " << "secret";
        QTest::newRow("empty password") << "alice" << "";
        QTest::newRow("both empty") << "" << "";
    }

    void incompleteCredentialsAreRefusedWithoutRequest()
    {
        QFETCH(QString, user);
        QFETCH(QString, password);
        MainWidget page;
        page.show();
        DialogWatcher watcher;
        QTest::keyClicks(page.findChild<QLineEdit *>("usernameInput"), user);
        QTest::keyClicks(page.findChild<QLineEdit *>("passwordInput"), password);

        QTest::mouseClick(page.findChild<QPushButton *>("loginButton"), Qt::LeftButton);

        QCOMPARE(watcher.messages, QStringList{"请输入正确的用户名和密码"});
        QCOMPARE(page.currentState(), MainWidget::Idle);
        QVERIFY(page.isEnabled());
        // No attempt was made: the passport never received a record.
        QVERIFY(page.currentPassport()->isEmpty());
    }

    void failedOutcomesShowTheirMessageAndReturnToIdle_data()
    {
        QTest::addColumn<int>("result");
        QTest::addColumn<QString>("message");
        QTest::newRow("wrong password") << int(QLPassport::WrongPassword) << "请输入正确的用户名和密码";
        QTest::newRow("invalid account") << int(QLPassport::InvalidAccount) << "请输入正确的用户名和密码";
        QTest::newRow("locked") << int(QLPassport::SecurityLocked) << "您的账户由于安全因素已禁止登录";
        QTest::newRow("network") << int(QLPassport::NetworkError) << "网络异常，无法登录";
        QTest::newRow("server error") << int(QLPassport::ServerError) << "服务器异常，暂时无法登录";
        QTest::newRow("server busy") << int(QLPassport::ServerBusy) << "系统忙，请稍后再试";
        QTest::newRow("wrong phone ticket") << int(QLPassport::WrongPhoneTicket) << "未知错误，无法登录";
        QTest::newRow("unknown") << int(QLPassport::UnknownError) << "未知错误，无法登录";
    }

    void failedOutcomesShowTheirMessageAndReturnToIdle()
    {
        QFETCH(int, result);
        QFETCH(QString, message);
        MainWidget page;
        page.show();
        DialogWatcher watcher;
        QSignalSpy logined(&page, &MainWidget::logined);

        page.handleLogin(static_cast<QLPassport::LoginResult>(result));

        QCOMPARE(watcher.messages, QStringList{message});
        QCOMPARE(watcher.singleButton, QList<bool>{true});
        QCOMPARE(page.currentState(), MainWidget::Idle);
        QVERIFY(page.isEnabled());
        QVERIFY(page.findChild<LoginForm *>()->isVisible());
        QCOMPARE(logined.count(), 0);
    }

    // The captcha is shown within the dialog whatever size the service sends it
    // at, so that the code field and the buttons stay on the screen. A picture
    // that takes long to decode does not hold the window's thread meanwhile:
    // a timer on it keeps firing.
    void captchaFromTheServiceFitsTheDialog_data()
    {
        QTest::addColumn<QByteArray>("image");
        QTest::addColumn<QSize>("shown");
        QTest::newRow("the usual size") << CraftedPng::plain(QSize(150, 50), Qt::darkBlue) << QSize(150, 50);
        QTest::newRow("4096 x 4096") << CraftedPng::png(QSize(4096, 4096), 4096) << QSize(60, 60);
        QTest::newRow("4096 x 256") << CraftedPng::png(QSize(4096, 256), 256) << QSize(200, 12);
        QTest::newRow("4096 x 4096, 16-bit grey") << CraftedPng::png(QSize(4096, 4096), 4096, 16) << QSize(60, 60);
    }

    void captchaFromTheServiceFitsTheDialog()
    {
        QFETCH(QByteArray, image);
        QFETCH(QSize, shown);
        // What decoding this picture costs, measured here, in this thread's
        // CPU time: a busy machine stretches the wall time of this decode and
        // of the gaps below alike, but not their CPU time.
        const qint64 beforeDecodeMs = threadCpuMs();
        QVERIFY(!BoundedImage::decode(image).isNull());
        const qint64 decodeMs = threadCpuMs() - beforeDecodeMs;
        TestServer server;
        QVERIFY(server.start());
        server.on("/pass/serviceLogin", TestReply::ok("&&&START&&&{\"code\":87001,\"captchaUrl\":\"/pass/getCode\"}"));
        server.on("/pass/getCode", TestReply::ok(image));
        qputenv("VAELSTOR_ACCOUNT_URL", server.url("/").toString().toUtf8());
        const auto restore = qScopeGuard([this] { qputenv("VAELSTOR_ACCOUNT_URL", closedAccountUrl); });
        MainWidget page;
        page.show();
        DialogWatcher watcher; // cancels the captcha once it has looked at it
        QTest::keyClicks(page.findChild<QLineEdit *>("usernameInput"), "alice");
        QTest::keyClicks(page.findChild<QLineEdit *>("passwordInput"), "secret");
        // The most CPU time this thread spent between two ticks: how long one
        // piece of work held it.
        qint64 lastTickMs = 0;
        qint64 longestGap = 0;
        QTimer ticks;
        ticks.setInterval(5);
        connect(&ticks, &QTimer::timeout, [&] {
            const qint64 now = threadCpuMs();
            longestGap = qMax(longestGap, now - lastTickMs);
            lastTickMs = now;
        });

        QTest::mouseClick(page.findChild<QPushButton *>("loginButton"), Qt::LeftButton);
        lastTickMs = threadCpuMs();
        ticks.start();

        QTRY_COMPARE_WITH_TIMEOUT(watcher.captchaDialogs, 1, 10000);
        ticks.stop();
        qInfo("the window's thread was held at most %lld ms of CPU; the decode takes %lld ms", longestGap, decodeMs);
        // Only a picture that takes a while to decode says anything here.
        if (decodeMs >= 200)
            QVERIFY2(longestGap < decodeMs / 2,
                     qPrintable(QString("held %1 ms of CPU; the decode takes %2 ms").arg(longestGap).arg(decodeMs)));
        QCOMPARE(watcher.captchaDialogSizes.first(), QSize(325, 195));
        QCOMPARE(watcher.captchaImages.first().size(), shown);
        QTRY_COMPARE(page.currentState(), MainWidget::Idle);
    }

    void missingSafePhoneOffersTheAccountPage_data()
    {
        QTest::addColumn<bool>("accept");
        QTest::newRow("OK opens the page") << true;
        QTest::newRow("Cancel does nothing") << false;
    }

    void missingSafePhoneOffersTheAccountPage()
    {
        QFETCH(bool, accept);
        qputenv("VAELSTOR_ACCOUNT_URL", "https://account.test.example:8443/sign/");
        MainWidget page;
        page.setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
        page.show();
        DialogWatcher watcher;
        watcher.acceptMessages = accept;
        QSignalSpy openWeb(&page, &MainWidget::openWeb);

        page.handleLogin(QLPassport::NoSafePhone);
        qputenv("VAELSTOR_ACCOUNT_URL", closedAccountUrl);

        QCOMPARE(watcher.messages, QStringList{"您的账户没有绑定手机，请在网页端进行绑定"});
        QCOMPARE(watcher.singleButton, QList<bool>{false});
        QCOMPARE(page.currentState(), MainWidget::Idle);
        if (accept) {
            QCOMPARE(openWeb.count(), 1);
            QCOMPARE(openWeb.at(0).at(0).toString(),
                     QString("https://account.test.example:8443/?checkSafePhone=true&_locale=en_US"));
        } else {
            QCOMPARE(openWeb.count(), 0);
        }
    }

    void secondStepShowsFormAndComplainsOnlyAfterARefusedCode()
    {
        MainWidget page;
        page.show();
        DialogWatcher watcher;
        auto *form = page.findChild<SecondStepLoginForm *>();
        auto *code = form->findChild<QLineEdit *>("tokenLineEdit");

        page.handleLogin(QLPassport::NeedSecondStep);
        QCOMPARE(page.currentState(), MainWidget::SecondStep);
        QVERIFY(form->isVisible());
        QVERIFY(!page.findChild<LoginForm *>()->isVisible());
        QVERIFY(watcher.messages.isEmpty());

        // The button with nothing typed is refused on the page.
        QTest::mouseClick(form->findChild<QPushButton *>("loginButton"), Qt::LeftButton);
        QCOMPARE(watcher.messages, QStringList{"请输入正确的口令"});
        QCOMPARE(page.currentState(), MainWidget::SecondStep);

        // The service asks again although a code was typed: it was refused.
        QTest::keyClicks(code, "123456");
        form->findChild<QCheckBox *>("trustCheckBox")->setChecked(true);
        page.handleLogin(QLPassport::NeedSecondStep);
        QCOMPARE(watcher.messages, (QStringList{"请输入正确的口令", "请输入正确的口令"}));
        QCOMPARE(code->text(), QString());
        QVERIFY(!form->trustDevice());
    }

    void signingInShowsButtonsAndHandsOverOnce()
    {
        MainWidget page;
        page.show();
        QSignalSpy logined(&page, &MainWidget::logined);
        QSignalSpy upload(&page, &MainWidget::uploadClicked);
        QSignalSpy download(&page, &MainWidget::downloadClicked);
        QTest::keyClicks(page.findChild<QLineEdit *>("usernameInput"), "alice");
        QTest::keyClicks(page.findChild<QLineEdit *>("passwordInput"), "secret");

        page.handleLogin(QLPassport::Success);

        QCOMPARE(page.currentState(), MainWidget::LoggedIn);
        QCOMPARE(logined.count(), 1);
        QCOMPARE(logined.at(0).at(0).value<QSharedPointer<QLPassport>>(), page.currentPassport());
        QVERIFY(page.findChild<MainButtonPannel *>()->isVisible());
        QVERIFY(!page.findChild<LoginForm *>()->isVisible());
        QCOMPARE(page.findChild<LoginForm *>()->username(), QString());
        QCOMPARE(page.findChild<LoginForm *>()->password(), QString());

        QTest::mouseClick(page.findChild<QPushButton *>("uploadButton"), Qt::LeftButton);
        QTest::mouseClick(page.findChild<QPushButton *>("downloadButton"), Qt::LeftButton);
        QCOMPARE(upload.count(), 1);
        QCOMPARE(download.count(), 1);
    }

    void titleButtonsAskTheMainWindow()
    {
        MainWidget page;
        page.show();
        QSignalSpy minimize(&page, &MainWidget::minimizeClicked);
        QSignalSpy close(&page, &MainWidget::closeClicked);

        QTest::mouseClick(page.findChild<QAbstractButton *>("miniButton"), Qt::LeftButton);
        QTest::mouseClick(page.findChild<QAbstractButton *>("closeButton"), Qt::LeftButton);

        QCOMPARE(minimize.count(), 1);
        QCOMPARE(close.count(), 1);
    }

    void transferLinkIsLiveOnlyWhenSignedInWithTransfers()
    {
        MainWidget page;
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        QSignalSpy detail(&page, &MainWidget::detailClicked);
        const QPoint linkCentre(165, 232);

        // Signed out: the counts are kept, nothing is shown.
        page.updateTaskCount(3, 10);
        QCOMPARE(page.currentState(), MainWidget::Idle);
        // Half-way through a sign-in the page is no home page either.
        page.handleLogin(QLPassport::NeedSecondStep);
        page.updateTaskCount(3, 10);
        QCOMPARE(page.currentState(), MainWidget::SecondStep);

        page.handleLogin(QLPassport::Success);
        page.updateTaskCount(0, 0);
        QCOMPARE(page.currentState(), MainWidget::LoggedIn);
        page.grab();
        click(&page, linkCentre);
        QCOMPARE(detail.count(), 0);

        page.updateTaskCount(3, 10);
        QCOMPARE(page.currentState(), MainWidget::TransferCount);
        page.grab(); // lays the link out
        click(&page, QPoint(12, 240)); // inside the line, outside the text
        QCOMPARE(detail.count(), 0);
        QTest::mouseMove(&page, linkCentre);
        click(&page, linkCentre);
        QCOMPARE(detail.count(), 1);

        // All transfers cleared away: the link goes dead, the hand-over is not repeated.
        QSignalSpy logined(&page, &MainWidget::logined);
        page.updateTaskCount(0, 0);
        QCOMPARE(page.currentState(), MainWidget::LoggedIn);
        click(&page, linkCentre);
        QCOMPARE(detail.count(), 1);
        QCOMPARE(logined.count(), 0);

        page.updateTaskCount(1, 2);
        page.grab();
        page.resetLogin();
        click(&page, linkCentre);
        QCOMPARE(detail.count(), 1);
    }

    void resetLoginBringsBackAnEmptySignInForm()
    {
        MainWidget page;
        page.show();
        DialogWatcher watcher;
        const auto firstPassport = page.currentPassport();
        auto *phoneForm = page.findChild<CheckSafePhoneForm *>();
        phoneForm->stopCountdown(true);
        page.handleLogin(QLPassport::NeedSecondStep);
        page.handleLogin(QLPassport::Success);

        page.resetLogin();

        QCOMPARE(page.currentState(), MainWidget::Idle);
        QVERIFY(page.isEnabled());
        QVERIFY(page.currentPassport() != firstPassport);
        QVERIFY(page.findChild<LoginForm *>()->isVisible());
        QVERIFY(!page.findChild<MainButtonPannel *>()->isVisible());
        QVERIFY(!page.findChild<SecondStepLoginForm *>()->isVisible());
        QVERIFY(!phoneForm->isVisible());
        auto *send = phoneForm->findChild<QPushButton *>("sendAgainButton");
        QVERIFY(send->isEnabled());
        QCOMPARE(send->text(), QString("发送短信"));
    }

private:
    QByteArray closedAccountUrl;
};

QTEST_MAIN(MainWidgetTest)
#include "tst_mainwidget.moc"
