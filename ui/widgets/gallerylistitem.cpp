/*
 * Shows one album as "name(count)" in a plain-text label and keeps a checked flag that each mouse
 * press flips and reports through itemChecked. setData stores the whole map and rebuilds the label
 * from keys 0 and 1, and the row's size hint is fixed at 280 x 56.
 */
#include "widgets/gallerylistitem.h"

#include "widgets/albumlabel.h"
#include "widgets/plaintooltip.h"
#include "widgets/shownname.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QStyleOption>

namespace {
const QSize kRowSize(280, 56);
}

GalleryListItem::GalleryListItem(QWidget *parent)
    : QWidget(parent)
    , label(new QLabel(this))
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 4);
    layout->setSpacing(0);
    label->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum);
    // Album names come from the service: shown as written, never as markup.
    label->setTextFormat(Qt::PlainText);
    layout->addWidget(label);
}

void GalleryListItem::setData(const QMap<int, QVariant> &data)
{
    map = data;
    // Key 0 goes through shownName and key 1 is printed as is: if shownName gives "Trip" and key 1
    // holds 12, the text is "Trip(12)".
    const QString text = QStringLiteral("%1(%2)").arg(shownName(map.value(0).toString()), map.value(1).toString());
    // Fitted to the row's 280-pixel width using this widget's font metrics, not the label's.
    const QString shown = elidedAlbumLabel(fontMetrics(), text, kRowSize.width());
    label->setText(shown);
    // A name cut short in the list shows in full as the tooltip.
    setToolTip(shown != text ? plainToolTip(text) : QString());
}

QMap<int, QVariant> GalleryListItem::data() const
{
    return map;
}

bool GalleryListItem::isChecked() const
{
    return checked;
}

void GalleryListItem::setChecked(bool value)
{
    checked = value;
    update();
}

QString GalleryListItem::text() const
{
    return label->text();
}

QSize GalleryListItem::sizeHint() const
{
    return kRowSize;
}

void GalleryListItem::mousePressEvent(QMouseEvent *)
{
    // Any mouse button toggles the flag; the new state is emitted after the repaint is scheduled.
    checked = !checked;
    update();
    emit itemChecked(checked);
}

void GalleryListItem::paintEvent(QPaintEvent *)
{
    QStyleOption option;
    option.initFrom(this);
    // Only the style's widget background is drawn; nothing here marks a checked row.
    QPainter painter(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
}
