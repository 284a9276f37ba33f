// A whole sign-in in the real main window against the local service, with the
// program's debug log on: the main window takes the passport over, builds the
// gallery and moves on, and the log names no secret of the sign-in.
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include "../../ui/dialogwatcher.h"
#include "mainframe.h"
#include "servicecontrol.h"
#include "utils/applicationlog.h"
#include "widgets/checksafephoneform.h"
#include "widgets/mainbuttonpannel.h"
#include "widgets/mainwidget.h"

namespace {

constexpr int settleMs = 20000;
const qint64 phoneUserId = 10006;

// True only when the page is enabled, meaning no request is outstanding, and has reached the given
// state.
bool settledIn(const MainWidget *page, MainWidget::State state)
{
    return page->isEnabled() && page->currentState() == state;
}

} // namespace

class SignInHandOverTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        QString error;
        QVERIFY2(service.load(&error), qPrintable(error));
        // Set before any window is built, so the program writes its debug log for the whole test.
        qputenv("debug", "1");
        // The locale is fixed, so the screens use the texts the other sign-in tests expect.
        qputenv("locale", "zh_CN");
    }

    void mainWindowTakesOverAndTheLogKeepsSecrets()
    {
        MainFrame frame;
        frame.show();
        auto *page = frame.findChild<MainWidget *>();
        QVERIFY(page);
        DialogWatcher watcher;

        QTest::keyClicks(page->findChild<QLineEdit *>("usernameInput"), "phone");
        QTest::keyClicks(page->findChild<QLineEdit *>("passwordInput"), service.password());
        QTest::mouseClick(page->findChild<QPushButton *>("loginButton"), Qt::LeftButton);
        // The phone account stops at the phone check before it can sign in.
        QTRY_VERIFY_WITH_TIMEOUT(settledIn(page, MainWidget::CheckSafePhone), settleMs);
        auto *form = page->findChild<CheckSafePhoneForm *>();
        // The mark limits the count below to send requests made after it.
        const qint64 mark = service.journalMark();
        QTest::mouseClick(form->findChild<QPushButton *>("sendAgainButton"), Qt::LeftButton);
        // Waits for the journal entry, as a user waits for the SMS, before typing the code.
        QTRY_VERIFY_WITH_TIMEOUT(service.journalCount(mark, "/auth/sendPhoneTicket", phoneUserId) > 0, settleMs);
        QTest::keyClicks(form->findChild<QLineEdit *>("ticketLineEdit"), service.code());
        QTest::mouseClick(form->findChild<QPushButton *>("okButton"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(settledIn(page, MainWidget::LoggedIn), settleMs);
        // The complete sign-in shows no message.
        QVERIFY(watcher.messages.isEmpty());

        // The sign-in page is now the home page; the main window moves on from it.
        QCOMPARE(frame.page(), int(MainFrame::Main));
        QVERIFY(page->findChild<MainButtonPannel *>()->isVisible());
        // From the home page the download button moves the main window on; the sign-in page is
        // hidden afterwards.
        QTest::mouseClick(page->findChild<QPushButton *>("downloadButton"), Qt::LeftButton);
        QCOMPARE(frame.page(), int(MainFrame::Download));
        QVERIFY(frame.pageWidget(MainFrame::Download)->isVisible());
        QVERIFY(!page->isVisible());

        // The log is read from the program's own file, not from a message handler.
        QFile logFile(ApplicationLog::fileName());
        QVERIFY2(logFile.open(QIODevice::ReadOnly), qPrintable(ApplicationLog::fileName()));
        const QString log = QString::fromUtf8(logFile.readAll());
        // The gallery was built from the handed-over passport.
        QVERIFY(log.contains(QRegularExpression(QString("userId:\\s+%1").arg(phoneUserId))));
        QVERIFY(log.contains("ticket is correct"));
        const auto passport = page->currentPassport();
        // The device id is checked as well as the tokens and the password; each must be non-empty,
        // or the search would match any log.
        for (const std::string &secret : {passport->serviceToken(), passport->passToken(), passport->ssecurity(),
                                          passport->deviceId(), service.password().toStdString()}) {
            QVERIFY(!secret.empty());
            QVERIFY2(!log.contains(QString::fromStdString(secret)), "a secret reached the program's log");
        }
    }

private:
    ServiceControl service;
};

QTEST_MAIN(SignInHandOverTest)
#include "tst_signinhandover.moc"
