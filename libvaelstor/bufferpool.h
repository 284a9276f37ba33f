#pragma once
// Block-sized byte strings kept for reuse between the blocks of a transfer. On
// this kind of machine first touching fresh memory costs many times a copy, and
// a transfer would otherwise fault in a new 4 MiB block for every reply body,
// every block read and every block sent. Strings taken here keep their pages
// when they come back, and large ones ask the kernel for huge pages before they
// are first touched.
//
// Only a few block-sized strings are kept, and only while transfers run: a
// string that nobody has taken for idleDelay() is freed by the next take, give
// or trimIdle() (the transport calls trimIdle() once its requests have gone
// quiet), so an idle program holds none of this memory. Callers give back only
// buffers whose bytes were wanted: a failed, cut or refused body is freed.
//
// One pool per process (the transport and the library share it). Header-only so
// that the Qt transport, which uses the library's records but not the library,
// reaches the same pool. Thread-safe; nothing here runs per byte.

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

namespace Vaelstor {

class BufferPool
{
public:
    using Clock = std::chrono::steady_clock;

    // The transfer block: the size that reply bodies, block reads and block
    // sends share, and so the only size worth keeping.
    static constexpr size_t kBlockBytes = size_t(4) << 20;
    // Strings whose capacity lies outside this range are not kept: small ones are
    // cheap, larger ones are no block and would hold memory between transfers.
    static constexpr size_t kMinKept = size_t(1) << 20;
    static constexpr size_t kMaxKept = kBlockBytes + (size_t(64) << 10);
    // At most this many idle strings: three transfers a direction, each with a
    // block in flight and one being worked on, plus the transport's copies.
    static constexpr size_t kMaxIdle = 12;
    // An idle string nobody has taken for this long is freed.
    static constexpr std::chrono::milliseconds kDefaultIdleDelay{std::chrono::seconds(10)};

    static BufferPool &instance()
    {
        static BufferPool pool;
        return pool;
    }

    // An empty string with at least `capacity` bytes reserved: a kept one when
    // one is large enough, else a new one. May throw std::bad_alloc.
    std::string take(size_t capacity)
    {
        std::string found = takeKept(capacity);
        if (found.capacity() < capacity)
            reserveFresh(found, capacity);
        return found;
    }

    // A kept string with at least `capacity` bytes, or an empty string without
    // any reservation when none is kept: no new memory is asked for.
    std::string takeKept(size_t capacity)
    {
        std::vector<Idle> expired; // freed after the lock is let go
        std::lock_guard<std::mutex> lock(m_mutex);
        const Clock::time_point now = Clock::now();
        takeExpiredLocked(now, expired);
        std::string found;
        for (size_t i = m_idle.size(); i-- > 0;) {
            // The most recently given first: its pages are the likeliest warm.
            if (m_idle[i].buffer.capacity() >= capacity) {
                found = std::move(m_idle[i].buffer);
                m_idle.erase(m_idle.begin() + std::ptrdiff_t(i));
                found.clear();
                break;
            }
        }
        return found;
    }

    // Hands a string back; its bytes are no longer needed. One that is not
    // block-sized, or one too many, is freed here.
    void give(std::string &&buffer)
    {
        std::string kept = std::move(buffer);
        buffer = std::string();
        if (kept.capacity() < kMinKept || kept.capacity() > kMaxKept)
            return;
        kept.clear();
        std::vector<Idle> expired;
        std::lock_guard<std::mutex> lock(m_mutex);
        const Clock::time_point now = Clock::now();
        takeExpiredLocked(now, expired);
        if (m_idle.size() < kMaxIdle)
            m_idle.push_back(Idle{std::move(kept), now});
        else
            expired.push_back(Idle{std::move(kept), now});
    }

    // Frees every idle string that nobody has taken for idleDelay() as of
    // `now`. Returns how long until the next kept string is due, zero when none
    // is kept any more.
    std::chrono::milliseconds trimIdle(Clock::time_point now = Clock::now())
    {
        std::vector<Idle> expired;
        std::lock_guard<std::mutex> lock(m_mutex);
        takeExpiredLocked(now, expired);
        if (m_idle.empty())
            return std::chrono::milliseconds(0);
        const auto left = m_idle.front().since + m_idleDelay - now;
        return std::max(std::chrono::milliseconds(1), std::chrono::ceil<std::chrono::milliseconds>(left));
    }

    // How long an idle string is kept (tests shorten it). Any thread.
    void setIdleDelay(std::chrono::milliseconds delay)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_idleDelay = std::max(std::chrono::milliseconds(0), delay);
    }

    std::chrono::milliseconds idleDelay() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_idleDelay;
    }

    // The bytes the idle strings hold (their capacities), and their number.
    size_t keptBytes() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        size_t bytes = 0;
        for (const Idle &idle : m_idle)
            bytes += idle.buffer.capacity();
        return bytes;
    }

    size_t keptCount() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_idle.size();
    }

    // Reserves `capacity` in an empty string; from 2 MiB on, asks for huge pages
    // over the new memory before anything touches it. May throw std::bad_alloc.
    static void reserveFresh(std::string &buffer, size_t capacity)
    {
        buffer.reserve(capacity);
        adviseHugePages(&buffer[0], buffer.capacity());
    }

    // Asks the kernel to back the whole 2 MiB pages inside [data, data+length)
    // with huge pages. Only advice: a kernel that declines changes nothing.
    static void adviseHugePages(void *data, size_t length)
    {
        constexpr uintptr_t huge = uintptr_t(2) << 20;
        if (length < huge)
            return;
        const uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + huge - 1) & ~(huge - 1);
        const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + length) & ~(huge - 1);
        if (end > begin)
            madvise(reinterpret_cast<void *>(begin), end - begin, MADV_HUGEPAGE);
    }

private:
    struct Idle
    {
        std::string buffer;
        Clock::time_point since; // when it was given back
    };

    // Moves the strings idle for idleDelay() or longer into `expired`. They lie
    // in the order they were given back, the oldest first. The caller holds the
    // mutex.
    void takeExpiredLocked(Clock::time_point now, std::vector<Idle> &expired)
    {
        size_t n = 0;
        while (n < m_idle.size() && now - m_idle[n].since >= m_idleDelay)
            ++n;
        if (n == 0)
            return;
        std::move(m_idle.begin(), m_idle.begin() + std::ptrdiff_t(n), std::back_inserter(expired));
        m_idle.erase(m_idle.begin(), m_idle.begin() + std::ptrdiff_t(n));
    }

    mutable std::mutex m_mutex;
    std::vector<Idle> m_idle; // oldest first
    std::chrono::milliseconds m_idleDelay = kDefaultIdleDelay;
};

} // namespace Vaelstor
