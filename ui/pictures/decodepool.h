#pragma once
// Threads that decode pictures for the windows (album covers, captchas), so
// that a large picture never holds up the window's thread, and that a window
// never waits for as it goes. Whoever asks for a decode holds a cancel flag and
// sets it once the picture is no longer wanted (its window or tile is gone, a
// newer picture replaced it): a cancelled decode is skipped if it has not
// started, stops within milliseconds in whichever phase it is if it has, and
// its picture is dropped. A picture whose cost only its decoding tells can be
// tried first under a small allowance, and when it needs more, decoded again
// on a lane of its own with the full one: the pictures that take long never
// hold back those queued behind them. The
// pool lives on the GUI thread; each use has one pool for the whole process,
// made on first use and destroyed with the application object, which stops
// the decodes still running (their decoder processes are killed) and waits
// only for their threads to see it.

#include <QImage>
#include <QObject>
#include <QThreadPool>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <set>

class DecodePool : public QObject
{
public:
    using Cancel = std::shared_ptr<std::atomic<bool>>;
    // The decode, on one of the pool's threads; it should give up soon after
    // the flag it is handed is set, in every phase (DecodeProcess::run kills
    // its decoder then).
    using Decode = std::function<QImage(const std::atomic<bool> &cancelled)>;
    using Done = std::function<void(const QImage &)>;
    // A first attempt: sets *overBudget when it ended at its allowance.
    using Attempt = std::function<QImage(const std::atomic<bool> &cancelled, bool *overBudget)>;
    // What a first attempt gave, and whether it ended at its allowance.
    using Tried = std::function<void(const QImage &, bool overBudget)>;

    explicit DecodePool(int maxThreads, QObject *parent = nullptr);
    // Stops the decodes still running and waits for their threads; those not
    // started are not run.
    ~DecodePool() override;

    // A new flag, not set.
    static Cancel newCancel();

    // Queues decode; done then runs with its picture on the pool's (GUI)
    // thread, from the event loop. done is dropped, and decode is not run at
    // all when not started yet, once cancel is set. The functions are copied
    // to and destroyed on the pool's threads, so whatever they hold of a
    // widget must be a QPointer, looked at in done only.
    void start(const Cancel &cancel, Decode decode, Done done);
    // The same for a picture tried first with quick on the pool's threads;
    // when quick says it ended at its allowance, full decodes it on the slow
    // lane, one picture at a time, and done has that picture.
    void start(const Cancel &cancel, Attempt quick, Decode full, Done done);

    // A first attempt on the pool's threads whose caller decides what follows
    // one that ended at its allowance: tried has its picture and says so, on
    // the pool's thread, from the event loop; dropped once cancel is set.
    void attempt(const Cancel &cancel, Attempt quick, Tried tried);
    // decode on the slow lane, one picture at a time, behind the others there
    // and never before the pool's threads; done as for start.
    void startSlow(const Cancel &cancel, Decode decode, Done done);

    // The threads; tests hold them to see a picture arrive later.
    QThreadPool *threads() { return &pool; }

private:
    void run(QThreadPool *on, const Cancel &cancel, Attempt decode, Decode again, Tried done);

    QThreadPool pool;
    QThreadPool slow;
    // The flags of the decodes running now, set at the pool's end.
    std::mutex runningMutex;
    std::multiset<Cancel> runningCancels;
    bool closing = false; // the pool is going: nothing more starts
};
