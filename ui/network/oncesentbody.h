#pragma once
// The body of a request as the network access manager reads it (empty for
// a GET). Once the whole body has gone out, Qt may still rewind it to send
// the request again on its own (when the connection closes before any reply
// comes), and the service may already have carried that request out: this
// body refuses to be rewound then, so the request fails instead and its
// caller decides, with the checks it makes before repeating anything. A
// rewind before the body went out whole (nothing the service could have
// carried out), or after a reply's status came (Qt keeps the body ready for
// a redirect), is allowed. A request written onto a kept connection that
// ended before its reply's head came whole is refused too, but marked so:
// the layer sends it once more itself (see layerSendsAgain), as it does a
// GET whatever connection it went on. An
// empty body has gone out whole as soon as the request's head has: Qt
// reports no progress for it, so it counts as sent from the start. Made by
// the HTTP layer for each attempt of a request, handed to its reply, which
// owns it; lives on the layer's thread.

#include <QByteArray>
#include <QIODevice>

class QNetworkReply;

class OnceSentBody : public QIODevice
{
    Q_OBJECT
public:
    explicit OnceSentBody(const QByteArray &body, QObject *parent = nullptr);

    // Follows reply, which sends this body: its upload progress and its
    // status. Call right after the reply is made; the reply becomes the
    // owner.
    void watch(QNetworkReply *reply);
    // The reply goes through a manager whose connections are kept, so it may
    // be written onto one Qt did not set up for it. Qt says which connections
    // it sets up only over TLS: over plain http any request it would send
    // again counts as written onto a kept one.
    void mayRideKeptConnection() { m_mayRideKept = true; }
    // The request only reads (a GET): any send again that Qt asks for is
    // refused and marked for the layer, wherever it was written.
    void onlyReads() { m_onlyReads = true; }

    // The whole body was written out.
    bool sentWhole() const { return m_sentWhole; }
    // Qt asked to send the whole body again without a reply, and was refused.
    bool refusedResend() const { return m_refusedResend; }
    // That request had been written onto a kept connection (the server may
    // have closed it as idle just as the request came, never taking it), or
    // it only reads: the layer sends it once more.
    bool layerSendsAgain() const { return m_layerSendsAgain; }

    bool isSequential() const override { return false; }
    qint64 size() const override { return m_body.size(); }
    bool reset() override;
    bool seek(qint64 pos) override;

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QByteArray m_body;
    bool m_sentWhole = false;
    bool m_answered = false;
    bool m_refusedResend = false;
    bool m_mayRideKept = false;
    // Qt set up a new TLS connection for this request (it says so before
    // writing the request onto it).
    bool m_newConnection = false;
    bool m_onlyReads = false;
    bool m_layerSendsAgain = false;
};
