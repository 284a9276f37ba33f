// The tray menu, the close button's setting and question, exit and the timed
// sign-out of the main window.

#include "shellhelpers.h"

#include "libvaelstor/qlpassport.h"
#include "mainframe.h"
#include "utils/appscoped.h"
#include "widgets/mainwidget.h"
#include "widgets/gallerylistitem.h"
#include "widgets/gallerylistview.h"
#include "widgets/progresswindow.h"
#include "widgets/uploadselectwidget.h"
#include "widgets/uploadwindow.h"

#include <functional>

#include <QAction>
#include <QContextMenuEvent>
#include <QLabel>
#include <QPushButton>
#include <QEventLoop>
#include <QLockFile>
#include <QMenu>
#include <QSettings>
#include <QWindow>
#include <QtTest>

namespace {

QMenu *subMenu(QMenu *menu, const QString &title)
{
    for (QAction *action : menu->actions())
        if (action->menu() && action->text() == title)
            return action->menu();
    return nullptr;
}

// Runs what in an event loop and tells whether the application was asked to end
// (with code 0) before a generous bound.
bool quitsApplication(const std::function<void()> &what)
{
    QEventLoop loop;
    QTimer::singleShot(0, &loop, what);
    QTimer::singleShot(10000, &loop, [&loop] { loop.exit(99); });
    return loop.exec() == 0;
}

// Answers the main window's questions in turn with the given answers (true: the
// accepting button, false: the rejecting one); later questions are rejected.
class ScriptedAnswers : public DialogAnswerer
{
public:
    explicit ScriptedAnswers(QList<bool> answers)
        : DialogAnswerer([this](FramelessDialog *dialog) {
            press(dialog, this->answers.isEmpty() ? false : this->answers.takeFirst());
        })
        , answers(std::move(answers))
    {
    }

private:
    QList<bool> answers;
};

// One waiting download row: an unfinished transfer.
void addWaitingRow(MainFrame *frame, const QString &path)
{
    auto *list = qobject_cast<ProgressWindow *>(frame->pageWidget(MainFrame::Transfers));
    list->batchRequestDownload({DownloadTask{1, path, 10}});
    QVERIFY(frame->hasUnfinishedTasks());
}

} // namespace

class TrayTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void menuEntriesInOrder();
    void firstCloseAsksThenHidesWithoutAsking();
    void closeQuestionDismissedStoresNothing();
    void closeSubMenuFollowsTheSetting();
    void unknownCloseValueIsKeptAndDoesNothing();
    void withoutTrayCloseExitsAndTheMenuOpensFromTheWindow();
    void windowSystemCloseTakesTheCloseButtonsWay();
    void signOutLeavesNoFiguresOfTheLastSession();
    void uploadPressedDuringSignOutStartsNothing();
    void languageChangeAsksAboutUnfinishedTransfers();
    void signOutWithoutTransfersAsksNothingAndCompletesOnTheTimer();
    void transferEntryFollowsTheList();
    // Last: once the application was told to quit, no later event loop runs.
    void exitSettingQuitsOnClose();

private:
    MainFrame *makeFrame();
    QTemporaryDir dir;
    QtMessageHandler testHandler = nullptr;
};

