#include "widgets/uploadwindow.h"

#include "widgets/framelessdialog.h"
#include "pictures/previewdecoder.h"
#include "widgets/shownname.h"
#include "widgets/uploadselectwidget.h"

#include <QDebug>
#include <QFileInfo>
#include <QPainter>
#include <QPointer>
#include <QRegularExpression>
#include <QStyleOption>
#include <QTimer>
#include <QVBoxLayout>

#include <mutex>

static_assert(UploadWindow::AlbumIdRole == UploadSelectWidget::albumIdKey,
              "the chooser tells albums of one name apart by the page's album id");

namespace {

const QStringList &systemAlbumNames()
{
    static const QStringList names = {
        QStringLiteral("相机"),     QStringLiteral("相機"),      QStringLiteral("camera"),
        QStringLiteral("截屏"),     QStringLiteral("snapshot"),  QStringLiteral("snapshots"),
        QStringLiteral("screenshot"), QStringLiteral("screenshots"),
    };
    return names;
}

} // namespace

// What a decode's thread shares with the page: the page while it lives. The
// thread hands its picture back only under the lock, so the page cannot go
// between the look and the hand-back; a hand-back still queued when the page
// goes is dropped with the page's events.
struct UploadWindow::PreviewLink
{
    std::mutex mutex;
    UploadWindow *page = nullptr;
};

UploadWindow::UploadWindow(QWidget *parent)
    : TitledWindow(parent)
    , contentWidget(nullptr)
    , contentLayout(nullptr)
    , selectWidget(nullptr)
    , retryTimer(new QTimer(this))
    , previewLink(std::make_shared<PreviewLink>())
{
    previewLink->page = this;
    retryTimer->setSingleShot(true);
    connect(retryTimer, &QTimer::timeout, this, &UploadWindow::requestGalleryList);
    initWidgets();
    initConnections();
    setPhotoCount(0);
}

UploadWindow::~UploadWindow()
{
    // A decode under way is not waited for: it is told to stop, and whatever
    // it reads until then is dropped.
    {
        std::lock_guard<std::mutex> lock(previewLink->mutex);
        previewLink->page = nullptr;
    }
    cancelPreviewDecode();
}

void UploadWindow::cancelPreviewDecode()
{
    if (previewCancel)
        previewCancel->store(true);
}

void UploadWindow::initWidgets()
{
    backgroundPixmap.reset(new QPixmap(QStringLiteral(":/centralGalleryPreview/resources/gallery_bg.png")));
    contentWidget = new QWidget(this);
    contentLayout = new QVBoxLayout(contentWidget);
    contentLayout->setContentsMargins(0, 0, 0, 0);
    contentLayout->setSpacing(0);
    contentLayout->addStretch(1);
    selectWidget = new UploadSelectWidget(this);
    contentLayout->addWidget(selectWidget);
    connect(this, &UploadWindow::photoCountChanged, this,
            [this](qlonglong count) {
                selectWidget->setUploadButtonText(count > 0 ? tr("上传(%n张照片)", nullptr, int(count)) : tr("上传"));
            },
            Qt::DirectConnection);
    setContentWidget(contentWidget);
    setTitle(tr("上传照片"));
}

void UploadWindow::initConnections()
{
    connect(selectWidget, &UploadSelectWidget::uploadButtonClicked, this, &UploadWindow::onUploadClicked);
    connect(this, &UploadWindow::albumCreated, this, &UploadWindow::onAlbumCreated);
}

void UploadWindow::setRequests(AlbumListRequest albums, CreateAlbumRequest create)
{
    albumListRequest = std::move(albums);
    createAlbumRequest = std::move(create);
}

void UploadWindow::setPhotoCount(qint64 count)
{
    countText = count <= 0 ? tr("没有选择照片") : tr("共%n张照片", nullptr, int(count));
    emit photoCountChanged(count);
    update();
}

void UploadWindow::setSelectedPhotos(const QStringList &paths)
{
    selection = paths;
    setPhotoCount(paths.size());
    if (paths.isEmpty()) {
        qDebug() << "nothing selected";
        return;
    }
    wantedPreview = paths.first();
    ++previewTicket;
    // One decode runs at a time; a file chosen meanwhile is read once the
    // decode of the earlier one, cancelled now, has let go.
    if (decodingPreview)
        cancelPreviewDecode();
    else
        startPreviewDecode();
}

void UploadWindow::startPreviewDecode()
{
    decodingPreview = true;
    const quint64 ticket = previewTicket;
    const QString path = wantedPreview;
    const std::shared_ptr<PreviewLink> link = previewLink;
    auto handBack = [link, ticket, path](const QImage &image, bool refused) {
        std::lock_guard<std::mutex> lock(link->mutex);
        UploadWindow *page = link->page;
        if (!page)
            return; // the page is gone: the picture is dropped
        QMetaObject::invokeMethod(
            page, [page, ticket, path, image, refused] { page->previewDecoded(ticket, path, image, refused); },
            Qt::QueuedConnection);
    };
    previewCancel = PreviewDecoder::start(path, previewSide, devicePixelRatioF(), handBack);
}

