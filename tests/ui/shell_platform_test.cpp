// The single-instance guard and the installer marker, in one process: who holds
// the lock, the wait of `replace`, and a lock that cannot be written at all.

#include "utils/appscoped.h"
#include "utils/platform.h"
#include "utils/privatefolder.h"
#include "utils/singleinstanceguard.h"

#include <QDir>
#include <QLockFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

class PlatformTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void timingDefaults();
    void secondGuardIsRefusedUntilTheFirstGoes();
    void releasedLockIsFreeWhileItsGuardLives();
    void replacementTakesTheLockWhenTheOldInstanceLetsGo();
    void unwritableLockRunsUnguarded();
    void installerMarkerPassesToTheReplacement();
    void lockLivesInTheUsersOwnFolder();

private:
    QTemporaryDir dir;
};

void PlatformTest::initTestCase()
{
    QVERIFY(dir.isValid());
    qputenv("TMPDIR", dir.path().toLocal8Bit());
    qunsetenv("XDG_RUNTIME_DIR");
}

void PlatformTest::timingDefaults()
{
    SingleInstanceGuard guard(dir.filePath(QStringLiteral("defaults.lock")));
    QCOMPARE(guard.replaceWait(), 5000);
    QCOMPARE(guard.retryInterval(), 500);
}

void PlatformTest::secondGuardIsRefusedUntilTheFirstGoes()
{
    const QString path = dir.filePath(QStringLiteral("plain.lock"));
    auto first = std::make_unique<SingleInstanceGuard>(path);
    QCOMPARE(first->acquire(false), SingleInstanceGuard::Outcome::Acquired);
    QVERIFY(first->holdsLock());

    SingleInstanceGuard second(path);
    QCOMPARE(second.acquire(false), SingleInstanceGuard::Outcome::Refused);
    QVERIFY(!second.holdsLock());

    first.reset();
    QCOMPARE(second.acquire(false), SingleInstanceGuard::Outcome::Acquired);
}

// The program lets go of its lock as soon as it has ended for the user, while
// it still tears its window down.
void PlatformTest::releasedLockIsFreeWhileItsGuardLives()
{
    const QString path = dir.filePath(QStringLiteral("released.lock"));
    SingleInstanceGuard first(path);
    QCOMPARE(first.acquire(false), SingleInstanceGuard::Outcome::Acquired);
    first.release();
    QVERIFY(!first.holdsLock());
    SingleInstanceGuard next(path);
    QCOMPARE(next.acquire(false), SingleInstanceGuard::Outcome::Acquired);
}

void PlatformTest::replacementTakesTheLockWhenTheOldInstanceLetsGo()
{
    const QString path = dir.filePath(QStringLiteral("replace.lock"));
    auto old = std::make_unique<SingleInstanceGuard>(path);
    QCOMPARE(old->acquire(false), SingleInstanceGuard::Outcome::Acquired);

    // The old instance outlives the wait: the replacement runs without the lock...
    SingleInstanceGuard replacement(path);
    replacement.setReplaceWait(0);
    replacement.setRetryInterval(10);
    QCOMPARE(replacement.acquire(true), SingleInstanceGuard::Outcome::Replacing);
    QVERIFY(!replacement.holdsLock());

    // ...and takes it as soon as the old one has gone, so a later start is refused.
    QSignalSpy acquired(&replacement, &SingleInstanceGuard::acquired);
    old.reset();
    QVERIFY(acquired.wait(5000));
    QVERIFY(replacement.holdsLock());
    SingleInstanceGuard third(path);
    QCOMPARE(third.acquire(false), SingleInstanceGuard::Outcome::Refused);
}

void PlatformTest::unwritableLockRunsUnguarded()
{
    SingleInstanceGuard guard(dir.filePath(QStringLiteral("no such folder/Nubilo.lock")));
    QCOMPARE(guard.acquire(false), SingleInstanceGuard::Outcome::Unguarded);
}

void PlatformTest::installerMarkerPassesToTheReplacement()
{
    // The instance being replaced holds the marker...
    auto old = std::make_unique<QLockFile>(Platform::installerMarkerPath());
    QVERIFY(old->tryLock(0));
    Platform::holdInstallerMarker();
    QLockFile *ours = AppScoped<QLockFile>::peek();
    QVERIFY(ours);
    QVERIFY(!ours->isLocked());
    // ...and once it has gone, the marker is ours without another call.
    old.reset();
    QTRY_VERIFY_WITH_TIMEOUT(ours->isLocked(), 5000);
    AppScoped<QLockFile>::release();
}

void PlatformTest::lockLivesInTheUsersOwnFolder()
{
    QTemporaryDir runtime;
    QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
    QCOMPARE(SingleInstanceGuard::defaultLockPath(), QDir(runtime.path()).filePath(QStringLiteral("Nubilo.lock")));
    QCOMPARE(Platform::installerMarkerPath(),
             QDir(runtime.path()).filePath(QStringLiteral("NubiloInstallerMutex.lock")));

    // Without a runtime folder: the private temporary folder of the user.
    qunsetenv("XDG_RUNTIME_DIR");
    QCOMPARE(SingleInstanceGuard::defaultLockPath(),
             QDir(PrivateFolder::path()).filePath(QStringLiteral("Nubilo.lock")));
}

QTEST_GUILESS_MAIN(PlatformTest)
#include "shell_platform_test.moc"
