#include "connectioncut.h"

#include <cerrno>
#include <cstddef>
#include <fcntl.h>
#include <cstdlib>
#include <dirent.h>
#include <linux/sockios.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool isSocket(int fd, quint64 inode)
{
    struct stat st;
    return ::fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode) && quint64(st.st_ino) == inode;
}

} // namespace

std::vector<ConnectionCut::Socket> ConnectionCut::sockets()
{
    std::vector<Socket> found;
    DIR *fds = ::opendir("/proc/self/fd");
    if (!fds)
        return found;
    const int own = ::dirfd(fds);
    while (const dirent *entry = ::readdir(fds)) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9')
            continue;
        const int fd = std::atoi(entry->d_name);
        struct stat st;
        if (fd == own || ::fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode))
            continue;
        found.push_back({fd, quint64(st.st_ino)});
    }
    ::closedir(fds);
    return found;
}

ConnectionCut::Kind ConnectionCut::tcpPeer(const Socket &socket, QHostAddress *address, quint16 *port)
{
    int protocol = 0;
    socklen_t length = sizeof protocol;
    if (::getsockopt(socket.fd, SOL_SOCKET, SO_PROTOCOL, &protocol, &length) != 0 || protocol != IPPROTO_TCP)
        return Kind::Other;
    // A listening socket never gets a peer: not asked again.
    int listening = 0;
    socklen_t listeningLength = sizeof listening;
    if (::getsockopt(socket.fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &listeningLength) != 0 || listening)
        return Kind::Other;
    sockaddr_storage peer{};
    socklen_t peerLength = sizeof peer;
    if (::getpeername(socket.fd, reinterpret_cast<sockaddr *>(&peer), &peerLength) != 0)
        return errno == ENOTCONN && isSocket(socket.fd, socket.inode) ? Kind::Connecting : Kind::Other;
    if (peer.ss_family == AF_INET) {
        const auto *in = reinterpret_cast<const sockaddr_in *>(&peer);
        *address = QHostAddress(reinterpret_cast<const sockaddr *>(in));
        *port = ntohs(in->sin_port);
    } else if (peer.ss_family == AF_INET6) {
        const auto *in6 = reinterpret_cast<const sockaddr_in6 *>(&peer);
        *address = QHostAddress(reinterpret_cast<const sockaddr *>(in6));
        *port = ntohs(in6->sin6_port);
    } else {
        return Kind::Other;
    }
    // Found as it was asked: the descriptor was that socket all along.
    return isSocket(socket.fd, socket.inode) ? Kind::Connected : Kind::Other;
}

qint64 ConnectionCut::takenBytes(const Socket &socket)
{
    if (!isSocket(socket.fd, socket.inode))
        return -1;
    tcp_info info{};
    socklen_t length = sizeof info;
    int queued = 0;
    if (::getsockopt(socket.fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0 ||
        length < socklen_t(offsetof(tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received) ||
        ::ioctl(socket.fd, SIOCINQ, &queued) != 0)
        return -1;
    // Looked at again: had the descriptor been closed and reused meanwhile,
    // the counts would be another socket's.
    if (!isSocket(socket.fd, socket.inode))
        return -1;
    return qint64(info.tcpi_bytes_received) - qint64(queued);
}

bool ConnectionCut::cut(const Socket &socket)
{
    // A copy of the descriptor of our own: once it is known to be the same
    // socket, the shutdown acts on that socket whatever Qt does with its
    // descriptor meanwhile.
    const int copy = ::fcntl(socket.fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0)
        return false;
    const bool same = isSocket(copy, socket.inode) && ::shutdown(copy, SHUT_RDWR) == 0;
    if (same) {
        // Dissolved too: the host learns at once (a reset) rather than
        // filling a socket nobody reads until Qt gets round to closing it,
        // and what the kernel queued for it goes.
        sockaddr unspecified{};
        unspecified.sa_family = AF_UNSPEC;
        ::connect(copy, &unspecified, sizeof unspecified);
    }
    ::close(copy);
    return same;
}