void UploadWindow::previewDecoded(quint64 ticket, const QString &path, const QImage &image, bool refused)
{
    decodingPreview = false;
    if (ticket != previewTicket) {
        // An older choice: a later file was chosen while this one was read.
        if (!wantedPreview.isEmpty())
            startPreviewDecode();
        return;
    }
    wantedPreview.clear();
    if (image.isNull()) {
        qDebug() << "QPixmap is null" << path;
        if (!previewPixmap.isNull())
            previewPixmap.fill(Qt::transparent);
    } else {
        previewPixmap = QPixmap::fromImage(image);
    }
    showPreviewNote(refused);
    update();
}

void UploadWindow::showPreviewNote(bool refused)
{
    // An empty square alone would look like a fault; the upload takes the picture all the same.
    previewNoteText = refused ? tr("图片太大，\n不显示预览") : QString();
}

void UploadWindow::setGallery(QSharedPointer<Vaelstor::QLGallery> g)
{
    // A new handle is a new session; the same handle again (a second sign-in
    // that kept it) keeps the creation under way.
    if (g != gallery)
        dropPendingAnswers();
    signingOut = false;
    holdUpload();
    gallery = std::move(g);
    retryTimer->stop();
    retriesDone = 0;
    requestGalleryList();
}

void UploadWindow::refreshGalleries()
{
    selectWidget->reset();
    retryTimer->stop();
    retriesDone = 0;
    requestGalleryList();
}

void UploadWindow::reset()
{
    selectWidget->reset();
    retryTimer->stop();
    dropPendingAnswers();
    signingOut = false;
    holdUpload();
    gallery.reset();
    setPhotoCount(0);
    // A preview still being read belongs to the session that ended.
    ++previewTicket;
    wantedPreview.clear();
    cancelPreviewDecode();
    if (!previewPixmap.isNull())
        previewPixmap.fill(QColor(237, 237, 238, 255));
    showPreviewNote(false);
}

void UploadWindow::forgetPendingAnswers()
{
    dropPendingAnswers();
    signingOut = true;
    holdUpload();
}

void UploadWindow::dropPendingAnswers()
{
    ++sessionGeneration;
    ++albumListTicket;
    // An answer of the old session may never come (the library drops it with
    // the last handle); the next press must not wait for it.
    creatingAlbum = false;
    holdUpload();
}

void UploadWindow::holdUpload()
{
    selectWidget->setUploadHeld(creatingAlbum || signingOut);
}

void UploadWindow::requestGalleryList()
{
    if (!albumListRequest && !gallery)
        return;
    const quint64 ticket = ++albumListTicket;
    QPointer<UploadWindow> self(this);
    // Answers are handled from the event loop, never inside the request call:
    // the library may answer at once, and the handler may open a modal dialog.
    // Two requests can cross (sign-in and a quick visit of the page): only the
    // latest one's answer is shown, or each album would be listed twice.
    auto callback = [self, ticket](Vaelstor::QLGallery::AlbumList list, long long code) {
        if (!self)
            return;
        QMetaObject::invokeMethod(
            self,
            [self, ticket, list, code] {
                if (self && ticket == self->albumListTicket)
                    self->handleAlbumList(list, code);
            },
            Qt::QueuedConnection);
    };
    if (albumListRequest)
        albumListRequest(callback);
    else if (gallery)
        gallery->getMyOwnAlbums(callback);
}

void UploadWindow::handleAlbumList(const Vaelstor::QLGallery::AlbumList &list, long long code)
{
    if ((code == 10001 || code == -1) && retriesDone < albumListRetries) {
        // The service is busy: ask again later, each time after a longer pause.
        retryTimer->start(retryDelayMs << retriesDone);
        ++retriesDone;
        return;
    }
    retriesDone = 0;
    if (code != 0) {
        qWarning() << "Get album list error:" << code << "\n";
        if (code == 401)
            emit unauthed();
        else
            showMessage(tr("无法获取相册数据，错误代码：%1").arg(code));
        setDisabled(false);
        return;
    }
    // The answer replaces the rows shown; the name field keeps its text.
    selectWidget->clearGalleries();
    for (const auto &album : list.list) {
        QMap<int, QVariant> map;
        if (album.albumId == 1)
            map.insert(0, QObject::tr("相机"));
        else if (album.albumId == 2)
            map.insert(0, QObject::tr("截屏"));
        else
            map.insert(0, QString::fromStdString(album.name));
        map.insert(1, qint64(album.totalImageCount));
        map.insert(AlbumIdRole, qint64(album.albumId));
        selectWidget->addGallery(map);
    }
}

