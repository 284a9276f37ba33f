// The main window's ends that do not come from its own buttons: the desktop's
// session save before a logout, the window destroyed by another X client, and a
// second request to end while a question is open. Runs on a real X display
// (a virtual one of its own), since only the window system destroys a window.

#include "otherclient.h"
#include "shellhelpers.h"

#include "mainframe.h"
#include "utils/appscoped.h"
#include "widgets/progresswindow.h"

#include <functional>

#include <QLockFile>
#include <QMap>
#include <QMenu>
#include <QScopeGuard>
#include <QSettings>
#include <QWindow>
#include <QtTest>


namespace {

const QString exitQuestion = QStringLiteral("还有任务没有完成，确定要退出吗？");
const QString closeQuestion = QStringLiteral("您点击了关闭按钮，希望程序？");

// Runs what in the application's own event loop and tells whether the program was
// asked to end (with code 0) before a generous bound. A quit ends that loop only:
// the tests after this one still have event loops of their own.
bool endsProgram(const std::function<void()> &what)
{
    QTimer bound;
    bound.setSingleShot(true);
    QObject::connect(&bound, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    bound.start(10000);
    QTimer::singleShot(0, qApp, what);
    return QCoreApplication::exec() == 0;
}

ProgressWindow *transferList(MainFrame *frame)
{
    return qobject_cast<ProgressWindow *>(frame->pageWidget(MainFrame::Transfers));
}

// One waiting download row: an unfinished transfer.
void addWaitingRow(MainFrame *frame, const QString &path)
{
    transferList(frame)->batchRequestDownload({DownloadTask{1, path, 10}});
    QVERIFY(frame->hasUnfinishedTasks());
}

bool shownOnScreen(MainFrame *frame)
{
    return frame->isVisible() && frame->windowHandle() && frame->windowHandle()->isExposed();
}

} // namespace

class ClosingWindowTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void sessionSaveNeverLeavesAWindowHiddenWithoutTray_data();
    void sessionSaveNeverLeavesAWindowHiddenWithoutTray();
    void windowDestroyedByAnotherClientIsAClose_data();
    void windowDestroyedByAnotherClientIsAClose();
    void windowRemadeAfterDestructionKeepsItsPlace_data();
    void windowRemadeAfterDestructionKeepsItsPlace();
    void oneQuestionAtATime_data();
    void oneQuestionAtATime();
    void closeRequestBringsTheOpenQuestionForward_data();
    void closeRequestBringsTheOpenQuestionForward();
    void windowHiddenToTheTrayComesBackInItsPlace_data();
    void windowHiddenToTheTrayComesBackInItsPlace();

private:
    MainFrame *makeFrame();
    QTemporaryDir dir;
    QtMessageHandler testHandler = nullptr;
};

void ClosingWindowTest::initTestCase()
{
    QVERIFY(dir.isValid());
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
    isolateProgramFolders(dir);
    QCoreApplication::setOrganizationName(QStringLiteral("Qiloma"));
    QCoreApplication::setApplicationName(QStringLiteral("Nubilo"));
    testHandler = qInstallMessageHandler(nullptr);
    qInstallMessageHandler(testHandler);
    qputenv("locale", "zh_CN");
    // As in the program: a closed or hidden window alone never ends it.
    QApplication::setQuitOnLastWindowClosed(false);
}

void ClosingWindowTest::init()
{
    QSettings().clear();
}

void ClosingWindowTest::cleanupTestCase()
{
    MainFrame::setTrayProbe(nullptr);
    MainFrame::setSessionSavingProbe(nullptr);
    AppScoped<QLockFile>::release();
}

MainFrame *ClosingWindowTest::makeFrame()
{
    auto *frame = new MainFrame;
    qInstallMessageHandler(testHandler);
    frame->show();
    if (!QTest::qWaitForWindowExposed(frame))
        qWarning("the main window was not shown");
    return frame;
}

void ClosingWindowTest::sessionSaveNeverLeavesAWindowHiddenWithoutTray_data()
{
    QTest::addColumn<bool>("tray");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<bool>("ends");
    // With a tray the window may hide: a logout called off finds it in the tray.
    QTest::newRow("tray, nothing stored") << true << QString() << false;
    QTest::newRow("tray, exit stored") << true << QStringLiteral("exit") << false;
    // Without one a hidden window would be lost for good: the program ends instead.
    QTest::newRow("no tray, hide stored") << false << QStringLiteral("hide") << true;
    QTest::newRow("no tray, nothing stored") << false << QString() << true;
}

