/*
 * Builds the main window and moves it between five pages that share one layout spot, with at most
 * one meant to be visible at a time. The constructor fixes the window's size, runs the
 * process-wide set-up steps, creates the pages and wires their signals to each other and to this
 * window. Navigation goes through switchPage, showDownloadWindow and takeUploadFiles; each one
 * hides the current widget, shows the new one and records it in currentPage. After sign-in,
 * onLogined keeps the passport, builds a single gallery from it and gives that gallery to the
 * download, upload and transfer pages. The destructor releases the gallery before the passport.
 */
#include "mainframe.h"

#include "httplayer.h"
#include "libvaelstor/qlgallery.h"
#include "libvaelstor/qlpassport.h"
#include "utils/clientidentity.h"
#include "utils/appscoped.h"
#include "utils/platform.h"
#include "utils/runtimeinfouploader.h"
#include "utils/windowtranslucency.h"
#include "widgets/aboutwindow.h"
#include "widgets/downloadwindow.h"
#include "widgets/framelessdialog.h"
#include "widgets/mainwidget.h"
#include "widgets/progresswindow.h"
#include "widgets/updaterdialog.h"
#include "widgets/uploadwindow.h"

#include <QAction>
#include <QDebug>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QMetaObject>
#include <QMimeDatabase>
#include <QPainter>
#include <QStandardPaths>
#include <QStyleOption>
#include <QUrl>

namespace {

// Largest files the service takes: a video below 2^32 - 1 bytes, a picture below 50 MiB.
constexpr qint64 videoLimit = 4294967295LL;
// Pictures are tested with ">" and videos with ">=", so each limit is reached one byte below a
// round size: a 52428799-byte picture is accepted and a 52428800-byte one is refused.
constexpr qint64 pictureLimit = 52428799LL;

} // namespace

MainFrame::MainFrame(QWidget *parent)
    : FramelessWidget(parent)
    , layout(new QHBoxLayout)
{
    WindowTranslucency::apply(this);
    // Matches sizeHint, and the fixed size policy keeps layouts from stretching the window.
    resize(333, 593);
    setSizePolicy(QSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed));
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    setLayout(layout);

    // The log comes first so the later steps' debug output reaches the chosen handler. Translators
    // are installed before initWidgets, so tr() calls made while the pages are built already find
    // them. The tray comes last, so logoutAction stays null until then, and enableWindows allows
    // for that.
    initLog();
    Platform::holdInstallerMarker();
    initTranslations();
    initFonts();
    initStyleSheet();
    initProxy();
    initWidgets();
    initTray();
    // The update check's messages and the restart question have no parent (they
    // outlive any window); they show over this one and stay above it.
    FramelessDialog::setStandaloneOwner(this);
}

MainFrame::~MainFrame()
{
    // The gallery goes first: when no page holds it any more its transfer threads
    // are joined here, while the passport behind it still exists.
    gallery.reset();
    passport.reset();
}

QSize MainFrame::sizeHint() const
{
    return QSize(333, 593);
}

// Returns null for any number outside the five pages. switchPage only calls this with a target it
// has already accepted.
QWidget *MainFrame::pageWidget(int page) const
{
    switch (page) {
    case Main:
        return mainWidget;
    case Download:
        return downloadWindow;
    case Upload:
        return uploadWindow;
    case Transfers:
        return progressWindow;
    case About:
        return aboutWindow;
    default:
        return nullptr;
    }
}

