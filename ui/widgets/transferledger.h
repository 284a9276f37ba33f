#pragma once
// Running totals of the transfer list, kept where a row changes instead of
// counted over all rows: rows per direction and state, the handed-over rows
// that still wait for the engine, and a queue per direction of the rows that
// wait to be handed over. Every change costs the same whatever the length of
// the list. Owned by the list page, which must delete its rows before it;
// GUI thread only.

#include <QSet>

#include <cstdint>

class QStandardItem;
class TransferItem;

class TransferLedger
{
public:
    // States 0 to 11 have a bucket each; any other value counts in the last one.
    static constexpr int buckets = 13;

    TransferLedger() = default;
    TransferLedger(const TransferLedger &) = delete;
    TransferLedger &operator=(const TransferLedger &) = delete;

    // A row is born and dies (from TransferItem's constructor and destructor).
    void add(TransferItem *item);
    void remove(TransferItem *item);
    // Around every change of a row's kind, state or hand-over flag.
    void leave(TransferItem *item);
    void enter(TransferItem *item);

    // Whether item is a row that still exists; the pointer is never read.
    bool contains(const QStandardItem *item) const;
    int rows(bool download, int state) const;
    int rowsInState(int state) const { return rows(true, state) + rows(false, state); }
    int downloadRows() const;
    int total() const { return liveRows.size(); }
    // Rows handed over that have not had their first progress report yet.
    int attachedWaiting(bool download) const { return waitingInEngine[download]; }
    // The longest-waiting row of a direction that is Waiting and not handed over.
    TransferItem *nextToHandOver(bool download) const { return queueHead[download]; }

private:
    static int bucketOf(int state);
    void unlink(TransferItem *item);

    QSet<const QStandardItem *> liveRows;
    int counts[2][buckets] = {};
    int waitingInEngine[2] = {};
    TransferItem *queueHead[2] = {};
    TransferItem *queueTail[2] = {};
};
