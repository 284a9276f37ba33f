#pragma once
// PLACEHOLDER of the transfer list page: only the interface the main window uses,
// so that it can be built and wired now. The album transfer screens replace this file.

#include "widgets/downloadwindow.h"
#include "widgets/titledwindow.h"
#include "widgets/uploadwindow.h"

#include <QList>
#include <QMetaType>
#include <QSharedPointer>

namespace Vaelstor {
class QLGallery;
}

// Counters of the transfer list.
struct TaskStat
{
    qint32 done = 0;
    qint32 failed = 0;
    qint32 cancelled = 0;
    qint32 paused = 0;
    qint32 spare = 0;
    qint32 total = 0;
};
Q_DECLARE_METATYPE(TaskStat)

class ProgressWindow : public TitledWindow
{
    Q_OBJECT
public:
    explicit ProgressWindow(QWidget *parent = nullptr);

    void setGallery(QSharedPointer<Vaelstor::QLGallery> gallery);
    TaskStat getFullTaskStat() const;

public slots:
    void pauseAll();
    void cancelAll();
    void clear();
    void scrollToBottom();
    void batchRequestDownload(const QList<DownloadTask> &tasks);
    void batchRequestUpload(const QList<UploadTask> &tasks);

signals:
    void fullStatusChanged(TaskStat status);
    void allItemsFinished();
    void futureTasksCanceled();

private:
    QSharedPointer<Vaelstor::QLGallery> gallery;
};