void TrayTest::initTestCase()
{
    QVERIFY(dir.isValid());
    isolateProgramFolders(dir);
    QCoreApplication::setOrganizationName(QStringLiteral("Qiloma"));
    QCoreApplication::setApplicationName(QStringLiteral("Nubilo"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.2.2"));
    testHandler = qInstallMessageHandler(nullptr);
    qInstallMessageHandler(testHandler);
    qputenv("locale", "zh_CN");
}

void TrayTest::init()
{
    QSettings().clear();
    MainFrame::setTrayProbe([] { return true; });
}

void TrayTest::cleanupTestCase()
{
    AppScoped<QLockFile>::release();
}

MainFrame *TrayTest::makeFrame()
{
    auto *frame = new MainFrame;
    qInstallMessageHandler(testHandler);
    frame->show();
    return frame;
}

void TrayTest::menuEntriesInOrder()
{
    QScopedPointer<MainFrame> frame(makeFrame());
    QMenu *menu = frame->systemTrayIcon()->contextMenu();
    QVERIFY(menu);
    QVERIFY(!menu->parent()); // lives until the process ends, not with the window
    QStringList texts;
    QList<bool> visible;
    for (QAction *action : menu->actions()) {
        texts << (action->isSeparator() ? QStringLiteral("-") : action->text());
        visible << action->isVisible();
    }
    QCOMPARE(texts, (QStringList{"传输进度", "-", "访问Vaelstor服务", "注销", "检查更新", "关于", "问题反馈", "-", "设置",
                                 "-", "退出"}));
    QCOMPARE(visible, (QList<bool>{false, true, true, false, true, true, true, true, true, true, true}));

    QMenu *settings = subMenu(menu, QStringLiteral("设置"));
    QVERIFY(settings && settings->parent() == menu);
    QMenu *languages = subMenu(settings, QStringLiteral("语言选择"));
    QVERIFY(languages);
    QStringList labels;
    for (QAction *action : languages->actions())
        labels << action->text() + (action->isChecked() ? "*" : "");
    QCOMPARE(labels, (QStringList{"English", "简体中文*", "繁體中文"}));

    // A sign-in shows the sign-out entry; the sign-out hides it again.
    frame->setLogoutPollInterval(1);
    auto *mainWidget = qobject_cast<MainWidget *>(frame->pageWidget(MainFrame::Main));
    // The pages' album lists fail for this session-less passport and say so.
    DialogAnswerer albumErrors(true);
    emit mainWidget->logined(QSharedPointer<Vaelstor::QLPassport>(new Vaelstor::QLPassport));
    QVERIFY(frame->trayLogoutAction()->isVisible());
    frame->trayLogoutAction()->trigger();
    QTRY_VERIFY(!frame->trayLogoutAction()->isVisible());
}

void TrayTest::firstCloseAsksThenHidesWithoutAsking()
{
    QScopedPointer<MainFrame> frame(makeFrame());
    // The right-hand button is "hide".
    DialogAnswerer answerer(false);
    frame->onCloseButtonClicked();
    QCOMPARE(answerer.texts, QStringList{QStringLiteral("您点击了关闭按钮，希望程序？")});
    QCOMPARE(QSettings().value("closeAction").toString(), QStringLiteral("hide"));
    QVERIFY(frame->isHidden());

    frame->show();
    frame->onCloseButtonClicked();
    QCOMPARE(answerer.texts.size(), 1);
    QVERIFY(frame->isHidden());
}

void TrayTest::closeQuestionDismissedStoresNothing()
{
    QScopedPointer<MainFrame> frame(makeFrame());
    DialogAnswerer answerer(DialogAnswerer::Answer([](FramelessDialog *dialog) { QTest::keyClick(dialog, Qt::Key_Escape); }));
    frame->onCloseButtonClicked();
    QCOMPARE(answerer.texts.size(), 1);
    QVERIFY(!QSettings().contains(QStringLiteral("closeAction")));
    QVERIFY(frame->isVisible());
    // Nothing was chosen, so the next click asks again.
    frame->onCloseButtonClicked();
    QCOMPARE(answerer.texts.size(), 2);
}

void TrayTest::closeSubMenuFollowsTheSetting()
{
    QScopedPointer<MainFrame> frame(makeFrame());
    QMenu *closeMenu = subMenu(subMenu(frame->systemTrayIcon()->contextMenu(), QStringLiteral("设置")),
                               QStringLiteral("关闭按钮"));
    QVERIFY(closeMenu);
    const auto marks = [closeMenu] {
        QStringList marked;
        for (QAction *action : closeMenu->actions())
            if (action->isChecked())
                marked << action->text();
        return marked;
    };
    QCOMPARE(marks(), QStringList()); // "unknown": neither
    frame->setCloseAction(QStringLiteral("hide"));
    emit closeMenu->aboutToShow();
    QCOMPARE(marks(), QStringList{QStringLiteral("隐藏")});

    closeMenu->actions().at(1)->trigger();
    QCOMPARE(frame->closeAction(), QStringLiteral("exit"));
    QCOMPARE(marks(), QStringList{QStringLiteral("退出")});
}

void TrayTest::exitSettingQuitsOnClose()
{
    QScopedPointer<MainFrame> frame(makeFrame());
    frame->setCloseAction(QStringLiteral("exit"));
    DialogAnswerer answerer(true);
    // No unfinished transfer: no question, the program ends at once.
    QVERIFY(quitsApplication([&frame] { frame->onCloseButtonClicked(); }));
    QCOMPARE(answerer.texts, QStringList());
}

void TrayTest::unknownCloseValueIsKeptAndDoesNothing()
{
    QScopedPointer<MainFrame> frame(makeFrame());
    frame->setCloseAction(QStringLiteral("minimise"));
    DialogAnswerer answerer(true);
    frame->onCloseButtonClicked();
    QCOMPARE(answerer.texts, QStringList());
    QCOMPARE(frame->closeAction(), QStringLiteral("minimise"));
    QVERIFY(frame->isVisible());
}

void TrayTest::signOutWithoutTransfersAsksNothingAndCompletesOnTheTimer()
{
    QScopedPointer<MainFrame> frame(makeFrame());
    QCOMPARE(frame->logoutPollInterval(), 1000);
    frame->setLogoutPollInterval(1);
    auto *mainWidget = qobject_cast<MainWidget *>(frame->pageWidget(MainFrame::Main));
    DialogAnswerer answerer(true);
    emit mainWidget->logined(QSharedPointer<Vaelstor::QLPassport>(new Vaelstor::QLPassport));
    QVERIFY(frame->sharedGallery());
    frame->switchPage(MainFrame::About);
    // The pages' album lists fail for this session-less passport and say so in
    // boxes of their own; only what the sign-out asks matters here.
    QTRY_COMPARE(answerer.texts.size(), 2);
    for (const QString &text : answerer.texts)
        QVERIFY(text.startsWith(QStringLiteral("无法获取相册数据")));
    answerer.texts.clear();

    const auto timers = [&frame] { return frame->findChildren<QTimer *>(QString(), Qt::FindDirectChildrenOnly).size(); };
    const int idleTimers = timers();
    frame->logout();
    // Nothing happens before the timer's first tick.
    QVERIFY(frame->sharedGallery());
    QCOMPARE(frame->page(), int(MainFrame::About));
    QTRY_VERIFY(!frame->sharedGallery());
    QCOMPARE(frame->page(), int(MainFrame::Main));
    QCOMPARE(answerer.texts, QStringList());
    // The timer went with its work.
    QTRY_COMPARE(timers(), idleTimers);

    // A forced sign-out on an already reset window runs the same steps again.
    frame->forceLogout();
    QCOMPARE(timers(), idleTimers + 1);
    QTRY_COMPARE(timers(), idleTimers);
    QCOMPARE(frame->page(), int(MainFrame::Main));
}

void TrayTest::transferEntryFollowsTheList()
{
    QScopedPointer<MainFrame> frame(makeFrame());
    auto *list = qobject_cast<ProgressWindow *>(frame->pageWidget(MainFrame::Transfers));
    QAction *entry = frame->trayProgressAction();
    TaskStat status;
    status.done = 3;
    status.total = 3;
    emit list->fullStatusChanged(status);
    QVERIFY(!entry->isVisible());
    QCOMPARE(entry->text(), QStringLiteral("传输进度"));

    status.done = 1;
    emit list->fullStatusChanged(status);
    QVERIFY(entry->isVisible());
    QCOMPARE(entry->text(), QStringLiteral("传输进度 1/3"));

    status.done = 3;
    emit list->fullStatusChanged(status);
    QCOMPARE(entry->text(), QStringLiteral("传输进度 1/3"));
    emit list->allItemsFinished();
    QCOMPARE(entry->text(), QStringLiteral("传输完成"));
}

void TrayTest::withoutTrayCloseExitsAndTheMenuOpensFromTheWindow()
{
    MainFrame::setTrayProbe([] { return false; });
    QScopedPointer<MainFrame> frame(makeFrame());
    QMenu *menu = frame->systemTrayIcon()->contextMenu();
    QMenu *closeMenu = subMenu(subMenu(menu, QStringLiteral("设置")), QStringLiteral("关闭按钮"));
    emit closeMenu->aboutToShow();
    QStringList offered;
    for (QAction *action : closeMenu->actions())
        if (action->isVisible())
            offered << action->text();
    QCOMPARE(offered, QStringList{QStringLiteral("退出")});

    // A "hide" stored while there was a tray does not hide now: the close button
    // goes the way of exit, which asks about the unfinished transfer; no close
    // question, nothing stored.
    frame->setCloseAction(QStringLiteral("hide"));
    addWaitingRow(frame.data(), dir.filePath(QStringLiteral("photo.jpg")));
    {
        ScriptedAnswers answers({false});
        frame->onCloseButtonClicked();
        QCOMPARE(answers.texts, QStringList{QStringLiteral("还有任务没有完成，确定要退出吗？")});
    }
    QVERIFY(frame->isVisible());
    QCOMPARE(frame->closeAction(), QStringLiteral("hide"));

    // The tray's menu opens from the window itself.
    QContextMenuEvent click(QContextMenuEvent::Mouse, QPoint(20, 20), frame->mapToGlobal(QPoint(20, 20)));
    QApplication::sendEvent(frame.data(), &click);
    QVERIFY(click.isAccepted());
    QTRY_VERIFY(menu->isVisible());
    menu->hide();

    // With a tray the window keeps no menu of its own.
    MainFrame::setTrayProbe([] { return true; });
    QContextMenuEvent again(QContextMenuEvent::Mouse, QPoint(20, 20), frame->mapToGlobal(QPoint(20, 20)));
    QApplication::sendEvent(frame.data(), &again);
    QVERIFY(!menu->isVisible());
}

void TrayTest::windowSystemCloseTakesTheCloseButtonsWay()
{
    QScopedPointer<MainFrame> frame(makeFrame());
    QWindow *window = frame->windowHandle();
    QVERIFY(window);
    const QString closeQuestion = QStringLiteral("您点击了关闭按钮，希望程序？");
    const QString exitQuestion = QStringLiteral("还有任务没有完成，确定要退出吗？");

    // The close Alt+F4 or the taskbar sends arrives through the window system.
    // With a tray and nothing stored it asks, as the button does; "hide" hides.
    {
        DialogAnswerer answerer(false);
        window->close();
        QCOMPARE(answerer.texts, QStringList{closeQuestion});
    }
    QVERIFY(frame->isHidden());
    QCOMPARE(frame->closeAction(), QStringLiteral("hide"));

    // A stored "exit" goes the way of exit, which asks about the unfinished
    // transfer; declining keeps the window.
    frame->show();
    frame->setCloseAction(QStringLiteral("exit"));
    addWaitingRow(frame.data(), dir.filePath(QStringLiteral("closing.jpg")));
    {
        ScriptedAnswers answers({false});
        window->close();
        QCOMPARE(answers.texts, QStringList{exitQuestion});
    }
    QVERIFY(frame->isVisible());

    // No tray: a stored "hide" would lose the window for good, so it exits,
    // asking first; declining keeps the window shown. QWidget::close() too.
    MainFrame::setTrayProbe([] { return false; });
    frame->setCloseAction(QStringLiteral("hide"));
    {
        ScriptedAnswers answers({false, false});
        window->close();
        QVERIFY(frame->isVisible());
        QVERIFY(!frame->close());
        QCOMPARE(answers.texts, (QStringList{exitQuestion, exitQuestion}));
    }
    QVERIFY(frame->isVisible());
    QCOMPARE(frame->closeAction(), QStringLiteral("hide"));
}

void TrayTest::signOutLeavesNoFiguresOfTheLastSession()
{
    QScopedPointer<MainFrame> frame(makeFrame());
    auto *list = qobject_cast<ProgressWindow *>(frame->pageWidget(MainFrame::Transfers));
    auto *status = list->findChild<QLabel *>(QStringLiteral("label"));
    QVERIFY(status);
    const QString fresh = status->text();
    QVERIFY(fresh.startsWith(QStringLiteral("已传输 0/0")));

    addWaitingRow(frame.data(), dir.filePath(QStringLiteral("last-session.jpg")));
    QVERIFY(status->text().startsWith(QStringLiteral("已传输 0/1")));
    frame->setLogoutPollInterval(1);
    frame->forceLogout();
    QTRY_VERIFY(!frame->hasUnfinishedTasks() && list->getFullTaskStat().total == 0);
    QCOMPARE(status->text(), fresh);
}

void TrayTest::uploadPressedDuringSignOutStartsNothing()
{
    QScopedPointer<MainFrame> frame(makeFrame());
    auto *list = qobject_cast<ProgressWindow *>(frame->pageWidget(MainFrame::Transfers));
    auto *upload = qobject_cast<UploadWindow *>(frame->pageWidget(MainFrame::Upload));
    QFile photo(dir.filePath(QStringLiteral("picked-during-sign-out.jpg")));
    QVERIFY(photo.open(QIODevice::WriteOnly));
    photo.write("x");
    photo.close();
    QVERIFY(frame->takeUploadFiles({photo.fileName()}));
    Vaelstor::QLGallery::AlbumList albums;
    albums.list.resize(1);
    albums.list[0].albumId = 7;
    albums.list[0].name = "Trip";
    upload->handleAlbumList(albums, 0);
    QTest::mouseClick(upload->chooser()->listView()->items().at(0), Qt::LeftButton);
    QVERIFY(upload->chooser()->uploadButton()->isEnabled());

    addWaitingRow(frame.data(), dir.filePath(QStringLiteral("waiting.jpg")));
    {
        ScriptedAnswers answers({true});
        frame->logout();
        QCOMPARE(answers.texts, QStringList{QStringLiteral("还有任务没有完成，确定要注销吗？")});
    }
    // The sign-out now waits for the transfers to wind down; the page is still shown.
    QCOMPARE(frame->page(), int(MainFrame::Upload));
    QVERIFY(!upload->chooser()->uploadButton()->isEnabled());
    emit upload->chooser()->uploadButtonClicked(); // a press that gets through all the same
    QCOMPARE(list->getFullTaskStat().total, 1);
    QVERIFY(!frame->hasUnfinishedTasks());
    QTRY_COMPARE(frame->page(), int(MainFrame::Main));
    QVERIFY(upload->chooser()->uploadButton()->isEnabled());
}

void TrayTest::languageChangeAsksAboutUnfinishedTransfers()
{
    QScopedPointer<MainFrame> frame(makeFrame());
    int restarts = 0;
    MainFrame::setRestarter([&restarts] { ++restarts; });
    const QString restartQuestion = QStringLiteral("切换界面语言需要重新启动程序，是否立即重新启动？");
    const QString transfersQuestion = QStringLiteral("还有任务没有完成，确定要重新启动吗？");

    // No transfers: one question, then the restart.
    {
        ScriptedAnswers answers({true});
        frame->changeLanguage(QStringLiteral("en_US"));
        QCOMPARE(answers.texts, QStringList{restartQuestion});
    }
    QCOMPARE(restarts, 1);

    // An unfinished transfer: asked about; declining keeps it running and stays.
    addWaitingRow(frame.data(), dir.filePath(QStringLiteral("waiting.jpg")));
    auto *list = qobject_cast<ProgressWindow *>(frame->pageWidget(MainFrame::Transfers));
    {
        ScriptedAnswers answers({true, false});
        frame->changeLanguage(QStringLiteral("zh_TW"));
        QCOMPARE(answers.texts, (QStringList{restartQuestion, transfersQuestion}));
    }
    QCOMPARE(restarts, 1);
    QCOMPARE(list->getFullTaskStat().paused, 0);

    // Going on pauses the transfers, then restarts.
    {
        ScriptedAnswers answers({true, true});
        frame->changeLanguage(QStringLiteral("zh_CN"));
        QCOMPARE(answers.texts, (QStringList{restartQuestion, transfersQuestion}));
    }
    QCOMPARE(restarts, 2);
    QCOMPARE(list->getFullTaskStat().paused, 1);
    MainFrame::setRestarter(nullptr);
}

QTEST_MAIN(TrayTest)
#include "tst_tray.moc"
