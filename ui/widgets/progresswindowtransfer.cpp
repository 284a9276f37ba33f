// The transfer list's hand-over of rows to the gallery's transfer engine, and
// the engine's progress reports applied back to the rows.

#include "widgets/downloadstream.h"
#include "widgets/progresscontrolwidget.h"
#include "widgets/progresswindow.h"
#include "widgets/progresswindowlink.h"
#include "widgets/transferitem.h"
#include "widgets/transferrow.h"

#include <algorithm>

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QStandardItemModel>

#include <fstream>

using Result = Vaelstor::QLGallery::UploadResult;
using State = TaskListViewDelegate::TaskState;

namespace {

// Ten waiting rows per direction in the engine's queue keep it short.
constexpr int handOverLimit = 10;

// The stream position a report carries: -1 for a stream never opened or failed.
template <class Stream, class Position>
std::ostream::pos_type positionOf(Stream &stream, Position position)
{
    if (!stream.is_open() || stream.fail())
        return std::ostream::pos_type(-1);
    return std::ostream::pos_type(std::streamoff((stream.*position)()));
}

} // namespace

void ProgressWindow::batchRequestDownload(const QList<DownloadTask> &tasks)
{
    QList<QStandardItem *> rows;
    rows.reserve(tasks.size());
    for (const DownloadTask &task : tasks) {
        const QString path = targets.claim(std::get<1>(task), std::get<0>(task));
        auto *item = new TransferItem(&ledger, FlagPhoto | FlagDownload, std::get<0>(task), path, std::get<2>(task));
        item->setText(QFileInfo(path).completeBaseName());
        rows.append(item);
    }
    // One insertion for the whole batch: the view lays out once, not once per row.
    itemModel->invisibleRootItem()->appendRows(rows);
    updateFullStatus();
    control->showActionButtons();
    scheduleTasks();
}

void ProgressWindow::batchRequestUpload(const QList<UploadTask> &tasks)
{
    QList<QStandardItem *> rows;
    rows.reserve(tasks.size());
    for (const UploadTask &task : tasks) {
        const QString path = std::get<1>(task);
        auto *item = new TransferItem(&ledger, FlagPhoto | FlagUpload, std::get<0>(task), path, -1);
        item->setText(QFileInfo(path).completeBaseName());
        rows.append(item);
    }
    itemModel->invisibleRootItem()->appendRows(rows);
    updateFullStatus();
    control->showActionButtons();
    scheduleTasks();
}

void ProgressWindow::scheduleTasks()
{
    // The ledger knows how many handed-over rows still wait in the engine and
    // which rows wait for a hand-over, so a pass touches only the rows it starts.
    for (const bool download : {true, false}) {
        while (ledger.attachedWaiting(download) < handOverLimit) {
            TransferItem *item = ledger.nextToHandOver(download);
            if (!item)
                break;
            if (download)
                startDownloadItem(item);
            else
                startUploadItem(item);
            // A start always takes the row out of the queue (handed over or
            // ended); should it not, stop rather than start it again and again.
            if (ledger.nextToHandOver(download) == item)
                break;
        }
    }
}

void ProgressWindow::startDownloadItem(QStandardItem *item)
{
    const int id = attachDownloadTask(item->data(RemoteIdRole).toLongLong(), item->data(FilePathRole).toString(),
                                      item->data(FileSizeRole).toLongLong(), item);
    item->setData(id, TaskIdRole);
    item->setData(int(State::Waiting), TaskStateRole);
}

void ProgressWindow::startUploadItem(QStandardItem *item)
{
    const int id = attachUploadTask(item->data(RemoteIdRole).toLongLong(), item->data(FilePathRole).toString(), item);
    item->setData(id, TaskIdRole);
    // A source that vanished before its hand-over ends the row at once instead
    // of leaving it waiting for a result that never comes; it holds no place
    // among the ten, so the pass goes on with the next row.
    if (id == -1 && item->data(AttachedRole).toBool()) {
        static_cast<TransferItem *>(item)->run = 0;
        item->setData(false, AttachedRole);
        syncItemStates(item, State::ImageNotExist, 0);
        updateFullStatus();
        return;
    }
    item->setData(int(State::Waiting), TaskStateRole);
}