void ClosingWindowTest::sessionSaveNeverLeavesAWindowHiddenWithoutTray()
{
    QFETCH(bool, tray);
    QFETCH(QString, stored);
    QFETCH(bool, ends);
    MainFrame::setTrayProbe([tray] { return tray; });
    MainFrame::setSessionSavingProbe([] { return true; });
    QScopedPointer<MainFrame> frame(makeFrame());
    if (!stored.isEmpty())
        frame->setCloseAction(stored);
    addWaitingRow(frame.data(), dir.filePath(QStringLiteral("logout.jpg")));
    QWindow *window = frame->windowHandle();
    // The desktop's session save closes every window; a refused close would call
    // the logout off, and a question would hold it up.
    DialogAnswerer answerer(false);
    if (ends) {
        bool accepted = false;
        QVERIFY(endsProgram([&] { accepted = window->close(); }));
        QVERIFY(accepted);
        // Stopped the way an exit stops them.
        QCOMPARE(transferList(frame.data())->getFullTaskStat().paused, 1);
    } else {
        QVERIFY(window->close());
        QVERIFY(frame->isHidden());
        QCOMPARE(transferList(frame.data())->getFullTaskStat().paused, 0);
    }
    QCOMPARE(answerer.texts, QStringList());
    MainFrame::setSessionSavingProbe(nullptr);
}

void ClosingWindowTest::windowDestroyedByAnotherClientIsAClose_data()
{
    QTest::addColumn<bool>("tray");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<bool>("unfinished");
    QTest::addColumn<QString>("question"); // declined when asked
    QTest::addColumn<bool>("ends");
    QTest::addColumn<bool>("shown");
    QTest::newRow("no tray, nothing left") << false << QString() << false << QString() << true << false;
    QTest::newRow("no tray, a transfer left") << false << QString() << true << exitQuestion << false << true;
    QTest::newRow("tray, hide stored") << true << QStringLiteral("hide") << true << QString() << false << false;
    // Declining the close question is the answer "hide".
    QTest::newRow("tray, nothing stored") << true << QString() << true << closeQuestion << false << false;
}

void ClosingWindowTest::windowDestroyedByAnotherClientIsAClose()
{
    QFETCH(bool, tray);
    QFETCH(QString, stored);
    QFETCH(bool, unfinished);
    QFETCH(QString, question);
    QFETCH(bool, ends);
    QFETCH(bool, shown);
    MainFrame::setTrayProbe([tray] { return tray; });
    QScopedPointer<MainFrame> frame(makeFrame());
    QVERIFY(shownOnScreen(frame.data()));
    if (!stored.isEmpty())
        frame->setCloseAction(stored);
    if (unfinished)
        addWaitingRow(frame.data(), dir.filePath(QStringLiteral("running.jpg")));
    const WId lost = frame->internalWinId();
    DialogAnswerer answerer(false);

    if (ends) {
        bool destroyed = false;
        QVERIFY(endsProgram([&] { destroyed = OtherClient::destroy(lost); }));
        QVERIFY(destroyed);
        QCOMPARE(answerer.texts, QStringList());
        return;
    }
    QVERIFY(OtherClient::destroy(lost));
    if (!question.isEmpty())
        QTRY_COMPARE(answerer.texts, QStringList{question});
    if (!shown) {
        QTRY_VERIFY(frame->isHidden());
        // The tray brings it back.
        frame->onTrayActivated(QSystemTrayIcon::Trigger);
    }
    // On the screen in a window of its own, not in the one destroyed.
    QTRY_VERIFY(shownOnScreen(frame.data()));
    QVERIFY(frame->internalWinId() != lost);
    QCOMPARE(answerer.texts, question.isEmpty() ? QStringList() : QStringList{question});
    QCOMPARE(frame->hasUnfinishedTasks(), unfinished);
}

void ClosingWindowTest::windowRemadeAfterDestructionKeepsItsPlace_data()
{
    QTest::addColumn<bool>("tray");
    QTest::addColumn<bool>("placedByWindowSystem"); // else dragged, as a frameless window is moved
    // The exit question (declined) is asked over the window that came back.
    QTest::newRow("no tray, a transfer left, dragged") << false << false;
    QTest::newRow("no tray, a transfer left, placed by the window system") << false << true;
    // Hidden into the tray, brought back by a click on the icon.
    QTest::newRow("tray, hide stored, dragged") << true << false;
    QTest::newRow("tray, hide stored, placed by the window system") << true << true;
}

