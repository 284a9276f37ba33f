/*
 * Holds the three ways of opening (URL handler, system opener, own viewer) as replaceable
 * functions and tries them in that order, stopping at the first that reports success and returning
 * which one that was.
 */
#include "utils/desktopopener.h"

#include "utils/platform.h"
#include "widgets/textviewerwindow.h"

#include <QDebug>
#include <QDesktopServices>
#include <QDir>

DesktopOpener::DesktopOpener()
    : urlHandler([](const QUrl &url) { return QDesktopServices::openUrl(url); })
    , fileOpener([](const QString &path) {
        // Started from the current directory; the result reports only whether the process started,
        // not whether it opened anything.
        return Platform::startDetached(QStringLiteral("xdg-open"), {path}, QDir::currentPath());
    })
    , viewer([](const QString &path, QWidget *parent) {
        auto *window = new TextViewerWindow(path, parent);
        window->show();
        return true;
    })
{
}

DesktopOpener::Way DesktopOpener::openUrl(const QUrl &url, const QString &fallbackFile, QWidget *parent)
{
    if (urlHandler(url))
        return Way::Browser;
    const bool started = fileOpener(fallbackFile);
    // Logged whenever the URL handler fails, together with whether the system opener started.
    qWarning() << "cannot start local browsers to open link, "
               << "starting text viewer" << started;
    if (started)
        return Way::SystemOpener;
    // Nothing is returned only when all three ways have failed.
    return viewer(fallbackFile, parent) ? Way::OwnViewer : Way::Nothing;
}

DesktopOpener::Way DesktopOpener::openFile(const QString &path, QWidget *parent)
{
    return openUrl(QUrl::fromLocalFile(path), path, parent);
}
