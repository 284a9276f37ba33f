#pragma once
// Paints one row of the transfer list: icon, name, progress bar, status text and
// a separator line. It only paints; it keeps no per-row state. GUI thread only.

#include <QPixmap>
#include <QStyledItemDelegate>

class TaskListViewDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    enum TaskState : int
    {
        Waiting = 0,
        Downloading = 1,
        Uploading = 2,
        Paused = 3,
        Canceled = 4,
        WaitingRetry = 5,
        AlbumFull = 6,
        AlbumNotExist = 7,
        ImageNotExist = 8,
        SpaceFull = 9,
        Failed = 10,
        Completed = 11,
    };
    Q_ENUM(TaskState)

    explicit TaskListViewDelegate(QObject *parent = nullptr);

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

    // The row's 60 by 60 icon: album or photo, with a download or upload badge.
    static QPixmap taskIcon(const QModelIndex &index);
    // The row's status text in the interface language.
    static QString statusText(const QModelIndex &index);
};
