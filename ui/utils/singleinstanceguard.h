#pragma once
// Keeps the program to one running instance per user: a lock file in the user's
// own runtime folder, held for the life of the process. A lock left behind by a
// crashed instance is recognised by its process id and taken over; a lock of
// another user is in another folder and never blocks us. Owned by main.
//
// A start with `replace` waits a while for the old instance to let go (a restart
// ends the old instance right after starting the new one). If the old instance is
// still there after that, this one runs anyway and keeps trying in the background,
// so that it holds the lock once the old one has ended and a later start is refused.

#include <QLockFile>
#include <QObject>
#include <QString>
#include <QTimer>

#include <memory>

class SingleInstanceGuard : public QObject
{
    Q_OBJECT
public:
    enum class Outcome
    {
        Acquired,  // no other instance: this one holds the lock
        Replacing, // another instance runs and `replace` was given: runs without the lock for now
        Refused,   // another instance runs: this start must end
        Unguarded, // the lock file cannot be written at all: runs without a guard
    };

    // lockPath: the lock file; defaultLockPath() for the program.
    explicit SingleInstanceGuard(const QString &lockPath, QObject *parent = nullptr);
    ~SingleInstanceGuard() override;

    // "Nubilo.lock" in the user's runtime folder (the private temporary folder when
    // the desktop gives none).
    static QString defaultLockPath();

    // Tries to take the lock. With replace, waits up to replaceWait() for the
    // running instance to let go, then returns Replacing and retries every
    // retryInterval() until the lock is ours (acquired() is emitted then).
    Outcome acquire(bool replace);
    bool holdsLock() const;
    // Lets go of the lock (and stops trying to take it) before the process has
    // ended, so that a new start need not wait for this one's teardown.
    void release();

    // Timing, with the real values as defaults.
    int replaceWait() const { return replaceWaitMs; }
    void setReplaceWait(int ms) { replaceWaitMs = ms; }
    int retryInterval() const { return retryTimer.interval(); }
    void setRetryInterval(int ms) { retryTimer.setInterval(ms); }

signals:
    // The lock became ours after a Replacing start (GUI thread).
    void acquired();

private:
    void retry();

    std::unique_ptr<QLockFile> lock;
    QTimer retryTimer;
    int replaceWaitMs = 5000;
};
