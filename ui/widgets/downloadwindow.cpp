#include "widgets/downloadwindow.h"

#include "widgets/albumcovers.h"
#include "widgets/downloadselectwidget.h"
#include "widgets/framelessdialog.h"
#include "widgets/gallerygriditem.h"
#include "widgets/gallerygridview.h"
#include "widgets/safefilename.h"
#include "widgets/shownname.h"

#include <QDebug>
#include <algorithm>
#include <QFileInfo>
#include <QImage>
#include <QPixmap>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

namespace {

QString albumDisplayName(const Vaelstor::QLGallery::AlbumInfo &album)
{
    if (album.albumId == 1)
        return QObject::tr("相机");
    if (album.albumId == 2)
        return QObject::tr("截屏");
    return QString::fromStdString(album.name);
}

QPixmap placeholderCover()
{
    QPixmap cover(100, 100);
    cover.fill(QColor(105, 208, 208, 200));
    return cover;
}

// A folder that the rules of this platform accept for downloads. A rooted path
// without a drive letter is refused on Windows; elsewhere every absolute path
// starts with "/", so only the network form ("//host") is refused there.
bool acceptedRoot(const QString &text, const QDir &dir)
{
#ifdef Q_OS_WIN
    Q_UNUSED(text);
    return !dir.path().startsWith(QLatin1Char('/'));
#else
    Q_UNUSED(dir);
    return !text.startsWith(QLatin1String("//")) && !text.startsWith(QLatin1String("\\\\"));
#endif
}

} // namespace

DownloadWindow::DownloadWindow(QWidget *parent)
    : TitledWindow(parent)
    , contentWidget(nullptr)
    , gridView(nullptr)
    , selectWidget(nullptr)
    , covers(nullptr)
    , retryTimer(new QTimer(this))
{
    retryTimer->setSingleShot(true);
    connect(retryTimer, &QTimer::timeout, this, &DownloadWindow::requestGalleryList);
    initWidgets();
    initConnections();
    covers = new AlbumCovers(gridView, this);
}

// The covers go with the page, which waits for none of them.
DownloadWindow::~DownloadWindow() = default;

QThreadPool *DownloadWindow::coverDecoders()
{
    return AlbumCovers::decoders();
}

void DownloadWindow::initWidgets()
{
    contentWidget = new QWidget(this);
    auto *layout = new QVBoxLayout(contentWidget);
    layout->setContentsMargins(0, 10, 0, 10);
    layout->setSpacing(0);
    gridView = new GalleryGridView(this);
    selectWidget = new DownloadSelectWidget(this);
    layout->addWidget(gridView);
    layout->addWidget(selectWidget);
    setContentWidget(contentWidget);
    setTitle(tr("下载相册"));
    update();
}

void DownloadWindow::initConnections()
{
    connect(gridView, &GalleryGridView::itemChecked, this, &DownloadWindow::onGalleryChecked);
    connect(selectWidget, &DownloadSelectWidget::downloadButtonClicked, this,
            &DownloadWindow::onDownloadButtonClicked);
}

void DownloadWindow::setRequests(AlbumListRequest albums, PageRequest pages)
{
    albumListRequest = std::move(albums);
    pageRequest = std::move(pages);
}

bool DownloadWindow::canRequest() const
{
    return !gallery.isNull() || pageRequest;
}

void DownloadWindow::setGallery(QSharedPointer<Vaelstor::QLGallery> g)
{
    gallery = std::move(g);
    retryTimer->stop();
    retriesDone = 0;
    requestGalleryList();
}

void DownloadWindow::refreshGalleries()
{
    gridView->clear();
    retryTimer->stop();
    retriesDone = 0;
    requestGalleryList();
}

void DownloadWindow::resetSelection()
{
    gridView->uncheckAll();
    selectWidget->reset();
}

void DownloadWindow::reset()
{
    // Covers of the session that ended are neither decoded nor shown.
    covers->reset();
    gridView->uncheckAll();
    selectWidget->reset();
    gridView->clear();
    retryTimer->stop();
    // An album list still on its way belongs to the session that ended.
    ++albumListTicket;
    gallery.reset();
}

void DownloadWindow::cancelDownloadAlbums()
{
    for (const QWeakPointer<Run> &weak : qAsConst(runs))
        if (const RunPointer run = weak.toStrongRef())
            run->cancelled = true;
    runs.clear();
}

void DownloadWindow::requestGalleryList()
{
    if (!gallery && !albumListRequest)
        return;
    const quint64 ticket = ++albumListTicket;
    QPointer<DownloadWindow> self(this);
    // Answers are handled from the event loop, never inside the request call:
    // the library may answer at once, and the handler may open a modal dialog.
    // Two requests can cross (sign-in and a quick visit of the page): only the
    // latest one's answer is shown, or each album would get two tiles.
    auto callback = [self, ticket](Vaelstor::QLGallery::AlbumList list, long long code) {
        if (!self)
            return;
        QMetaObject::invokeMethod(
            self,
            [self, ticket, list, code] {
                if (self && ticket == self->albumListTicket)
                    self->handleGalleryList(list, code);
            },
            Qt::QueuedConnection);
    };
    if (albumListRequest)
        albumListRequest(callback);
    else
        gallery->getMyOwnAlbums(callback);
}

