/*
 * Decides whether windows may have see-through backgrounds and, where they may not, cuts them to a
 * rounded shape. apply sets the attribute once from available(). shapeToCard later reads that
 * attribute rather than asking again, so a window keeps the choice made when it was set up.
 */
#include "utils/windowtranslucency.h"

#include <QGuiApplication>
#include <QPainterPath>
#include <QPolygon>
#include <QWidget>
#include <QX11Info>

namespace WindowTranslucency {

bool available()
{
    // Any platform other than X11 is assumed able to show see-through parts.
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return true;
    return QX11Info::isCompositingManagerRunning();
}

void apply(QWidget *window)
{
    window->setAttribute(Qt::WA_TranslucentBackground, available());
}

QRegion roundedShape(const QRect &rect, int radius)
{
    QPainterPath path;
    path.addRoundedRect(QRectF(rect), radius, radius);
    return QRegion(path.toFillPolygon().toPolygon());
}

void shapeToCard(QWidget *window, int inset, int radius)
{
    if (window->testAttribute(Qt::WA_TranslucentBackground)) {
        window->clearMask();
        return;
    }
    window->setMask(roundedShape(window->rect().adjusted(inset, inset, -inset, -inset), radius));
}

} // namespace WindowTranslucency
