#pragma once
// Cuts the process's TCP connections to one peer, under whoever holds them.
// Qt's network thread parses a status line and
// headers a byte per read of the socket, and a body's chunks a read each, in
// one pass that goes on as long as the socket has data: a host that sends
// faster than that pass parses (one-byte chunks, an endless header line,
// endless interim answers) holds the thread in it, and an abort queued to the
// thread never lands. Shutting the connection's socket down (never closing
// it: the descriptor stays Qt's) ends that pass at its next read, as if the
// host had closed. Which of the connections to a peer is the one a reply
// rides cannot be told from outside, so all of them go: a request on another
// one fails like a lost connection, and the next one opens a new connection.
// Linux only (/proc/self/net, /proc/self/fd).

#include <QHostAddress>

class QUrl;

class ConnectionCut
{
public:
    // The address and port a request to url connects to: the HTTP proxy it
    // goes through, or its own host (a name is resolved, which may block).
    // A null address when there is none.
    static QPair<QHostAddress, quint16> peerOf(const QUrl &url);
    // Shuts down every established connection of the process to that peer;
    // returns how many.
    static int cutConnections(const QHostAddress &address, quint16 port);
};
