#pragma once
// The program's only top-level window: a frameless 333 x 593 window that stacks
// its five pages (sign-in, download, upload, transfer list, About) in one place and
// shows one of them. It owns what lives as long as the program: the settings store,
// the log set-up, the languages, fonts, style sheet and proxy, and after a sign-in
// the user's passport and gallery handle, which it hands to the transfer pages.
// Made by main, GUI thread only.

#include "widgets/framelesswidget.h"

#include <QPointer>
#include <QProcessEnvironment>
#include <QSettings>
#include <QSharedPointer>
#include <QStringList>
#include <QSystemTrayIcon>

#include <functional>
#include <mutex>
#include <optional>

namespace Vaelstor {
class QLGallery;
class QLPassport;
} // namespace Vaelstor

class AboutWindow;
class DownloadWindow;
class MainWidget;
class ProgressWindow;
class QAction;
class QHBoxLayout;
class QLocale;
class UploadWindow;
struct TaskStat;

class MainFrame : public FramelessWidget
{
    Q_OBJECT
public:
    enum Page : qint32
    {
        Main = 0,
        Download = 1,
        Upload = 2,
        Transfers = 3,
        About = 4,
    };

    explicit MainFrame(QWidget *parent = nullptr);
    ~MainFrame() override;

    QSize sizeHint() const override;

    // Pages and navigation.
    int page() const { return currentPage; }
    QWidget *pageWidget(int page) const;
    void switchPage(int page);
    void showDownloadWindow();
    // Asks for photos or videos to upload, then takeUploadFiles.
    void selectUploadFiles();
    // Checks the files against the size limits: the first one over its limit is
    // reported and nothing changes; otherwise they go to the upload page, which is
    // shown. True when the files were taken.
    bool takeUploadFiles(const QStringList &paths);
    // The message for the first file over its limit, or an empty text.
    static QString uploadRejection(const QStringList &paths);

    // Hand-over after sign-in.
    void onLogined(QSharedPointer<Vaelstor::QLPassport> passport);
    QSharedPointer<Vaelstor::QLPassport> sharedPassport() const { return passport; }
    QSharedPointer<Vaelstor::QLGallery> sharedGallery() const { return gallery; }
    void initGallery();
    void enableWindows();
    void onUnauthed();

    // Web pages.
    static void openUrl(const QString &url);
    void openServiceSite();
    void openFeedbackForum();

    // Application log.
    void initLog();
    static void messageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message);
    static void emptyMessageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message);

    // Languages, fonts, style sheet and proxy.
    QString getLocaleString() const;
    // The interface locale from the variable `locale` (when set), the saved
    // setting, or the system's UI language; "zh_HK" becomes "zh_TW".
    static QString resolveLocale(const std::optional<QString> &environment, const std::optional<QString> &saved,
                                 const QLocale &systemUiLanguage);
    void initTranslations();
    QString savedLocale() const;
    void changeLanguage(const QString &locale);
    static void initFonts();
    static void initStyleSheet();
    static void initProxy();
    // What a restart passes to the new instance: the arguments without the program
    // and without `locale` (the language just chosen is in the settings and must not
    // be overridden), plus "--replace" once; the environment without `locale`.
    static QStringList restartArguments(const QStringList &arguments);
    // Test seam: what a confirmed language change runs in place of restart() (null:
    // restart()).
    static void setRestarter(std::function<void()> restarter);
    static QProcessEnvironment restartEnvironment(QProcessEnvironment environment);

    // Close, exit and sign-out.
    bool hasUnfinishedTasks();
    void logout();
    void forceLogout();
    void completeLogout();
    void onCloseButtonClicked();
    // The setting `closeAction`: "hide", "exit", or "unknown" while never set.
    QString closeAction() const;
    void setCloseAction(const QString &action);

    // Tray.
    void onTrayActivated(QSystemTrayIcon::ActivationReason reason);
    void updateTrayProgress(TaskStat status);
    void onAllItemsFinished();
    void openTransfersFromTray();
    void openAboutFromTray();
    QSystemTrayIcon *systemTrayIcon() const { return trayIcon; }
    // Whether the desktop shows a system tray now. Without one a hidden window could
    // never come back: the close button exits, "hide" is not offered, and the tray
    // menu opens from the main window (its context menu) instead.
    static bool trayAvailable();
    // Test seam: what answers trayAvailable (null: the system tray's own answer).
    static void setTrayProbe(std::function<bool()> probe);
    // Test seam: what answers whether the desktop saves its session, as it does
    // before a logout (null: the application's own answer).
    static void setSessionSavingProbe(std::function<bool()> probe);
    QAction *trayProgressAction() const { return progressAction; }
    QAction *trayLogoutAction() const { return logoutAction; }

    // How often a begun sign-out looks again for unfinished transfers.
    static constexpr int defaultLogoutPollMs = 1000;
    void setLogoutPollInterval(int ms) { logoutPollMs = ms; }
    int logoutPollInterval() const { return logoutPollMs; }

public slots:
    // The update check of the whole run; shown when visible. Asked for while
    // another question is open it opens nothing: that question comes forward.
    void checkUpdate(bool visible);
    void checkUpdate();
    void exit();
    static void restart();

protected:
    void closeEvent(QCloseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    bool nativeEvent(const QByteArray &eventType, void *message, long *result) override;

private:
    // The way of the close button for a close from outside; a second one while
    // the first is handled brings its question to the front.
    void closeFromOutside();
    // The native window was destroyed by another program (the window manager, a
    // tool): what is left of it is dropped, and the loss is taken as a close.
    void onNativeWindowLost();
    // A modal question of the main window; true only for the accepting button.
    // While another question is open none is asked: that one comes to the front
    // and the answer is no.
    bool ask(const QString &text, const QString &accept, const QString &reject);
    // The question open now (shown and not yet answered), or null.
    QDialog *openQuestion() const;
    // Raises and activates the open question, or else whatever modal window
    // blocks the main window.
    void bringQuestionToFront();
    // Stops the transfers left and ends the event loop, without asking: what an
    // exit does once its question is answered.
    void endProgram();
    void startLogoutTimer();

    void initWidgets();
    void initTray();

    QSettings settings;
    qint32 currentPage = Main;
    QHBoxLayout *layout = nullptr;
    QSystemTrayIcon *trayIcon = nullptr;
    MainWidget *mainWidget = nullptr;
    DownloadWindow *downloadWindow = nullptr;
    UploadWindow *uploadWindow = nullptr;
    ProgressWindow *progressWindow = nullptr;
    AboutWindow *aboutWindow = nullptr;
    QAction *progressAction = nullptr;
    QAction *logoutAction = nullptr;
    QSharedPointer<Vaelstor::QLPassport> passport;
    QSharedPointer<Vaelstor::QLGallery> gallery;
    std::once_flag balloonOnce;
    int logoutPollMs = defaultLogoutPollMs;
    // A close is being handled (its question may be open): a second one waits for it.
    bool closing = false;
    // The question asked last, open while it is shown: the close question, the
    // language change's restart question, or one about unfinished transfers
    // before an exit, a sign-out or a restart. The update check's box, which
    // opens by itself once an installer is ready, counts as open too (see
    // openQuestion): one question at a time, whichever came first.
    QPointer<QDialog> question;
};
