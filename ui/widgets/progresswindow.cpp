/*
 * Runs the transfer list page. Rows live in an unparented QStandardItemModel and are shown through
 * a FailedFirstModel, while the ledger keeps the per-state counts that getFullTaskStat reads.
 * Engine reports come back as queued signals: onRunFinished drops any report whose run tag no
 * longer matches its row, and handleItemFinished turns a result into a row state, refreshes the
 * totals and calls scheduleTasks. Every totals refresh goes through updateFullStatus, which feeds
 * the control bar, settles the speeds and rewrites the status line. The bulk actions change row
 * states first, then abort the engine or requeue the rows.
 */
#include "widgets/progresswindow.h"

#include "widgets/failedfirstmodel.h"
#include "widgets/framelessdialog.h"
#include "widgets/progresscontrolwidget.h"
#include "widgets/progresswindowlink.h"
#include "widgets/transferitem.h"
#include "widgets/transferlistview.h"
#include "widgets/transferrow.h"
#include "utils/runtimeinfouploader.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QListView>
#include <QStandardItemModel>
#include <QTimer>
#include <QVBoxLayout>

using Result = Vaelstor::QLGallery::UploadResult;
using State = TaskListViewDelegate::TaskState;

ProgressWindow::ProgressWindow(QWidget *parent)
    : TitledWindow(parent)
    , itemModel(new QStandardItemModel)
    , link(std::make_shared<Link>(this))
{
    // The queued connections below carry these types between threads, so they are registered
    // before any report can arrive.
    qRegisterMetaType<TaskStat>("TaskStat");
    qRegisterMetaType<std::string>("std::string");
    qRegisterMetaType<Vaelstor::QLGallery::DownloadResult>("Vaelstor::QLGallery::DownloadResult");
    qRegisterMetaType<std::ostream::pos_type>("std::ostream::pos_type");
    initWidgets();
    // itemProgress keeps the default connection, so it is handled at once when emitted on the GUI
    // thread. The other reports are always queued, so even one emitted on the GUI thread is
    // handled from the event loop after the emitting code returns.
    connect(this, &ProgressWindow::itemProgress, this, &ProgressWindow::handleItemProgress);
    connect(this, &ProgressWindow::itemFinished, this, &ProgressWindow::handleItemFinished, Qt::QueuedConnection);
    connect(this, &ProgressWindow::runProgress, this, &ProgressWindow::onRunProgress, Qt::QueuedConnection);
    connect(this, &ProgressWindow::runFinished, this, &ProgressWindow::onRunFinished, Qt::QueuedConnection);
    // Each tick turns the bytes counted since the last tick into per-second speeds; see
    // onSpeedTimer.
    speedTimer = new QTimer(this);
    speedTimer->setInterval(3000);
    connect(speedTimer, &QTimer::timeout, this, &ProgressWindow::onSpeedTimer);
    speedTimer->start();
}

ProgressWindow::~ProgressWindow()
{
    // Engine threads that report from now on find no window.
    link->detach();
    // itemModel has no QObject parent and is deleted by hand, while shownModel is a child of the
    // window and is destroyed after this body. Unhooking it first keeps the proxy from holding a
    // deleted source.
    shownModel->setSourceModel(nullptr);
    delete itemModel;
}

void ProgressWindow::initWidgets()
{
    setTitle(tr("传输列表"));
    auto *content = new QWidget;
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 10, 0, 10);
    setContentWidget(content);
    listView = new TransferListView(content);
    listView->setSpacing(8);
    listView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    listView->setItemDelegate(new TaskListViewDelegate(this));
    shownModel = new FailedFirstModel(this);
    shownModel->setSourceModel(itemModel);
    listView->setModel(shownModel);
    listView->setUniformItemSizes(true);
    listView->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    layout->addWidget(listView);
    control = new ProgressControlWidget(content);
    connect(control, &ProgressControlWidget::paused, this, &ProgressWindow::pauseAll);
    connect(control, &ProgressControlWidget::canceled, this, &ProgressWindow::cancelAll);
    connect(control, &ProgressControlWidget::resumed, this, &ProgressWindow::resumeAll);
    connect(control, &ProgressControlWidget::retried, this, &ProgressWindow::retryAll);
    connect(control, &ProgressControlWidget::completed, this, &ProgressWindow::backClicked);
    connect(this, &ProgressWindow::updateLabelText, control, &ProgressControlWidget::setStatusText);
    connect(this, &ProgressWindow::fullStatusChanged, control, &ProgressControlWidget::onTaskStatusChanged);
    // A direct connection, so settleSpeeds runs inside the emit: after the control bar has taken
    // the new totals, and before updateFullStatus writes the status line.
    connect(this, &ProgressWindow::fullStatusChanged, this, &ProgressWindow::settleSpeeds, Qt::DirectConnection);
    layout->addWidget(control);
    // With no rows yet every count is 0, so the bar's mode works out to Done and it shows its
    // single done button.
    updateFullStatus();
    update();
}

