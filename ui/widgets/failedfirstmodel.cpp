/*
 * Shows the rows a caller moves to the top first, the latest move uppermost, and every other row
 * after them in source order, without changing the source model. Two counting trees hold the
 * order: kept marks source rows still in place, and moves marks each move to the top while it is
 * its row's latest. moveOfRow and rowOfMove link rows and moves both ways. shownRow and
 * mapToSource convert between the two orders with prefix sums and by finding the n-th 1. Appends
 * at the top level of the source extend the order; any other structural change rebuilds it,
 * dropping every move.
 */
#include "widgets/failedfirstmodel.h"

void FailedFirstModel::Tree::append(int value)
{
    // The new node covers the elements (i - lowbit(i), i]: its own value and
    // those before it in that span.
    const int i = int(nodes.size());
    const int low = i - (i & -i);
    nodes.push_back(value + prefix(i - 1) - prefix(low));
}

// at is a zero-based element index; node indexes start at 1 because nodes[0] is an unused slot,
// and the walk stops at the nodes held so far.
void FailedFirstModel::Tree::add(int at, int delta)
{
    for (int i = at + 1; i < int(nodes.size()); i += i & -i)
        nodes[i] += delta;
}

// Sum of the first count elements; zero for count 0.
int FailedFirstModel::Tree::prefix(int count) const
{
    int sum = 0;
    for (int i = count; i > 0; i -= i & -i)
        sum += nodes[i];
    return sum;
}

// Binary descent: at grows to the largest count whose prefix stays below n, so the element at
// zero-based index at is the n-th 1. With values 1, 0, 1 and n = 2 it returns 2; an n above the
// total gives size().
int FailedFirstModel::Tree::findNth(int n) const
{
    int step = 1;
    while (step * 2 <= size())
        step *= 2;
    int at = 0;
    for (; step > 0; step /= 2) {
        if (at + step <= size() && nodes[at + step] < n) {
            at += step;
            n -= nodes[at];
        }
    }
    return at;
}

FailedFirstModel::FailedFirstModel(QObject *parent)
    : QAbstractProxyModel(parent)
{
}

void FailedFirstModel::setSourceModel(QAbstractItemModel *source)
{
    beginResetModel();
    if (sourceModel())
        disconnect(sourceModel(), nullptr, this, nullptr);
    QAbstractProxyModel::setSourceModel(source);
    rebuild();
    endResetModel();
    if (!source)
        return;
    // Rows are appended at the end; anything else (a removal, a reset) starts
    // the order afresh.
    connect(source, &QAbstractItemModel::rowsAboutToBeInserted, this,
            [this](const QModelIndex &parent, int first, int last) {
                // Only an append at the end of the top level keeps the shown order. The size does
                // not change until rowsInserted, so both handlers take the same branch.
                if (!parent.isValid() && first == int(moveOfRow.size()))
                    beginInsertRows(QModelIndex(), first, last);
                else
                    beginResetModel();
            });
    connect(source, &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex &parent, int first, int last) {
        if (!parent.isValid() && first == int(moveOfRow.size())) {
            // Each appended row keeps its place, so it shows below all earlier rows.
            for (int row = first; row <= last; ++row) {
                kept.append(1);
                moveOfRow.push_back(-1);
            }
            endInsertRows();
        } else {
            rebuild();
            endResetModel();
        }
    });
    connect(source, &QAbstractItemModel::rowsAboutToBeRemoved, this, [this] { beginResetModel(); });
    connect(source, &QAbstractItemModel::rowsRemoved, this, [this] {
        rebuild();
        endResetModel();
    });
    connect(source, &QAbstractItemModel::modelAboutToBeReset, this, [this] { beginResetModel(); });
    connect(source, &QAbstractItemModel::modelReset, this, [this] {
        rebuild();
        endResetModel();
    });
    connect(source, &QAbstractItemModel::layoutAboutToBeChanged, this, [this] { beginResetModel(); });
    connect(source, &QAbstractItemModel::layoutChanged, this, [this] {
        rebuild();
        endResetModel();
    });
    connect(source, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex &topLeft, const QModelIndex &bottomRight, const QVector<int> &roles) {
                // A single row maps to one shown row; a span of source rows may be scattered, so
                // the whole shown list is announced.
                if (topLeft.row() == bottomRight.row()) {
                    const QModelIndex shown = mapFromSource(topLeft);
                    emit dataChanged(shown, shown, roles);
                } else if (rowCount() > 0) {
                    emit dataChanged(index(0, 0), index(rowCount() - 1, 0), roles);
                }
            });
}

