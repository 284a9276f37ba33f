#include "widgets/framelesswidget.h"

#include <QMouseEvent>

FramelessWidget::FramelessWidget(QWidget *parent)
    : QWidget(parent)
{
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
}

void FramelessWidget::mousePressEvent(QMouseEvent *event)
{
    // The event stays accepted, so a press on a free area does not travel further.
    if (event->button() != Qt::LeftButton)
        return;
    dragging = true;
    pressPos = event->localPos().toPoint();
}

void FramelessWidget::mouseReleaseEvent(QMouseEvent *)
{
    dragging = false;
}

void FramelessWidget::mouseMoveEvent(QMouseEvent *event)
{
    if (dragging)
        move(event->screenPos().toPoint() - pressPos);
}

void FramelessWidget::leaveEvent(QEvent *)
{
    // A cursor that outran the window ends the drag; the window stays put.
    dragging = false;
}