// Another client destroys the window where the user or the window manager had
// put it; the window that comes back stands in that place.
void ClosingWindowTest::windowRemadeAfterDestructionKeepsItsPlace()
{
    QFETCH(bool, tray);
    QFETCH(bool, placedByWindowSystem);
    MainFrame::setTrayProbe([tray] { return tray; });
    QScopedPointer<MainFrame> frame(makeFrame());
    if (tray)
        frame->setCloseAction(QStringLiteral("hide"));
    else
        addWaitingRow(frame.data(), dir.filePath(QStringLiteral("placed.jpg")));
    const QPoint place(237, 151);
    if (placedByWindowSystem)
        QVERIFY(OtherClient::move(frame->internalWinId(), place));
    else
        frame->move(place);
    QTRY_COMPARE(OtherClient::serverPosition(frame->internalWinId()), place);
    QTRY_COMPARE(frame->pos(), place);
    const WId lost = frame->internalWinId();
    DialogAnswerer answerer(false);
    QVERIFY(OtherClient::destroy(lost));
    if (tray) {
        QTRY_VERIFY(frame->isHidden());
        frame->onTrayActivated(QSystemTrayIcon::Trigger);
    } else {
        QTRY_COMPARE(answerer.texts, QStringList{exitQuestion});
    }
    QTRY_VERIFY(frame->internalWinId() != lost && shownOnScreen(frame.data()));
    QTRY_COMPARE(OtherClient::serverPosition(frame->internalWinId()), place);
    QCOMPARE(frame->pos(), place);
}

void ClosingWindowTest::oneQuestionAtATime_data()
{
    QTest::addColumn<QString>("request");
    QTest::newRow("the tray's Exit") << QStringLiteral("exit");
    QTest::newRow("the tray's Sign out") << QStringLiteral("sign out");
    QTest::newRow("a close from the window system") << QStringLiteral("close");
    QTest::newRow("the window destroyed") << QStringLiteral("destroy");
}

void ClosingWindowTest::oneQuestionAtATime()
{
    QFETCH(QString, request);
    MainFrame::setTrayProbe([] { return true; });
    QScopedPointer<MainFrame> frame(makeFrame());
    addWaitingRow(frame.data(), dir.filePath(QStringLiteral("asked.jpg")));
    QAction *quit = frame->systemTrayIcon()->contextMenu()->actions().constLast();
    QCOMPARE(quit->text(), QStringLiteral("退出"));
    MainFrame *window = frame.data();
    const QMap<QString, std::function<void()>> requests = {
        {QStringLiteral("exit"), [quit] { quit->trigger(); }},
        {QStringLiteral("sign out"), [window] { window->trayLogoutAction()->trigger(); }},
        {QStringLiteral("close"), [window] { window->windowHandle()->close(); }},
        {QStringLiteral("destroy"),
         [window] {
             // Handled once the window system has told: wait for the new window.
             const WId lost = window->internalWinId();
             QVERIFY(OtherClient::destroy(lost));
             QTRY_VERIFY(window->internalWinId() != lost && shownOnScreen(window));
         }},
    };

    // While the exit question is open another request comes: the open question
    // stays the only one; then it is declined.
    {
        int questions = 0;
        DialogAnswerer answerer(DialogAnswerer::Answer([&](FramelessDialog *dialog) {
            if (++questions > 1) {
                DialogAnswerer::press(dialog, false);
                return;
            }
            QTimer::singleShot(0, dialog, [&, dialog] {
                requests.value(request)();
                DialogAnswerer::press(dialog, false);
            });
        }));
        quit->trigger();
        QCOMPARE(answerer.texts, QStringList{exitQuestion});
    }
    QVERIFY(frame->isVisible());
    QCOMPARE(transferList(frame.data())->getFullTaskStat().paused, 0);
    QVERIFY(frame->hasUnfinishedTasks());

    // Once closed, the question is asked again on the next Exit.
    DialogAnswerer again(false);
    quit->trigger();
    QCOMPARE(again.texts, QStringList{exitQuestion});
}

void ClosingWindowTest::closeRequestBringsTheOpenQuestionForward_data()
{
    QTest::addColumn<QString>("asked"); // what opened the question about unfinished transfers
    QTest::addColumn<QString>("request");
    QTest::newRow("Exit, then the window manager's close") << "exit" << "close";
    QTest::newRow("Exit, then the tray's Exit") << "exit" << "exit";
    QTest::newRow("Exit, then the close button") << "exit" << "button";
    QTest::newRow("Exit, then the window destroyed") << "exit" << "destroy";
    QTest::newRow("a language change, then the window manager's close") << "restart" << "close";
    QTest::newRow("a language change, then the tray's Exit") << "restart" << "exit";
}

