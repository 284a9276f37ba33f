/*
 * Serves one connection at a time on a loopback port the system picks. It reads a request's head,
 * then writes "100 Continue" interim responses until kMaxBytes are out, the client hangs up, or
 * the destructor writes to the wake pipe. start must run before url reports a port. m_streamed
 * adds up bytes over every connection, and tests can read it while the thread runs.
 */
#include "continueserver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

ContinueServer::ContinueServer() = default;

ContinueServer::~ContinueServer()
{
    // The pipe exists only after start. Without this byte, a thread blocked in poll would never
    // return and the join would hang.
    if (m_wake[1] >= 0) {
        const char byte = 0;
        (void)!write(m_wake[1], &byte, 1);
    }
    if (m_thread.joinable())
        m_thread.join();
    // These are closed only after the join, so the thread never polls a descriptor that has been
    // closed.
    for (int fd : {m_listening, m_wake[0], m_wake[1]})
        if (fd >= 0)
            close(fd);
}

bool ContinueServer::start()
{
    if (pipe(m_wake) != 0)
        return false;
    m_listening = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The zeroed address asks for port 0, so the system picks one, and getsockname reads it back.
    // On failure the descriptors stay open until the destructor closes them.
    if (m_listening < 0 || bind(m_listening, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        listen(m_listening, 8) != 0 || getsockname(m_listening, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        return false;
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this] { serve(); });
    return true;
}

std::string ContinueServer::url(const std::string &pathAndQuery) const
{
    return "http://127.0.0.1:" + std::to_string(m_port) + pathAndQuery;
}

void ContinueServer::serve()
{
    // One connection at a time: a test sends one request here.
    for (;;) {
        pollfd fds[2] = {{m_listening, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        // The wake byte is never read, so it stays readable and every later poll, in stream too,
        // sees it and ends.
        if (poll(fds, 2, -1) < 0 || (fds[1].revents & POLLIN))
            return;
        const int fd = accept4(m_listening, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        stream(fd);
        close(fd);
    }
}

void ContinueServer::stream(int fd)
{
    // The request's head first (its body, if any, is never waited for).
    std::string head;
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0 || (fds[1].revents & POLLIN))
            return;
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return;
        head.append(buffer, size_t(n));
    }
    std::string interim;
    // One response is 25 bytes, and the loop stops at 4064 or more: 163 copies, 4075 bytes.
    while (interim.size() < sizeof buffer - 32)
        interim += "HTTP/1.1 100 Continue\r\n\r\n";
    // Partial writes resume where they stopped, so every status line is whole.
    size_t offset = 0;
    // sent may pass kMaxBytes by at most one buffer's worth.
    for (long long sent = 0; sent < kMaxBytes;) {
        pollfd fds[2] = {{fd, POLLOUT, 0}, {m_wake[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0 || (fds[1].revents & POLLIN) || (fds[0].revents & (POLLERR | POLLHUP)))
            return;
        const ssize_t n = send(fd, interim.data() + offset, interim.size() - offset, MSG_NOSIGNAL | MSG_DONTWAIT);
        // MSG_DONTWAIT sends a would-block case back to poll, where the wake pipe can still end
        // it.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            continue;
        if (n <= 0)
            return;
        // Each send runs from offset to the buffer's end, so the modulo only wraps to 0 exactly at
        // the end. For example, after 4000 of 4075 bytes the next send covers the last 75.
        offset = (offset + size_t(n)) % interim.size();
        sent += n;
        m_streamed += n;
    }
}
