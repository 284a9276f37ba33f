#pragma once
// The upload page: a preview of the first picked file with the number of
// picked files, and the album chooser. A press on upload either takes the
// checked album or checks the typed name and creates that album, then hands
// the picked files to the transfer list as one batch of UploadTask records.
// Created once by the main window, which wires its signals. GUI thread only;
// the library answers on the GUI thread too.

#include "widgets/titledwindow.h"

#include <QByteArray>
#include <QList>
#include <QPixmap>
#include <QRect>
#include <QSharedPointer>
#include <QSize>
#include <QString>
#include <QStringList>

#include <functional>
#include <tuple>

#include "libvaelstor/qlgallery.h"

class UploadSelectWidget;
class QTimer;
class QVBoxLayout;

// One file to upload: album id, file path.
using UploadTask = std::tuple<qint64, QString>;

class UploadWindow : public TitledWindow
{
    Q_OBJECT
public:
    enum Roles
    {
        AlbumIdRole = Qt::UserRole,
    };

    // How the page asks the library; both answer once on the GUI thread. They
    // default to the gallery handle; tests put a scripted service in.
    using AlbumListRequest = std::function<void(const Vaelstor::QLGallery::GetAlbumCallback &)>;
    using CreateAlbumRequest = std::function<void(const Vaelstor::QLGallery::AlbumSchema &,
                                                  const Vaelstor::QLGallery::CreateAlbumCallback &)>;

    explicit UploadWindow(QWidget *parent = nullptr);
    ~UploadWindow() override;

    void setSelectedPhotos(const QStringList &paths);
    QStringList selectedPhotos() const { return selection; }
    void refreshGalleries();
    void setGallery(QSharedPointer<Vaelstor::QLGallery> gallery);
    void reset();
    // Turns away every answer still due for the page as it was (an album
    // creation, an album list): a sign-out under way starts nothing more.
    void forgetPendingAnswers();
    void setRequests(AlbumListRequest albums, CreateAlbumRequest create);

    UploadSelectWidget *chooser() const { return selectWidget; }
    QString photoCountText() const { return countText; }
    QPixmap preview() const { return previewPixmap; }
    qint64 targetAlbum() const { return targetAlbumId; }
    // The first pause before the album list is asked for again after a busy
    // answer; each further try waits twice as long. Tests shorten it.
    void setRetryDelay(int ms) { retryDelayMs = ms; }
    int retryDelay() const { return retryDelayMs; }
    static constexpr int albumListRetries = 5;

    // The reduced size a photo of size original is read at, so that its
    // shorter side becomes side, and the centred side x side square of it.
    // Sizes stay between 1 pixel and a few times side along each edge, so an
    // extreme aspect ratio gives a thin strip instead of a huge image; the
    // clip never reaches beyond the scaled image.
    static void previewGeometry(const QSize &original, int side, QSize *scaled, QRect *clip);
    // Whether a preview of a picture of this size and format stays within the
    // memory a preview may take: formats that decode whole before scaling are
    // refused beyond a pixel count, JPEG is decoded at up to an eighth per edge.
    static bool previewAffordable(const QSize &original, const QByteArray &format, const QSize &scaled);

    // The answers of the library; public so that tests can feed them.
    void handleAlbumList(const Vaelstor::QLGallery::AlbumList &list, long long code);

signals:
    void photoCountChanged(qlonglong count);
    void albumCreated(Vaelstor::QLGallery::AlbumSchema schema, qlonglong code);
    void requestUpload(qlonglong galleryId, std::string fileName);
    void batchRequestUpload(const QList<UploadTask> &tasks);
    void uploadStarted();
    void newUploadQueueCreated();
    void unauthed();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void initWidgets();
    void initConnections();
    void setPhotoCount(qint64 count);
    void requestGalleryList();
    void onUploadClicked();
    void createNewGallery(const QString &name);
    void onAlbumCreated(const Vaelstor::QLGallery::AlbumSchema &schema, long long code);
    void upload();
    void showMessage(const QString &text);

    QWidget *contentWidget;
    QVBoxLayout *contentLayout;
    UploadSelectWidget *selectWidget;
    QPixmap previewPixmap;
    QSharedPointer<QPixmap> backgroundPixmap;
    QStringList selection;
    QString countText;
    QSharedPointer<Vaelstor::QLGallery> gallery;
    qint64 targetAlbumId = 0;
    AlbumListRequest albumListRequest;
    CreateAlbumRequest createAlbumRequest;
    QTimer *retryTimer;
    int retryDelayMs = 1000;
    int retriesDone = 0;
    bool creatingAlbum = false;
    // Stamped on every album-list request: only the answer to the latest one
    // is shown, and reset and a new gallery turn earlier answers away.
    quint64 albumListTicket = 0;
    // Bumped when the session or the page's state ends (reset, a new gallery):
    // an album creation answered after that starts nothing.
    quint64 sessionGeneration = 0;
};
