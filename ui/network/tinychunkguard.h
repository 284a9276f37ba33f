#pragma once
// Ends a reply whose body comes in pieces too small to be honest. Qt hands
// every chunk of a chunked body from its network thread to the reply as one
// queued call, with an allocation of its own, and no Qt setting bounds how
// many there are: a host that cuts a body into one-byte chunks makes a
// megabyte cost a million calls, tens of seconds of a busy event loop and
// hundreds of megabytes of queued calls. An honest body comes in pieces of
// kilobytes (a chunk, or what one read of the socket found), so a reply is
// judged only after many pieces, on their average.
//
// The guard watches the calls queued to the reply (it filters the reply's
// events) and lives as the reply's child. Once it has called `refuse`, it
// drops whatever Qt still queued for the reply: the reply has been aborted
// and would ignore them anyway.

#include <QObject>

#include <functional>

class QNetworkReply;

class TinyChunkGuard : public QObject
{
    Q_OBJECT
public:
    // Pieces a reply may bring before their average is judged: a small body
    // is never judged at all.
    static constexpr qint64 judgedAfter = 4096;

    // bytesSoFar tells how many body bytes the reply has delivered so far;
    // refuse ends the request (it is called once, while the reply's queued
    // call is held back). A minAverageBytes of 0 or less judges nothing.
    TinyChunkGuard(QNetworkReply *reply, qint64 minAverageBytes, std::function<qint64()> bytesSoFar,
                   std::function<void()> refuse);

    // The queued calls that reached the reply since its status arrived (the
    // pieces of its body, and a few for progress and its end).
    qint64 deliveries() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QNetworkReply *m_reply; // the parent
    qint64 m_minAverageBytes;
    std::function<qint64()> m_bytesSoFar;
    std::function<void()> m_refuse;
    qint64 m_deliveries = 0;
    bool m_bodyStarted = false;
    bool m_refused = false;
};
