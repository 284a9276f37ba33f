// The main window's tray icon and menu, the close button's setting, and the three
// ways a session ends: exit, sign-out (asked for or forced) and restart.

#include "mainframe.h"

#include "libvaelstor/qlpassport.h"
#include "utils/windowtranslucency.h"
#include "widgets/downloadwindow.h"
#include "widgets/framelessdialog.h"
#include "widgets/mainwidget.h"
#include "widgets/progresswindow.h"
#include "widgets/uploadwindow.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QActionGroup>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QDebug>
#include <QGuiApplication>
#include <QIcon>
#include <QMenu>
#include <QTimer>
#include <QWindow>
#include <QX11Info>

#include <cstdlib>

#include <xcb/xcb.h>

namespace {

// Menus are drawn by the style sheet: no native frame, shadow or background.
QMenu *trayMenu(const QString &title, QWidget *parent)
{
    auto *menu = new QMenu(title, parent);
    menu->setWindowFlags(menu->windowFlags() | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint);
    WindowTranslucency::apply(menu);
    return menu;
}

std::function<bool()> &trayProbe()
{
    static std::function<bool()> probe;
    return probe;
}

std::function<bool()> &sessionSavingProbe()
{
    static std::function<bool()> probe;
    return probe;
}

bool sessionSaving()
{
    if (sessionSavingProbe())
        return sessionSavingProbe()();
    return qApp->isSavingSession();
}

// Whether message is the window manager asking window to close.
bool isCloseRequest(const xcb_client_message_event_t *message, WId window)
{
    if (!window || message->window != window || message->format != 32 || !QX11Info::isPlatformX11())
        return false;
    // Asked of the server once; the names stand for the same atoms while the program runs.
    static const auto atom = [](const char *name) {
        xcb_connection_t *connection = QX11Info::connection();
        xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 1, uint16_t(qstrlen(name)), name), nullptr);
        const xcb_atom_t value = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return value;
    };
    static const xcb_atom_t protocols = atom("WM_PROTOCOLS");
    static const xcb_atom_t deleteWindow = atom("WM_DELETE_WINDOW");
    return protocols != XCB_ATOM_NONE && message->type == protocols && message->data.data32[0] == deleteWindow;
}

} // namespace