void DownloadWindow::handleGalleryList(const Vaelstor::QLGallery::AlbumList &list, qint64 code)
{
    if ((code == 10001 || code == -1) && retriesDone < albumListRetries) {
        // The service is busy: ask again later, each time after a longer pause.
        retryTimer->start(retryDelayMs << retriesDone);
        ++retriesDone;
        return;
    }
    retriesDone = 0;
    if (code != 0) {
        // Tiles that went with the refresh asking for this list wait for no cover.
        covers->dropUnwanted();
        qWarning() << "Get album list error:" << code << "\n";
        if (code == 401)
            emit unauthed();
        else
            showMessage(tr("无法获取相册数据，错误代码：%1").arg(code));
        setDisabled(false);
        return;
    }
    // The answer replaces the tiles shown.
    gridView->clear();
    for (const auto &album : list.list) {
        auto *item = new GalleryGridItem(gridView);
        const QString name = albumDisplayName(album);
        QMap<int, QVariant> map;
        map.insert(Qt::DisplayRole, QStringLiteral("%1(%2)").arg(name).arg(album.totalImageCount));
        map.insert(Qt::DecorationRole, placeholderCover());
        map.insert(AlbumIdRole, qlonglong(album.albumId));
        map.insert(AlbumNameRole, name);
        map.insert(AlbumPhotoCountRole, qlonglong(album.totalImageCount));
        item->setData(map);
        gridView->addItem(item);
        if (!album.thumbnailUrls.empty())
            covers->show(QString::fromStdString(album.thumbnailUrls.front()), item);
    }
    // Albums no longer listed take their covers' fetches and decodes with them.
    covers->dropUnwanted();
    selectWidget->setButtonEnabled(!gridView->checkedItems().isEmpty());
}

void DownloadWindow::onGalleryChecked()
{
    const int n = gridView->checkedItems().size();
    selectWidget->setButtonText(tr("下载（%n个相册）", nullptr, n));
    selectWidget->setButtonEnabled(n > 0);
}

void DownloadWindow::showMessage(const QString &text)
{
    auto *dialog = new FramelessDialog(this);
    dialog->setText(text);
    dialog->setSingleButton(true);
    dialog->setButtonTexts(tr("确定"), tr("取消"));
    dialog->exec();
    dialog->deleteLater();
}

void DownloadWindow::onDownloadButtonClicked()
{
    const QString text = selectWidget->destination();
    if (text.isEmpty()) {
        showMessage(tr("下载位置不能为空"));
        return;
    }
    QDir dir(text);
    if (dir.isRelative() || !acceptedRoot(text, dir)) {
        showMessage(tr("存储目录不合法，请重新输入"));
        return;
    }
    if (!dir.mkpath(QStringLiteral("."))) {
        showMessage(tr("无法创建该目录"));
        return;
    }
    if (!QFileInfo(dir.canonicalPath()).isWritable()) {
        showMessage(tr("该目录不可写"));
        return;
    }
    bool anyPhotos = false;
    for (GalleryGridItem *item : gridView->checkedItems())
        anyPhotos = anyPhotos || item->data().value(AlbumPhotoCountRole).toInt() >= 1;
    if (!anyPhotos) {
        showMessage(tr("您没有选择相册或选择的都是空相册，请重新选择"));
        return;
    }
    destinationDir = dir;
    emit downloadStarted();
    downloadSelectedGalleries();
}

void DownloadWindow::downloadSelectedGalleries()
{
    RunPointer run(new Run);
    run->destination = destinationDir;

    // Folders are settled over every tile in grid order, so that an album keeps
    // its folder from one run to the next and two albums whose names clean up
    // alike never share one.
    QHash<qint64, QString> folders;
    SafeFileName::UsedNames usedFolders;
    for (GalleryGridItem *item : gridView->items()) {
        const QMap<int, QVariant> map = item->data();
        const qint64 id = map.value(AlbumIdRole).toLongLong();
        if (folders.contains(id))
            continue;
        const QString name = map.value(AlbumNameRole).toString();
        QString chosen = SafeFileName::albumFolder(name);
        if (usedFolders.contains(chosen))
            chosen = SafeFileName::albumFolder(QStringLiteral("%1 (%2)").arg(name).arg(id));
        chosen = SafeFileName::unique(chosen, usedFolders);
        folders.insert(id, chosen);
    }

    for (GalleryGridItem *item : gridView->checkedItems()) {
        const QMap<int, QVariant> map = item->data();
        if (map.value(AlbumPhotoCountRole).toInt() <= 0)
            continue;
        GalleryStepComponents step;
        step.galleryId = map.value(AlbumIdRole).toLongLong();
        step.galleryName = map.value(AlbumNameRole).toString();
        step.folderName = folders.value(step.galleryId);
        step.usedNames.reset(new SafeFileName::UsedNames);
        step.walk.reset(new Vaelstor::ListingWalk(std::size_t(qMax<qint64>(0, maxListedPhotos)), maxPagesWithoutNew));
        step.walk->asking(step.syncExtraInfo, step.syncTag);
        run->steps.append(step);
    }
    // Runs that have ended are forgotten here, so the list stays as short as the runs alive.
    runs.erase(std::remove_if(runs.begin(), runs.end(), [](const QWeakPointer<Run> &r) { return r.isNull(); }),
               runs.end());
    runs.append(run);
    downloadGalleriesOneByOne(run);
}

