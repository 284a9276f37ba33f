#pragma once
// One request of a SimpleDownloader through all its attempts, on the
// downloaders' own thread: it sends each attempt through the shared manager,
// reads and inflates the body as it arrives, follows 301 and 302, retries a
// failed attempt and applies the request's bounds. Whatever a host sends
// (headers by the thousand, a compression bomb, a flood of tiny pieces) is
// paid for on that thread, never on the window's.
//
// SimpleDownloader creates a job, moves it to the manager's thread and
// deletes it (deleteLater) once it has ended or been given up; deleting a
// job aborts its running attempt.

#include "tinychunkguard.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QSharedPointer>
#include <QUrl>

#include <memory>

class QNetworkAccessManager;
class QNetworkReply;
class SilentReplyWatch;

class SimpleDownloadJob : public QObject
{
    Q_OBJECT
public:
    // What one request is allowed; fixed when it is asked for.
    struct Settings
    {
        qint64 maxBytes = 0;
        int transferTimeoutMs = 0;
        int trickleWindowMs = 0;
        qint64 trickleMinBytes = 0;
        TinyChunkGuard::Limits pieceLimits;
    };

    // silent: the watch of the manager's thread that bounds what Qt reads of
    // a reply before its status (none: unbounded).
    SimpleDownloadJob(QNetworkAccessManager *manager, const Settings &settings, SilentReplyWatch *silent = nullptr);
    ~SimpleDownloadJob() override;

    // Whether a header may carry this value: a control character would end
    // its line and add headers of its own.
    static bool isSendable(const QByteArray &headerValue);

    // Sends attempt number `attempt` of url with that User-Agent (already
    // checked), on the manager's thread.
    void start(const QUrl &url, int attempt, const QByteArray &userAgent);

signals:
    // Once, on the job's thread: the body of the final reply, or an empty
    // array when the request failed (see SimpleDownloader::get).
    void ended(const QByteArray &body);

private:
    // What one attempt's reply has brought so far.
    struct Received;

    // Asks for the User-Agent anew and sends attempt number `attempt`.
    void next(const QUrl &url, int attempt);
    // Takes the reply `start` made as the running attempt and follows it:
    // its body, its end, its bounds. Runs before Qt reads a byte of it.
    void follow(QNetworkReply *sent, const QUrl &url, int attempt);
    void onReplyFinished(const QSharedPointer<QNetworkReply> &reply, const std::shared_ptr<Received> &received,
                         const QUrl &url, int attempt);
    // Moves what reply holds into received, inflating a coded body; stops
    // reply once it announces or brings more than the bound, or a coding not
    // offered, and fails its attempt when its coded body is broken.
    void readBody(const QSharedPointer<QNetworkReply> &reply, Received &received);
    // Ends the request once fewer than the trickle minimum arrive in a window.
    void watchTrickle(const QSharedPointer<QNetworkReply> &reply);
    // Stops the running reply for breaking a bound: no further attempt.
    void stop(const QSharedPointer<QNetworkReply> &reply, const QString &why);
    // Stops the running reply, no further attempt: Qt read more of it unseen,
    // before its status, than the bound of SilentReplyWatch.
    void failSilent(const QSharedPointer<QNetworkReply> &reply, qint64 unseen);
    // A reply given up (stopped, timed out) before its status while Qt read
    // far more than a head unseen has the connections that may carry it cut,
    // those that hold that much nobody saw.
    void cutIfHeld(QNetworkReply &reply);
    // Drops the running reply, aborting it, and tells nothing.
    void dropReply();
    void end(const QByteArray &body);

    QNetworkAccessManager *m_manager;
    Settings m_settings;
    QPointer<SilentReplyWatch> m_silent;
    QSharedPointer<QNetworkReply> m_reply; // the running attempt's
    bool m_ended = false;
};