// The poll interval is read only when abortAll starts a new poll, so a poll that is already
// running keeps its old interval.
void ProgressWindow::setTimings(int speedIntervalMs, int pollMs)
{
    speedTimer->setInterval(speedIntervalMs);
    abortPollMs = pollMs;
}

int ProgressWindow::speedInterval() const
{
    return speedTimer->interval();
}

void ProgressWindow::setGallery(QSharedPointer<Vaelstor::QLGallery> g)
{
    gallery = std::move(g);
}

void ProgressWindow::setEngine(Engine e)
{
    engine = std::move(e);
}

TaskStat ProgressWindow::getFullTaskStat() const
{
    // The ledger keeps the counts as rows change, so a count costs the same at any length.
    TaskStat stat;
    stat.done = ledger.rowsInState(State::Completed);
    stat.cancelled = ledger.rowsInState(State::Canceled);
    stat.paused = ledger.rowsInState(State::Paused);
    // Failures sum the five end states that retryAll requeues, e.g. 2 SpaceFull rows plus 1 Failed
    // row give failed 3.
    for (int state : {State::AlbumFull, State::AlbumNotExist, State::ImageNotExist, State::SpaceFull, State::Failed})
        stat.failed += ledger.rowsInState(state);
    stat.total = ledger.total();
    // Download rows are counted only for the usage statistics; TaskStat has no field for them.
    const int downloads = ledger.downloadRows();
    qDebug() << "running stat:" << stat.total << stat.done << stat.failed << stat.paused << stat.cancelled
             << "downloads:" << downloads;
    // Every count feeds the usage statistics, whoever asked for it; the uploader
    // is gone once the application object is being torn down.
    if (RuntimeInfoUploader *stats = RuntimeInfoUploader::instance())
        stats->updateItems(stat.total, stat.failed,
                           stat.total - stat.done - stat.failed - stat.paused - stat.cancelled, downloads);
    return stat;
}

void ProgressWindow::updateFullStatus()
{
    const TaskStat stat = getFullTaskStat();
    emit fullStatusChanged(stat);
    // Paused rows do not count as ended here. An empty list, with total 0, fires allItemsFinished
    // on every call.
    if (stat.done + stat.failed + stat.cancelled == stat.total)
        emit allItemsFinished();
    updateLabel();
}

QString ProgressWindow::speedText(qint64 v)
{
    static const char *const units[] = {"B", "KB", "MB", "GB", "TB", "PB"};
    double value = double(v);
    int divisions = 0;
    // Division starts only above 1024, each further step needs a value above 1024, and the last
    // unit caps the index inside the six-entry table. So 1536 gives 1.5 and "1.50KB/s", while
    // exactly 1024 stays "1024.00B/s".
    if (v > 1024) {
        value /= 1024;
        divisions = 1;
        while (value > 1024 && divisions < 5) {
            value /= 1024;
            ++divisions;
        }
    }
    return QStringLiteral("%1%2/s").arg(value, 0, 'f', 2).arg(QLatin1String(units[divisions]));
}

QString ProgressWindow::statusLine(qint64 done, qint64 total, qint64 uploadSpeed, qint64 downloadSpeed)
{
    // The count and the speeds each have a line of their own: on one line, four-
    // digit counts and two speeds are wider than the window in English, and the
    // centred text lost its ends, the count's first digit among them.
    const QString speeds =
        QStringLiteral("\uFFEA%1\u00B7\uFFEC%2").arg(speedText(uploadSpeed), speedText(downloadSpeed));
    // The line break travels inside the value for %3, so the translated text needs only one
    // placeholder for the whole speed line.
    return tr("已传输 %1/%2 %3").arg(done).arg(total).arg(QLatin1Char('\n') + speeds);
}

