// Every question the main window asks (the update offer, the language change's
// restart, unfinished transfers before an exit or a sign-out) stays above the
// main window while it is open, and only one is open at a time: a close
// request, the tray's Exit or "Check for updates" meanwhile brings the open
// one forward instead of asking another. Built twice: on the offscreen
// platform, and on a virtual X display, where what a window manager reads
// (WM_TRANSIENT_FOR, the stacking order) and its close request are real.

#include "otherclient.h"
#include "shellhelpers.h"
#include "testserver.h"

#include "mainframe.h"
#include "utils/appscoped.h"
#include "widgets/progresswindow.h"
#include "widgets/updaterdialog.h"

#include <functional>

#include <QAbstractButton>
#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QLockFile>
#include <QMap>
#include <QMenu>
#include <QScopeGuard>
#include <QSettings>
#include <QWindow>
#include <QtTest>

namespace {

const QString offer = QStringLiteral("新版本9.9.9已下载完毕，是否安装？");
const QString restartQuestion = QStringLiteral("切换界面语言需要重新启动程序，是否立即重新启动？");
const QString exitQuestion = QStringLiteral("还有任务没有完成，确定要退出吗？");
const QString signOutQuestion = QStringLiteral("还有任务没有完成，确定要注销吗？");

bool onX()
{
    return QGuiApplication::platformName() == QLatin1String("xcb");
}

QString textOf(const FramelessDialog *dialog)
{
    return dialog->findChild<QLabel *>(QStringLiteral("label"))->text();
}

// The program's boxes shown now, as top-level windows.
QList<FramelessDialog *> shownQuestions()
{
    QList<FramelessDialog *> shown;
    for (QWidget *window : QApplication::topLevelWidgets())
        if (auto *dialog = qobject_cast<FramelessDialog *>(window); dialog && dialog->isVisible())
            shown << dialog;
    return shown;
}

QAction *trayEntry(QMenu *menu, const QString &text)
{
    for (QAction *action : menu->actions())
        if (action->text() == text)
            return action;
    return nullptr;
}

// One waiting download row: an unfinished transfer.
void addWaitingRow(MainFrame *frame, const QString &path)
{
    auto *list = qobject_cast<ProgressWindow *>(frame->pageWidget(MainFrame::Transfers));
    list->batchRequestDownload({DownloadTask{1, path, 10}});
    QVERIFY(frame->hasUnfinishedTasks());
}

UpdaterDialog *updater()
{
    return AppScoped<UpdaterDialog>::peek();
}

} // namespace

class QuestionsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void oneQuestionAtATimeAndItComesForward_data();
    void oneQuestionAtATimeAndItComesForward();
    void updateOfferAtStartStaysOverTheWindow();
    void updateOfferByItselfTakesNoKeys_data();
    void updateOfferByItselfTakesNoKeys();

private:
    MainFrame *makeFrame();
    QByteArray document(const QString &version) const;

    QTemporaryDir dir;
    QtMessageHandler testHandler = nullptr;
    TestServer server;
    QByteArray installer;
    // Whether the update document offers a release newer than the running one.
    bool offering = false;
    int launches = 0;
    int quits = 0;
    int restarts = 0;
};