int ProgressWindow::attachDownloadTask(long long imageId, const QString &listedPath, qint64 size, QStandardItem *item)
{
    auto *row = static_cast<TransferItem *>(item);
    // A file of another size under the photo's name is the user's own: the
    // photo goes under the next free name instead of replacing it.
    const DownloadTargets::Placement placement = targets.place(listedPath, imageId, size);
    const QString &path = placement.path;
    if (path != listedPath)
        row->setData(path, FilePathRole);
    const QFileInfo info(path);
    const std::string localPath = QFile::encodeName(path).toStdString();
    auto stream = std::shared_ptr<std::ostream>(new DownloadStream(localPath));
    item->setData(info.completeBaseName(), Qt::DisplayRole);
    item->setData(int(State::Waiting), TaskStateRole);
    item->setData(true, AttachedRole);
    const quint64 run = nextRun++;
    row->run = run;

    if (placement.complete) {
        item->setData(-1, TaskIdRole);
        item->setData(imageId, RemoteIdRole);
        emit runFinished(item, run, Result::Success, std::ostream::pos_type(size));
        return -1;
    }
    item->setData(int(State::Waiting), TaskStateRole);
    if (!engine.download && !gallery) {
        // Rows only exist while signed in; without a handle the row waits attached.
        qWarning() << "no gallery to hand the download to";
        return -1;
    }

    const std::shared_ptr<Link> link = this->link;
    auto progress = [link, item, run](long long current, long long total) {
        link->progress(item, run, current, total);
    };
    auto result = [link, item, run, stream](Result r, const std::string &) {
        auto *file = static_cast<DownloadStream *>(stream.get());
        std::ostream::pos_type position = positionOf(*file, &DownloadStream::tellp);
        // Only a whole, closed file takes the target's name.
        if (r == Result::Success && !file->finish()) {
            qWarning() << "download could not be put in place:" << QString::fromStdString(file->targetPath());
            r = Result::WriteError;
        }
        link->finished(item, run, r, position);
    };
    const QString folder = info.absolutePath();
    auto before = [folder](std::shared_ptr<std::ostream> s) {
        auto *file = dynamic_cast<DownloadStream *>(s.get());
        if (!file) {
            qWarning() << "cannot cast ostream to ofstream";
            return false;
        }
        if (!QFileInfo(folder).isDir()) {
            qWarning() << "download position not exists";
            return false;
        }
        return file->openTemporary();
    };
    // The listing's size is what the service's blocks must add up to.
    const int id = startEngineDownload(imageId, stream, progress, result, before, size);
    item->setData(id, TaskIdRole);
    item->setData(imageId, RemoteIdRole);
    return id;
}

