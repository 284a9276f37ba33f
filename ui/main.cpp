// The program's entry: one instance per user, options copied into the environment,
// the main window, and the event loop.

#include "libvaelstor/gallery/blocktempdir.h"
#include "mainframe.h"
#include "simpledownloader.h"
#include "utils/clientidentity.h"
#include "utils/platform.h"
#include "utils/singleinstanceguard.h"

#include <QApplication>
#include <QCommandLineOption>
#include <QCommandLineParser>

namespace {

const char programVersion[] = "1.2.2";

// Runs once before main; the optional crash-report module is absent here.
const bool crashReportModuleLoaded = (Platform::loadCrashReportModule(), true);

void exportOptionToEnvironment(const QCommandLineParser &parser, const QCommandLineOption &option)
{
    if (!parser.isSet(option))
        return;
    for (const QString &name : option.names())
        qputenv(name.toLocal8Bit().constData(), "true");
}

} // namespace

int main(int argc, char *argv[])
{
    Q_UNUSED(crashReportModuleLoaded);
    QApplication app(argc, argv);
    // Known before the arguments are read, so the version option prints them.
    QCoreApplication::setApplicationName(QStringLiteral("Nubilo"));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(programVersion));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Nubilo"));
    parser.addVersionOption();
    const QCommandLineOption first(QStringLiteral("first"), QStringLiteral("First run after installation or update."));
    const QCommandLineOption noupdate(QStringLiteral("noupdate"), QStringLiteral("Do not check for updates."));
    const QCommandLineOption debug(QStringLiteral("debug"), QStringLiteral("Output debug log."));
    const QCommandLineOption proxy(QStringLiteral("proxy"), QStringLiteral("Use http proxy."));
    const QCommandLineOption replace(QStringLiteral("replace"),
                                     QStringLiteral("Tell the existing app instance to exit."));
    const QCommandLineOption randomDeviceId(QStringLiteral("randomDeviceId"), QStringLiteral("Use random deviceId."));
    const QCommandLineOption locale(QStringLiteral("locale"), QStringLiteral("Use specific locale."),
                                    QStringLiteral("locale"));
    parser.addOptions({first, noupdate, debug, proxy, replace, randomDeviceId, locale});
    parser.process(app);

    SingleInstanceGuard guard(SingleInstanceGuard::defaultLockPath());
    if (guard.acquire(parser.isSet(replace)) == SingleInstanceGuard::Outcome::Refused)
        return -1;

    QApplication::setQuitOnLastWindowClosed(false);
    QCoreApplication::setOrganizationName(QStringLiteral("Qiloma"));
    QCoreApplication::setOrganizationDomain(QStringLiteral("qiloma.example"));

    SimpleDownloader::setUserAgentSource([] { return userAgentString(); });

    exportOptionToEnvironment(parser, first);
    exportOptionToEnvironment(parser, noupdate);
    exportOptionToEnvironment(parser, debug);
    exportOptionToEnvironment(parser, proxy);
    exportOptionToEnvironment(parser, randomDeviceId);
    if (parser.isSet(locale)) {
        for (const QString &name : locale.names())
            qputenv(name.toLocal8Bit().constData(), parser.value(locale).toLocal8Bit());
    }

    int code = 0;
    {
        MainFrame window;
        window.show();
        if (!parser.isSet(noupdate))
            window.checkUpdate(false);
        code = app.exec();
        // The program has ended for the user. Tearing the window down may still
        // wait (transfer threads wind down); a new start must not wait for that.
        guard.release();
    }
    // The window took its transfers with it: the folder their blocks were parked in
    // goes too when they left nothing in it.
    Vaelstor::removeOwnBlockDir();
    // Pictures still being decoded are not waited for: the window killed their
    // decoder processes as it went, and any left die with this process.
    return code;
}
