#include "widgets/textviewerwindow.h"

#include <QFile>
#include <QFileInfo>

TextViewerWindow::TextViewerWindow(const QString &path, QWidget *parent)
    : QPlainTextEdit(parent)
{
    setWindowFlag(Qt::Window);
    setAttribute(Qt::WA_DeleteOnClose);
    setReadOnly(true);
    setWindowTitle(QFileInfo(path).fileName());
    resize(640, 480);
    QFile file(path);
    if (file.open(QIODevice::ReadOnly))
        setPlainText(QString::fromUtf8(file.read(maxBytes)));
    else
        setPlainText(tr("无法打开文件：%1").arg(path));
}
