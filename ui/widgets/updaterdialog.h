#pragma once
// The program's update check: fetches the update document, picks the newest
// release of the configured channel and, when it is newer than the running
// version, gets its installer (reusing a verified earlier download), verifies its
// length and digests, asks the user and starts it detached, then ends the program.
// One per process, made by MainFrame::checkUpdate; GUI thread only.
//
// The installer is kept in the user's private folder, never in the shared
// temporary folder, and is verified once more right before it is started, so a
// file swapped while the question was open never runs.

#include "widgets/framelessdialog.h"

#include <QString>
#include <QStringList>

#include <functional>

// True when version a is greater than b: dotted decimal parts compared as numbers
// from the left, a missing part counting as 0 (so 1.2 equals 1.2.0) and a part that
// is not a number as 0. A total order: of two versions at most one is newer.
bool compareVersion(const QString &a, const QString &b);

class SimpleDownloader;

class UpdaterDialog : public FramelessDialog
{
    Q_OBJECT
public:
    enum State
    {
        Idle = 0,
        Checking = 1,
        Failed = 2,
        Declined = 3,
        Downloading = 4,
        Verifying = 5,
        Asking = 6,
        UpToDate = 7,
    };

    // Starts a detached program; true when it was started.
    using Launcher = std::function<bool(const QString &program, const QStringList &arguments, const QString &dir)>;

    static constexpr int defaultRetryMs = 60000;
    static constexpr const char *documentPath = "/NubiloRelease/update.json";
    static constexpr const char *installerName = "next_installer.exe";

    explicit UpdaterDialog(QWidget *parent = nullptr);
    ~UpdaterDialog() override;

    // Starts a check in the states Idle, Failed and Declined; otherwise does nothing.
    void fetchMeta();
    void onMetaDownloaded(const QByteArray &data);
    // Plans one more fetchMeta after the retry interval, unless the user declined.
    void scheduleRetry();
    void setState(int value);
    int currentState() const { return state; }
    QString currentVersion() const { return version; }
    bool isDeclined() const { return declined; }

    // The installer path: reuse, verification, download, question and launch.
    bool checkExistedUpdate();
    bool checkSum(const QByteArray &data);
    void downloadUpdate(const QString &url);
    void onUpdateDownloaded(const QByteArray &data);
    bool startInstaller(const QString &path, const QString &directory);
    // The switches the installer is started with.
    static QStringList installerArguments(const QString &directory);
    // Where the installer is kept: "<folder>/next_installer.exe", empty without a folder.
    QString installerPath() const;
    // Whether an installer at url can be trusted with these digests: an http or
    // https URL, and https when the document gives no digest (length alone proves
    // nothing against a file swapped on the way).
    static bool installerSourceAcceptable(const QString &url, const QString &md5, const QString &sha1);
    // The one downloader of the document and the installer (one request at a time).
    SimpleDownloader *network() const { return downloader; }

    // Seams with the real values as defaults.
    void setDocumentUrl(const QString &url) { documentUrl = url; }
    QString documentLocation() const { return documentUrl; }
    void setInstallerFolder(const QString &folder) { installerFolder = folder; }
    void setRetryInterval(int ms) { retryMs = ms; }
    int retryInterval() const { return retryMs; }
    void setLauncher(Launcher launch) { launcher = std::move(launch); }
    // What ends the program after the installer started (the event loop with code 0).
    void setQuit(std::function<void()> quit) { quitApplication = std::move(quit); }

private:
    // The size and digest test alone, without touching the dialog.
    bool matchesRelease(const QByteArray &data, QString *failure) const;
    void installOrDownload(const QString &url);
    // An installer that was not started: skipped by the user (logged and shown
    // as the user's choice), or failed (logged as a failure, failure shown).
    void installerNotStarted(const QString &failure);

    QString md5;
    QString sha1;
    QString version;
    int state = Idle;
    int length = 0;
    bool declined = false;

    QString documentUrl;
    QString installerFolder;
    int retryMs = defaultRetryMs;
    Launcher launcher;
    std::function<void()> quitApplication;
    SimpleDownloader *downloader = nullptr;
};
