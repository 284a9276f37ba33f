#include "widgets/minibutton.h"

#include <QPainter>
#include <QPixmap>

MiniButton::MiniButton(QWidget *parent)
    : QAbstractButton(parent)
{
    setFixedSize(16, 16);
    resize(16, 16);
}

QSize MiniButton::sizeHint() const
{
    return QSize(16, 16);
}

void MiniButton::paintEvent(QPaintEvent *)
{
    if (icon().isNull()) {
        // A button without a picture keeps its place and paints a transparent one.
        QPixmap empty(sizeHint());
        empty.fill(Qt::transparent);
        setIcon(QIcon(empty));
    }
    const QPixmap pixmap = icon().pixmap(sizeHint(), QIcon::Normal, QIcon::Off);
    QPainter painter(this);
    painter.drawPixmap(QRect(0, 0, width(), height()), pixmap, pixmap.rect());
}
