#include "widgets/textviewerwindow.h"

#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>

TextViewerWindow::TextViewerWindow(const QString &path, QWidget *parent)
    : QPlainTextEdit(parent)
{
    setWindowFlag(Qt::Window);
    setAttribute(Qt::WA_DeleteOnClose);
    setReadOnly(true);
    setWindowTitle(QFileInfo(path).fileName());
    resize(640, 480);
    placeOverOwner();
    QFile file(path);
    if (file.open(QIODevice::ReadOnly))
        setPlainText(QString::fromUtf8(file.read(maxBytes)));
    else
        setPlainText(tr("无法打开文件：%1").arg(path));
}

void TextViewerWindow::placeOverOwner()
{
    // Centred over the window that opened it, and wholly on that window's screen
    // (the main window is narrower than the viewer and may sit at a screen edge).
    const QWidget *owner = parentWidget() ? parentWidget()->window() : nullptr;
    QScreen *screen = owner ? owner->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect available = screen->availableGeometry();
    QRect area(QPoint(0, 0), size().boundedTo(available.size()));
    area.moveCenter(owner ? owner->frameGeometry().center() : available.center());
    if (area.right() > available.right())
        area.moveRight(available.right());
    if (area.bottom() > available.bottom())
        area.moveBottom(available.bottom());
    if (area.left() < available.left())
        area.moveLeft(available.left());
    if (area.top() < available.top())
        area.moveTop(available.top());
    setGeometry(area);
}
