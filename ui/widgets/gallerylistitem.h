#pragma once
// One row of the upload page's album list: "name(count)" in a label, and a
// checked flag that a press flips. The row does not draw its checked state;
// the album chooser shows the choice in its name field. GUI thread only.

#include <QMap>
#include <QVariant>
#include <QWidget>

class QLabel;

class GalleryListItem : public QWidget
{
    Q_OBJECT
public:
    explicit GalleryListItem(QWidget *parent = nullptr);

    // Key 0 the album's display name, key 1 its photo count; other keys ride along.
    void setData(const QMap<int, QVariant> &data);
    QMap<int, QVariant> data() const;
    bool isChecked() const;
    // Repaints; emits nothing.
    void setChecked(bool checked);
    QString text() const;

    QSize sizeHint() const override;

signals:
    void itemChecked(bool checked);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    bool checked = false;
    QMap<int, QVariant> map;
    QLabel *label;
};
