#pragma once
// A top-level widget without a system frame that the user moves by dragging it
// with the left mouse button on any area no child takes the press for. The main
// window is built on it.

#include <QPoint>
#include <QWidget>

class FramelessWidget : public QWidget
{
    Q_OBJECT
public:
    explicit FramelessWidget(QWidget *parent = nullptr);

    bool isDragging() const { return dragging; }

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    QPoint pressPos;
    bool dragging = false;
};
