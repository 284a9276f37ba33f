// The transfer list's hand-over of rows to the gallery's transfer engine, and
// the engine's progress reports applied back to the rows.

#include "widgets/downloadstream.h"
#include "widgets/progresscontrolwidget.h"
#include "widgets/progresswindow.h"
#include "widgets/progresswindowlink.h"
#include "widgets/transferrow.h"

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

QString ProgressWindow::uniqueDownloadPath(const QString &path, qint64 photoId)
{
    const QFileInfo info(path);
    const QString folder = info.path();
    const QString name = DownloadStream::safeFileName(info.fileName());
    QString candidate = folder + QLatin1Char('/') + name;
    const QFileInfo safe(name);
    const QString base = safe.completeBaseName();
    const QString suffix = safe.suffix().isEmpty() ? QString() : QLatin1Char('.') + safe.suffix();
    for (int n = 2; downloadTargets.contains(candidate) && downloadTargets.value(candidate) != photoId; ++n)
        candidate = folder + QLatin1Char('/')
            + DownloadStream::safeFileName(QStringLiteral("%1 (%2)%3").arg(base).arg(n).arg(suffix));
    downloadTargets.insert(candidate, photoId);
    return candidate;
}

void ProgressWindow::batchRequestDownload(const QList<DownloadTask> &tasks)
{
    for (const DownloadTask &task : tasks) {
        const QString path = uniqueDownloadPath(std::get<1>(task), std::get<0>(task));
        auto *item = new QStandardItem(QFileInfo(path).completeBaseName());
        item->setData(0, ProgressRole);
        item->setData(FlagPhoto | FlagDownload, TaskFlagsRole);
        item->setData(-1, TaskIdRole);
        item->setData(std::get<0>(task), RemoteIdRole);
        item->setData(path, FilePathRole);
        item->setData(std::get<2>(task), FileSizeRole);
        item->setData(int(State::Waiting), TaskStateRole);
        item->setData(false, AttachedRole);
        liveRows.insert(item);
        itemModel->appendRow(item);
    }
    updateFullStatus();
    control->showActionButtons();
    scheduleTasks();
}

void ProgressWindow::batchRequestUpload(const QList<UploadTask> &tasks)
{
    for (const UploadTask &task : tasks) {
        const QString path = std::get<1>(task);
        auto *item = new QStandardItem(QFileInfo(path).completeBaseName());
        item->setData(0, ProgressRole);
        item->setData(FlagPhoto | FlagUpload, TaskFlagsRole);
        item->setData(-1, TaskIdRole);
        item->setData(std::get<0>(task), RemoteIdRole);
        item->setData(path, FilePathRole);
        item->setData(-1, FileSizeRole);
        item->setData(int(State::Waiting), TaskStateRole);
        item->setData(false, AttachedRole);
        liveRows.insert(item);
        itemModel->appendRow(item);
    }
    updateFullStatus();
    control->showActionButtons();
    scheduleTasks();
}

void ProgressWindow::scheduleTasks()
{
    int downloads = 0, uploads = 0;
    const int rows = itemModel->rowCount();
    for (int row = 0; row < rows; ++row) {
        const QStandardItem *item = itemModel->item(row);
        if (item->data(AttachedRole).toBool() && item->data(TaskStateRole).toInt() == State::Waiting)
            ++(isDownloadItem(item) ? downloads : uploads);
    }
    for (int row = 0; row < rows; ++row) {
        QStandardItem *item = itemModel->item(row);
        if (item->data(AttachedRole).toBool() || item->data(TaskStateRole).toInt() != State::Waiting)
            continue;
        if (isDownloadItem(item)) {
            if (downloads < handOverLimit) {
                startDownloadItem(item);
                ++downloads;
            }
        } else if (uploads < handOverLimit) {
            startUploadItem(item);
            ++uploads;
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
    // of leaving it waiting for a result that never comes.
    if (id == -1 && item->data(AttachedRole).toBool()) {
        item->setData(false, AttachedRole);
        syncItemStates(item, State::ImageNotExist, 0);
        updateFullStatus();
        return;
    }
    item->setData(int(State::Waiting), TaskStateRole);
}

int ProgressWindow::attachDownloadTask(long long imageId, const QString &path, qint64 size, QStandardItem *item)
{
    const QFileInfo info(path);
    const std::string localPath = QFile::encodeName(path).toStdString();
    auto stream = std::shared_ptr<std::ostream>(new DownloadStream(localPath));
    item->setData(info.completeBaseName(), Qt::DisplayRole);
    item->setData(int(State::Waiting), TaskStateRole);
    item->setData(true, AttachedRole);
    const quint64 run = nextRun++;
    currentRun.insert(item, run);

    if (info.exists() && !info.isDir() && info.size() == size) {
        item->setData(-1, TaskIdRole);
        item->setData(imageId, RemoteIdRole);
        emit runFinished(item, run, Result::Success, std::ostream::pos_type(info.size()));
        return -1;
    }
    item->setData(int(State::Waiting), TaskStateRole);
    if (!gallery) {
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
    const int id = gallery->downloadImage(imageId, stream, progress, result, before,
                                          Vaelstor::QLGallery::DownloadAfterStream());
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

    if (!gallery) {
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
    currentRun.insert(item, run);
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
    const int id = gallery->uploadImage(albumId, file, stream, progress, result, before,
                                        Vaelstor::QLGallery::UploadAfterStream());
    item->setData(id, TaskIdRole);
    item->setData(albumId, RemoteIdRole);
    return id;
}

void ProgressWindow::onRunProgress(QStandardItem *item, quint64 run, qlonglong current, qlonglong total)
{
    if (currentRun.value(item) != run)
        return;
    handleItemProgress(item, current, total);
}

void ProgressWindow::handleItemProgress(QStandardItem *item, qlonglong current, qlonglong total)
{
    if (!liveRows.contains(item))
        return;
    if (item->data(TaskStateRole).toInt() == State::Paused)
        return;
    const qint64 delta = qMax<qint64>(0, current - item->data(TransferredRole).toLongLong());
    if (isDownloadItem(item)) {
        downloadBytes += delta;
        item->setData(int(State::Downloading), TaskStateRole);
    } else {
        uploadBytes += delta;
        item->setData(int(State::Uploading), TaskStateRole);
    }
    item->setData(qint64(current), TransferredRole);
    item->setData(qint64(total), TotalBytesRole);
    if (total > 0)
        item->setData(int(current * 100 / total), ProgressRole);
}
