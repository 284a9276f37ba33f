#pragma once
// Opens a web page or a local text file for the user. The desktop's URL handler
// comes first; when it cannot open the page, the local text file given as fallback
// is handed to the system's opener ("xdg-open", started detached with the path as
// its only argument, never through a shell); when that cannot be started either,
// the program's own plain text viewer shows the file. GUI thread only.
//
// The three ways are replaceable, so tests can watch what would be opened without
// starting a browser.

#include <QString>
#include <QUrl>

#include <functional>

class QWidget;

class DesktopOpener
{
public:
    enum class Way
    {
        Browser,      // the desktop's URL handler took it
        SystemOpener, // the system's opener was started with the fallback file
        OwnViewer,    // the program's own text viewer shows the fallback file
        Nothing,
    };

    using UrlHandler = std::function<bool(const QUrl &url)>;
    using FileOpener = std::function<bool(const QString &path)>;
    using Viewer = std::function<bool(const QString &path, QWidget *parent)>;

    DesktopOpener();

    // Opens url; on failure opens fallbackFile as described above and logs a warning.
    // parent owns a viewer window, if one is made.
    Way openUrl(const QUrl &url, const QString &fallbackFile, QWidget *parent);
    // Opens the local file path (as a file URL first).
    Way openFile(const QString &path, QWidget *parent);

    void setUrlHandler(UrlHandler handler) { urlHandler = std::move(handler); }
    void setFileOpener(FileOpener opener) { fileOpener = std::move(opener); }
    void setViewer(Viewer v) { viewer = std::move(v); }

private:
    UrlHandler urlHandler;
    FileOpener fileOpener;
    Viewer viewer;
};