void MainFrame::initWidgets()
{
    mainWidget = new MainWidget(this);
    layout->addWidget(mainWidget);
    downloadWindow = new DownloadWindow(this);
    layout->addWidget(downloadWindow);
    downloadWindow->hide();
    uploadWindow = new UploadWindow(this);
    layout->addWidget(uploadWindow);
    uploadWindow->hide();
    progressWindow = new ProgressWindow(this);
    layout->addWidget(progressWindow);
    progressWindow->hide();
    // Unlike the other pages it is not added to the layout. It is hidden only at the end of this
    // method, after its signals are connected.
    aboutWindow = new AboutWindow(this);

    // One lambda shared by the back buttons of all four sub-pages.
    const auto backToMain = [this] { switchPage(Main); };

    connect(mainWidget, &MainWidget::downloadClicked, this, &MainFrame::showDownloadWindow);
    connect(mainWidget, &MainWidget::uploadClicked, this, &MainFrame::selectUploadFiles);
    // Direct, with mainWidget as the context: the passport is taken over inside the emit itself.
    connect(mainWidget, &MainWidget::logined, mainWidget,
            [this](QSharedPointer<Vaelstor::QLPassport> p) { onLogined(std::move(p)); }, Qt::DirectConnection);
    connect(mainWidget, &MainWidget::openWeb, this, &MainFrame::openUrl);
    connect(mainWidget, &MainWidget::minimizeClicked, this, &QWidget::showMinimized);
    connect(mainWidget, &MainWidget::closeClicked, this, &MainFrame::onCloseButtonClicked);

    connect(downloadWindow, &DownloadWindow::unauthed, this, &MainFrame::onUnauthed);
    connect(downloadWindow, &TitledWindow::backClicked, downloadWindow, backToMain, Qt::DirectConnection);
    // The page stays disabled from downloadStarted until newDownloadQueueCreated turns it on
    // again, or until showDownloadWindow does.
    connect(downloadWindow, &DownloadWindow::downloadStarted, downloadWindow,
            [this] { downloadWindow->setDisabled(true); }, Qt::DirectConnection);
    connect(downloadWindow, &DownloadWindow::newDownloadQueueCreated, downloadWindow,
            [this] {
                switchPage(Transfers);
                downloadWindow->setDisabled(false);
                // The call is queued, so scrollToTop runs after this handler and the page switch
                // return. It is found by name, so it must be a slot or invokable.
                QMetaObject::invokeMethod(progressWindow, "scrollToTop", Qt::QueuedConnection);
            },
            Qt::DirectConnection);
    connect(downloadWindow, &TitledWindow::minimizeClicked, this, &QWidget::showMinimized);
    connect(downloadWindow, &TitledWindow::closeClicked, this, &MainFrame::onCloseButtonClicked);

    connect(uploadWindow, &UploadWindow::unauthed, this, &MainFrame::onUnauthed);
    connect(uploadWindow, &TitledWindow::backClicked, uploadWindow, backToMain, Qt::DirectConnection);
    connect(uploadWindow, &UploadWindow::uploadStarted, uploadWindow,
            [this] { uploadWindow->setDisabled(true); }, Qt::DirectConnection);
    connect(uploadWindow, &UploadWindow::newUploadQueueCreated, uploadWindow,
            [this] {
                uploadWindow->setDisabled(false);
                switchPage(Transfers);
                QMetaObject::invokeMethod(progressWindow, "scrollToTop", Qt::QueuedConnection);
            },
            Qt::DirectConnection);
    // A new album made on the upload page reloads the download page's gallery list.
    connect(uploadWindow, &UploadWindow::albumCreated, downloadWindow, &DownloadWindow::refreshGalleries);
    connect(uploadWindow, &TitledWindow::minimizeClicked, this, &QWidget::showMinimized);
    connect(uploadWindow, &TitledWindow::closeClicked, this, &MainFrame::onCloseButtonClicked);

    connect(progressWindow, &TitledWindow::backClicked, progressWindow, backToMain, Qt::DirectConnection);
    connect(mainWidget, &MainWidget::detailClicked, mainWidget, [this] { switchPage(Transfers); },
            Qt::DirectConnection);
    connect(progressWindow, &TitledWindow::minimizeClicked, this, &QWidget::showMinimized);
    connect(progressWindow, &ProgressWindow::futureTasksCanceled, downloadWindow,
            &DownloadWindow::cancelDownloadAlbums);
    connect(progressWindow, &TitledWindow::closeClicked, this, &MainFrame::onCloseButtonClicked);
    connect(downloadWindow, &DownloadWindow::batchRequestDownload, progressWindow,
            &ProgressWindow::batchRequestDownload);
    connect(uploadWindow, &UploadWindow::batchRequestUpload, progressWindow, &ProgressWindow::batchRequestUpload);
    connect(progressWindow, &ProgressWindow::fullStatusChanged, progressWindow,
            [this](TaskStat status) { mainWidget->updateTaskCount(status.done, status.total); },
            Qt::DirectConnection);

    connect(aboutWindow, &TitledWindow::backClicked, aboutWindow, backToMain, Qt::DirectConnection);
    connect(aboutWindow, &TitledWindow::minimizeClicked, this, &QWidget::showMinimized);
    connect(aboutWindow, &TitledWindow::closeClicked, this, &MainFrame::onCloseButtonClicked);
    connect(aboutWindow, &AboutWindow::checkUpdate, aboutWindow, [this] { checkUpdate(true); }, Qt::DirectConnection);
    connect(aboutWindow, &AboutWindow::openWebsite, aboutWindow, [this] { openServiceSite(); },
            Qt::DirectConnection);
    aboutWindow->hide();
}