void ProgressWindow::updateLabel()
{
    // Recounts instead of taking a caller's totals, which also pushes the counts to the usage
    // statistics again. The speeds come from the shown pair, which only updateSpeedLabel and clear
    // set.
    const TaskStat stat = getFullTaskStat();
    emit updateLabelText(statusLine(stat.done, stat.total, shownUploadSpeed, shownDownloadSpeed));
}

void ProgressWindow::updateSpeedLabel()
{
    // An unchanged pair skips the recount and label rewrite that would otherwise happen on every
    // tick.
    if (downloadSpeed == shownDownloadSpeed && uploadSpeed == shownUploadSpeed)
        return;
    shownDownloadSpeed = downloadSpeed;
    shownUploadSpeed = uploadSpeed;
    updateLabel();
}

void ProgressWindow::settleSpeeds(const TaskStat &stat)
{
    // Once every row has ended or is paused, nothing can still be moving, so the speeds drop to 0
    // at once rather than at the next tick.
    if (stat.done + stat.failed + stat.cancelled + stat.paused >= stat.total) {
        downloadSpeed = 0;
        uploadSpeed = 0;
        updateSpeedLabel();
    }
}

void ProgressWindow::onSpeedTimer()
{
    // Whole seconds with a floor of 1: a 3000 ms interval divides by 3, while a 500 ms interval
    // divides by 1, so half a second's bytes are reported as they are.
    const qint64 seconds = qMax(1, speedTimer->interval() / 1000);
    downloadSpeed = qint32(downloadBytes / seconds);
    uploadSpeed = qint32(uploadBytes / seconds);
    // The counters restart on each tick, so each speed covers a single interval.
    downloadBytes = 0;
    uploadBytes = 0;
    updateSpeedLabel();
    if (RuntimeInfoUploader *stats = RuntimeInfoUploader::instance())
        stats->updateSpeed(uploadSpeed, downloadSpeed);
}

void syncItemStates(QStandardItem *item, TaskListViewDelegate::TaskState state, int progress)
{
    if (!item) {
        qWarning() << "item is null";
        return;
    }
    qDebug() << "item is sync to" << state << "previously" << item->data(TaskStateRole).toInt()
             << "taskId:" << item->data(TaskIdRole).toInt();
    item->setData(int(state), TaskStateRole);
    item->setData(progress, ProgressRole);
}

bool isStateCancelable(TaskListViewDelegate::TaskState state)
{
    qDebug() << "isStateCancelable" << state;
    // These are the states in which a row has not yet ended; cancelAll turns exactly these into
    // Canceled.
    return state == State::Waiting || state == State::Downloading || state == State::Uploading
        || state == State::Paused || state == State::WaitingRetry;
}

// Reached on the GUI thread through a queued connection, and only a report whose run matches the
// row's current run goes on to handleItemFinished. The ledger check comes first, so the cast and
// the run read only touch a row that is still registered.
void ProgressWindow::onRunFinished(QStandardItem *item, quint64 run, Vaelstor::QLGallery::DownloadResult result,
                                   std::ostream::pos_type length)
{
    // A report of an earlier hand-over, or of a row that is gone, changes nothing.
    if (!ledger.contains(item) || static_cast<TransferItem *>(item)->run != run)
        return;
    handleItemFinished(item, result, length);
}

