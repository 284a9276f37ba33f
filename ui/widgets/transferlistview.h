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

protected:
    void dataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight,
                     const QVector<int> &roles = QVector<int>()) override
    {
        // Repaint the changed rows; positions stay as they are.
        QAbstractItemView::dataChanged(topLeft, bottomRight, roles);
    }
};
