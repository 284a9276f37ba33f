#pragma once
// The process's own TCP connections as the kernel sees them. Qt holds the
// sockets and says nothing of which connection carries which reply, but the
// kernel keeps for each one the peer it is connected to (the address Qt
// actually connected to, whatever a name resolved to) and the bytes it
// received, and what is still queued in the socket has not been read by Qt:
// so what Qt took out of one connection is known to the byte, without a name
// lookup and without asking Qt's thread.
//
// A connection can also be shut down under whoever holds it (never closed:
// the descriptor stays Qt's): Qt's network thread parses a status line and
// headers a byte per read of the socket, and a body's chunks a read each, in
// one pass that goes on as long as the socket has data, so a host that sends
// faster than that pass parses holds the thread there and an abort queued to
// it never lands; once the socket is shut down, the pass ends at its next
// read as if the host had closed. The connection is reset as well, so the
// host stops at once and what the kernel queued for it goes.
//
// Every function checks that the descriptor still is the socket it was found
// as (a descriptor Qt closed may name another file by now). Linux only.

#include <QHostAddress>

#include <vector>

class ConnectionCut
{
public:
    struct Socket
    {
        int fd = -1;
        quint64 inode = 0;
    };
    // Every socket the process holds (any kind).
    static std::vector<Socket> sockets();
    enum class Kind
    {
        Other,      // not TCP (or no longer that socket)
        Connecting, // TCP, not connected yet: ask again later
        Connected,  // TCP with a peer: address and port set
    };
    // What the socket is, and the peer of a connected TCP socket.
    static Kind tcpPeer(const Socket &socket, QHostAddress *address, quint16 *port);
    // Bytes Qt has taken out of the connection (received, less what is still
    // queued), or -1 when the descriptor no longer is that socket.
    static qint64 takenBytes(const Socket &socket);
    // Shuts the connection down under its holder; false when the descriptor
    // no longer is that socket.
    static bool cut(const Socket &socket);
};