void ProgressWindow::handleItemFinished(QStandardItem *item, Vaelstor::QLGallery::DownloadResult result,
                                        std::ostream::pos_type length)
{
    // Also reached from itemFinished, which carries no run tag, so a row that has left the ledger
    // is turned away here too, before its data is read.
    const bool live = ledger.contains(item);
    qDebug() << "handleItemFinished, result:" << int(result) << ",length:" << qint64(std::streamoff(length))
             << "taskId:" << (live ? item->data(TaskIdRole).toInt() : -1);
    if (!live)
        return;
    auto *row = static_cast<TransferItem *>(item);
    row->setData(false, AttachedRole);
    const auto current = State(row->state());
    // Any result not listed below, AuthError among them, leaves the row Failed.
    State next = State::Failed;
    switch (result) {
    case Result::Success:
    case Result::FileExists:
    case Result::Duplicated:
        next = State::Completed;
        break;
    case Result::BadReply:
    case Result::ServerError:
    case Result::TooManyRequests:
    case Result::BlockHashMismatch:
    case Result::Code50009:
    case Result::NetworkError:
        next = State::WaitingRetry;
        break;
    case Result::SpaceFull: next = State::SpaceFull; break;
    case Result::AlbumFull: next = State::AlbumFull; break;
    // An abort that follows pauseAll keeps the row Paused, because pauseAll marks the row before
    // aborting; any other abort cancels the row.
    case Result::Aborted: next = current == State::Paused ? State::Paused : State::Canceled; break;
    case Result::AlbumNotFound: next = State::AlbumNotExist; break;
    default: break;
    }
    // Only a completed row shows full progress; every other outcome shows 0.
    syncItemStates(row, next, next == State::Completed ? 100 : 0);
    // The engine keeps retrying a row that waits for a retry, and its next run
    // counts its bytes from 0 again; every other result ends the row's task.
    if (next == State::WaitingRetry)
        row->resetBytes();
    else
        row->run = 0;
    if (next == State::Failed)
        moveToTop(row);
    if (result == Result::TooManyRequests)
        showOnce(limitDialog, tr("您的请求过快或请求总额已达到上限"));
    else if (result == Result::AuthError)
        showOnce(signInDialog, tr("您的账号可能需要重新登录"));
    // Every outcome other than Success or FileExists, Duplicated included, zeroes both speeds at
    // once.
    if (result != Result::Success && result != Result::FileExists) {
        downloadSpeed = 0;
        uploadSpeed = 0;
        updateSpeedLabel();
    }
    updateFullStatus();
    scheduleTasks();
}

