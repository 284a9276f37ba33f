#pragma once
// The little the program needs from the operating system beyond Qt: what to call
// the system in the user agent, starting a program detached, the marker by which
// the installer sees that the program runs, and the optional crash-report module.

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace Platform {

// The system part of the user agent: name, version and processor family.
struct Identity
{
    QString system;  // "Linux", "Windows"
    QString version; // kernel version ("6.1.0"), or the Windows release name ("7")
    QString arch;    // "x64", "x86", or the processor name Qt reports ("arm64")
};

Identity currentIdentity();

// The Windows release name for the value QSysInfo reports: 0x20 "2000", 0x30 "XP",
// 0x40 "2003", 0x80 "Vista", 0x90 "7", 0xA0 "8", 0xB0 "8.1", otherwise the value
// in lower-case hexadecimal.
QString windowsVersionName(int value);

// The processor family name for a Qt architecture name: "x86_64" gives "x64",
// "i386" and "i686" give "x86", anything else is kept.
QString archName(const QString &qtArchitecture);

// Starts program detached with exactly these arguments (no shell is involved, so
// nothing in an argument is interpreted), in workingDir, with env. False when it
// could not be started.
bool startDetached(const QString &program, const QStringList &arguments, const QString &workingDir,
                   const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment());

// Takes the per-user marker "NubiloInstallerMutex" that the installer looks for,
// and keeps it until the application object goes away. GUI thread.
void holdInstallerMarker();
QString installerMarkerPath();

// The optional crash-report module does not exist on this system: nothing happens.
void loadCrashReportModule();

} // namespace Platform
