#pragma once
// The list view of the transfer list. Every row has the same size whatever it
// shows, so a change of a row's data only needs that row repainted; the plain
// list view would lay out every row again after each change, a cost that grows
// with the length of the list. Owned by the transfer list page; GUI thread only.

#include <QListView>

class TransferListView : public QListView
{
public:
    using QListView::QListView;

    void setModel(QAbstractItemModel *model) override
    {
        QListView::setModel(model);
        if (!model)
            return;
        // A row moved to the top takes another row's place and size: the rows
        // between repaint, none is laid out again (the plain view would lay out
        // the whole list after every move).
        if (disconnect(model, SIGNAL(rowsMoved(QModelIndex, int, int, QModelIndex, int)), this,
                       SLOT(_q_rowsMoved(QModelIndex, int, int, QModelIndex, int))))
            connect(model, &QAbstractItemModel::rowsMoved, viewport(), QOverload<>::of(&QWidget::update));
    }

protected:
    void dataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight,
                     const QVector<int> &roles = QVector<int>()) override
    {
        // Repaint the changed rows; positions stay as they are.
        QAbstractItemView::dataChanged(topLeft, bottomRight, roles);
    }
};