void UploadWindow::onUploadClicked()
{
    if (creatingAlbum)
        return; // the first press is still waiting for its album
    if (signingOut)
        return; // the sign-out waits for the transfers to end; it must not get new ones
    const QMap<int, QVariant> chosen = selectWidget->selectedGallery();
    if (!chosen.isEmpty()) {
        targetAlbumId = chosen.value(AlbumIdRole).toLongLong();
        qDebug() << "upload to gallery:" << targetAlbumId;
        upload();
        return;
    }
    const QString name = selectWidget->galleryName();
    static const QRegularExpression reserved(QStringLiteral("[\\\\/\"\\<\\>\\*\\?\\|\\:\\@]"));
    QString onlyDots = name.split(QLatin1Char('.'), Qt::KeepEmptyParts).join(QString()).trimmed();
    if (name.size() > 20)
        showMessage(tr("相册名称不能超过%1个字符").arg(20));
    else if (name.contains(reserved))
        showMessage(tr("相册名不能含下列特殊字符:\n %1").arg(QStringLiteral("\\ / : * ? \" < > | @")));
    else if (name.startsWith(QLatin1Char('.')))
        showMessage(tr("相册名不能以.开头"));
    else if (name.startsWith(QLatin1Char('_')))
        showMessage(tr("相册名不能以_开头"));
    else if (onlyDots.isEmpty())
        showMessage(tr("相册名不能全为."));
    else if (systemAlbumNames().contains(name, Qt::CaseInsensitive))
        showMessage(tr("该相册名与系统相册重名，请重新设置"));
    else
        createNewGallery(name);
}

void UploadWindow::createNewGallery(const QString &name)
{
    Vaelstor::QLGallery::AlbumSchema schema;
    schema.fileName = name.toStdString();
    schema.type = "group";
    QPointer<UploadWindow> self(this);
    // The answer belongs to this session and this state of the page: after a
    // sign-out, a reset or a new gallery it must not upload the old selection.
    const quint64 generation = sessionGeneration;
    const QWeakPointer<Vaelstor::QLGallery> askedGallery = gallery;
    const bool galleryHeld = !gallery.isNull();
    auto callback = [self, generation, askedGallery, galleryHeld](Vaelstor::QLGallery::AlbumSchema created,
                                                                   long long code) {
        if (!self)
            return;
        QMetaObject::invokeMethod(
            self,
            [self, generation, askedGallery, galleryHeld, created, code] {
                if (!self)
                    return;
                if (generation != self->sessionGeneration || (galleryHeld && askedGallery.isNull())) {
                    qDebug() << "album creation answered after its session ended; nothing is uploaded";
                    return;
                }
                emit self->albumCreated(created, code);
            },
            Qt::QueuedConnection);
    };
    if (!createAlbumRequest && !gallery)
        return;
    creatingAlbum = true;
    holdUpload();
    if (createAlbumRequest)
        createAlbumRequest(schema, callback);
    else
        gallery->createAlbum(schema, callback);
}

void UploadWindow::onAlbumCreated(const Vaelstor::QLGallery::AlbumSchema &schema, long long code)
{
    creatingAlbum = false;
    holdUpload();
    if (code != 0) {
        qWarning() << "Create album error:" << code;
        if (code == 401)
            emit unauthed();
        else
            showMessage(tr("无法创建新相册，错误代码：%1").arg(code));
        setDisabled(false);
        return;
    }
    targetAlbumId = schema.id;
    upload();
}

void UploadWindow::upload()
{
    qDebug() << "request upload" << targetAlbumId << selection;
    QList<UploadTask> batch;
    for (const QString &path : qAsConst(selection)) {
        if (QFileInfo::exists(path)) {
            batch.append(UploadTask(targetAlbumId, path));
            continue;
        }
        FramelessDialog question(this);
        question.setText(tr("文件 %1 并不存在，\n确定要继续吗？").arg(shownName(QFileInfo(path).fileName())));
        question.setButtonTexts(tr("继续"), tr("取消"));
        if (question.exec() != QDialog::Accepted)
            return;
    }
    // The question runs its own event loop: a sign-out may have begun meanwhile.
    if (signingOut)
        return;
    emit batchRequestUpload(batch);
    emit uploadStarted();
    emit newUploadQueueCreated();
}

void UploadWindow::showMessage(const QString &text)
{
    auto *dialog = new FramelessDialog(this);
    dialog->setText(text);
    dialog->setButtonTexts(tr("确定"), tr("取消"));
    dialog->setSingleButton(true);
    dialog->exec();
    dialog->deleteLater();
}

void UploadWindow::paintEvent(QPaintEvent *event)
{
    TitledWindow::paintEvent(event);
    QPainter painter(this);
    painter.translate(100, 155);
    if (backgroundPixmap)
        painter.drawPixmap(0, 0, *backgroundPixmap);
    painter.setClipRect(QRect(5, 13, 120, 120), Qt::ReplaceClip);
    painter.drawPixmap(5, 13, previewPixmap);
    if (!previewNoteText.isEmpty())
        painter.drawText(QRect(7, 13, 116, 120), Qt::AlignCenter | Qt::TextWordWrap, previewNoteText);
    painter.setClipping(false);
    painter.drawText(QRect(5, 132, 120, 41), Qt::AlignHCenter | Qt::AlignBottom, countText);
    QStyleOption option;
    option.initFrom(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
}
