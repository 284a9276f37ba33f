#pragma once
// How long this thread's event loop stood still: the longest gap between two
// ticks of a short timer, from start() until stop(). Lives on the thread it
// watches.

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <algorithm>

class StallWatch
{
public:
    StallWatch()
    {
        QObject::connect(&ticker, &QTimer::timeout, [this]() { longest = std::max(longest, sinceTick.restart()); });
    }

    // Starts anew, forgetting what an earlier run saw.
    void start(int intervalMs = 5)
    {
        longest = 0;
        sinceTick.start();
        ticker.start(intervalMs);
    }
    void stop() { ticker.stop(); }
    qint64 longestMs() const { return longest; }

private:
    QElapsedTimer sinceTick;
    qint64 longest = 0;
    QTimer ticker;
};
