#pragma once
// What one row of the transfer list holds: its data roles and task flags. The
// list creates and changes rows, the hand-over reads and writes them, the row
// delegate paints them. GUI thread only.

#include <QStandardItem>

enum TransferRowRole
{
    TaskIdRole = Qt::UserRole,    // int: engine task id of the last hand-over, -1 when none
    ProgressRole = Qt::UserRole + 1,    // int: percent done
    TaskFlagsRole = Qt::UserRole + 2,   // int: TransferTaskFlag bits
    RemoteIdRole = Qt::UserRole + 3,    // qint64: photo id (download) or album id (upload)
    FilePathRole = Qt::UserRole + 4,    // QString: target (download) or source (upload) file
    FileSizeRole = Qt::UserRole + 5,    // qint64: listed size (download; -1: not known), -1 (upload)
    TaskStateRole = Qt::UserRole + 6,   // int: TaskListViewDelegate::TaskState
    TransferredRole = Qt::UserRole + 7, // qint64: bytes done in the current run
    TotalBytesRole = Qt::UserRole + 8,  // qint64: bytes of the whole run
    AttachedRole = Qt::UserRole + 9,    // bool: handed over, result not handled yet
};

enum TransferTaskFlag
{
    FlagGallery = 0x1,
    FlagPhoto = 0x2,
    FlagUpload = 0x4,
    FlagDownload = 0x8,
};

// The only test of a row's kind: every row without FlagDownload is an upload row.
inline bool isDownloadItem(const QStandardItem *item)
{
    return item && (item->data(TaskFlagsRole).toInt() & FlagDownload) != 0;
}
