#pragma once
// The process-wide registry of the HTTP layers' reply wrappers. It holds a
// shared reference to each registered wrapper until the layer removes it, and
// moves the data of a wrapped reply into its wrapper as it arrives. Used on
// the GUI thread only.

#include <QObject>
#include <QSet>
#include <QSharedPointer>

class RatedNetworkReply;

class RateController : public QObject
{
    Q_OBJECT
public:
    // The instance, created on the first call; null once destroyed at exit.
    static RateController *instance();

    // Registers wrapper (once) and attaches the data mover to its reply.
    void addSocket(const QSharedPointer<RatedNetworkReply> &wrapper);
    // Drops the registry's reference; a wrapper not registered changes nothing.
    void removeSocket(const QSharedPointer<RatedNetworkReply> &wrapper);
    int registeredCount() const;

    ~RateController() override;

private:
    RateController();

    QSet<QSharedPointer<RatedNetworkReply>> m_sockets;
};
