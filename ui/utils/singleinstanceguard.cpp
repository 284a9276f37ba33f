#include "utils/singleinstanceguard.h"

#include "utils/privatefolder.h"

#include <QDir>
#include <QStandardPaths>

SingleInstanceGuard::SingleInstanceGuard(const QString &lockPath, QObject *parent)
    : QObject(parent)
    , lock(new QLockFile(lockPath))
{
    // An instance may run for weeks: never call its lock stale because of its age,
    // only because its process is gone.
    lock->setStaleLockTime(0);
    retryTimer.setInterval(500);
    connect(&retryTimer, &QTimer::timeout, this, &SingleInstanceGuard::retry);
}

SingleInstanceGuard::~SingleInstanceGuard() = default;

QString SingleInstanceGuard::defaultLockPath()
{
    // The runtime folder is per user and private (0700); without one, the private
    // temporary folder serves the same purpose.
    QString dir = qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")
                      ? QString()
                      : QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (dir.isEmpty())
        dir = PrivateFolder::path();
    if (dir.isEmpty())
        dir = QDir::homePath();
    return QDir(dir).filePath(QStringLiteral("Nubilo.lock"));
}

SingleInstanceGuard::Outcome SingleInstanceGuard::acquire(bool replace)
{
    if (lock->isLocked())
        return Outcome::Acquired;
    if (lock->tryLock(0))
        return Outcome::Acquired;
    // A folder we cannot write to says nothing about another instance; refusing
    // would keep the program from ever starting.
    if (lock->error() != QLockFile::LockFailedError)
        return Outcome::Unguarded;
    if (!replace)
        return Outcome::Refused;
    if (lock->tryLock(replaceWaitMs))
        return Outcome::Acquired;
    retryTimer.start();
    return Outcome::Replacing;
}

bool SingleInstanceGuard::holdsLock() const
{
    return lock->isLocked();
}

void SingleInstanceGuard::release()
{
    retryTimer.stop();
    if (lock->isLocked())
        lock->unlock();
}

void SingleInstanceGuard::retry()
{
    if (lock->tryLock(0)) {
        retryTimer.stop();
        emit acquired();
    }
}
