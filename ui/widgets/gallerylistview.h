#pragma once
// The upload page's drop-down list of albums: a scroll area with one row per
// album. After any click exactly the clicked row is checked; the chooser can
// also select a row by its album name. Grows with its rows up to about seven
// of them, then scrolls. GUI thread only.

#include <QList>
#include <QScrollArea>
#include <QSize>

class GalleryListItem;
class QVBoxLayout;

class GalleryListView : public QScrollArea
{
    Q_OBJECT
public:
    explicit GalleryListView(QWidget *parent = nullptr);

    // Takes ownership and places the row last.
    void addItem(GalleryListItem *item);
    // Rows are deleted later.
    void clear();
    void uncheckAll();
    QList<GalleryListItem *> checkedItems() const;
    QList<GalleryListItem *> uncheckedItems() const;
    QList<GalleryListItem *> items() const { return rows; }
    // Checks the first row whose name equals name exactly; others keep their state.
    bool selectItemByName(const QString &name);
    bool containsItemNamed(const QString &name) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    void itemChecked(GalleryListItem *item);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QList<GalleryListItem *> namedRows(const QString &name) const;

    QList<GalleryListItem *> rows;
    QSize hint;
    QWidget *content;
    QVBoxLayout *layout;
};
