// Takes screenshots of the program's pages, menus and boxes in every interface
// language: the sign-in page, the About page with the text viewer over it, the
// download and upload pages (their captioned fields shown again, filled and
// typed in), the transfer list (long names too, a name's tooltip, and its
// footer with four-digit counts and both speeds), the
// tray menu with its submenus, the update dialog and message boxes. The
// program's own windows are shown on the X display (scripts/screenshots runs
// it on a virtual one) and the screen under them is captured, so what is saved
// is what the display shows: missing glyphs, cut texts and black corners
// included. Not a test: its pictures are for people to look at. No service is
// behind the pages; they are fed the answers a service would give.
//
//     nubilo_screenshots OUTPUT_FOLDER [TEXT_FILE]
//
// TEXT_FILE is shown in the text viewer (the user agreement beside the program).

#include "craftedpng.h"
#include "mainframe.h"
#include "utils/windowtranslucency.h"
#include "widgets/downloadselectwidget.h"
#include "widgets/downloadwindow.h"
#include "widgets/framelessdialog.h"
#include "widgets/gallerygriditem.h"
#include "widgets/gallerygridview.h"
#include "widgets/gallerylistitem.h"
#include "widgets/gallerylistview.h"
#include "widgets/labeledlineedit.h"
#include "widgets/progresswindow.h"
#include "widgets/textviewerwindow.h"
#include "widgets/progresscontrolwidget.h"
#include "widgets/transferitem.h"
#include "widgets/transferrow.h"
#include "widgets/updaterdialog.h"
#include "widgets/uploadselectwidget.h"
#include "widgets/uploadwindow.h"
#include "widgets/tasklistviewdelegate.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QHelpEvent>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMouseEvent>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QStandardItemModel>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolTip>
#include <QTranslator>
#include <QWindow>

#include <cstdio>
#include <functional>