// The question about unfinished transfers is open, under another window (it
// went behind, or the user looked elsewhere), when another request to close
// or exit comes: the question comes to the front, active, and no second one
// is asked; its answer then acts once.
void ClosingWindowTest::closeRequestBringsTheOpenQuestionForward()
{
    QFETCH(QString, asked);
    QFETCH(QString, request);
    MainFrame::setTrayProbe([] { return true; });
    int restarts = 0;
    MainFrame::setRestarter([&restarts] { ++restarts; });
    QScopedPointer<MainFrame> frame(makeFrame());
    // A close that got through would hide the window behind its question.
    frame->setCloseAction(QStringLiteral("hide"));
    addWaitingRow(frame.data(), dir.filePath(QStringLiteral("asked.jpg")));
    QAction *quit = frame->systemTrayIcon()->contextMenu()->actions().constLast();
    MainFrame *window = frame.data();
    const QMap<QString, std::function<void()>> requests = {
        {QStringLiteral("close"), [window] { QVERIFY(OtherClient::askToClose(window->internalWinId())); }},
        {QStringLiteral("exit"), [quit] { quit->trigger(); }},
        {QStringLiteral("destroy"), [window] { QVERIFY(OtherClient::destroy(window->internalWinId())); }},
        {QStringLiteral("button"),
         [window] {
             auto *button = window->pageWidget(MainFrame::Main)->findChild<QAbstractButton *>(QStringLiteral("closeButton"));
             QVERIFY(button);
             QTest::mouseClick(button, Qt::LeftButton);
         }},
    };
    const QString question = asked == QLatin1String("exit") ? exitQuestion
                                                            : QStringLiteral("还有任务没有完成，确定要重新启动吗？");
    QWidget elsewhere;
    elsewhere.resize(400, 400);
    bool broughtForward = false;
    DialogAnswerer answerer(DialogAnswerer::Answer([&](FramelessDialog *dialog) {
        const QString text = dialog->findChild<QLabel *>(QStringLiteral("label"))->text();
        if (text != question) {
            // The language change's own question goes on to the one about transfers.
            DialogAnswerer::press(dialog, text.startsWith(QStringLiteral("切换界面语言")));
            return;
        }
        QTimer::singleShot(0, dialog, [&, dialog] {
            const auto pressLater = qScopeGuard([dialog] { DialogAnswerer::press(dialog, true); });
            elsewhere.show();
            elsewhere.activateWindow();
            QTRY_VERIFY(elsewhere.isActiveWindow() && OtherClient::stackedAbove(elsewhere.winId(), dialog->winId()));
            requests.value(request)();
            QTRY_VERIFY(dialog->isActiveWindow() && OtherClient::stackedAbove(dialog->winId(), elsewhere.winId()));
            QVERIFY(frame->isVisible());
            broughtForward = true;
        });
    }));
    if (asked == QLatin1String("exit"))
        QVERIFY(endsProgram([quit] { quit->trigger(); }));
    else
        frame->changeLanguage(QStringLiteral("en_US"));
    QVERIFY(broughtForward);
    QCOMPARE(answerer.texts.count(question), 1);
    QCOMPARE(answerer.texts.count(exitQuestion), asked == QLatin1String("exit") ? 1 : 0);
    QCOMPARE(restarts, asked == QLatin1String("restart") ? 1 : 0);
    QCOMPARE(transferList(frame.data())->getFullTaskStat().paused, 1);
    MainFrame::setRestarter(nullptr);
}

void ClosingWindowTest::windowHiddenToTheTrayComesBackInItsPlace_data()
{
    QTest::addColumn<bool>("placedByWindowSystem"); // else dragged, as a frameless window is moved
    QTest::newRow("dragged") << false;
    QTest::newRow("placed by the window system") << true;
}

// Hidden into the tray where the user had put it, the window comes back there:
// it names its place to the window manager, which would otherwise place it anew.
void ClosingWindowTest::windowHiddenToTheTrayComesBackInItsPlace()
{
    QFETCH(bool, placedByWindowSystem);
    MainFrame::setTrayProbe([] { return true; });
    QScopedPointer<MainFrame> frame(makeFrame());
    frame->setCloseAction(QStringLiteral("hide"));
    const QPoint place(311, 173);
    if (placedByWindowSystem)
        QVERIFY(OtherClient::move(frame->internalWinId(), place));
    else
        frame->move(place);
    QTRY_COMPARE(frame->pos(), place);

    frame->onCloseButtonClicked();
    QTRY_VERIFY(frame->isHidden());
    frame->onTrayActivated(QSystemTrayIcon::Trigger);
    QTRY_VERIFY(shownOnScreen(frame.data()));
    QCOMPARE(OtherClient::namedPlace(frame->internalWinId()), place);
    QTRY_COMPARE(OtherClient::serverPosition(frame->internalWinId()), place);
    QCOMPARE(frame->pos(), place);
}

QTEST_MAIN(ClosingWindowTest)
#include "tst_closingwindow.moc"
