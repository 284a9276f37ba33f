#pragma once
// PLACEHOLDER of the upload page: only the interface the main window uses, so that
// it can be built and wired now. The album transfer screens replace this file.

#include "widgets/titledwindow.h"

#include <QList>
#include <QSharedPointer>
#include <QString>
#include <QStringList>

#include <tuple>

namespace Vaelstor {
class QLGallery;
}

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
    // The real page passes the created album and a code; the main window uses neither.
    void albumCreated();
    void batchRequestUpload(const QList<UploadTask> &tasks);
    void uploadStarted();
    void newUploadQueueCreated();
    void unauthed();

private:
    QSharedPointer<Vaelstor::QLGallery> gallery;
    QStringList selection;
};
