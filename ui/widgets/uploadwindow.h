#pragma once
// PLACEHOLDER of the upload page: only the interface the main window uses, so that
// it can be built and wired now. The album transfer screens replace this file.

#include "widgets/titledwindow.h"

#include <QList>
#include <QSharedPointer>
#include <QString>
#include <QStringList>

#include <tuple>

#include "libvaelstor/qlgallery.h"

// One file to upload: album id, file path.
using UploadTask = std::tuple<qint64, QString>;

class UploadWindow : public TitledWindow
{
    Q_OBJECT
public:
    explicit UploadWindow(QWidget *parent = nullptr);

    void setSelectedPhotos(const QStringList &paths);
    QStringList selectedPhotos() const { return selection; }
    void refreshGalleries();
    void setGallery(QSharedPointer<Vaelstor::QLGallery> gallery);
    void reset();

signals:
    void albumCreated(Vaelstor::QLGallery::AlbumSchema schema, qlonglong code);
    void batchRequestUpload(const QList<UploadTask> &tasks);
    void uploadStarted();
    void newUploadQueueCreated();
    void unauthed();

private:
    QSharedPointer<Vaelstor::QLGallery> gallery;
    QStringList selection;
};
