#pragma once
// The upload page: a preview of the first picked file with the number of
// picked files, and the album chooser. A press on upload either takes the
// checked album or checks the typed name and creates that album, then hands
// the picked files to the transfer list as one batch of UploadTask records.
// Created once by the main window, which wires its signals. GUI thread only;
// the library answers on the GUI thread too. Only the preview is read on a
// thread of its own, which hands the picture back queued; the page never waits
// for it and cancels it when the picture is no longer wanted.

#include "widgets/titledwindow.h"

#include <QImage>
#include <QList>
#include <QPixmap>
#include <QSharedPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <tuple>

#include "libvaelstor/qlgallery.h"
#include "pictures/previewdecoder.h"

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
    // A sign-out has begun: every answer still due for the page as it was (an
    // album creation, an album list) is turned away, and upload does nothing
    // until reset or a new gallery, so the sign-out never waits for uploads
    // started while it winds down.
    void forgetPendingAnswers();
    void setRequests(AlbumListRequest albums, CreateAlbumRequest create);

    UploadSelectWidget *chooser() const { return selectWidget; }
    QString photoCountText() const { return countText; }
    QPixmap preview() const { return previewPixmap; }
    // What the square says in place of a picture too large to preview; empty otherwise.
    QString previewNote() const { return previewNoteText; }
    qint64 targetAlbum() const { return targetAlbumId; }
    // The first pause before the album list is asked for again after a busy
    // answer; each further try waits twice as long. Tests shorten it.
    void setRetryDelay(int ms) { retryDelayMs = ms; }
    int retryDelay() const { return retryDelayMs; }
    static constexpr int albumListRetries = 5;

    // Whether a preview is still being read on its thread.
    bool previewLoading() const { return decodingPreview; }
    static constexpr int previewSide = 120;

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
    void dropPendingAnswers();
    void holdUpload();
    void startPreviewDecode();
    void cancelPreviewDecode();
    void previewDecoded(quint64 ticket, const QString &path, const QImage &image, bool refused);
    void showPreviewNote(bool refused);

    QWidget *contentWidget;
    QVBoxLayout *contentLayout;
    UploadSelectWidget *selectWidget;
    QPixmap previewPixmap;
    QString previewNoteText;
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
    bool signingOut = false;
    // Previews are read one at a time: the file chosen last, stamped so that
    // an older decode that ends late is dropped. A decode no longer wanted is
    // cancelled, so the next one starts soon after.
    struct PreviewLink;
    std::shared_ptr<PreviewLink> previewLink;
    PreviewDecoder::Cancel previewCancel;
    QString wantedPreview;
    quint64 previewTicket = 0;
    bool decodingPreview = false;
    // Stamped on every album-list request: only the answer to the latest one
    // is shown, and reset and a new gallery turn earlier answers away.
    quint64 albumListTicket = 0;
    // Bumped when the session or the page's state ends (reset, a new gallery):
    // an album creation answered after that starts nothing.
    quint64 sessionGeneration = 0;
};