bool MainFrame::trayAvailable()
{
    if (trayProbe())
        return trayProbe()();
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void MainFrame::setTrayProbe(std::function<bool()> probe)
{
    trayProbe() = std::move(probe);
}

void MainFrame::setSessionSavingProbe(std::function<bool()> probe)
{
    sessionSavingProbe() = std::move(probe);
}

void MainFrame::closeEvent(QCloseEvent *event)
{
    // The window manager's close (Alt+F4, the taskbar, a title bar of the
    // desktop's own) goes the close button's way: with no tray an accepted close
    // would hide the window for good while transfers run on unseen. The window
    // itself never closes here; hiding or quitting is that path's to do.
    event->ignore();
    // The desktop session is ending: a question would hold the logout up and a
    // refused close would call it off, so the close is taken. With a tray the
    // window hides there and comes back from it should the logout be called off;
    // without one nothing could bring it back, so the program ends, as an exit
    // does once its question is answered.
    if (sessionSaving()) {
        event->accept();
        if (!trayAvailable())
            endProgram();
        return;
    }
    closeFromOutside();
}

void MainFrame::closeFromOutside()
{
    if (closing) {
        bringQuestionToFront();
        return;
    }
    closing = true;
    onCloseButtonClicked();
    closing = false;
}

bool MainFrame::nativeEvent(const QByteArray &eventType, void *message, long *result)
{
    // Qt does not notice when another X client destroys our window: the widget
    // stays "visible" with no window on the screen. The destruction reaches us
    // only as the server's notice.
    if (eventType == "xcb_generic_event_t") {
        const auto *event = static_cast<const xcb_generic_event_t *>(message);
        if ((event->response_type & ~0x80) == XCB_DESTROY_NOTIFY) {
            const auto *destroyed = static_cast<const xcb_destroy_notify_event_t *>(message);
            if (internalWinId() && destroyed->window == internalWinId())
                QMetaObject::invokeMethod(this, [this] { onNativeWindowLost(); }, Qt::QueuedConnection);
        }
        // Qt drops the window manager's close (Alt+F4, its close button) of a
        // window that a question blocks, without a word: the user, who may not
        // see the question, would see the window ignore the request. It brings
        // the question forward instead.
        if ((event->response_type & ~0x80) == XCB_CLIENT_MESSAGE && QGuiApplication::modalWindow()
            && isCloseRequest(static_cast<const xcb_client_message_event_t *>(message), internalWinId()))
            QMetaObject::invokeMethod(this, [this] { bringQuestionToFront(); }, Qt::QueuedConnection);
    }
    return FramelessWidget::nativeEvent(eventType, message, result);
}

void MainFrame::onNativeWindowLost()
{
    const bool shown = isVisible();
    // Where the window stood, wherever it was put (dragged, or placed by the
    // window manager, which Qt does not count as a place of the program's).
    const QPoint place = pos();
    // Qt's handle of the destroyed window is dropped; the next show makes a new one.
    destroy(true, true);
    hide();
    // The new window comes back in that place, not where a new window would go.
    move(place);
    qDebug() << "main window destroyed from outside";
    if (!shown)
        return;
    // A lost window is a closed one. It comes back first: a question is asked over
    // it, and it stays if the answer keeps the program running.
    show();
    closeFromOutside();
}

void MainFrame::contextMenuEvent(QContextMenuEvent *event)
{
    // Without a tray its menu (sign-out, languages, close button, update, About,
    // exit) opens here instead.
    if (trayAvailable() || !trayIcon || !trayIcon->contextMenu()) {
        event->ignore();
        return;
    }
    trayIcon->contextMenu()->popup(event->globalPos());
    event->accept();
}

void MainFrame::initTray()
{
    // The top menu has no parent: it lives until the process ends.
    QMenu *menu = trayMenu(QString(), nullptr);

    progressAction = new QAction(tr("传输进度"), menu);
    progressAction->setVisible(false);
    menu->addAction(progressAction);
    connect(progressAction, &QAction::triggered, progressAction, [this] { openTransfersFromTray(); },
            Qt::DirectConnection);
    connect(progressWindow, &ProgressWindow::fullStatusChanged, progressWindow,
            [this](TaskStat status) { updateTrayProgress(status); }, Qt::DirectConnection);
    connect(progressWindow, &ProgressWindow::allItemsFinished, progressWindow, [this] { onAllItemsFinished(); },
            Qt::DirectConnection);
    menu->addSeparator();

    QAction *site = new QAction(tr("访问Vaelstor服务"), menu);
    menu->addAction(site);
    connect(site, &QAction::triggered, site, [this] { openServiceSite(); }, Qt::DirectConnection);

    logoutAction = new QAction(tr("注销"), menu);
    logoutAction->setVisible(false);
    menu->addAction(logoutAction);
    connect(logoutAction, &QAction::triggered, this, &MainFrame::logout);

    QAction *update = new QAction(tr("检查更新"), menu);
    menu->addAction(update);
    connect(update, &QAction::triggered, update, [this] { checkUpdate(true); }, Qt::DirectConnection);

    QAction *about = new QAction(tr("关于"), menu);
    menu->addAction(about);
    connect(about, &QAction::triggered, about, [this] { openAboutFromTray(); }, Qt::DirectConnection);

    QAction *feedback = new QAction(tr("问题反馈"), menu);
    menu->addAction(feedback);
    connect(feedback, &QAction::triggered, feedback, [this] { openFeedbackForum(); }, Qt::DirectConnection);
    menu->addSeparator();

    QMenu *settingsMenu = trayMenu(tr("设置"), menu);
    menu->addMenu(settingsMenu);

    QMenu *languageMenu = trayMenu(tr("语言选择"), settingsMenu);
    auto *languages = new QActionGroup(languageMenu);
    languages->setExclusive(true);
    const QList<QPair<QString, QString>> locales = {{QStringLiteral("English"), QStringLiteral("en_US")},
                                                    {QStringLiteral("简体中文"), QStringLiteral("zh_CN")},
                                                    {QStringLiteral("繁體中文"), QStringLiteral("zh_TW")}};
    const QString current = savedLocale();
    for (const auto &[label, locale] : locales) {
        QAction *entry = new QAction(label, languageMenu);
        entry->setCheckable(true);
        entry->setChecked(current == locale);
        languages->addAction(entry);
        languageMenu->addAction(entry);
        const QString chosen = locale;
        connect(entry, &QAction::triggered, entry,
                [this, chosen](bool checked) {
                    if (checked)
                        changeLanguage(chosen);
                },
                Qt::DirectConnection);
    }
    settingsMenu->addMenu(languageMenu);

    QMenu *closeMenu = trayMenu(tr("关闭按钮"), settingsMenu);
    auto *closeGroup = new QActionGroup(closeMenu);
    closeGroup->setExclusive(true);
    for (const QString &value : {QStringLiteral("hide"), QStringLiteral("exit")}) {
        QAction *entry = new QAction(value == QLatin1String("hide") ? tr("隐藏") : tr("退出"), closeMenu);
        entry->setCheckable(true);
        entry->setChecked(closeAction() == value);
        closeGroup->addAction(entry);
        closeMenu->addAction(entry);
        connect(entry, &QAction::triggered, entry,
                [this, value](bool checked) {
                    if (checked)
                        setCloseAction(value);
                },
                Qt::DirectConnection);
        // The close question may have changed the setting since the last look; and
        // "hide" is offered only while there is a tray to come back from.
        connect(closeMenu, &QMenu::aboutToShow, entry,
                [this, entry, value] {
                    entry->setChecked(closeAction() == value);
                    if (value == QLatin1String("hide"))
                        entry->setVisible(trayAvailable());
                },
                Qt::DirectConnection);
    }
    settingsMenu->addMenu(closeMenu);
    menu->addSeparator();

    QAction *quit = new QAction(tr("退出"), menu);
    menu->addAction(quit);
    connect(quit, &QAction::triggered, this, &MainFrame::exit);

    trayIcon = new QSystemTrayIcon(QIcon(QStringLiteral(":/tray/resources/main_icon.ico")), this);
    trayIcon->setContextMenu(menu);
    connect(trayIcon, &QSystemTrayIcon::activated, trayIcon,
            [this](QSystemTrayIcon::ActivationReason reason) { onTrayActivated(reason); }, Qt::DirectConnection);
    connect(trayIcon, &QSystemTrayIcon::messageClicked, this, &QWidget::show);
    trayIcon->setVisible(true);
}

void MainFrame::onTrayActivated(QSystemTrayIcon::ActivationReason reason)
{
    if (reason != QSystemTrayIcon::Trigger)
        return;
    showNormal();
    activateWindow();
}

void MainFrame::openTransfersFromTray()
{
    showNormal();
    activateWindow();
    switchPage(Transfers);
}

void MainFrame::openAboutFromTray()
{
    showNormal();
    activateWindow();
    switchPage(About);
}

void MainFrame::updateTrayProgress(TaskStat status)
{
    if (status.done == status.total)
        return;
    progressAction->setVisible(true);
    progressAction->setText(tr("传输进度 %1/%2").arg(status.done).arg(status.total));
}

void MainFrame::onAllItemsFinished()
{
    progressAction->setVisible(true);
    const TaskStat stat = progressWindow->getFullTaskStat();
    if (stat.failed < 1)
        progressAction->setText(tr("传输完成"));
    else
        progressAction->setText(tr("%n张照片传输失败", nullptr, stat.failed));
}

void MainFrame::hideEvent(QHideEvent *)
{
    // A window manager places a window that is shown again anew, at its first
    // place, unless the program names the place: the window comes back where it
    // stood, wherever it was put (dragged, or moved by the window manager, which
    // Qt does not count as a place of the program's).
    if (QWindow *window = windowHandle())
        window->setPosition(window->position());
    std::call_once(balloonOnce, [this] {
        if (trayIcon)
            trayIcon->showMessage(tr("Vaelstor相册助手"), tr("Vaelstor相册助手已自动隐藏在这里，单击显示"),
                                  QSystemTrayIcon::Information, 10000);
    });
}

bool MainFrame::hasUnfinishedTasks()
{
    const TaskStat stat = progressWindow->getFullTaskStat();
    qDebug() << "hasUnfinishedTasks" << stat.total << stat.done << stat.failed << stat.paused << stat.cancelled;
    return stat.total - stat.cancelled - stat.done - stat.failed > 0;
}

QString MainFrame::closeAction() const
{
    return settings.value(QStringLiteral("closeAction"), QStringLiteral("unknown")).toString();
}

void MainFrame::setCloseAction(const QString &action)
{
    settings.setValue(QStringLiteral("closeAction"), action);
    settings.sync();
}

void MainFrame::onCloseButtonClicked()
{
    // The open question is answered first: a close meanwhile neither hides the
    // window behind it nor asks again.
    if (openQuestion()) {
        bringQuestionToFront();
        return;
    }
    // Without a tray a hidden window could not be brought back: closing exits,
    // whatever was stored, and the question is not asked.
    if (!trayAvailable()) {
        exit();
        return;
    }
    QString action = closeAction();
    if (action == QLatin1String("unknown")) {
        FramelessDialog closeQuestion(this);
        question = &closeQuestion;
        closeQuestion.setText(tr("您点击了关闭按钮，希望程序？"));
        closeQuestion.setButtonTexts(tr("退出"), tr("隐藏"));
        bool hideChosen = false;
        connect(&closeQuestion, &FramelessDialog::rightButtonClicked, &closeQuestion,
                [&hideChosen] { hideChosen = true; });
        if (closeQuestion.exec() == QDialog::Accepted)
            action = QStringLiteral("exit");
        else if (hideChosen)
            action = QStringLiteral("hide");
        else
            return; // dismissed (Escape, closed): nothing chosen, nothing stored
    }
    setCloseAction(action);
    if (action == QLatin1String("hide"))
        hide();
    else if (action == QLatin1String("exit"))
        exit();
    else
        qDebug() << "close button action unknown";
}

bool MainFrame::ask(const QString &text, const QString &accept, const QString &reject)
{
    if (openQuestion()) {
        bringQuestionToFront();
        return false;
    }
    FramelessDialog dialog(this);
    question = &dialog;
    dialog.setText(text);
    dialog.setButtonTexts(accept, reject);
    return dialog.exec() == QDialog::Accepted;
}

void MainFrame::bringQuestionToFront()
{
    if (QDialog *open = openQuestion()) {
        open->raise();
        open->activateWindow();
        return;
    }
    // Another modal box blocks the window (a page's message).
    if (QWindow *modal = QGuiApplication::modalWindow()) {
        modal->raise();
        modal->requestActivate();
    }
}

void MainFrame::exit()
{
    if (hasUnfinishedTasks()) {
        if (!ask(tr("还有任务没有完成，确定要退出吗？"), tr("退出"), tr("取消")))
            return;
        progressWindow->pauseAll();
    }
    QCoreApplication::quit();
}

void MainFrame::endProgram()
{
    if (hasUnfinishedTasks())
        progressWindow->pauseAll();
    QCoreApplication::quit();
}

void MainFrame::logout()
{
    if (hasUnfinishedTasks()) {
        if (!ask(tr("还有任务没有完成，确定要注销吗？"), tr("注销"), tr("取消")))
            return;
        progressWindow->cancelAll();
    }
    // An album creation answered while the transfers wind down belongs to the
    // session that is ending: it must not start uploads the sign-out waits for.
    uploadWindow->forgetPendingAnswers();
    startLogoutTimer();
}

void MainFrame::forceLogout()
{
    uploadWindow->forgetPendingAnswers();
    progressWindow->cancelAll();
    startLogoutTimer();
}

// The sign-out completes once no transfer is left; until then the timer keeps looking.
void MainFrame::startLogoutTimer()
{
    auto *timer = new QTimer(this);
    connect(timer, &QTimer::timeout, timer,
            [this, timer] {
                if (hasUnfinishedTasks())
                    return;
                completeLogout();
                timer->stop();
                timer->deleteLater();
            },
            Qt::DirectConnection);
    timer->start(logoutPollMs);
}

void MainFrame::completeLogout()
{
    if (passport)
        passport->purge();
    mainWidget->resetLogin();
    gallery.reset();
    downloadWindow->reset();
    uploadWindow->reset();
    progressWindow->clear();
    progressAction->setText(tr("传输进度"));
    progressAction->setVisible(false);
    logoutAction->setVisible(false);
    switchPage(Main);
}