void ProgressWindow::showOnce(QPointer<FramelessDialog> &open, const QString &text)
{
    // Many rows fail alike at once; one box tells the user, not one per row.
    if (open)
        return;
    // WA_DeleteOnClose deletes the box when it closes, and the QPointer in open then reads null,
    // so the next failure of that kind can open a new box.
    auto *dialog = new FramelessDialog(this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setText(text);
    dialog->setButtonTexts(tr("确定"), tr("取消"));
    dialog->setSingleButton(true);
    dialog->show();
    open = dialog;
}

void ProgressWindow::moveToTop(TransferItem *item)
{
    // Shown on top; the row model keeps its order, so nothing moves through it.
    shownModel->moveToTop(item->row());
}

int ProgressWindow::shownRow(QStandardItem *item) const
{
    // Maps the source index through the proxy, so the row number reflects any moveToTop
    // reordering.
    return shownModel->mapFromSource(item->index()).row();
}

void ProgressWindow::pauseAll()
{
    const int rows = itemModel->rowCount();
    for (int row = 0; row < rows; ++row) {
        QStandardItem *item = itemModel->item(row);
        // Paused rows and ended rows are left alone. The rows marked here stay Paused when their
        // abort is reported; see handleItemFinished.
        const int state = item->data(TaskStateRole).toInt();
        if (state == State::Waiting || state == State::Downloading || state == State::Uploading
            || state == State::WaitingRetry) {
            qDebug() << "about to pause" << item->data(TaskIdRole).toInt();
            syncItemStates(item, State::Paused, 0);
        }
    }
    // The abort comes after the state changes, so the Aborted results it causes find the rows
    // already Paused.
    abortAll();
    updateFullStatus();
}

void ProgressWindow::cancelAll()
{
    qDebug() << "about to cancelAll";
    emit futureTasksCanceled();
    const int rows = itemModel->rowCount();
    for (int row = 0; row < rows; ++row) {
        QStandardItem *item = itemModel->item(row);
        // Paused rows are cancelled too.
        if (isStateCancelable(State(item->data(TaskStateRole).toInt())))
            syncItemStates(item, State::Canceled, 0);
    }
    abortAll();
    updateFullStatus();
}

void ProgressWindow::abortAll()
{
    qDebug() << "aborting all tasks";
    // Called only for its side effects: it logs the counts and pushes them to the usage
    // statistics.
    getFullTaskStat();
    // A scripted engine's cancelAll takes precedence over the gallery. With neither set, nothing
    // is cancelled, but the bar is still disabled.
    if (engine.cancelAll) {
        engine.cancelAll();
    } else if (gallery) {
        gallery->cancelAllDownloads();
        gallery->cancelAllUploads();
    }
    // The bar stays disabled until the poll below finds no row waiting or running, so resume and
    // retry cannot be pressed while aborts are still coming in.
    control->setDisabled(true);
    if (abortPoll)
        return; // the running poll enables the bar once nothing is ongoing
    abortPoll = new QTimer(this);
    connect(abortPoll, &QTimer::timeout, this, [this] {
        const TaskStat s = getFullTaskStat();
        // Rows still waiting or running are the total minus every end state and the paused rows.
        // For example, total 5, done 2 and cancelled 3 give 0, so the bar comes back and the poll
        // deletes itself.
        if (s.total - s.cancelled - s.failed - s.paused - s.done <= 0) {
            control->setEnabled(true);
            abortPoll->stop();
            abortPoll->deleteLater();
            abortPoll = nullptr;
        }
    });
    abortPoll->start(abortPollMs);
}

void ProgressWindow::resumeAll()
{
    // Every row that has not ended is collected, including rows already waiting or running, and
    // the rows are requeued with downloads before uploads.
    QList<TransferItem *> downloads, uploads;
    const int rows = itemModel->rowCount();
    for (int row = 0; row < rows; ++row) {
        auto *item = static_cast<TransferItem *>(itemModel->item(row));
        const int state = item->state();
        if (state == State::Waiting || state == State::Downloading || state == State::Uploading
            || state == State::Paused || state == State::WaitingRetry)
            (item->isDownload() ? downloads : uploads).append(item);
    }
    requeueItems(downloads);
    requeueItems(uploads);
    updateFullStatus();
}

void ProgressWindow::retryAll()
{
    // Only the five failed end states are retried; rows waiting for the engine's own retry are
    // left to it.
    QList<TransferItem *> downloads, uploads;
    const int rows = itemModel->rowCount();
    for (int row = 0; row < rows; ++row) {
        auto *item = static_cast<TransferItem *>(itemModel->item(row));
        const int state = item->state();
        if (state == State::AlbumFull || state == State::AlbumNotExist || state == State::ImageNotExist
            || state == State::SpaceFull || state == State::Failed)
            (item->isDownload() ? downloads : uploads).append(item);
    }
    // requeueItems refreshes the totals itself, so this method needs no refresh of its own.
    requeueItems(downloads);
    requeueItems(uploads);
}

void ProgressWindow::forgetRun(TransferItem *item)
{
    // A run of 0 means the row has no live hand-over, so there is nothing to cancel; a second call
    // also returns here.
    if (item->run == 0)
        return;
    // Zeroing the run before cancelling makes the cancelled task's late reports mismatch the row
    // in onRunFinished.
    item->run = 0;
    const int taskId = item->data(TaskIdRole).toInt();
    // A negative task id sends no cancel, but the run is still forgotten.
    if (taskId >= 0) {
        // A scripted engine's cancel wins; otherwise the gallery's cancel for the row's direction
        // is used.
        if (engine.cancel)
            engine.cancel(item->isDownload(), taskId);
        else if (gallery && item->isDownload())
            gallery->cancelDownload(taskId);
        else if (gallery)
            gallery->cancelUpload(taskId);
    }
    item->setData(false, AttachedRole);
}

void ProgressWindow::requeueItems(const QList<TransferItem *> &items)
{
    for (TransferItem *item : items) {
        // A row whose engine task may still run (paused before its abort was
        // reported, or waiting for the engine's own retry) is handed over anew:
        // the old task is cancelled and its late reports are dropped, so one
        // photo never runs twice and a late abort cannot cancel the new run.
        const int state = item->state();
        if (state == State::Paused || state == State::WaitingRetry)
            forgetRun(item);
        // The next run counts its bytes from 0, so the speed line stays right.
        item->resetBytes();
        // Progress restarts at 0, and the row waits for the hand-over in scheduleTasks below.
        syncItemStates(item, State::Waiting, 0);
    }
    updateFullStatus();
    scheduleTasks();
}

void ProgressWindow::clear()
{
    // cancelAll runs while the gallery is still set, so its abort can still reach the gallery.
    cancelAll();
    gallery.reset();
    targets.clear();
    itemModel->clear();
    // A new session starts with none of the last one's figures on the status line.
    downloadBytes = uploadBytes = 0;
    downloadSpeed = uploadSpeed = 0;
    shownDownloadSpeed = shownUploadSpeed = 0;
    // With no rows left, the bar returns to its single done button, the same one updateFullStatus
    // below picks from all-zero totals.
    control->showDoneButton();
    updateFullStatus();
}

void ProgressWindow::scrollToBottom()
{
    listView->scrollToBottom();
}

void ProgressWindow::scrollToTop()
{
    listView->scrollToTop();
}