void QuestionsTest::initTestCase()
{
    QVERIFY(dir.isValid());
    isolateProgramFolders(dir);
    QCoreApplication::setOrganizationName(QStringLiteral("Qiloma"));
    QCoreApplication::setApplicationName(QStringLiteral("Nubilo"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.2.2"));
    testHandler = qInstallMessageHandler(nullptr);
    qInstallMessageHandler(testHandler);
    qputenv("locale", "zh_CN");
    // As in the program: a closed or hidden window alone never ends it.
    QApplication::setQuitOnLastWindowClosed(false);
    MainFrame::setRestarter([this] { ++restarts; });

    for (int i = 0; i < 4096; ++i)
        installer.append(char(i * 7 % 251));
    QVERIFY(server.start());
    server.on("/setup/installer.exe", TestReply::ok(installer));
    server.on(UpdaterDialog::documentPath,
              [this](const TestRequest &) { return TestReply::ok(document(offering ? "9.9.9" : "1.2.2")); });
    // The program's one update dialog, with the test's server, folder and
    // launcher; MainFrame::checkUpdate finds it made.
    AppScoped<UpdaterDialog>::get([this] {
        auto *dialog = new UpdaterDialog(nullptr);
        dialog->setDocumentUrl(server.url(QLatin1String(UpdaterDialog::documentPath)).toString());
        dialog->setInstallerFolder(dir.path());
        dialog->setLauncher([this](const QString &, const QStringList &, const QString &) {
            ++launches;
            return true;
        });
        dialog->setQuit([this] { ++quits; });
        return dialog;
    });
}

void QuestionsTest::init()
{
    QSettings().clear();
    offering = false;
    launches = quits = restarts = 0;
    // Each case checks anew (a finished check ends in a state that takes none).
    updater()->setState(UpdaterDialog::Idle);
}

void QuestionsTest::cleanup()
{
    // A check begun by the case ends before the next one begins.
    QTRY_VERIFY(updater()->currentState() != UpdaterDialog::Checking &&
                updater()->currentState() != UpdaterDialog::Downloading);
    for (FramelessDialog *dialog : shownQuestions())
        dialog->reject();
}

void QuestionsTest::cleanupTestCase()
{
    MainFrame::setTrayProbe(nullptr);
    MainFrame::setRestarter(nullptr);
    AppScoped<QLockFile>::release();
}

MainFrame *QuestionsTest::makeFrame()
{
    auto *frame = new MainFrame;
    qInstallMessageHandler(testHandler);
    frame->show();
    if (!QTest::qWaitForWindowExposed(frame))
        qWarning("the main window was not shown");
    return frame;
}

QByteArray QuestionsTest::document(const QString &version) const
{
    const QJsonObject release{
        {"version", version},
        {"url", server.url(QStringLiteral("/setup/installer.exe")).toString()},
        {"length", installer.size()},
        {"checksum",
         QJsonObject{{"md5", QString::fromLatin1(QCryptographicHash::hash(installer, QCryptographicHash::Md5).toHex())},
                     {"sha1",
                      QString::fromLatin1(QCryptographicHash::hash(installer, QCryptographicHash::Sha1).toHex())}}}};
    return QJsonDocument(QJsonObject{{"channel", QJsonObject{{"stable", QJsonArray{release}}}}}).toJson();
}

void QuestionsTest::oneQuestionAtATimeAndItComesForward_data()
{
    QTest::addColumn<QString>("first"); // the question open
    QTest::addColumn<QString>("request"); // what comes while it is open
    const QMap<QString, QString> firsts = {{QStringLiteral("update offer"), offer},
                                           {QStringLiteral("restart after a language change"), restartQuestion},
                                           {QStringLiteral("transfers left at exit"), exitQuestion},
                                           {QStringLiteral("transfers left at sign-out"), signOutQuestion}};
    for (auto first = firsts.cbegin(); first != firsts.cend(); ++first) {
        // With a tray and nothing stored a close asks what to do; without one it
        // goes the way of Exit.
        for (const char *request : {"the tray's Exit", "a close request", "a close request without tray",
                                    "Check for updates"})
            QTest::addRow("%s, then %s", qPrintable(first.key()), request) << first.value() << QString(request);
    }
}

void QuestionsTest::oneQuestionAtATimeAndItComesForward()
{
    QFETCH(QString, first);
    QFETCH(QString, request);
    const bool tray = !request.endsWith(QLatin1String("without tray"));
    MainFrame::setTrayProbe([tray] { return tray; });
    QScopedPointer<MainFrame> frame(makeFrame());
    MainFrame *window = frame.data();
    // Every question is asked while a transfer runs.
    addWaitingRow(window, dir.filePath(QStringLiteral("running.jpg")));
    QMenu *menu = window->systemTrayIcon()->contextMenu();
    QMenu *settings = trayEntry(menu, QStringLiteral("设置"))->menu();
    QMenu *languages = trayEntry(settings, QStringLiteral("语言选择"))->menu();

    const std::function<void()> closeRequest = [window] {
        if (onX())
            QVERIFY(OtherClient::askToClose(window->internalWinId())); // the window manager's close
        else
            window->close(); // the close event it delivers
    };
    const QMap<QString, std::function<void()>> requests = {
        {QStringLiteral("the tray's Exit"), [menu] { trayEntry(menu, QStringLiteral("退出"))->trigger(); }},
        {QStringLiteral("a close request"), closeRequest},
        {QStringLiteral("a close request without tray"), closeRequest},
        {QStringLiteral("Check for updates"), [menu] { trayEntry(menu, QStringLiteral("检查更新"))->trigger(); }},
    };

    QString asked; // the first question's text
    bool answered = false;
    QStringList others;
    bool looked = false;
    QWidget elsewhere;
    elsewhere.resize(400, 400);
    DialogAnswerer answerer(DialogAnswerer::Answer([&](FramelessDialog *dialog) {
        if (!asked.isEmpty()) {
            // A second box: noted, and closed without an answer (no hiding, no exit).
            others << textOf(dialog);
            dialog->reject();
            return;
        }
        asked = textOf(dialog);
        QTimer::singleShot(0, dialog, [&, dialog] {
            const auto decline = qScopeGuard([&answered, dialog] {
                DialogAnswerer::press(dialog, false);
                answered = true;
            });
            // The user looks at another window, then asks again.
            elsewhere.show();
            elsewhere.activateWindow();
            QTRY_VERIFY(elsewhere.isActiveWindow());
            if (onX())
                QTRY_VERIFY(OtherClient::stackedAbove(elsewhere.winId(), dialog->winId()));
            requests.value(request)();
            QCOMPARE(shownQuestions(), QList<FramelessDialog *>{dialog});
            QTRY_VERIFY(dialog->isActiveWindow());
            if (onX())
                QTRY_VERIFY(OtherClient::stackedAbove(dialog->winId(), elsewhere.winId()));
            QCOMPARE(others, QStringList());
            QCOMPARE(shownQuestions(), QList<FramelessDialog *>{dialog});
            // Kept above the main window by the window manager, whatever is clicked.
            QVERIFY(dialog->windowHandle());
            QCOMPARE(dialog->windowHandle()->transientParent(), window->windowHandle());
            if (onX())
                QCOMPARE(OtherClient::transientFor(dialog->winId()), window->internalWinId());
            QVERIFY(window->isVisible());
            looked = true;
        });
    }));

    if (first == offer) {
        offering = true;
        window->checkUpdate(false);
    } else if (first == restartQuestion) {
        languages->actions().at(0)->trigger(); // English
    } else if (first == exitQuestion) {
        trayEntry(menu, QStringLiteral("退出"))->trigger();
    } else {
        window->trayLogoutAction()->trigger();
    }
    QTRY_VERIFY_WITH_TIMEOUT(answered, 30000);
    QVERIFY(looked);
    QCOMPARE(asked, first);
    QCOMPARE(others, QStringList());
    QCOMPARE(shownQuestions(), QList<FramelessDialog *>());
    // Declined: nothing ended, nothing started.
    QVERIFY(window->isVisible());
    QVERIFY(window->hasUnfinishedTasks());
    QCOMPARE(restarts, 0);
    QCOMPARE(launches, 0);
    QCOMPARE(quits, 0);
}

// The offer made by the check at start, with the main window shown: it stays
// above that window and holds it, so a click into the window does not reach it
// and brings the offer forward instead.
void QuestionsTest::updateOfferAtStartStaysOverTheWindow()
{
    MainFrame::setTrayProbe([] { return true; });
    QScopedPointer<MainFrame> frame(makeFrame());
    MainFrame *window = frame.data();
    auto *minimise = window->pageWidget(MainFrame::Main)->findChild<QAbstractButton *>(QStringLiteral("miniButton"));
    QVERIFY(minimise && minimise->isVisible());
    // The user looks at the window when the offer comes.
    window->activateWindow();
    QTRY_VERIFY(window->isActiveWindow());
    offering = true;

    bool looked = false;
    bool answered = false;
    QStringList asked;
    DialogAnswerer answerer(DialogAnswerer::Answer([&](FramelessDialog *dialog) {
        asked << textOf(dialog);
        QTimer::singleShot(0, dialog, [&, dialog] {
            const auto decline = qScopeGuard([&answered, dialog] {
                DialogAnswerer::press(dialog, false);
                answered = true;
            });
            QCOMPARE(dialog, static_cast<FramelessDialog *>(updater()));
            QCOMPARE(updater()->currentState(), int(UpdaterDialog::Asking));
            QVERIFY(dialog->windowHandle());
            QCOMPARE(dialog->windowHandle()->transientParent(), window->windowHandle());
            if (onX())
                QCOMPARE(OtherClient::transientFor(dialog->winId()), window->internalWinId());
            // A click on the window's minimise button.
            QTest::mouseClick(window->windowHandle(), Qt::LeftButton, Qt::NoModifier,
                              minimise->mapTo(window, minimise->rect().center()));
            QVERIFY(!window->isMinimized());
            QVERIFY(dialog->isVisible());
            QTRY_VERIFY(dialog->isActiveWindow());
            QCOMPARE(shownQuestions(), QList<FramelessDialog *>{dialog});
            looked = true;
        });
    }));
    // What the program does at start.
    window->checkUpdate(false);
    QTRY_VERIFY_WITH_TIMEOUT(answered, 30000);
    QVERIFY(looked);
    QCOMPARE(asked, QStringList{offer});
    QCOMPARE(launches, 0);
}

// The offer that the check at start makes by itself while the user types into
// another window, or into the main window: it shows above the main window and
// leaves the keyboard where it was, and Return, whether typed where the user
// was or sent to the offer itself, starts no installer while transfers run.
// The offscreen platform activates every window it shows, so whether the offer
// took the keyboard is looked at on the X display alone.
void QuestionsTest::updateOfferByItselfTakesNoKeys_data()
{
    QTest::addColumn<bool>("inMainWindow");
    QTest::newRow("typing in another window") << false;
    QTest::newRow("typing in the main window") << true;
}

void QuestionsTest::updateOfferByItselfTakesNoKeys()
{
    QFETCH(bool, inMainWindow);
    MainFrame::setTrayProbe([] { return true; });
    QScopedPointer<MainFrame> frame(makeFrame());
    MainFrame *window = frame.data();
    addWaitingRow(window, dir.filePath(QStringLiteral("running.jpg")));
    QWidget elsewhere;
    QWidget *typedIn = &elsewhere;
    QLineEdit *field = new QLineEdit(&elsewhere);
    if (inMainWindow) {
        typedIn = window;
        field = window->pageWidget(MainFrame::Main)->findChild<QLineEdit *>(); // the account's
        QVERIFY(field && field->isVisible());
    } else {
        elsewhere.resize(400, 400);
        elsewhere.show();
        QVERIFY(QTest::qWaitForWindowExposed(&elsewhere));
    }
    typedIn->activateWindow();
    field->setFocus();
    QTRY_VERIFY(typedIn->isActiveWindow());
    QTRY_COMPARE(QApplication::focusWidget(), field);
    offering = true;

    bool looked = false;
    bool answered = false;
    DialogAnswerer answerer(DialogAnswerer::Answer([&](FramelessDialog *dialog) {
        QTimer::singleShot(0, dialog, [&, dialog] {
            const auto decline = qScopeGuard([&answered, dialog] {
                DialogAnswerer::press(dialog, false);
                answered = true;
            });
            QCOMPARE(dialog, static_cast<FramelessDialog *>(updater()));
            QCOMPARE(updater()->currentState(), int(UpdaterDialog::Asking));
            QCOMPARE(dialog->windowHandle()->transientParent(), window->windowHandle());
            if (onX()) {
                // Qt asks for the keyboard of a window it maps once the map is
                // seen, before its first exposure, and waits for the server.
                QVERIFY(QTest::qWaitForWindowExposed(dialog));
                QCOMPARE(OtherClient::inputFocus(), typedIn->internalWinId());
                QVERIFY(!dialog->isActiveWindow());
                QVERIFY(typedIn->isActiveWindow());
                QCOMPARE(QApplication::focusWidget(), field);
                QTRY_VERIFY(OtherClient::stackedAbove(dialog->winId(), window->winId()));
            }

            // Return where the user types, as the window system hands it over...
            QTest::keyClick(typedIn->windowHandle(), Qt::Key_Return);
            QTest::keyClick(typedIn->windowHandle(), Qt::Key_Enter, Qt::KeypadModifier);
            // ...and on the offer and each of its buttons, as if the user had
            // turned to it.
            QTest::keyClick(dialog, Qt::Key_Return);
            QTest::keyClick(dialog, Qt::Key_Enter, Qt::KeypadModifier);
            for (QPushButton *button : dialog->findChildren<QPushButton *>())
                if (button->isVisible())
                    QTest::keyClick(button, Qt::Key_Return);
            QCOMPARE(launches, 0);
            QCOMPARE(quits, 0);
            // Return leaves the offer open: a click answers it.
            QVERIFY(dialog->isVisible());
            QCOMPARE(updater()->currentState(), int(UpdaterDialog::Asking));
            if (onX())
                QCOMPARE(OtherClient::inputFocus(), typedIn->internalWinId());
            looked = true;
        });
    }));
    // What the program does at start.
    window->checkUpdate(false);
    QTRY_VERIFY_WITH_TIMEOUT(answered, 30000);
    QVERIFY(looked);
    QCOMPARE(launches, 0);
    QCOMPARE(quits, 0);
    QVERIFY(window->hasUnfinishedTasks());
}

QTEST_MAIN(QuestionsTest)
#include "tst_questions.moc"
