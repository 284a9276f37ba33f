#include "widgets/gallerygridview.h"

#include "widgets/gallerygriditem.h"

#include <QGridLayout>
#include <QPainter>
#include <QStyleOption>

GalleryGridView::GalleryGridView(QWidget *parent)
    : QScrollArea(parent)
    , content(new QWidget(this))
    , grid(new QGridLayout(content))
{
    setAlignment(Qt::AlignCenter);
    // The content always has the grid's natural size; the scroll area scrolls it.
    grid->setSizeConstraint(QLayout::SetFixedSize);
    setWidget(content);
    content->show();
}

void GalleryGridView::addItem(GalleryGridItem *item)
{
    item->setParent(this);
    // Placed after the grid's last item; an empty grid still reports one row,
    // so the row count alone would leave the first row empty.
    const int n = grid->count();
    int lastRow = -1, column = 0, rowSpan = 0, columnSpan = 0;
    if (n > 0)
        grid->getItemPosition(n - 1, &lastRow, &column, &rowSpan, &columnSpan);
    if (n % 2 == 1)
        grid->addWidget(item, lastRow, 1, Qt::AlignCenter);
    else
        grid->addWidget(item, lastRow + 1, 0, Qt::AlignCenter);
    tiles.append(item);
    connect(item, &GalleryGridItem::itemChecked, this, &GalleryGridView::itemChecked);
}

void GalleryGridView::clear()
{
    // The tiles leave the grid at once, so tiles added before they are deleted
    // start again in the first cell.
    for (GalleryGridItem *item : qAsConst(tiles)) {
        grid->removeWidget(item);
        item->hide();
        item->deleteLater();
    }
    tiles.clear();
}

void GalleryGridView::uncheckAll()
{
    for (GalleryGridItem *item : qAsConst(tiles))
        item->setChecked(false);
}

QList<GalleryGridItem *> GalleryGridView::checkedItems() const
{
    QList<GalleryGridItem *> result;
    for (GalleryGridItem *item : tiles)
        if (item->isChecked())
            result.append(item);
    return result;
}

QList<GalleryGridItem *> GalleryGridView::uncheckedItems() const
{
    QList<GalleryGridItem *> result;
    for (GalleryGridItem *item : tiles)
        if (!item->isChecked())
            result.append(item);
    return result;
}

bool GalleryGridView::contains(GalleryGridItem *item) const
{
    return tiles.lastIndexOf(item) >= 0;
}

void GalleryGridView::paintEvent(QPaintEvent *)
{
    QStyleOption option;
    option.initFrom(this);
    QPainter painter(viewport());
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
}
