#pragma once
// One album tile of the download page's grid: a cover, a label and a checked
// mark that a mouse press toggles. The tile only draws keys 0 (the label,
// "name(count)", whose name is cut when too long, never its count) and 1
// (cover) of its map; the page owns the meaning of the other keys. Owned by
// the grid view's content widget. GUI thread only.

#include "pictures/boundedimage.h"
#include "pictures/decoderequest.h"

#include <QMap>
#include <QVariant>
#include <QWidget>

class GalleryGridItem : public QWidget
{
    Q_OBJECT
public:
    explicit GalleryGridItem(QWidget *parent = nullptr);

    // Replaces the whole map and repaints.
    void setData(const QMap<int, QVariant> &data);
    QMap<int, QVariant> data() const;
    // The label as the tile draws it: a name too long for the tile is cut,
    // never the photo count at its end.
    QString label() const;

    bool isChecked() const;
    // Neither repaints nor emits.
    void setChecked(bool checked);
    bool isHovered() const { return hovered; }

    QSize sizeHint() const override;
    static QSize itemSize();
    // The part of a cover of the given size that a tile shows, and the most
    // pixels it needs on a screen of the given pixel ratio. The tile scales the
    // cover's shorter side to its 100 x 100 box and draws from the top-left
    // corner, so it shows a square from that corner.
    static BoundedImage::Part coverPart(const QSize &cover, qreal devicePixelRatio);
    // The decoder's request for that part of the cover in bytes.
    static DecodeRequest coverRequest(const QByteArray &bytes, qreal devicePixelRatio);

signals:
    void itemChecked(bool checked);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void enterEvent(QEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QMap<int, QVariant> map;
    bool checked = false;
    bool hovered = false;
};
