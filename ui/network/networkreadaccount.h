#pragma once
// The process-wide account of what Qt's network threads read from their
// sockets and what the program's readers got out of the replies. Qt reads
// some replies whole before the program sees them at all (a 401 or 407 and
// its body, interim 100 answers, a status line or header block that does not
// end): no signal tells, and no read-ahead bound reaches them. Every byte
// those threads take from a socket passes through read(2) on the thread
// itself, which Linux counts per thread (rchar in /proc/self/task/<tid>/io),
// so what they read beyond what the readers got is what Qt holds unseen (or
// has dropped). SilentReplyWatch measures it from a mark set as a reply is
// sent.
//
// Qt names the thread of each network access manager after it; one comes and
// goes with every manager (a plain-http POST makes one of its own), so the
// count is kept per thread as it grows: a thread that ended takes its bytes
// with it, counted neither as read nor as got. Linux only: where /proc cannot
// be read, the account says so once and bounds nothing.
//
// One instance for the process, never destroyed; every function may be
// called from any thread.

#include <QtGlobal>

#include <atomic>
#include <mutex>
#include <unordered_map>

class NetworkReadAccount
{
public:
    static NetworkReadAccount &instance();

    // Totals at one moment: bytes the network threads read, and bytes the
    // readers got (plus what was forgiven), both since the process began.
    struct Mark
    {
        qint64 read = 0;
        qint64 got = 0;
    };

    // Whether the threads' counts can be read (logged once when not).
    bool available();
    // The totals now, after a fresh look for network threads: one made for a
    // request just sent counts from here on.
    Mark mark();
    // Bytes the network threads read since `since` beyond what the readers got
    // since then and beyond the read-ahead allowed now (see allow). Totals
    // younger than a couple of milliseconds are reused, so that several
    // owners looking at once read the threads' counts once.
    qint64 unseenSince(const Mark &since);

    // Bytes a reader took out of a reply (body bytes as they came, or the
    // size of a status line and its headers once they show).
    void noteGot(qint64 bytes);
    // What a reply that reports its data may have read ahead of its reader
    // (its read buffer, the socket's, TLS framing): allowed while it runs.
    void allow(qint64 bytes);
    // Takes back an allowance as its reply ends. forgiven: the reply was
    // stopped by the program, and what Qt had read ahead of its reader is
    // dropped with it, never got: counted as got.
    void release(qint64 bytes, qint64 forgiven);

private:
    NetworkReadAccount() = default;

    // Under m_mutex.
    void scanThreads(qint64 nowMs);
    qint64 sampleRead(qint64 nowMs);

    std::mutex m_mutex;
    // Network threads by id: their count at the last look.
    std::unordered_map<int, qint64> m_threads;
    // Other threads by id: when they were first seen. A thread young enough
    // may not have taken its name yet and is looked at again.
    std::unordered_map<int, qint64> m_others;
    qint64 m_read = 0;
    qint64 m_sampledMs = -1;
    qint64 m_scannedMs = -1;
    qint64 m_markedMs = -1;
    bool m_checked = false;
    bool m_available = false;
    std::atomic<qint64> m_got{0};
    std::atomic<qint64> m_allowed{0};
};