void MainFrame::switchPage(int target)
{
    // An unknown current page blocks every switch, so a bad currentPage can never be left this
    // way.
    if (currentPage < Main || currentPage > About)
        return;
    // Widgets hidden for each listed transition, in order; unlisted ones are ignored.
    QList<QWidget *> hide;
    // Allowed transitions are listed here; any other target returns with nothing changed. Main to
    // Download and Main to Upload are handed off, and those methods set currentPage themselves.
    // For upload, the page changes only once the chosen files are accepted.
    switch (currentPage) {
    case Main:
        if (target == Download) {
            showDownloadWindow();
            return;
        }
        if (target == Upload) {
            selectUploadFiles();
            return;
        }
        // Main to Main also lands here and does nothing.
        if (target != Transfers && target != About)
            return;
        hide = {mainWidget};
        break;
    case Download:
        if (target != Main && target != Transfers && target != About)
            return;
        hide = {downloadWindow};
        break;
    case Upload:
        if (target != Main && target != Transfers && target != About)
            return;
        hide = {uploadWindow};
        break;
    case Transfers:
        if (target != Main && target != About)
            return;
        hide = {progressWindow};
        break;
    case About:
        // From About, every page except the target is hidden, so it does not matter which other
        // page was still showing.
        if (target == Main)
            hide = {aboutWindow, progressWindow, uploadWindow, downloadWindow};
        else if (target == Transfers)
            hide = {aboutWindow, uploadWindow, downloadWindow, mainWidget};
        else
            return;
        break;
    }
    for (QWidget *widget : hide)
        widget->hide();
    // Safe to dereference: each target that reaches this point is one of the five pages.
    pageWidget(target)->show();
    currentPage = target;
}

void MainFrame::showDownloadWindow()
{
    // Only mainWidget is hidden, so this assumes the main page is the one showing. switchPage
    // calls it only from Main.
    mainWidget->hide();
    downloadWindow->show();
    downloadWindow->resetSelection();
    downloadWindow->refreshGalleries();
    // Apart from newDownloadQueueCreated, this is the only place that re-enables the page after
    // downloadStarted disabled it.
    downloadWindow->setDisabled(false);
    currentPage = Download;
}

void MainFrame::selectUploadFiles()
{
    // Photos are looked for where the desktop keeps them, never in the program's
    // working folder.
    QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    // An unset or missing pictures folder falls back to the home folder.
    if (pictures.isEmpty() || !QFileInfo(pictures).isDir())
        pictures = QDir::homePath();
    QFileDialog dialog(mainWidget, QObject::tr("请选择要上传的照片或视频"), pictures,
                       QObject::tr("图片或视频 (*.png *.jpg *.gif *.jpeg *.mov *.mp4)"));
    // Allows several files, each of which must already exist.
    dialog.setFileMode(QFileDialog::ExistingFiles);
    // Cancelling leaves the page and the current selection as they were.
    if (dialog.exec() != QDialog::Accepted)
        return;
    takeUploadFiles(dialog.selectedFiles());
}

QString MainFrame::uploadRejection(const QStringList &paths)
{
    const QMimeDatabase mimeTypes;
    // Files are checked in the order given, and the first one over its limit ends the check. An
    // empty list yields an empty text.
    for (const QString &path : paths) {
        const QFileInfo info(path);
        // The MIME type is found from the file's name and its content. Any type whose name
        // contains "video", for example "video/mp4", gets the video limit. Every other file,
        // including one of unknown type, is held to the picture limit.
        const bool video =
            mimeTypes.mimeTypeForFile(info, QMimeDatabase::MatchDefault).name().contains(QLatin1String("video"));
        if (video && info.size() >= videoLimit)
            return tr("上传的视频文件单个不能超过4GB");
        if (!video && info.size() > pictureLimit)
            return tr("上传的图片文件单个不能超过50MB");
    }
    return QString();
}

bool MainFrame::takeUploadFiles(const QStringList &paths)
{
    const QString rejection = uploadRejection(paths);
    if (!rejection.isEmpty()) {
        // A modal message parented to this window. deleteLater frees it once exec has returned.
        auto *message = new FramelessDialog(this);
        message->setText(rejection);
        message->setButtonTexts(tr("确定"), tr("取消"));
        message->setSingleButton(true);
        message->exec();
        message->deleteLater();
        return false;
    }
    // The selection is handed over before the page is shown. As in showDownloadWindow, only
    // mainWidget is hidden.
    uploadWindow->setSelectedPhotos(paths);
    mainWidget->hide();
    uploadWindow->refreshGalleries();
    uploadWindow->show();
    uploadWindow->setDisabled(false);
    currentPage = Upload;
    return true;
}

