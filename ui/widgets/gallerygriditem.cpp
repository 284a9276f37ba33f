#include "widgets/gallerygriditem.h"

#include "widgets/albumlabel.h"
#include "widgets/plaintooltip.h"
#include "widgets/shownname.h"

#include <QDebug>
#include <QPainter>
#include <QPixmap>
#include <cmath>

namespace {

const QSize kItemSize(124, 138);
// The box the cover is drawn in; the shading layer has its size.
const QSize kCoverBox(100, 100);

// Shared by every tile and kept for the life of the process.
struct TileImages
{
    QPixmap background;
    QPixmap checkedMark;
    QPixmap shading;
};

TileImages &images()
{
    static TileImages shared;
    return shared;
}

int halfRounded(int v)
{
    return static_cast<int>(std::floor(v * 0.5 + 0.5));
}

} // namespace

GalleryGridItem::GalleryGridItem(QWidget *parent)
    : QWidget(parent)
{
    TileImages &img = images();
    if (img.shading.isNull()) {
        QImage layer(kCoverBox, QImage::Format_ARGB32_Premultiplied);
        layer.fill(QColor(0, 0, 0, 30));
        img.shading = QPixmap::fromImage(layer);
    }
    if (img.background.isNull())
        img.background.load(QStringLiteral(":/galleryDownloadListItem/resources/item_bg.png"));
    if (img.checkedMark.isNull())
        img.checkedMark.load(QStringLiteral(":/galleryDownloadListItem/resources/checked.png"));
    setAttribute(Qt::WA_Hover);
}

void GalleryGridItem::setData(const QMap<int, QVariant> &data)
{
    map = data;
    // A label cut short on the tile shows in full as the tooltip.
    const QString whole = shownName(map.value(Qt::DisplayRole).toString());
    setToolTip(label() != whole ? plainToolTip(whole) : QString());
    update();
}

QString GalleryGridItem::label() const
{
    return elidedAlbumLabel(fontMetrics(), shownName(map.value(Qt::DisplayRole).toString()),
                            images().background.width());
}

QMap<int, QVariant> GalleryGridItem::data() const
{
    return map;
}

bool GalleryGridItem::isChecked() const
{
    return checked;
}

void GalleryGridItem::setChecked(bool value)
{
    checked = value;
}

QSize GalleryGridItem::sizeHint() const
{
    return kItemSize;
}

QSize GalleryGridItem::itemSize()
{
    return kItemSize;
}

BoundedImage::Part GalleryGridItem::coverPart(const QSize &cover, qreal devicePixelRatio)
{
    return coverRequest(QByteArray(), devicePixelRatio).part(cover);
}

DecodeRequest GalleryGridItem::coverRequest(const QByteArray &bytes, qreal devicePixelRatio)
{
    // The same choice as painting makes: a wide cover fills the box's height,
    // any other its width; what lies beyond the box's far edge is cut off.
    return DecodeRequest::picture(bytes, kCoverBox * devicePixelRatio, kCoverBox);
}

void GalleryGridItem::mousePressEvent(QMouseEvent *)
{
    checked = !checked;
    update();
    emit itemChecked(checked);
}

void GalleryGridItem::enterEvent(QEvent *)
{
    hovered = true;
    update();
}

void GalleryGridItem::leaveEvent(QEvent *)
{
    hovered = false;
    update();
}

void GalleryGridItem::resizeEvent(QResizeEvent *)
{
}

void GalleryGridItem::paintEvent(QPaintEvent *)
{
    const TileImages &img = images();
    const int bx = (kItemSize.width() - img.background.width()) / 2;
    const QRect coverBox(bx + 5, 5, img.shading.width(), img.shading.height());
    const QPoint markPos(halfRounded(100 - img.checkedMark.width()) + 12,
                         halfRounded(100 - img.checkedMark.height()) + 5);

    QPainter painter(this);
    painter.drawPixmap(bx, 0, img.background);

    const QVariant cover = map.value(Qt::DecorationRole);
    if (cover.isNull()) {
        qWarning() << "boxart is empty";
    } else {
        const QPixmap pixmap = cover.value<QPixmap>();
        // Scale the shorter side to the box, so the box is always covered. Only
        // the part that lands in the box is drawn: scaling the whole cover of a
        // very long, thin picture would make a pixmap of hundreds of megabytes.
        if (pixmap.width() > 0 && pixmap.height() > 0) {
            const qreal scale = pixmap.width() > pixmap.height() ? qreal(coverBox.height()) / pixmap.height()
                                                                 : qreal(coverBox.width()) / pixmap.width();
            const QSizeF shown(qMin<qreal>(coverBox.width(), pixmap.width() * scale),
                               qMin<qreal>(coverBox.height(), pixmap.height() * scale));
            painter.drawPixmap(QRectF(coverBox.topLeft(), shown), pixmap,
                               QRectF(0, 0, shown.width() / scale, shown.height() / scale));
        }
        if (checked) {
            painter.drawPixmap(coverBox.topLeft(), img.shading);
            painter.setClipRect(coverBox);
            painter.drawPixmap(markPos, img.checkedMark);
            painter.setClipping(false);
        }
    }
    if (!checked && hovered)
        painter.drawPixmap(coverBox.topLeft(), img.shading);

    const QRect labelRect(0, kItemSize.height() - 20, kItemSize.width(), 20);
    painter.drawText(labelRect, Qt::AlignCenter, label());
}
