#include "rawserver.h"
#include "loopbacksocket.h"

#include <QList>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

RawServer::RawServer(Handler handler)
    : m_handler(std::move(handler))
{
    m_listening = listenOnLoopback(64, &m_port);
    m_accepting = std::thread([this]() { accepting(); });
}

RawServer::~RawServer()
{
    shutdown(m_listening, SHUT_RDWR); // wakes accept
    m_accepting.join();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (int fd : m_open)
            shutdown(fd, SHUT_RDWR);
    }
    for (auto &connection : m_connections)
        connection.join();
    close(m_listening);
}

std::string RawServer::url(const std::string &pathAndQuery) const
{
    return "http://127.0.0.1:" + std::to_string(m_port) + pathAndQuery;
}

std::map<std::string, int> RawServer::received() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_received;
}

std::map<std::string, int> RawServer::receivedBodies() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bodies;
}

void RawServer::accepting()
{
    for (;;) {
        const int fd = accept(m_listening, nullptr, nullptr);
        if (fd < 0)
            return;
        const int on = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_open.push_back(fd);
        m_connections.emplace_back([this, fd]() { serve(fd); });
    }
}

void RawServer::serve(int fd)
{
    QByteArray pending;
    char buffer[65536];
    const auto readMore = [&]() {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0)
            pending.append(buffer, int(n));
        return n > 0;
    };
    for (;;) {
        int end;
        while ((end = pending.indexOf("\r\n\r\n")) < 0)
            if (!readMore())
                return finish(fd);
        const QByteArray head = pending.left(end);
        const int at = head.toLower().indexOf("content-length:");
        const int length = at < 0 ? 0 : head.mid(at + 15, head.indexOf('\r', at) - at - 15).trimmed().toInt();
        while (pending.size() < end + 4 + length)
            if (!readMore())
                return finish(fd);
        const QByteArray body = pending.mid(end + 4, length);
        pending.remove(0, end + 4 + length);
        const QByteArray target = head.split(' ').value(1);
        Answer answer;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            ++m_received[target.toStdString()];
            ++m_bodies[body.toStdString()];
            answer = m_handler(target, m_requests++);
        }
        if (send(fd, answer.bytes.constData(), size_t(answer.bytes.size()), MSG_NOSIGNAL) != answer.bytes.size() ||
            answer.close)
            return finish(fd);
        if (answer.closeOnNext) {
            if (!pending.isEmpty())
                return finish(fd);
            // Woken by the client's next bytes, its close, or the destructor's
            // shutdown; nothing more is read.
            pollfd watched = {fd, POLLIN, 0};
            while (poll(&watched, 1, -1) < 0 && errno == EINTR) {
            }
            return finish(fd);
        }
    }
}

void RawServer::finish(int fd)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_open.erase(std::remove(m_open.begin(), m_open.end(), fd), m_open.end());
    close(fd);
}
