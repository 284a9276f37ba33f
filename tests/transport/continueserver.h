#pragma once
// A server on 127.0.0.1 (port 0) that answers every request with an endless
// stream of "100 Continue" interim responses and never a final one, from a
// thread of its own: a host that keeps a client parsing status lines for as
// long as it likes. The stream ends when the server is destroyed, when the
// client closes, or after kMaxBytes on a connection.

#include <atomic>
#include <string>
#include <thread>
#include <vector>

class ContinueServer
{
public:
    static constexpr long long kMaxBytes = 1LL << 30;

    ContinueServer();
    // Ends every stream and joins the thread.
    ~ContinueServer();
    ContinueServer(const ContinueServer &) = delete;
    ContinueServer &operator=(const ContinueServer &) = delete;

    bool start();
    std::string url(const std::string &pathAndQuery) const;
    // Bytes of interim responses written so far, over all connections.
    long long streamed() const { return m_streamed.load(); }

private:
    void serve();
    void stream(int fd);

    int m_listening = -1;
    int m_wake[2] = {-1, -1}; // written by the destructor to end the streams
    int m_port = 0;
    std::atomic<long long> m_streamed{0};
    std::thread m_thread;
};
