#pragma once
// The transfer list page: one row per photo to download or upload, handed to the
// gallery's transfer engine at most ten waiting rows per direction at a time,
// with totals, speeds and the bulk actions of its control bar. GUI thread only;
// the engine's callbacks only post reports back to it.

#include "libvaelstor/qlgallery.h"
#include "widgets/downloadwindow.h"
#include "widgets/tasklistviewdelegate.h"
#include "widgets/titledwindow.h"
#include "widgets/uploadwindow.h"

#include <QHash>
#include <QList>
#include <QMetaType>
#include <QSet>
#include <QSharedPointer>

#include <memory>
#include <ostream>

class QListView;
class QStandardItem;
class QStandardItemModel;
class QTimer;
class ProgressControlWidget;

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
Q_DECLARE_METATYPE(Vaelstor::QLGallery::DownloadResult)
Q_DECLARE_METATYPE(std::ostream::pos_type)

class ProgressWindow : public TitledWindow
{
    Q_OBJECT
public:
    explicit ProgressWindow(QWidget *parent = nullptr);
    ~ProgressWindow() override;

    void setGallery(QSharedPointer<Vaelstor::QLGallery> gallery);
    TaskStat getFullTaskStat() const;
    void abortAll();

    QStandardItemModel *model() const { return itemModel; }
    ProgressControlWidget *controlBar() const { return control; }
    // Speed tick and the poll that enables the bar after an abort; tests shorten them.
    void setTimings(int speedIntervalMs, int abortPollMs);
    int speedInterval() const;
    int abortPollInterval() const { return abortPollMs; }
    // One shown speed as the status line writes it, e.g. "1.50KB/S".
    static QString speedText(qint64 bytesPerSecond);

signals:
    void itemProgress(QStandardItem *item, qlonglong current, qlonglong total);
    void itemFinished(QStandardItem *item, Vaelstor::QLGallery::DownloadResult result,
                      std::ostream::pos_type length);
    void updateLabelText(QString content);
    void fullStatusChanged(TaskStat status);
    void allItemsFinished();
    void futureTasksCanceled();

    // Engine reports, tagged with the hand-over they belong to.
    void runProgress(QStandardItem *item, quint64 run, qlonglong current, qlonglong total);
    void runFinished(QStandardItem *item, quint64 run, Vaelstor::QLGallery::DownloadResult result,
                     std::ostream::pos_type length);

public slots:
    void clear();
    void pauseAll();
    void cancelAll();
    void resumeAll();
    void retryAll();
    void scrollToBottom();
    // The list as it opens after a new batch: its first row at the top.
    void scrollToTop();
    void batchRequestUpload(const QList<UploadTask> &tasks);
    void batchRequestDownload(const QList<DownloadTask> &tasks);
    void handleItemProgress(QStandardItem *item, qlonglong current, qlonglong total);
    void handleItemFinished(QStandardItem *item, Vaelstor::QLGallery::DownloadResult result,
                            std::ostream::pos_type length);

private slots:
    void onRunProgress(QStandardItem *item, quint64 run, qlonglong current, qlonglong total);
    void onRunFinished(QStandardItem *item, quint64 run, Vaelstor::QLGallery::DownloadResult result,
                       std::ostream::pos_type length);
    void onSpeedTimer();

private:
    // Lets engine threads reach the window while it exists, and never after.
    struct Link;

    void initWidgets();
    void updateFullStatus();
    void updateLabel();
    void updateSpeedLabel();
    void settleSpeeds(const TaskStat &stat);
    void requeueItems(const QList<QStandardItem *> &items);
    void forgetRun(QStandardItem *item, bool cancelInEngine);
    QString uniqueDownloadPath(const QString &path, qint64 photoId);

    // Hand-over to the engine.
    void scheduleTasks();
    void startDownloadItem(QStandardItem *item);
    void startUploadItem(QStandardItem *item);
    int attachDownloadTask(long long imageId, const QString &path, qint64 size, QStandardItem *item);
    int attachUploadTask(long long albumId, const QString &path, QStandardItem *item);

    QStandardItemModel *itemModel = nullptr;
    QListView *listView = nullptr;
    ProgressControlWidget *control = nullptr;
    QTimer *speedTimer = nullptr;
    QTimer *abortPoll = nullptr;
    int abortPollMs = 2000;
    QSharedPointer<Vaelstor::QLGallery> gallery;
    std::shared_ptr<Link> link;

    // The hand-over each row's engine reports must carry; a row without an
    // entry has no engine task whose reports still count.
    QHash<QStandardItem *, quint64> currentRun;
    // Every row of the model, so a report for a removed row is dropped untouched.
    QSet<QStandardItem *> liveRows;
    quint64 nextRun = 1;
    // Which photo each download target belongs to, so two photos never share a file.
    QHash<QString, qint64> downloadTargets;

    qint64 downloadBytes = 0;
    qint64 uploadBytes = 0;
    qint32 downloadSpeed = 0;
    qint32 uploadSpeed = 0;
    qint32 shownDownloadSpeed = 0;
    qint32 shownUploadSpeed = 0;
};

void syncItemStates(QStandardItem *item, TaskListViewDelegate::TaskState state, int progress);
bool isStateCancelable(TaskListViewDelegate::TaskState state);