void DownloadWindow::downloadGalleriesOneByOne(const RunPointer &run)
{
    if (run->steps.isEmpty() || run->cancelled || !canRequest())
        return;
    const GalleryStepComponents head = run->steps.first();
    QPointer<DownloadWindow> self(this);
    auto callback = [self, run, head](Vaelstor::QLGallery::AlbumPhotoFullInfoListSingleStep page,
                                      long long code) {
        if (!self)
            return;
        QMetaObject::invokeMethod(
            self, [self, run, head, page, code] { self->handlePhotoPage(run, head, page, code); },
            Qt::QueuedConnection);
    };
    if (pageRequest)
        pageRequest(callback, head.galleryId, head.syncExtraInfo, head.syncTag);
    else
        gallery->getAlbumGalleriesByTagSingleStep(callback, head.galleryId, head.syncExtraInfo, head.syncTag);
}

void DownloadWindow::handlePhotoPage(const RunPointer &run, const GalleryStepComponents &step,
                                     const Vaelstor::QLGallery::AlbumPhotoFullInfoListSingleStep &page, qint64 code)
{
    if (run->cancelled)
        return;
    if (code != 0) {
        qWarning() << "Get album list error:" << code;
        if (code == 401)
            emit unauthed();
        else
            showMessage(tr("无法获取相册数据，错误代码：%1").arg(code));
        setDisabled(false);
        return;
    }
    emit photoListFetched(page.content, 0, step.galleryName);
    onPhotoListFetched(page.content, *run, step);
    if (run->steps.isEmpty() || run->cancelled)
        return;
    // A service may answer with fewer photos than asked for, with an empty
    // page or with photos it listed before: the album goes on while its pages
    // say they are not the last and keep bringing photos. A cursor asked for
    // already, a long run of pages with no new photo or more photos than the
    // bound stop it early.
    const Vaelstor::ListingWalk::Next next = step.walk->pageRead(page.lastPage, page.syncExtraInfo, page.syncTag);
    if (next == Vaelstor::ListingWalk::Next::Done) {
        run->steps.removeFirst();
    } else if (next == Vaelstor::ListingWalk::Next::AskNext) {
        step.walk->asking(page.syncExtraInfo, page.syncTag);
        GalleryStepComponents &head = run->steps.first();
        head.syncTag = page.syncTag;
        head.syncExtraInfo = page.syncExtraInfo;
    } else {
        qWarning() << "Photo list of album" << step.galleryId << "does not end ("
                   << Vaelstor::ListingWalk::describe(next) << "," << step.walk->entries()
                   << "photos); its listing stops";
        run->steps.removeFirst();
        showMessage(tr("相册“%1”的照片列表未能读完，其余照片没有加入下载").arg(shownName(step.galleryName)));
    }
    downloadGalleriesOneByOne(run);
}

int DownloadWindow::onPhotoListFetched(const Vaelstor::QLGallery::AlbumPhotoFullInfoList &photos, Run &run,
                                       const GalleryStepComponents &step)
{
    QList<DownloadTask> tasks;
    tasks.reserve(static_cast<int>(photos.size()));
    const QDir &destination = run.destination;
    QDir albumDir = destination;
    bool folderMade = false;
    for (const auto &photo : photos) {
        if (step.walk && !step.walk->admit(photo.id))
            continue;
        if (!folderMade) {
            // Made once per page; a failure leaves the photos in the destination itself.
            destination.mkdir(step.folderName);
            if (!albumDir.cd(step.folderName))
                albumDir = destination;
            folderMade = true;
        }
        const QString file =
            SafeFileName::unique(SafeFileName::photoFile(QString::fromStdString(photo.fileName)), *step.usedNames);
        // A size the listing did not give as an integer says nothing about the
        // photo: the row carries -1, so that neither an empty file in the
        // folder nor a reply without blocks passes for it.
        tasks.append(DownloadTask(photo.id, albumDir.absoluteFilePath(file), photo.sizeUnknown ? -1 : photo.size));
        if (run.firstBatch) {
            run.firstBatch = false;
            emit newDownloadQueueCreated();
        }
    }
    emit batchRequestDownload(tasks);
    if (photos.empty())
        emit newDownloadQueueCreated();
    return tasks.size();
}
