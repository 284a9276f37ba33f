// Objects kept for the whole run (the restart question, the page background, the
// installer marker, the log file) go away while the application object is being
// destroyed, not after it: a widget or pixmap destroyed after QApplication crashes.
// The test owns its application object so that it can end it.

#include "utils/appscoped.h"
#include "utils/applicationlog.h"
#include "utils/platform.h"
#include "utils/privatefolder.h"
#include "utils/runtimeinfouploader.h"
#include "widgets/updaterdialog.h"
#include "widgets/framelessdialog.h"
#include "widgets/titledwindow.h"

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>

namespace {

bool applicationAliveAtDestruction = false;
int destroyedCount = 0;

// A dialog like the restart question that notes whether the application object
// was still there when it went.
class Probe : public FramelessDialog
{
public:
    ~Probe() override
    {
        ++destroyedCount;
        applicationAliveAtDestruction = QApplication::instance() != nullptr;
    }
};

struct ProbeTag;

int failures = 0;

void check(bool condition, const char *what)
{
    std::printf("%s: %s\n", condition ? "PASS" : "FAIL", what);
    failures += condition ? 0 : 1;
}

} // namespace

int main(int argc, char *argv[])
{
    QTemporaryDir dir;
    qputenv("TMPDIR", dir.path().toLocal8Bit());
    qunsetenv("XDG_RUNTIME_DIR");
    QString marker;
    {
        QApplication app(argc, argv);
        Probe &probe = AppScoped<Probe, ProbeTag>::get([] { return new Probe; });
        check(&AppScoped<Probe, ProbeTag>::get([] { return new Probe; }) == &probe, "one object per process");
        {
            TitledWindow page;
            check(TitledWindow::sharedBackground() != nullptr, "page background loaded");
        }
        check(TitledWindow::sharedBackground() != nullptr, "page background kept after its window");
        Platform::holdInstallerMarker();
        marker = Platform::installerMarkerPath();
        check(QFile::exists(marker), "installer marker taken");
        check(ApplicationLog::open(PrivateFolder::path()), "log opened");
        check(RuntimeInfoUploader::instance() != nullptr, "statistics uploader made on first use");
        AppScoped<UpdaterDialog>::get([] { return new UpdaterDialog(nullptr); });
    }
    check(destroyedCount == 1, "dialog destroyed once");
    check(applicationAliveAtDestruction, "dialog destroyed while the application object still existed");
    check(AppScoped<Probe, ProbeTag>::peek() == nullptr, "dialog released");
    check(TitledWindow::sharedBackground() == nullptr, "page background released with the application");
    check(!QFile::exists(marker), "installer marker let go");
    check(!ApplicationLog::isOpen(), "log file closed with the application");
    check(RuntimeInfoUploader::instance() == nullptr, "statistics uploader gone with the application, not made again");
    check(AppScoped<UpdaterDialog>::peek() == nullptr, "update dialog released with the application");
    return failures == 0 ? 0 : 1;
}
