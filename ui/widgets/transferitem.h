#pragma once
// One row of the transfer list. Its user roles live in plain members rather
// than in a list of variants, which keeps a row small, and every change of its
// kind, state or hand-over flag passes through the list's ledger, so the
// totals stay right whoever changes the row. The model owns the row; the
// ledger must outlive it. GUI thread only.

#include "widgets/transferrow.h"

#include <QStandardItem>

class TransferLedger;

class TransferItem : public QStandardItem
{
public:
    TransferItem(TransferLedger *ledger, int flags, qint64 remoteId, const QString &path, qint64 size);
    ~TransferItem() override;

    QVariant data(int role = Qt::UserRole + 1) const override;
    void setData(const QVariant &value, int role = Qt::UserRole + 1) override;
    int type() const override { return QStandardItem::UserType + 1; }

    bool isDownload() const { return (flags & FlagDownload) != 0; }
    int state() const { return taskState; }
    bool isAttached() const { return attached; }
    QString path() const { return filePath; }
    qint64 transferredBytes() const { return hasBytes ? transferred : 0; }
    // Forgets the byte figures of the last run, so the next run counts from 0.
    void resetBytes();

    // The hand-over whose engine reports still count for this row; 0 for none.
    quint64 run = 0;

private:
    friend class TransferLedger;
    void change(const QVariant &value, int role);

    TransferLedger *ledger;
    // Neighbours in the ledger's queue of rows waiting for a hand-over.
    TransferItem *queuePrev = nullptr;
    TransferItem *queueNext = nullptr;
    bool queued = false;

    QString filePath;
    qint64 remoteId;
    qint64 fileSize;
    qint64 transferred = 0;
    qint64 totalBytes = 0;
    int taskId = -1;
    int progress = 0;
    int flags;
    int taskState = 0;
    bool attached = false;
    bool hasBytes = false;
};
