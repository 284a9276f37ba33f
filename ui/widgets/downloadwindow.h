#pragma once
// PLACEHOLDER of the download page: only the interface the main window uses, so
// that it can be built and wired now. The album transfer screens replace this file.

#include "widgets/titledwindow.h"

#include <QList>
#include <QSharedPointer>
#include <QString>

#include <tuple>

namespace Vaelstor {
class QLGallery;
}

// One photo to download: photo id, file path, file size.
using DownloadTask = std::tuple<qint64, QString, qint64>;

class DownloadWindow : public TitledWindow
{
    Q_OBJECT
public:
    explicit DownloadWindow(QWidget *parent = nullptr);

    void resetSelection();
    void refreshGalleries();
    void setGallery(QSharedPointer<Vaelstor::QLGallery> gallery);
    void reset();

public slots:
    void cancelDownloadAlbums();

signals:
    void downloadStarted();
    void newDownloadQueueCreated();
    void unauthed();
    void batchRequestDownload(const QList<DownloadTask> &tasks);

private:
    QSharedPointer<Vaelstor::QLGallery> gallery;
    bool cancelled = false;
};
