#pragma once
// Makes a request whose reply Qt's network thread reads no further ahead of
// the reply's reader than its read buffer, from the reply's very first byte.
//
// Qt hands a request to its network thread the moment it is made, and a
// reply's read buffer can only be set after that; the network thread learns
// of it from a second message. Until then it reads the reply as fast as the
// host sends, and whatever it read before counts against nothing afterwards
// (the read-ahead stays larger by as much). The thread that made the request
// needs only to be descheduled between the two, as a busy machine does, for
// a fast host's body to pile up in memory without end. So the request is
// made, and its buffer set, while the network thread waits: both messages
// are in its queue, in that order, before it reads anything.

#include <QtGlobal>

#include <functional>

class QNetworkAccessManager;
class QNetworkReply;

namespace NetworkThreadHold {

// Calls `send`, which makes one request on `manager` and returns its reply
// (started: a request with a body starts from the event loop unless its
// posted calls are sent), sets that reply's read buffer to
// `readBufferBytes`, then calls `prepare` with it (when given and the reply
// is not null), all while `manager`'s network thread waits: whatever bounds
// the reply (its guards, the watch on what Qt reads before its status) is in
// place before its first byte. Runs on `manager`'s thread; `send` and
// `prepare` run there too, at once, and must not wait for the network thread.
QNetworkReply *send(QNetworkAccessManager &manager, qint64 readBufferBytes,
                    const std::function<QNetworkReply *()> &send,
                    const std::function<void(QNetworkReply *)> &prepare = {});

} // namespace NetworkThreadHold