void MainFrame::onLogined(QSharedPointer<Vaelstor::QLPassport> p)
{
    // Each sign-in replaces the passport. initGallery builds a gallery only if none exists yet.
    passport = std::move(p);
    initGallery();
    enableWindows();
}

void MainFrame::initGallery()
{
    if (gallery)
        return;
    // The gallery is made from the passport's credentials and the client's user-agent, converted
    // to a UTF-8 std::string.
    gallery.reset(new Vaelstor::QLGallery(passport->userId(), passport->serviceToken(), passport->ssecurity(),
                                          passport->ph(), userAgentString().toUtf8().toStdString()));
    // A transport of the gallery's own, separate from the passport's.
    gallery->setMethods([] { return HttpLayer::wrapMethod(); });
    qDebug() << "userId: " << passport->userId();
    // The uploader may be absent, and then the user id is simply not passed on.
    if (RuntimeInfoUploader *uploader = RuntimeInfoUploader::instance())
        uploader->updateUserId(passport->userId());
}

void MainFrame::enableWindows()
{
    // All three pages hold the same shared gallery, so it lives as long as any of them keeps it.
    downloadWindow->setGallery(gallery);
    uploadWindow->setGallery(gallery);
    progressWindow->setGallery(gallery);
    // Null before initTray has run.
    if (logoutAction)
        logoutAction->setVisible(true);
}

void MainFrame::onUnauthed()
{
    // The user first acknowledges the message, and only then is the sign-out forced.
    auto *message = new FramelessDialog(this);
    message->setText(tr("您的账号可能需要重新登录"));
    message->setButtonTexts(tr("确定"), tr("取消"));
    message->setSingleButton(true);
    message->exec();
    message->deleteLater();
    forceLogout();
}

void MainFrame::openUrl(const QString &url)
{
    // Tolerant parsing accepts slightly malformed addresses instead of rejecting them.
    QDesktopServices::openUrl(QUrl(url, QUrl::TolerantMode));
}

void MainFrame::openServiceSite()
{
    // The address goes through tr(), so a translation can point to another site.
    openUrl(tr("http://www.vaelstor.example"));
}

void MainFrame::openFeedbackForum()
{
    openUrl(tr("http://bbs.qiloma.example/forum-180-1.html"));
}

void MainFrame::checkUpdate(bool visible)
{
    // One dialog for the whole run; it goes with the application object, never after it.
    UpdaterDialog &dialog = AppScoped<UpdaterDialog>::get([] { return new UpdaterDialog(nullptr); });
    // With visible false, the metadata is fetched without showing anything. The dialog can still
    // appear by itself later.
    if (visible) {
        // Another question is answered first: the check's box would open over it.
        // The check's own box, already open, comes forward and checks again.
        QDialog *open = openQuestion();
        // When the open question is the update dialog itself, it is raised again and fetches
        // again.
        if (open && open != &dialog) {
            bringQuestionToFront();
            return;
        }
        dialog.show();
        dialog.raise();
        dialog.activateWindow();
    }
    dialog.fetchMeta();
}

// A parameterless overload for connections that pass no argument; it always shows the dialog.
void MainFrame::checkUpdate()
{
    checkUpdate(true);
}

QDialog *MainFrame::openQuestion() const
{
    // A long-lived question (the restart's) stays remembered once answered:
    // only while it is shown is it open.
    if (question && question->isVisible())
        return question;
    // The update check's box is not asked for here: it opens by itself once an
    // installer is ready, so it is looked at rather than remembered.
    UpdaterDialog *update = AppScoped<UpdaterDialog>::peek();
    // peek, unlike get, is given no factory, so it never creates the update dialog.
    if (update && update->isVisible())
        return update;
    return nullptr;
}

void MainFrame::paintEvent(QPaintEvent *)
{
    // Plain QWidget subclasses draw no style-sheet background unless they paint PE_Widget
    // themselves.
    QStyleOption option;
    option.initFrom(this);
    QPainter painter(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
}

void MainFrame::resizeEvent(QResizeEvent *)
{
    // Opaque on a display without compositing: cut to the pages' rounded card.
    WindowTranslucency::shapeToCard(this, 4, 6);
}
