/*
 * Gathers what the user agent says about the operating system and wraps the few system services
 * the program uses beyond Qt. currentIdentity picks the Windows or the other branch at compile
 * time and turns Qt's raw values into short names through windowsVersionName and archName. The
 * installer marker is a lock file placed in the same folder as the single-instance lock.
 * holdInstallerMarker gets its QLockFile from AppScoped<QLockFile>, built by the given lambda, and
 * takes it if it is not already held.
 */
#include "utils/platform.h"

#include "utils/appscoped.h"
#include "utils/singleinstanceguard.h"

#include <QDir>
#include <QFileInfo>
#include <QLockFile>
#include <QProcess>
#include <QSysInfo>

namespace Platform {

QString windowsVersionName(int value)
{
    switch (value) {
    case 0x20:
        return QStringLiteral("2000");
    case 0x30:
        return QStringLiteral("XP");
    case 0x40:
        return QStringLiteral("2003");
    case 0x80:
        return QStringLiteral("Vista");
    case 0x90:
        return QStringLiteral("7");
    case 0xA0:
        return QStringLiteral("8");
    case 0xB0:
        return QStringLiteral("8.1");
    default:
        // Any other value comes back as bare lower-case hex with no prefix, e.g. 0xC0 gives "c0".
        return QString::number(value, 16);
    }
}

QString archName(const QString &qtArchitecture)
{
    if (qtArchitecture == QLatin1String("x86_64"))
        return QStringLiteral("x64");
    if (qtArchitecture == QLatin1String("i386") || qtArchitecture == QLatin1String("i686"))
        return QStringLiteral("x86");
    return qtArchitecture;
}

Identity currentIdentity()
{
    Identity id;
#ifdef Q_OS_WIN
    id.system = QStringLiteral("Windows");
    id.version = windowsVersionName(QSysInfo::windowsVersion());
    // The processor family on Windows is judged by whether the ProgramFiles(x86) variable exists
    // in the environment, not by Qt's CPU name.
    id.arch = QProcessEnvironment::systemEnvironment().contains(QStringLiteral("ProgramFiles(x86)"))
                  ? QStringLiteral("x64")
                  : QStringLiteral("x86");
#else
    // Only "linux" is capitalised; any other kernel type passes through exactly as Qt reports it.
    id.system = QSysInfo::kernelType() == QLatin1String("linux") ? QStringLiteral("Linux") : QSysInfo::kernelType();
    // "6.1.0-18-amd64": the numbers say the version; the rest is the distribution's.
    id.version = QSysInfo::kernelVersion().section(QLatin1Char('-'), 0, 0);
    id.arch = archName(QSysInfo::currentCpuArchitecture());
#endif
    return id;
}

bool startDetached(const QString &program, const QStringList &arguments, const QString &workingDir,
                   const QProcessEnvironment &env)
{
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setWorkingDirectory(workingDir);
    process.setProcessEnvironment(env);
    // Returns false when the program could not be launched; the detached child does not depend on
    // this local QProcess, which ends with the function.
    return process.startDetached();
}

QString installerMarkerPath()
{
    // Taking the folder from the single-instance lock path keeps both files in the same per-user
    // folder.
    return QFileInfo(SingleInstanceGuard::defaultLockPath()).absoluteDir().filePath(
        QStringLiteral("NubiloInstallerMutex.lock"));
}

void holdInstallerMarker()
{
    QLockFile &marker = AppScoped<QLockFile>::get([] {
        auto *lock = new QLockFile(installerMarkerPath());
        // Stale time 0: the marker is never treated as stale because of its age, only when its
        // owning process is gone.
        lock->setStaleLockTime(0);
        return lock;
    });
    // A second instance started with `replace` finds the marker taken and leaves it
    // to the first; either way the installer sees a running program.
    if (!marker.isLocked())
        marker.tryLock(0);
}

void loadCrashReportModule()
{
}

} // namespace Platform
