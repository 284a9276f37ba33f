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
    });
}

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
