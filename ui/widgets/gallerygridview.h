#pragma once
// The download page's album grid: a scroll area over a two-column grid of
// album tiles, filled left to right and top to bottom. It keeps, lays out and
// reports tiles; the page fills them. GUI thread only.

#include <QList>
#include <QScrollArea>

class GalleryGridItem;
class QGridLayout;

class GalleryGridView : public QScrollArea
{
    Q_OBJECT
public:
    explicit GalleryGridView(QWidget *parent = nullptr);

    // Takes the tile into the next free cell.
    void addItem(GalleryGridItem *item);
    // Every tile leaves the grid and the list at once and is deleted later.
    void clear();
    // No repaint, no signal.
    void uncheckAll();
    QList<GalleryGridItem *> checkedItems() const;
    QList<GalleryGridItem *> uncheckedItems() const;
    QList<GalleryGridItem *> items() const { return tiles; }
    bool contains(GalleryGridItem *item) const;
    QGridLayout *gridLayout() const { return grid; }

signals:
    void itemChecked();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QList<GalleryGridItem *> tiles;
    QWidget *content;
    QGridLayout *grid;
};
