#pragma once
// What the transfer list's view shows of the row model: failed rows first,
// the latest failure on top, then every other row in the order it was added.
// A row that fails is shown on top without being moved in the row model; the
// view is told of a move, so its current row and selection stay with their
// transfers. Placing and finding a row cost a few steps of a counting tree,
// the same for 100 rows as for 100,000. Owned by the transfer list page; GUI
// thread only.

#include <QAbstractProxyModel>

#include <vector>

class FailedFirstModel : public QAbstractProxyModel
{
    Q_OBJECT
public:
    explicit FailedFirstModel(QObject *parent = nullptr);

    void setSourceModel(QAbstractItemModel *source) override;
    QModelIndex mapToSource(const QModelIndex &proxyIndex) const override;
    QModelIndex mapFromSource(const QModelIndex &sourceIndex) const override;
    QModelIndex index(int row, int column, const QModelIndex &parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;

    // Shows the row of the row model at sourceRow on top, above earlier failures.
    void moveToTop(int sourceRow);

    // Counts over a growing list of 0 and 1 values: prefix sums and the place
    // of the k-th 1 in O(log n).
    class Tree
    {
    public:
        int size() const { return int(nodes.size()) - 1; }
        void clear() { nodes.assign(1, 0); }
        void append(int value);
        void add(int at, int delta);
        int prefix(int count) const;
        int findNth(int n) const;

    private:
        std::vector<int> nodes = std::vector<int>(1, 0);
    };

private:
    void rebuild();
    int shownRow(int sourceRow) const;

    // Over the rows of the row model: 1 while the row keeps its place.
    Tree kept;
    // Over the moves to the top: 1 while the move is its row's latest.
    Tree moves;
    std::vector<int> moveOfRow; // latest move of each row, -1 for none
    std::vector<int> rowOfMove;
    int movedRows = 0;
};
