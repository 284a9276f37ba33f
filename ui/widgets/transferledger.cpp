/*
 * Keeps per-direction counts of rows by state bucket, a count of Waiting rows already handed over,
 * and a first-in first-out doubly linked queue of Waiting rows not yet handed over, all updated in
 * constant time. Each row change is a leave() with its old values followed by an enter() with its
 * new ones; add and remove wrap these with the set of live rows.
 */
#include "widgets/transferledger.h"

#include "widgets/tasklistviewdelegate.h"
#include "widgets/transferitem.h"

int TransferLedger::bucketOf(int state)
{
    // With 13 buckets, states 0 to 11 map to themselves; 12, -1 or 40 all go to bucket 12.
    return state >= 0 && state < buckets - 1 ? state : buckets - 1;
}

void TransferLedger::add(TransferItem *item)
{
    liveRows.insert(item);
    enter(item);
}

void TransferLedger::remove(TransferItem *item)
{
    leave(item);
    liveRows.remove(item);
}

bool TransferLedger::contains(const QStandardItem *item) const
{
    return liveRows.contains(item);
}

int TransferLedger::rows(bool download, int state) const
{
    // The bool indexes the first dimension: 0 for uploads, 1 for downloads.
    return counts[download][bucketOf(state)];
}

int TransferLedger::downloadRows() const
{
    int n = 0;
    for (int bucket = 0; bucket < buckets; ++bucket)
        n += counts[1][bucket];
    return n;
}

void TransferLedger::leave(TransferItem *item)
{
    const bool download = item->isDownload();
    --counts[download][bucketOf(item->taskState)];
    // Mirrors enter()'s test, so the counter returns to its earlier value.
    if (item->taskState == TaskListViewDelegate::Waiting && item->attached)
        --waitingInEngine[download];
    unlink(item);
}

void TransferLedger::enter(TransferItem *item)
{
    const bool download = item->isDownload();
    ++counts[download][bucketOf(item->taskState)];
    if (item->taskState != TaskListViewDelegate::Waiting)
        return;
    if (item->attached) {
        ++waitingInEngine[download];
        return;
    }
    // Waiting and not handed over: last in its direction's queue.
    item->queued = true;
    item->queuePrev = queueTail[download];
    item->queueNext = nullptr;
    if (queueTail[download])
        queueTail[download]->queueNext = item;
    else
        queueHead[download] = item;
    queueTail[download] = item;
}

void TransferLedger::unlink(TransferItem *item)
{
    if (!item->queued)
        return;
    // The row is in the queue of the direction it had when it entered, which
    // leave() is always called with.
    const bool download = item->isDownload();
    // Splices the row out in constant time; a row at either end moves the head or the tail.
    if (item->queuePrev)
        item->queuePrev->queueNext = item->queueNext;
    else
        queueHead[download] = item->queueNext;
    if (item->queueNext)
        item->queueNext->queuePrev = item->queuePrev;
    else
        queueTail[download] = item->queuePrev;
    item->queuePrev = item->queueNext = nullptr;
    item->queued = false;
}
