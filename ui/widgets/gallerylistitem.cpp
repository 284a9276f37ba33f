#include "widgets/gallerylistitem.h"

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
    layout->addWidget(label);
}

void GalleryListItem::setData(const QMap<int, QVariant> &data)
{
    map = data;
    const QString text = QStringLiteral("%1(%2)").arg(map.value(0).toString(), map.value(1).toString());
    label->setText(fontMetrics().elidedText(text, Qt::ElideMiddle, kRowSize.width()));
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
    checked = !checked;
    update();
    emit itemChecked(checked);
}

void GalleryListItem::paintEvent(QPaintEvent *)
{
    QStyleOption option;
    option.initFrom(this);
    QPainter painter(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
}
