#pragma once
// Large byte strings kept for reuse. On this kind of machine first touching
// fresh memory costs many times a copy, and a transfer would otherwise fault in
// a new 4 MiB block for every reply body, every block read and every block sent.
// Strings taken here keep their pages when they come back, and large ones ask
// the kernel for huge pages before they are first touched.
//
// One pool per process (the transport and the library share it). Header-only so
// that the Qt transport, which uses the library's records but not the library,
// reaches the same pool. Thread-safe.

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace Vaelstor {

class BufferPool
{
public:
    // Strings whose capacity lies outside this range are not kept: small ones are
    // cheap, larger ones would hold too much memory between transfers.
    static constexpr size_t kMinKept = size_t(1) << 20;
    static constexpr size_t kMaxKept = size_t(16) << 20;
    // At most this many idle strings: three transfers a direction, each with a
    // block in flight and one being worked on, plus the transport's copies.
    static constexpr size_t kMaxIdle = 12;
    // One larger string (a whole large body) is kept too, so that the next body
    // of that size finds its pages ready; beyond this it is let go.
    static constexpr size_t kMaxLargeKept = size_t(1) << 30;

    static BufferPool &instance()
    {
        static BufferPool pool;
        return pool;
    }

    // An empty string with at least `capacity` bytes reserved: a kept one when
    // one is large enough, else a new one. May throw std::bad_alloc.
    std::string take(size_t capacity)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            std::string found;
            if (takeIdleLocked(capacity, found))
                return found;
        }
        std::string fresh;
        reserveFresh(fresh, capacity);
        return fresh;
    }

    // A kept string with at least `capacity` bytes, or an empty string without
    // any reservation when none is kept: no new memory is asked for.
    std::string takeKept(size_t capacity)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_large.capacity() >= capacity && m_large.capacity() > 0) {
            std::string found = std::move(m_large);
            m_large = std::string();
            found.clear();
            return found;
        }
        std::string found;
        takeIdleLocked(capacity, found);
        return found;
    }

    // Hands a string back; its bytes are no longer needed.
    void give(std::string &&buffer)
    {
        if (buffer.capacity() < kMinKept || buffer.capacity() > kMaxLargeKept)
            return;
        std::string kept = std::move(buffer);
        buffer = std::string();
        kept.clear();
        std::lock_guard<std::mutex> lock(m_mutex);
        if (kept.capacity() > kMaxKept)
            m_large.swap(kept); // the one kept before is let go
        else if (m_idle.size() < kMaxIdle)
            m_idle.push_back(std::move(kept));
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
    // Moves an idle string of at least `capacity` into `found`, emptied; false
    // when none is large enough. The caller holds the mutex.
    bool takeIdleLocked(size_t capacity, std::string &found)
    {
        for (size_t i = m_idle.size(); i-- > 0;) {
            if (m_idle[i].capacity() >= capacity) {
                found = std::move(m_idle[i]);
                m_idle.erase(m_idle.begin() + std::ptrdiff_t(i));
                found.clear();
                return true;
            }
        }
        return false;
    }

    std::mutex m_mutex;
    std::vector<std::string> m_idle;
    std::string m_large;
};

} // namespace Vaelstor