int ProgressWindow::attachUploadTask(long long albumId, const QString &path, QStandardItem *item)
{
    qDebug() << "attachUploadTask" << albumId << path;
    if (!item)
        return -1;
    const QFileInfo info(path);
    item->setData(info.completeBaseName(), Qt::DisplayRole);
    item->setData(int(State::Waiting), TaskStateRole);
    item->setData(true, AttachedRole);
    if (!info.exists())
        return -1;

    if (!engine.upload && !gallery) {
        qWarning() << "no gallery to hand the upload to";
        return -2;
    }
    auto stream = std::make_shared<std::ifstream>();
    Vaelstor::QLGallery::UploadFileInfo file;
    file.size = info.size();
    file.dateModified = info.lastModified().toMSecsSinceEpoch();
    file.dateTaken = info.birthTime().isValid() ? info.birthTime().toMSecsSinceEpoch()
                                                : info.lastModified().toMSecsSinceEpoch();
    file.fileName = info.fileName().toStdString();
    file.mimeType = QMimeDatabase().mimeTypeForFile(info).name().toStdString();

    const quint64 run = nextRun++;
    static_cast<TransferItem *>(item)->run = run;
    const std::shared_ptr<Link> link = this->link;
    auto progress = [link, item, run](long long current, long long total) {
        link->progress(item, run, current, total);
    };
    auto result = [link, item, run, stream](Result r, const std::string &) {
        link->finished(item, run, r, positionOf(*stream, &std::ifstream::tellg));
    };
    const std::string localPath = QFile::encodeName(path).toStdString();
    auto before = [localPath](std::shared_ptr<std::istream> s) {
        auto *in = dynamic_cast<std::ifstream *>(s.get());
        if (!in) {
            qWarning() << "cannot cast istream to ifstream";
            return false;
        }
        if (in->is_open())
            return true;
        in->clear();
        in->open(localPath, std::ios::in | std::ios::binary);
        return in->is_open();
    };
    const int id = startEngineUpload(albumId, file, stream, progress, result, before);
    item->setData(id, TaskIdRole);
    item->setData(albumId, RemoteIdRole);
    return id;
}

int ProgressWindow::startEngineDownload(long long imageId, std::shared_ptr<std::ostream> stream,
                                        const Vaelstor::QLGallery::ProgressCb &progress,
                                        const Vaelstor::QLGallery::ResultCb &result,
                                        const Vaelstor::QLGallery::DownloadBeforeStream &before,
                                        long long listedSize)
{
    if (engine.download)
        return engine.download(imageId, std::move(stream), progress, result, before,
                               Vaelstor::QLGallery::DownloadAfterStream(), listedSize);
    return gallery->downloadImage(imageId, std::move(stream), progress, result, before,
                                  Vaelstor::QLGallery::DownloadAfterStream(), listedSize);
}

int ProgressWindow::startEngineUpload(long long albumId, const Vaelstor::QLGallery::UploadFileInfo &info,
                                      std::shared_ptr<std::istream> stream,
                                      const Vaelstor::QLGallery::ProgressCb &progress,
                                      const Vaelstor::QLGallery::ResultCb &result,
                                      const Vaelstor::QLGallery::UploadBeforeStream &before)
{
    if (engine.upload)
        return engine.upload(albumId, info, std::move(stream), progress, result, before,
                             Vaelstor::QLGallery::UploadAfterStream());
    return gallery->uploadImage(albumId, info, std::move(stream), progress, result, before,
                                Vaelstor::QLGallery::UploadAfterStream());
}

void ProgressWindow::onRunProgress(QStandardItem *item, quint64 run, qlonglong current, qlonglong total)
{
    if (!ledger.contains(item) || static_cast<TransferItem *>(item)->run != run)
        return;
    handleItemProgress(item, current, total);
}

void ProgressWindow::handleItemProgress(QStandardItem *item, qlonglong current, qlonglong total)
{
    if (!ledger.contains(item))
        return;
    auto *row = static_cast<TransferItem *>(item);
    // Only a row that waits, transfers or waits for the engine's retry takes a
    // report: one already on its way when the row was paused, cancelled or
    // settled must not bring it back to life.
    const int state = row->state();
    if (state != State::Waiting && state != State::Downloading && state != State::Uploading
        && state != State::WaitingRetry)
        return;
    const qint64 delta = qMax<qint64>(0, current - row->transferredBytes());
    if (row->isDownload()) {
        downloadBytes += delta;
        row->setData(int(State::Downloading), TaskStateRole);
    } else {
        uploadBytes += delta;
        row->setData(int(State::Uploading), TaskStateRole);
    }
    row->setData(qint64(current), TransferredRole);
    row->setData(qint64(total), TotalBytesRole);
    // The total is the sum of the sizes the service listed, which need not
    // match the bytes that come: the bar never goes past full.
    if (total > 0)
        row->setData(int(std::min<qlonglong>(current, total) * 100 / total), ProgressRole);
}
