#pragma once
// The download page: the user's albums as a grid of tiles above the download
// folder bar. A press on the download button checks the folder, then lists the
// chosen albums' photos one page at a time through the shared gallery handle
// and hands every page to the transfer list as a batch of DownloadTask
// records, one sub-folder per album below the chosen folder. Created once by
// the main window, which wires its signals. GUI thread only; the library
// answers on the GUI thread too.

#include "widgets/safefilename.h"
#include "widgets/titledwindow.h"

#include <QDir>
#include <QList>
#include <QHash>
#include <QMap>
#include <QPointer>
#include <QSet>
#include <QSharedPointer>
#include <QString>
#include <QVariant>

#include <functional>
#include <string>
#include <tuple>

#include "libvaelstor/gallery/listingwalk.h"
#include "libvaelstor/qlgallery.h"

class DownloadSelectWidget;
class GalleryGridItem;
class GalleryGridView;
class AlbumCovers;
class QThreadPool;
class QTimer;

// One photo to download: photo id, file path, file size from the listing (-1
// when the listing gave no integer size).
using DownloadTask = std::tuple<qint64, QString, qint64>;

class DownloadWindow : public TitledWindow
{
    Q_OBJECT
public:
    enum Roles
    {
        AlbumIdRole = Qt::UserRole,
        AlbumNameRole,
        AlbumPhotoCountRole,
    };

    // One album of a run: its id, the cursor of its next page and its names.
    struct GalleryStepComponents
    {
        qint64 galleryId = 0;
        qint64 syncTag = 0;
        std::string syncExtraInfo;
        QString galleryName;
        // The album's folder below the destination, unique within the run.
        QString folderName;
        // File names already given to this album's photos.
        QSharedPointer<SafeFileName::UsedNames> usedNames;
        // The photos of this album already handed to the transfer list (a page
        // that repeats one does not download it twice) and the cursors asked
        // for: what ends a listing that would not end by itself.
        QSharedPointer<Vaelstor::ListingWalk> walk;
    };
    // One press of the download button: its folder, its own flags and the
    // albums it still has to list. Its pending page request holds it, so a
    // run lives as long as its request chain; a later run shares nothing with it.
    struct Run
    {
        QDir destination;
        bool firstBatch = true;
        bool cancelled = false;
        QList<GalleryStepComponents> steps;
    };
    using RunPointer = QSharedPointer<Run>;

    // How the page asks the library; both answer once on the GUI thread. They
    // default to the gallery handle; tests put a scripted service in.
    using AlbumListRequest = std::function<void(const Vaelstor::QLGallery::GetAlbumCallback &)>;
    using PageRequest = std::function<void(const Vaelstor::QLGallery::AlbumPhotoFullInfoListSingleStepCallback &,
                                           qint64 albumId, const std::string &syncExtraInfo, qint64 syncTag)>;

    explicit DownloadWindow(QWidget *parent = nullptr);
    ~DownloadWindow() override;

    void resetSelection();
    void refreshGalleries();
    void setGallery(QSharedPointer<Vaelstor::QLGallery> gallery);
    void reset();
    void setRequests(AlbumListRequest albums, PageRequest pages);

    GalleryGridView *grid() const { return gridView; }
    DownloadSelectWidget *selectBar() const { return selectWidget; }
    AlbumCovers *albumCovers() const { return covers; }
    // The folder of the latest run that started.
    QDir destination() const { return destinationDir; }
    // The first pause before the album list is asked for again after a busy
    // answer; each further try waits twice as long. Tests shorten it.
    void setRetryDelay(int ms) { retryDelayMs = ms; }
    int retryDelay() const { return retryDelayMs; }
    static constexpr int albumListRetries = 5;
    // The threads that decode covers, so that a large picture never holds up
    // the window; one set for the whole program, which the page never waits
    // for. Tests hold them to see a cover arrive later.
    static QThreadPool *coverDecoders();
    // An album's listing goes on while its pages say there is more and bring
    // photos not listed before. It stops at a cursor asked for already, after
    // this many pages in a row that bring no new photo, and beyond this many
    // distinct photos. Tests lower both.
    static constexpr qint64 defaultMaxListedPhotos = qint64(Vaelstor::ListingWalk::kMaxEntries);
    static constexpr int defaultMaxPagesWithoutNew = Vaelstor::ListingWalk::kMaxPagesWithoutNew;
    void setMaxListedPhotos(qint64 photos) { maxListedPhotos = photos; }
    void setMaxPagesWithoutNew(int pages) { maxPagesWithoutNew = pages; }

    // The answers of the library; public so that tests can feed them.
    void handleGalleryList(const Vaelstor::QLGallery::AlbumList &list, qint64 code);

public slots:
    void cancelDownloadAlbums();

signals:
    void requestDownload(qlonglong imageId, std::string fileName, qlonglong fileSize, bool paused);
    void batchRequestDownload(const QList<DownloadTask> &tasks);
    void downloadStarted();
    void photoListFetched(const Vaelstor::QLGallery::AlbumPhotoFullInfoList &photos, qlonglong code,
                          const QString &galleryName);
    void newDownloadQueueCreated();
    void unauthed();

private:
    void initWidgets();
    void initConnections();
    void requestGalleryList();
    void onGalleryChecked();
    void onDownloadButtonClicked();
    void downloadSelectedGalleries();
    void downloadGalleriesOneByOne(const RunPointer &run);
    void handlePhotoPage(const RunPointer &run, const GalleryStepComponents &step,
                         const Vaelstor::QLGallery::AlbumPhotoFullInfoListSingleStep &page, qint64 code);
    // Hands the page's photos not listed before to the transfer list; how many.
    int onPhotoListFetched(const Vaelstor::QLGallery::AlbumPhotoFullInfoList &photos, Run &run,
                            const GalleryStepComponents &step);
    void showMessage(const QString &text);
    bool canRequest() const;

    QWidget *contentWidget;
    GalleryGridView *gridView;
    DownloadSelectWidget *selectWidget;
    AlbumCovers *covers;
    QSharedPointer<Vaelstor::QLGallery> gallery;
    QDir destinationDir;
    // Runs that may still be listing, so that a cancel reaches every one of them.
    QList<QWeakPointer<Run>> runs;
    QTimer *retryTimer;
    int retryDelayMs = 1000;
    int retriesDone = 0;
    AlbumListRequest albumListRequest;
    PageRequest pageRequest;
    // Stamped on every album-list request: only the answer to the latest one
    // is shown, and a reset turns earlier answers away.
    quint64 albumListTicket = 0;
    qint64 maxListedPhotos = defaultMaxListedPhotos;
    int maxPagesWithoutNew = defaultMaxPagesWithoutNew;
};
