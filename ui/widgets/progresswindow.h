#pragma once
// The transfer list page: one row per photo to download or upload, handed to the
// gallery's transfer engine at most ten waiting rows per direction at a time,
// with totals, speeds and the bulk actions of its control bar. GUI thread only;
// the engine's callbacks only post reports back to it.

#include "libvaelstor/qlgallery.h"
#include "widgets/downloadtargets.h"
#include "widgets/downloadwindow.h"
#include "widgets/tasklistviewdelegate.h"
#include "widgets/titledwindow.h"
#include "widgets/transferledger.h"
#include "widgets/uploadwindow.h"

#include <QList>
#include <QMetaType>
#include <QPointer>
#include <QSharedPointer>

#include <functional>
#include <memory>
#include <ostream>

class QListView;
class QStandardItem;
class QStandardItemModel;
class QTimer;
class FailedFirstModel;
class FramelessDialog;
class ProgressControlWidget;
class TransferItem;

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

    // How the list reaches the transfer engine. Members left empty go to the
    // gallery handle; tests and the benchmark put a scripted engine in. The
    // callbacks handed over may be called on any thread. A download gets the
    // photo's size as the album listing gave it.
    struct Engine
    {
        std::function<int(long long imageId, std::shared_ptr<std::ostream> stream,
                          const Vaelstor::QLGallery::ProgressCb &progress, const Vaelstor::QLGallery::ResultCb &result,
                          const Vaelstor::QLGallery::DownloadBeforeStream &before,
                          const Vaelstor::QLGallery::DownloadAfterStream &after, long long listedSize)>
            download;
        std::function<int(long long albumId, const Vaelstor::QLGallery::UploadFileInfo &info,
                          std::shared_ptr<std::istream> stream, const Vaelstor::QLGallery::ProgressCb &progress,
                          const Vaelstor::QLGallery::ResultCb &result,
                          const Vaelstor::QLGallery::UploadBeforeStream &before,
                          const Vaelstor::QLGallery::UploadAfterStream &after)>
            upload;
        std::function<void(bool download, int taskId)> cancel;
        std::function<void()> cancelAll;
    };

    void setGallery(QSharedPointer<Vaelstor::QLGallery> gallery);
    void setEngine(Engine engine);
    TaskStat getFullTaskStat() const;
    void abortAll();

    QStandardItemModel *model() const { return itemModel; }
    // Where the list shows item: failed rows first, the latest failure on top.
    int shownRow(QStandardItem *item) const;
    ProgressControlWidget *controlBar() const { return control; }
    // Speed tick and the poll that enables the bar after an abort; tests shorten them.
    void setTimings(int speedIntervalMs, int abortPollMs);
    int speedInterval() const;
    int abortPollInterval() const { return abortPollMs; }
    // One shown speed as the status line writes it, e.g. "1.50KB/s".
    static QString speedText(qint64 bytesPerSecond);
    // The control bar's status: the count transferred on one line, the upload and
    // download speeds on the next.
    static QString statusLine(qint64 done, qint64 total, qint64 uploadSpeed, qint64 downloadSpeed);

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
    void requeueItems(const QList<TransferItem *> &items);
    void forgetRun(TransferItem *item);
    void moveToTop(TransferItem *item);
    void showOnce(QPointer<FramelessDialog> &open, const QString &text);
    int startEngineDownload(long long imageId, std::shared_ptr<std::ostream> stream,
                            const Vaelstor::QLGallery::ProgressCb &progress, const Vaelstor::QLGallery::ResultCb &result,
                            const Vaelstor::QLGallery::DownloadBeforeStream &before, long long listedSize);
    int startEngineUpload(long long albumId, const Vaelstor::QLGallery::UploadFileInfo &info,
                          std::shared_ptr<std::istream> stream, const Vaelstor::QLGallery::ProgressCb &progress,
                          const Vaelstor::QLGallery::ResultCb &result,
                          const Vaelstor::QLGallery::UploadBeforeStream &before);

    // Hand-over to the engine.
    void scheduleTasks();
    void startDownloadItem(QStandardItem *item);
    void startUploadItem(QStandardItem *item);
    int attachDownloadTask(long long imageId, const QString &path, qint64 size, QStandardItem *item);
    int attachUploadTask(long long albumId, const QString &path, QStandardItem *item);

    QStandardItemModel *itemModel = nullptr;
    FailedFirstModel *shownModel = nullptr;
    QListView *listView = nullptr;
    ProgressControlWidget *control = nullptr;
    QTimer *speedTimer = nullptr;
    QTimer *abortPoll = nullptr;
    int abortPollMs = 2000;
    QSharedPointer<Vaelstor::QLGallery> gallery;
    Engine engine;
    std::shared_ptr<Link> link;

    // Running totals and the queues of rows waiting for a hand-over; every
    // row is registered here from its birth to its death.
    TransferLedger ledger;
    quint64 nextRun = 1;
    // Which file each download lands in.
    DownloadTargets targets;
    // At most one box per kind of message is open at a time.
    QPointer<FramelessDialog> limitDialog;
    QPointer<FramelessDialog> signInDialog;

    qint64 downloadBytes = 0;
    qint64 uploadBytes = 0;
    qint32 downloadSpeed = 0;
    qint32 uploadSpeed = 0;
    qint32 shownDownloadSpeed = 0;
    qint32 shownUploadSpeed = 0;
};

void syncItemStates(QStandardItem *item, TaskListViewDelegate::TaskState state, int progress);
bool isStateCancelable(TaskListViewDelegate::TaskState state);
