#pragma once
// See-through window backgrounds only where the display can show them. On an X11
// display without a compositing manager the see-through parts of a window show
// black, so there the program's frameless windows stay opaque and are cut to the
// shape of their rounded card instead. GUI thread only.

#include <QRect>
#include <QRegion>

class QWidget;

namespace WindowTranslucency {

// True unless the display is X11 and no compositing manager owns its selection
// (_NET_WM_CM_Sn) at the moment of asking.
bool available();

// Makes window's background see-through when available(); otherwise leaves it
// opaque. Call before the window is first shown.
void apply(QWidget *window);

// For an opaque window: the pixels of rect with its corners rounded by radius,
// the shape to give the window with QWidget::setMask.
QRegion roundedShape(const QRect &rect, int radius);

// Cuts an opaque window to the rounded card inside its edges (inset on every side);
// a see-through window keeps its full rectangle. Call on every resize.
void shapeToCard(QWidget *window, int inset, int radius);

} // namespace WindowTranslucency
