#include "bodymemory.h"

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <mutex>

namespace {

using Clock = std::chrono::steady_clock;

// When a request of any layer last ended, and whether one has ended since
// the heaps last gave their free memory back.
std::atomic<Clock::rep> lastTraffic{0};
std::atomic<bool> heldSinceTraffic{false};

} // namespace

void BodyMemory::keepBetweenBodies()
{
    static std::once_flag once;
    std::call_once(once, []() {
        mallopt(M_MMAP_THRESHOLD, int(kHeapUpToBytes));
        mallopt(M_TRIM_THRESHOLD, int(kKeptAtEndBytes));
        // Every thread allocates from the one heap: the only one whose free
        // end the C library gives back when asked. A thread of its own heap
        // (each library worker, each of Qt's network threads) keeps up to
        // kKeptAtEndBytes at that heap's end for good once it has handed the
        // memory of a body over, and short-lived threads pass their heaps
        // on to the next ones, so uploads left tens of MiB behind. The heap
        // limit is read when the C library next makes a heap, so it holds
        // only from the process's start (see below).
        mallopt(M_ARENA_MAX, 1);
    });
}

namespace {

// Set while the program loads, before any thread exists: a heap made before
// the limit would stay in use (and keep its end) for the process's life.
[[maybe_unused]] const bool setAtLoad = (BodyMemory::keepBetweenBodies(), true);

} // namespace

void BodyMemory::noteTraffic()
{
    lastTraffic.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
    heldSinceTraffic.store(true, std::memory_order_release);
}

std::chrono::milliseconds BodyMemory::giveBackOnceQuiet(std::chrono::milliseconds quiet)
{
    if (!heldSinceTraffic.load(std::memory_order_acquire))
        return std::chrono::milliseconds(0);
    const Clock::time_point last{Clock::duration(lastTraffic.load(std::memory_order_relaxed))};
    const auto left = last + quiet - Clock::now();
    if (left > Clock::duration::zero())
        return std::max(std::chrono::milliseconds(1), std::chrono::ceil<std::chrono::milliseconds>(left));
    // Only one caller gives back for each quiet spell.
    if (heldSinceTraffic.exchange(false, std::memory_order_acq_rel))
        malloc_trim(0);
    return std::chrono::milliseconds(0);
}
