#include "networkreadaccount.h"

#include <QDebug>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Totals this young are reused rather than read again.
constexpr qint64 freshSampleMs = 2;
// How often the list of threads is read when no request is sent meanwhile
// (each request sent reads it anyway).
constexpr qint64 rescanMs = 500;
// A thread seen under another name is looked at again while it is this young:
// a thread takes its name just after it starts.
constexpr qint64 namingMs = 2000;
// A request with a body starts (and its manager's thread with it) from the
// event loop, after its mark: threads are looked for at each count this long
// after a mark.
constexpr qint64 startingMs = 250;

qint64 nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Reads a small file of /proc whole into buffer (NUL-terminated); the length
// read, or -1.
ssize_t readSmallFile(const char *path, char *buffer, size_t size)
{
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    const ssize_t n = ::read(fd, buffer, size - 1);
    ::close(fd);
    if (n < 0)
        return -1;
    buffer[n] = '\0';
    return n;
}

// The rchar line of a thread's io file, or -1 (the thread has ended).
qint64 readChars(int tid)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%d/io", tid);
    char text[512];
    if (readSmallFile(path, text, sizeof text) < 0)
        return -1;
    const char *line = std::strstr(text, "rchar:");
    if (!line)
        return -1;
    return std::strtoll(line + 6, nullptr, 10);
}

// Qt names the thread of a network access manager "QNetworkAccessManager
// thread"; the kernel keeps its first 15 bytes.
bool isNetworkThread(int tid)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%d/comm", tid);
    char name[64];
    return readSmallFile(path, name, sizeof name) > 0 && std::strncmp(name, "QNetworkAccess", 14) == 0;
}

} // namespace

NetworkReadAccount &NetworkReadAccount::instance()
{
    // Never destroyed: network threads and owners may still report while the
    // program's statics go.
    static NetworkReadAccount *account = new NetworkReadAccount();
    return *account;
}

bool NetworkReadAccount::available()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_checked) {
        m_checked = true;
        char path[64];
        std::snprintf(path, sizeof path, "/proc/self/task/%d/io", int(::gettid()));
        char text[512];
        m_available = readSmallFile(path, text, sizeof text) > 0 && std::strstr(text, "rchar:");
        if (!m_available)
            qWarning() << "the network threads' reads cannot be counted here (/proc/self/task/*/io):"
                       << "what Qt reads of a reply before its status is not bounded";
    }
    return m_available;
}

void NetworkReadAccount::scanThreads(qint64 now)
{
    m_scannedMs = now;
    DIR *tasks = ::opendir("/proc/self/task");
    if (!tasks)
        return;
    std::unordered_map<int, qint64> threads;
    std::unordered_map<int, qint64> others;
    while (const dirent *entry = ::readdir(tasks)) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9')
            continue;
        const int tid = std::atoi(entry->d_name);
        const auto known = m_threads.find(tid);
        if (known != m_threads.end()) {
            threads.insert(*known);
            continue;
        }
        const auto other = m_others.find(tid);
        const qint64 firstSeen = other != m_others.end() ? other->second : now;
        if (now - firstSeen > namingMs) {
            others.emplace(tid, firstSeen);
            continue;
        }
        // A network thread found now was made after every mark set so far
        // (each mark looks for them), or had not begun to read at the last
        // one: all it read counts as read since.
        if (isNetworkThread(tid))
            threads.emplace(tid, 0);
        else
            others.emplace(tid, firstSeen);
    }
    ::closedir(tasks);
    m_threads.swap(threads);
    m_others.swap(others);
}

qint64 NetworkReadAccount::sampleRead(qint64 now)
{
    m_sampledMs = now;
    // A thread made just before the last look for threads (the one a request
    // just sent made for its manager) may have had no name yet then: it is
    // looked at again at each count while it is young.
    for (auto it = m_others.begin(); it != m_others.end();) {
        if (now - it->second <= namingMs && isNetworkThread(it->first)) {
            m_threads.emplace(it->first, 0);
            it = m_others.erase(it);
        } else {
            ++it;
        }
    }
    for (auto it = m_threads.begin(); it != m_threads.end();) {
        const qint64 chars = readChars(it->first);
        if (chars < 0) {
            // Ended: what it read since the last look goes with it.
            it = m_threads.erase(it);
            continue;
        }
        // A count lower than before is a new thread under a reused id.
        m_read += chars >= it->second ? chars - it->second : chars;
        it->second = chars;
        ++it;
    }
    return m_read;
}

NetworkReadAccount::Mark NetworkReadAccount::mark()
{
    if (!available())
        return Mark();
    std::lock_guard<std::mutex> lock(m_mutex);
    const qint64 now = nowMs();
    m_markedMs = now;
    scanThreads(now);
    Mark mark;
    mark.read = sampleRead(now);
    mark.got = m_got.load();
    return mark;
}

qint64 NetworkReadAccount::unseenSince(const Mark &since)
{
    if (!available())
        return 0;
    qint64 read;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const qint64 now = nowMs();
        if (now - m_scannedMs >= rescanMs || now - m_markedMs <= startingMs)
            scanThreads(now);
        read = now - m_sampledMs < freshSampleMs ? m_read : sampleRead(now);
    }
    // Got is read after the threads' counts: a byte read out between the two
    // counts as got, never as unseen.
    return (read - since.read) - (m_got.load() - since.got) - m_allowed.load();
}

void NetworkReadAccount::noteGot(qint64 bytes)
{
    m_got.fetch_add(bytes, std::memory_order_relaxed);
}

void NetworkReadAccount::allow(qint64 bytes)
{
    m_allowed.fetch_add(bytes, std::memory_order_relaxed);
}

void NetworkReadAccount::release(qint64 bytes, qint64 forgiven)
{
    // Forgiven first, so no look in between finds the bytes neither allowed
    // nor got.
    m_got.fetch_add(forgiven, std::memory_order_relaxed);
    m_allowed.fetch_sub(bytes, std::memory_order_relaxed);
}