void FailedFirstModel::rebuild()
{
    const int rows = sourceModel() ? sourceModel()->rowCount() : 0;
    kept.clear();
    moves.clear();
    // Every earlier move is dropped: all rows return to source order.
    moveOfRow.assign(size_t(rows), -1);
    rowOfMove.clear();
    movedRows = 0;
    for (int row = 0; row < rows; ++row)
        kept.append(1);
}

int FailedFirstModel::shownRow(int sourceRow) const
{
    const int move = moveOfRow[size_t(sourceRow)];
    // Moved rows fill the first movedRows places; with moves 0, 1 and 2 all latest, move 0 shows
    // at row 3 - 1 = 2.
    if (move >= 0)
        return movedRows - moves.prefix(move + 1); // later moves are above it
    // Kept rows follow in source order, placed by the count of kept rows before this one.
    return movedRows + kept.prefix(sourceRow);
}

QModelIndex FailedFirstModel::mapFromSource(const QModelIndex &sourceIndex) const
{
    if (!sourceIndex.isValid() || sourceIndex.parent().isValid() || sourceIndex.row() >= int(moveOfRow.size()))
        return QModelIndex();
    return createIndex(shownRow(sourceIndex.row()), sourceIndex.column());
}

QModelIndex FailedFirstModel::mapToSource(const QModelIndex &proxyIndex) const
{
    if (!proxyIndex.isValid() || !sourceModel())
        return QModelIndex();
    const int row = proxyIndex.row();
    // Shown row r among the moved rows is the (movedRows - r)-th live move, so row 0 is the
    // latest; below them it is the (r - movedRows + 1)-th kept row.
    const int sourceRow = row < movedRows ? rowOfMove[size_t(moves.findNth(movedRows - row))]
                                          : kept.findNth(row - movedRows + 1);
    return sourceModel()->index(sourceRow, proxyIndex.column());
}

QModelIndex FailedFirstModel::index(int row, int column, const QModelIndex &parent) const
{
    if (parent.isValid() || row < 0 || column < 0 || row >= rowCount() || column >= columnCount())
        return QModelIndex();
    return createIndex(row, column);
}

QModelIndex FailedFirstModel::parent(const QModelIndex &) const
{
    return QModelIndex();
}

int FailedFirstModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(moveOfRow.size());
}

int FailedFirstModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() || !sourceModel() ? 0 : sourceModel()->columnCount();
}

void FailedFirstModel::moveToTop(int sourceRow)
{
    if (sourceRow < 0 || sourceRow >= int(moveOfRow.size()))
        return;
    const int from = shownRow(sourceRow);
    // Already on top: nothing changes.
    if (from == 0)
        return;
    int &move = moveOfRow[size_t(sourceRow)];
    // A row moved before retires its old move; otherwise it leaves the kept rows and joins the
    // moved ones.
    if (move >= 0) {
        moves.add(move, -1);
    } else {
        kept.add(sourceRow, -1);
        ++movedRows;
    }
    move = int(rowOfMove.size());
    rowOfMove.push_back(sourceRow);
    moves.append(1);
    // Views hold their current row and selection as persistent indexes: those
    // few follow their transfers, so nothing points at whatever now shows at
    // their old places. Announcing a move instead would make the list view lay
    // out every row again after each failure.
    const QModelIndexList held = persistentIndexList();
    QModelIndexList followed;
    followed.reserve(held.size());
    for (const QModelIndex &index : held) {
        // The moved row goes to 0, rows above it shift down one, and rows below keep theirs; with
        // from = 3, rows 0, 1, 2 become 1, 2, 3.
        const int row = index.row() == from ? 0 : index.row() < from ? index.row() + 1 : index.row();
        followed << this->index(row, index.column());
    }
    changePersistentIndexList(held, followed);
    // Every row from the top down to the old place now shows another row;
    // rows below it stay as they are.
    emit dataChanged(index(0, 0), index(from, 0));
}