namespace {

using State = TaskListViewDelegate::TaskState;

// Lets the window system catch up: events are handled until the window is exposed
// and a few more rounds have flushed its painting, within a bound.
bool settle(QWidget &window)
{
    QDeadlineTimer deadline(10000);
    while (!(window.windowHandle() && window.windowHandle()->isExposed()) && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    for (int round = 0; round < 10; ++round) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QGuiApplication::sync();
    }
    // A compositing manager draws the screen on its own time: give it a moment.
    if (WindowTranslucency::available()) {
        const QDeadlineTimer composited(400);
        while (!composited.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return window.windowHandle() && window.windowHandle()->isExposed();
}

// The screen under the given windows (the smallest rectangle holding them all).
QPixmap grabAround(const QList<QWidget *> &windows)
{
    QRect area;
    for (QWidget *window : windows) {
        settle(*window);
        area |= window->frameGeometry();
    }
    QScreen *screen = QGuiApplication::primaryScreen();
    return screen->grabWindow(0, area.x(), area.y(), area.width(), area.height());
}

Vaelstor::QLGallery::AlbumInfo album(qint64 id, const std::string &name, qint64 count)
{
    Vaelstor::QLGallery::AlbumInfo a;
    a.albumId = id;
    a.name = name;
    a.totalImageCount = count;
    return a;
}

Vaelstor::QLGallery::AlbumList someAlbums()
{
    Vaelstor::QLGallery::AlbumList list;
    list.list = {album(1, "", 128), album(2, "", 9), album(42, "A rather long album name", 12000),
                 album(40, "Holiday 2026", 57), album(41, "Family", 1)};
    return list;
}

// A photo for the upload page's preview.
QString makePhoto(const QDir &folder)
{
    QImage image(640, 480, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient sky(0, 0, 0, 480);
    sky.setColorAt(0, QColor(90, 160, 230));
    sky.setColorAt(1, QColor(230, 240, 250));
    painter.fillRect(image.rect(), sky);
    painter.setBrush(QColor(70, 140, 70));
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(QPoint(320, 620), 480, 260);
    painter.setBrush(QColor(250, 210, 80));
    painter.drawEllipse(QPoint(500, 110), 50, 50);
    painter.end();
    const QString path = folder.filePath(QStringLiteral("meadow.jpg"));
    image.save(path, "JPEG");
    return path;
}

// Types text into a field key by key, as the user would.
void typeInto(QWidget *field, const QString &text)
{
    field->setFocus();
    for (const QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(field, &press);
        QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(field, &release);
    }
}

// A modal box the program opens by itself: captured as soon as it shows, then
// closed with its rejecting answer.
void captureModal(const std::function<void()> &open, const std::function<void(QWidget *)> &shoot)
{
    QTimer::singleShot(0, [shoot] {
        QDeadlineTimer deadline(10000);
        while (!QApplication::activeModalWidget() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QWidget *box = QApplication::activeModalWidget();
        if (!box)
            return;
        shoot(box);
        if (auto *dialog = qobject_cast<QDialog *>(box))
            dialog->reject();
    });
    open();
}

// The window with the tooltip of one transfer row, as hovering it shows it.
void shootRowTooltip(MainFrame &frame, QListView *list, const QModelIndex &row, const QString &name,
                     const std::function<void(const QString &, const QPixmap &)> &save)
{
    settle(frame);
    const QPoint at = list->visualRect(row).center();
    QHelpEvent help(QEvent::ToolTip, at, list->viewport()->mapToGlobal(at));
    QApplication::sendEvent(list->viewport(), &help);
    QList<QWidget *> shown = {&frame};
    for (QWidget *top : QApplication::topLevelWidgets())
        if (top->inherits("QTipLabel") && top->isVisible())
            shown.append(top);
    save(name, grabAround(shown));
    QToolTip::hideText();
}

// Names holding direction controls in the transfer list, and one name's
// tooltip: a local file picked for upload keeps its name and shows each control
// as a visible placeholder; a photo's name from the service is cleaned for the
// disk before it becomes a row.
void shootDirectionControlNames(MainFrame &frame, ProgressWindow *transfers, const QDir &scratch,
                                const std::function<void(const QString &, const QPixmap &)> &save)
{
    const QStringList localNames = {QStringLiteral("holiday\u202Egpj.exe.jpg"),
                                    QStringLiteral("invoice \u2067fdp.scr\u2069 2026.jpg")};
    QList<UploadTask> uploads;
    for (const QString &name : localNames) {
        QFile file(scratch.filePath(name));
        if (file.open(QIODevice::WriteOnly))
            file.write("not shown");
        uploads.append(UploadTask(40, file.fileName()));
    }
    transfers->batchRequestUpload(uploads);
    transfers->batchRequestDownload(
        {DownloadTask(3000, scratch.filePath(QStringLiteral("beach\u202Egnp.bat.jpg")), 3000000)});
    auto *list = transfers->findChild<QListView *>();
    if (!list)
        return;
    QAbstractItemModel *rows = list->model();
    const State states[] = {State::Uploading, State::Waiting, State::Downloading};
    for (int i = 0; i < 3; ++i) {
        const QModelIndex row = rows->index(rows->rowCount() - 3 + i, 0);
        rows->setData(row, int(states[i]), TaskStateRole);
        rows->setData(row, 30 + 20 * i, ProgressRole);
    }
    list->scrollToBottom();
    // A tooltip of the shots before fades out on its own time.
    const QDeadlineTimer tipGone(3000);
    while (QToolTip::isVisible() && !tipGone.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    save(QStringLiteral("transfers-direction-controls"), grabAround({&frame}));
    shootRowTooltip(frame, list, rows->index(rows->rowCount() - 3, 0),
                    QStringLiteral("transfers-direction-controls-tooltip"), save);
}

// The album chooser with albums that share a name: the list open, then the
// second "Trip" clicked, which the upload then goes to. The system album and an
// own album named like it stay two rows as well.
void shootTwinAlbums(MainFrame &frame, const QString &photo, const QString &locale,
                     const std::function<void(const QString &, const QPixmap &)> &save)
{
    auto *upload = qobject_cast<UploadWindow *>(frame.pageWidget(MainFrame::Upload));
    frame.switchPage(MainFrame::Main);
    frame.takeUploadFiles({photo});
    Vaelstor::QLGallery::AlbumList list;
    list.list = {album(1, "", 128), album(43, QObject::tr("相机").toStdString(), 4), album(44, "Trip", 12),
                 album(45, "Trip", 3)};
    upload->handleAlbumList(list, 0);
    UploadSelectWidget *chooser = upload->chooser();
    chooser->expandGalleryList();
    save(QStringLiteral("upload-twin-albums"), grabAround({&frame}));
    if (GalleryListItem *second = chooser->listView()->items().value(3)) {
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(20, 20), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(second, &press);
    }
    save(QStringLiteral("upload-twin-albums-chosen"), grabAround({&frame}));
    std::printf("%s: the second \"Trip\" clicked, the upload goes to album %lld\n", qPrintable(locale),
                chooser->selectedGallery().value(UploadWindow::AlbumIdRole).toLongLong());
}

// The preview is decoded in a process of its own: the page is taken once it
// has come (or after ten seconds).
void waitForPreview(UploadWindow *upload)
{
    QDeadlineTimer deadline(10000);
    while (upload->previewLoading() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
}

// The upload page on a picture too large to preview: the square says so.
void shootPictureTooLarge(MainFrame &frame, const QDir &scratch,
                          const std::function<void(const QString &, const QPixmap &)> &save)
{
    auto *upload = qobject_cast<UploadWindow *>(frame.pageWidget(MainFrame::Upload));
    const QString large = scratch.filePath(QStringLiteral("panorama.png"));
    QFile file(large);
    if (file.open(QIODevice::WriteOnly))
        file.write(CraftedPng::png(QSize(30000, 30000), 1, 16, 6));
    file.close();
    frame.switchPage(MainFrame::Main);
    frame.takeUploadFiles({large});
    waitForPreview(upload);
    save(QStringLiteral("upload-too-large"), grabAround({&frame}));
}

// The transfer list's footer with four-digit counts and both speeds: 1,041 of
// 1,205 photos transferred, one download and one upload on their way.
void shootFourDigitFooter(MainFrame &frame, ProgressWindow *transfers, const QDir &scratch, const QString &locale,
                          const std::function<void(const QString &, const QPixmap &)> &save)
{
    QStandardItemModel *rows = transfers->model();
    QList<DownloadTask> more;
    for (int i = rows->rowCount(); i < 1205; ++i)
        more.append(DownloadTask(5000 + i, scratch.filePath(QStringLiteral("DSC_%1.jpg").arg(i, 4, 10, QLatin1Char('0'))),
                                 3000000));
    transfers->batchRequestDownload(more);
    int done = transfers->getFullTaskStat().done;
    TransferItem *download = nullptr;
    TransferItem *upload = nullptr;
    for (int row = 0; row < rows->rowCount(); ++row) {
        auto *item = static_cast<TransferItem *>(rows->item(row));
        const int state = item->data(TaskStateRole).toInt();
        if (state != State::Waiting && state != State::Uploading && state != State::Downloading)
            continue;
        if (!item->isDownload() && !upload) {
            upload = item;
        } else if (item->isDownload() && done < 1041) {
            item->setData(int(State::Completed), TaskStateRole);
            item->setData(100, ProgressRole);
            ++done;
        } else if (item->isDownload() && !download) {
            download = item;
        }
    }
    // What the engine reports over one speed tick (three seconds): 560 KB/s down,
    // 1.5 MB/s up.
    const qint64 tick = transfers->speedInterval() / 1000;
    if (download)
        transfers->handleItemProgress(download, tick * 560 * 1024, 3000000);
    if (upload)
        transfers->handleItemProgress(upload, tick * 1536 * 1024, 9000000);
    QMetaObject::invokeMethod(transfers, "onSpeedTimer");
    if (auto *list = transfers->findChild<QListView *>())
        list->scrollToTop();
    save(QStringLiteral("transfers-footer"), grabAround({&frame}));
    if (auto *status = transfers->controlBar()->findChild<QLabel *>(QStringLiteral("label")))
        std::printf("%s: transfer footer \"%s\"\n", qPrintable(locale),
                    qPrintable(QString(status->text()).replace(QLatin1Char('\n'), QStringLiteral(" | "))));
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: %s OUTPUT_FOLDER [TEXT_FILE]\n", argv[0]);
        return 2;
    }
    QCoreApplication::setOrganizationName(QStringLiteral("Qiloma"));
    QCoreApplication::setApplicationName(QStringLiteral("Nubilo"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.2.2"));
    const QDir out(QString::fromLocal8Bit(argv[1]));
    QDir().mkpath(out.path());
    const QString textFile = argc == 3 ? QString::fromLocal8Bit(argv[2]) : QString();
    QTemporaryDir scratch;
    const QString photo = makePhoto(QDir(scratch.path()));
    std::printf("see-through windows: %s\n", WindowTranslucency::available() ? "yes (compositing manager runs)"
                                                                               : "no (opaque, cut to shape)");

    int failures = 0;
    for (const char *localeName : {"zh_CN", "zh_TW", "en_US"}) {
        const auto translators = app.findChildren<QTranslator *>();
        for (QTranslator *translator : translators) {
            QCoreApplication::removeTranslator(translator);
            delete translator;
        }
        qputenv("locale", localeName);
        const QString locale = QString::fromLatin1(localeName);
        const auto save = [&](const QString &name, const QPixmap &shot) {
            if (shot.isNull() || !shot.save(out.filePath(QStringLiteral("%1-%2.png").arg(name, locale)), "PNG"))
                ++failures;
        };

        MainFrame frame;
        frame.move(40, 40);
        frame.show();
        // Window titles end in it; the window manager shows it in the task bar.
        std::printf("%s: display name \"%s\"\n", localeName, qPrintable(QGuiApplication::applicationDisplayName()));
        save(QStringLiteral("signin"), grabAround({&frame}));
        if (auto *user = frame.findChild<QLineEdit *>(QStringLiteral("usernameInput"))) {
            user->setText(QStringLiteral("someone@example.com"));
            save(QStringLiteral("signin-typed"), grabAround({&frame}));
            user->clear();
        }

        frame.switchPage(MainFrame::About);
        save(QStringLiteral("about"), grabAround({&frame}));
        if (!textFile.isEmpty()) {
            auto *viewer = new TextViewerWindow(textFile, frame.pageWidget(MainFrame::About));
            viewer->show();
            settle(*viewer);
            save(QStringLiteral("textviewer"), grabAround({&frame, viewer}));
            viewer->close();
        }

        // The download page with the account's albums, two of them chosen.
        auto *download = qobject_cast<DownloadWindow *>(frame.pageWidget(MainFrame::Download));
        frame.switchPage(MainFrame::Main);
        frame.switchPage(MainFrame::Download);
        download->handleGalleryList(someAlbums(), 0);
        const QList<GalleryGridItem *> tiles = download->grid()->items();
        for (int i : {0, 2}) {
            if (i >= tiles.size())
                continue;
            QMouseEvent press(QEvent::MouseButtonPress, QPointF(20, 20), Qt::LeftButton, Qt::LeftButton,
                              Qt::NoModifier);
            QApplication::sendEvent(tiles.at(i), &press);
        }
        save(QStringLiteral("download"), grabAround({&frame}));
        // The folder field's caption in each state: the page shown again, a
        // folder chosen, and the user typing in the field.
        frame.switchPage(MainFrame::Main);
        frame.switchPage(MainFrame::Download);
        save(QStringLiteral("download-shown-again"), grabAround({&frame}));
        LabeledLineEdit *folderField = download->selectBar()->destinationField();
        folderField->setText(QDir::toNativeSeparators(QDir(scratch.path()).filePath(QStringLiteral("Holiday"))));
        folderField->setCursorPosition(0);
        save(QStringLiteral("download-folder-chosen"), grabAround({&frame}));
        folderField->end(false);
        typeInto(folderField, QStringLiteral("/2026"));
        save(QStringLiteral("download-typing"), grabAround({&frame}));

        // The upload page with one picked photo, folded and with the album list open.
        auto *upload = qobject_cast<UploadWindow *>(frame.pageWidget(MainFrame::Upload));
        frame.switchPage(MainFrame::Main);
        frame.takeUploadFiles({photo}); // as if picked in the file dialog
        upload->handleAlbumList(someAlbums(), 0);
        waitForPreview(upload);
        save(QStringLiteral("upload"), grabAround({&frame}));
        upload->setSelectedPhotos({photo, photo, photo});
        save(QStringLiteral("upload-three"), grabAround({&frame}));
        // The album field's caption after the page is shown again and while typing.
        frame.switchPage(MainFrame::Main);
        frame.takeUploadFiles({photo}); // the upload page opens on picked files only
        save(QStringLiteral("upload-shown-again"), grabAround({&frame}));
        LabeledLineEdit *albumField = upload->chooser()->nameField();
        albumField->clear();
        typeInto(albumField, QStringLiteral("Lake trip"));
        save(QStringLiteral("upload-typing"), grabAround({&frame}));
        shootTwinAlbums(frame, photo, locale, save);
        shootPictureTooLarge(frame, QDir(scratch.path()), save);

        // The transfer list with rows in several states.
        auto *transfers = qobject_cast<ProgressWindow *>(frame.pageWidget(MainFrame::Transfers));
        frame.switchPage(MainFrame::Main);
        frame.switchPage(MainFrame::Transfers);
        QList<DownloadTask> tasks;
        for (int i = 0; i < 8; ++i)
            tasks.append(DownloadTask(1000 + i, QDir(scratch.path()).filePath(QStringLiteral("IMG_%1.jpg").arg(i)),
                                      3000000));
        transfers->batchRequestDownload(tasks);
        if (auto *list = transfers->findChild<QListView *>()) {
            QAbstractItemModel *rows = list->model();
            const State states[] = {State::Completed, State::Downloading, State::Downloading, State::Waiting,
                                    State::WaitingRetry, State::Paused, State::SpaceFull, State::Failed};
            for (int row = 0; row < rows->rowCount() && row < 8; ++row) {
                rows->setData(rows->index(row, 0), int(states[row]), TaskStateRole);
                rows->setData(rows->index(row, 0), states[row] == State::Completed ? 100 : 35 + 5 * row,
                              ProgressRole);
            }
            list->scrollToTop();
        }
        save(QStringLiteral("transfers"), grabAround({&frame}));
        // Long names beside long status texts: each name ends before its status.
        {
            QList<DownloadTask> longTasks;
            const QStringList names = {QStringLiteral("zz_another_holiday_photo_from_the_lake_at_dawn"),
                                       QStringLiteral("一个很长很长的文件名称用来看看它在哪里被截断"),
                                       QStringLiteral("Panorama of the northern shore, taken in the evening")};
            for (int i = 0; i < names.size(); ++i)
                longTasks.append(DownloadTask(2000 + i, QDir(scratch.path()).filePath(names.at(i) + ".jpg"), 3000000));
            transfers->batchRequestDownload(longTasks);
            if (auto *list = transfers->findChild<QListView *>()) {
                QAbstractItemModel *rows = list->model();
                const State states[] = {State::ImageNotExist, State::AlbumNotExist, State::WaitingRetry};
                for (int i = 0; i < 3; ++i) {
                    const QModelIndex row = rows->index(rows->rowCount() - 3 + i, 0);
                    rows->setData(row, int(states[i]), TaskStateRole);
                    rows->setData(row, 20, ProgressRole);
                }
                list->scrollToBottom();
                save(QStringLiteral("transfers-long-names"), grabAround({&frame}));
                // Hovering a shortened name shows it whole.
                shootRowTooltip(frame, list, rows->index(rows->rowCount() - 3, 0),
                                QStringLiteral("transfers-long-name-tooltip"), save);
            }
        }
        shootDirectionControlNames(frame, transfers, QDir(scratch.path()), save);
        // The cancel question of the control bar, as the program asks it.
        if (auto *cancel = transfers->findChild<QPushButton *>(QStringLiteral("leftButton"))) {
            captureModal([cancel] { cancel->click(); },
                         [&](QWidget *box) { save(QStringLiteral("message-cancel-all"), grabAround({&frame, box})); });
        }

        shootFourDigitFooter(frame, transfers, QDir(scratch.path()), locale, save);

        // Message boxes over the main window: the close question and a long message.
        frame.switchPage(MainFrame::Main);
        const auto box = [&](const QString &name, const QString &text, const QString &accept, const QString &reject,
                             bool single) {
            FramelessDialog dialog(&frame);
            dialog.setText(text);
            dialog.setButtonTexts(accept, reject);
            dialog.setSingleButton(single);
            dialog.show();
            save(name, grabAround({&frame, &dialog}));
        };
        box(QStringLiteral("message-close"), QCoreApplication::translate("MainFrame", "您点击了关闭按钮，希望程序？"),
            QCoreApplication::translate("MainFrame", "退出"), QCoreApplication::translate("MainFrame", "隐藏"), false);
        box(QStringLiteral("message-long"),
            QCoreApplication::translate("MainWidget", "无法发送短信，您今日短信额度可能已经用完"),
            QCoreApplication::translate("MainWidget", "确定"), QCoreApplication::translate("MainWidget", "取消"), true);
        box(QStringLiteral("message-album-name"),
            QCoreApplication::translate("UploadWindow", "相册名不能含下列特殊字符:\n %1")
                .arg(QStringLiteral("\\ / : * ? \" < > | @")),
            QCoreApplication::translate("UploadWindow", "确定"), QCoreApplication::translate("UploadWindow", "取消"),
            true);
        box(QStringLiteral("message-exit"), QCoreApplication::translate("MainFrame", "还有任务没有完成，确定要退出吗？"),
            QCoreApplication::translate("MainFrame", "退出"), QCoreApplication::translate("MainFrame", "取消"), false);

        // The update dialog: checking, a failure message, and the install question.
        {
            UpdaterDialog updater;
            updater.setState(UpdaterDialog::Checking);
            updater.show();
            save(QStringLiteral("update-checking"), grabAround({&updater}));
            updater.setState(UpdaterDialog::Failed);
            updater.setText(QCoreApplication::translate("UpdaterDialog", "校验失败，本地的安装包可能下载不完整。"));
            updater.hide();
            updater.show();
            save(QStringLiteral("update-failed"), grabAround({&updater}));
            updater.hide();
            updater.setState(UpdaterDialog::Asking);
            updater.setText(QCoreApplication::translate("UpdaterDialog", "新版本%1已下载完毕，是否安装？")
                                .arg(QStringLiteral("1.3.0")));
            updater.show();
            save(QStringLiteral("update-asking"), grabAround({&updater}));
        }

        // The tray menu and its submenus, opened where a tray would open them.
        if (QSystemTrayIcon *tray = frame.systemTrayIcon()) {
            if (QMenu *menu = tray->contextMenu()) {
                menu->popup(QPoint(420, 40));
                save(QStringLiteral("tray-menu"), grabAround({menu}));
                menu->hide();
                const auto submenus = menu->findChildren<QMenu *>();
                for (QMenu *submenu : submenus) {
                    submenu->popup(QPoint(420, 40));
                    const bool languages = submenu->actions().size() == 3;
                    const bool settingsMenu = submenu->actions().size() == 2 && submenu->actions().first()->menu();
                    save(languages ? QStringLiteral("tray-languages")
                                   : settingsMenu ? QStringLiteral("tray-settings") : QStringLiteral("tray-close"),
                         grabAround({submenu}));
                    submenu->hide();
                }
            }
        }
        QSettings().remove(QStringLiteral("closeAction"));
    }
    std::printf("screenshots in %s\n", qPrintable(out.absolutePath()));
    return failures == 0 ? 0 : 1;
}
