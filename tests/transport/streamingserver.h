#pragma once
// Serves one chunked body from a thread of its own on 127.0.0.1 (port 0),
// making it as it goes: a body too large to build beforehand, or one that must
// come as fast as the loopback takes it (a server on the test's own thread
// only sends while that thread's event loop runs), or paced at a steady rate.
// Every connection gets the whole reply once its request has arrived; the
// destructor stops the server and joins its thread.

#include <QString>
#include <QVector>

#include <atomic>
#include <mutex>
#include <thread>

class StreamingServer
{
public:
    // A run of `bytes` body bytes in chunks of `chunkSize`, sent after a
    // pause of pauseBeforeMs (what came before it is sent first).
    struct Run
    {
        qint64 bytes = 0;
        int chunkSize = 1;
        int pauseBeforeMs = 0;
    };
    struct Body
    {
        QVector<Run> runs;
        // 0: as fast as the client reads; otherwise the body's bytes are sent
        // at this rate, each chunk on its own as it falls due.
        qint64 bytesPerSecond = 0;
        qint64 size() const;
    };

    explicit StreamingServer(Body body);
    ~StreamingServer();
    StreamingServer(const StreamingServer &) = delete;
    StreamingServer &operator=(const StreamingServer &) = delete;

    bool start();
    QString url() const;
    int requests() const { return m_requests.load(); }
    // Bytes handed to the kernel so far, heads and chunk sizes included.
    qint64 sent() const { return m_sent.load(); }
    // The body's byte at `offset` (each run's bytes cycle through the alphabet).
    static char byteAt(qint64 offset);

private:
    void serve();
    void serveOne(int fd);

    Body m_body;
    int m_listening = -1;
    int m_port = 0;
    std::atomic<int> m_requests{0};
    std::atomic<qint64> m_sent{0};
    std::atomic<bool> m_stopping{false};
    std::mutex m_connectionMutex;
    int m_connection = -1; // the one being served
    std::thread m_thread;
};
