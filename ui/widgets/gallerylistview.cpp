/*
 * Keeps album rows in a fixed-size vertical layout inside a scroll area, with the clicked row the
 * only checked one after any click. Its size hint grows by 56 pixels per row up to 388. Rows can
 * be found or checked by their exact key-0 name. clear hides rows and deletes them later.
 */
#include "widgets/gallerylistview.h"

#include "widgets/gallerylistitem.h"

#include <QPainter>
#include <QStyleOption>
#include <QVBoxLayout>

namespace {
const int kWidth = 306;
const int kRowHeight = 56;
// Seven rows would be 392; the list stops a little short so that it looks scrollable.
const int kMaxHeight = 388;
} // namespace

GalleryListView::GalleryListView(QWidget *parent)
    : QScrollArea(parent)
    , hint(kWidth, kRowHeight)
    , content(new QWidget(this))
    , layout(new QVBoxLayout(content))
{
    layout->setSizeConstraint(QLayout::SetFixedSize);
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    setContentsMargins(0, 0, 0, 0);
    setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum);
    setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    setWidget(content);
    content->show();
}

void GalleryListView::addItem(GalleryListItem *item)
{
    item->setParent(this);
    layout->addWidget(item, 0, Qt::AlignHCenter);
    // Only the most recently added row carries the name "lastItem"; the previous last row loses it
    // below.
    item->setObjectName(QStringLiteral("lastItem"));
    if (!rows.isEmpty())
        rows.last()->setObjectName(QString());
    rows.append(item);
    // The row is the connection's context, so the handler goes away with the row. Because every
    // row is unchecked and this one is then checked again, a press on a row that was already
    // checked leaves it checked.
    connect(item, &GalleryListItem::itemChecked, item, [this, item](bool) {
        uncheckAll();
        item->setChecked(true);
        emit itemChecked(item);
    });
    // Height is one row per item, bounded: 3 rows give 168, 7 rows give 392, which is cut to 388.
    hint.setHeight(qBound(kRowHeight, rows.size() * kRowHeight, kMaxHeight));
    updateGeometry();
}

void GalleryListView::clear()
{
    for (GalleryListItem *item : qAsConst(rows)) {
        layout->removeWidget(item);
        // Hidden at once: a new list may be laid out before the old rows are gone.
        item->hide();
        item->deleteLater();
    }
    rows.clear();
    // An empty list still asks for one row's height.
    hint = QSize(kWidth, kRowHeight);
    updateGeometry();
}

void GalleryListView::uncheckAll()
{
    for (GalleryListItem *item : qAsConst(rows))
        item->setChecked(false);
}

QList<GalleryListItem *> GalleryListView::checkedItems() const
{
    QList<GalleryListItem *> result;
    for (GalleryListItem *item : rows)
        if (item->isChecked())
            result.append(item);
    return result;
}

QList<GalleryListItem *> GalleryListView::uncheckedItems() const
{
    QList<GalleryListItem *> result;
    for (GalleryListItem *item : rows)
        if (!item->isChecked())
            result.append(item);
    return result;
}

QList<GalleryListItem *> GalleryListView::namedRows(const QString &name) const
{
    QList<GalleryListItem *> result;
    for (GalleryListItem *item : rows)
        if (item->data().value(0).toString() == name)
            result.append(item);
    return result;
}

bool GalleryListView::selectItemByName(const QString &name)
{
    const QList<GalleryListItem *> found = namedRows(name);
    if (found.isEmpty())
        return false;
    // Unlike a click, other rows keep their state and itemChecked is not emitted.
    found.first()->setChecked(true);
    return true;
}

bool GalleryListView::containsItemNamed(const QString &name) const
{
    return !namedRows(name).isEmpty();
}

QSize GalleryListView::sizeHint() const
{
    return hint;
}

QSize GalleryListView::minimumSizeHint() const
{
    return hint;
}

void GalleryListView::paintEvent(QPaintEvent *)
{
    QStyleOption option;
    option.initFrom(this);
    QPainter painter(viewport());
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
}

void GalleryListView::resizeEvent(QResizeEvent *)
{
}
