/*
 * Puts an AboutWidget into a titled window and routes its five signals. The update and website
 * clicks leave as this window's own signals, while the three document links end in the
 * DesktopOpener member. Web documents go to openUrl with the user agreement text file beside the
 * executable as the fallback; the open-source licence is only ever a local file. The addresses
 * pass through tr(), so a translation can point to another page.
 */
#include "widgets/aboutwindow.h"

#include "widgets/aboutwidget.h"

#include <QCoreApplication>
#include <QDir>

namespace {

QString besideProgram(const QString &fileName)
{
    // The path is resolved against the executable's folder, not the working directory, so the
    // files are found wherever the program was started from.
    return QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(fileName);
}

} // namespace

AboutWindow::AboutWindow(QWidget *parent)
    : TitledWindow(parent)
    , aboutWidget(new AboutWidget(this))
{
    initWidgets();
    initConnections();
}

AboutWindow::~AboutWindow() = default;

void AboutWindow::initWidgets()
{
    setTitle(tr("关于"));
    setContentWidget(aboutWidget);
}

void AboutWindow::initConnections()
{
    connect(aboutWidget, &AboutWidget::checkUpdate, this, &AboutWindow::checkUpdate);
    connect(aboutWidget, &AboutWidget::openWebsite, this, &AboutWindow::openWebsite);
    connect(aboutWidget, &AboutWidget::openOSLicense, this, &AboutWindow::onOpenOSLicense);
    connect(aboutWidget, &AboutWidget::openUserLicense, this, &AboutWindow::onOpenUserLicense);
    connect(aboutWidget, &AboutWidget::openPrivacyLicense, this, &AboutWindow::onOpenPrivacyLicense);
}

void AboutWindow::openWebDocument(const QString &address)
{
    // Both web documents fall back to the local user agreement.
    desktopOpener.openUrl(QUrl(address, QUrl::TolerantMode), besideProgram(QStringLiteral("EndUserLicense.txt")),
                          this);
}

void AboutWindow::onOpenUserLicense()
{
    openWebDocument(tr("https://www.vaelstor.example/useragreement.htm?lang=zh_cn"));
}

void AboutWindow::onOpenPrivacyLicense()
{
    openWebDocument(tr("http://www.qiloma.example/res/doc/privacy/cn.html"));
}

void AboutWindow::onOpenOSLicense()
{
    desktopOpener.openFile(besideProgram(QStringLiteral("OpenSourceLicense.txt")), this);
}
