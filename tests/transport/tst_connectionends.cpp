// How the ends of connections reach the library through the HTTP layer: a
// server that closes its connections after its replies (saying so or not)
// loses no request and no whole reply, and a POST that the server may have
// carried out is never sent again behind the caller's back. Against a real
// server on 127.0.0.1.
#include "httplayer.h"
#include "testserver.h"
#include "transporttesthelpers.h"

#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace Vaelstor::Http;

namespace {

constexpr int kWaitMs = 20000;

// Requests that Qt would have sent again after their body went out whole and
// that failed instead (the layer's warning says so).
int refusedResends = 0;
QtMessageHandler previousHandler = nullptr;

void countRefusedResends(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (message.contains(QLatin1String("would be sent again without a reply")))
        ++refusedResends;
    if (previousHandler && type != QtDebugMsg && type != QtWarningMsg)
        previousHandler(type, context, message);
}

// A bare HTTP server on its own thread, so that its closing races the
// client's next request as a separate server's does (a server on the test's
// own thread closes before the client's event loop moves on). Every reply is
// chunked; after each, the connection stays open, is closed after "Connection:
// close", or is closed without a word, as closingOf tells for the n-th reply.
class ClosingServer
{
public:
    explicit ClosingServer(std::function<TestReply::Closing(int)> closingOf) : m_closingOf(std::move(closingOf))
    {
        m_listening = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (bind(m_listening, reinterpret_cast<sockaddr *>(&address), length) == 0 && listen(m_listening, 64) == 0 &&
            getsockname(m_listening, reinterpret_cast<sockaddr *>(&address), &length) == 0)
            m_port = ntohs(address.sin_port);
        m_accepting = std::thread([this]() { accepting(); });
    }

    ~ClosingServer()
    {
        shutdown(m_listening, SHUT_RDWR);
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

    std::string url(const std::string &pathAndQuery) const
    {
        return "http://127.0.0.1:" + std::to_string(m_port) + pathAndQuery;
    }

    // How often each request target arrived.
    std::map<std::string, int> received() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_received;
    }

private:
    void accepting()
    {
        for (;;) {
            const int fd = accept(m_listening, nullptr, nullptr);
            if (fd < 0)
                return;
            std::lock_guard<std::mutex> lock(m_mutex);
            m_open.push_back(fd);
            m_connections.emplace_back([this, fd]() { serve(fd); });
        }
    }

    void serve(int fd)
    {
        std::string pending;
        for (;;) {
            size_t end;
            char buffer[65536];
            while ((end = pending.find("\r\n\r\n")) == std::string::npos) {
                const ssize_t n = read(fd, buffer, sizeof buffer);
                if (n <= 0)
                    return finish(fd);
                pending.append(buffer, size_t(n));
            }
            const QByteArray head = QByteArray::fromStdString(pending.substr(0, end));
            const int at = head.toLower().indexOf("content-length:");
            const size_t length = at < 0 ? 0 : size_t(head.mid(at + 15, head.indexOf('\r', at) - at - 15).trimmed().toLong());
            while (pending.size() < end + 4 + length) {
                const ssize_t n = read(fd, buffer, sizeof buffer);
                if (n <= 0)
                    return finish(fd);
                pending.append(buffer, size_t(n));
            }
            pending.erase(0, end + 4 + length);
            const QByteArray target = head.split(' ').value(1);
            TestReply::Closing closing;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                ++m_received[target.toStdString()];
                closing = m_closingOf(m_replies++);
            }
            const QByteArray body = "{\"target\":\"" + target + "\"}";
            const QByteArray reply = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n" +
                                     QByteArray(closing == TestReply::Closing::Announced ? "Connection: close\r\n" : "") +
                                     "Transfer-Encoding: chunked\r\n\r\n" + QByteArray::number(body.size(), 16) +
                                     "\r\n" + body + "\r\n0\r\n\r\n";
            if (send(fd, reply.constData(), size_t(reply.size()), MSG_NOSIGNAL) != reply.size() ||
                closing != TestReply::Closing::Stay)
                return finish(fd);
        }
    }

    void finish(int fd)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_open.erase(std::remove(m_open.begin(), m_open.end(), fd), m_open.end());
        close(fd);
    }

    std::function<TestReply::Closing(int)> m_closingOf;
    int m_listening = -1;
    int m_port = 0;
    std::thread m_accepting;
    mutable std::mutex m_mutex;
    std::vector<std::thread> m_connections;
    std::vector<int> m_open;
    std::map<std::string, int> m_received;
    int m_replies = 0;
};

} // namespace

Q_DECLARE_METATYPE(std::function<TestReply::Closing(int)>)

class ConnectionEndsTest : public QObject
{
    Q_OBJECT

    TestServer *server = nullptr;
    Methods methods;

    std::string url(const QString &pathAndQuery) const { return server->url(pathAndQuery).toString().toStdString(); }

private slots:
    void initTestCase()
    {
        previousHandler = qInstallMessageHandler(countRefusedResends);
    }

    void init()
    {
        server = new TestServer(this);
        QVERIFY(server->start());
        methods = HttpLayer::wrapMethod();
    }

    void cleanup()
    {
        methods.remove();
        methods = Methods();
        delete server;
        server = nullptr;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void noRequestLostWhenServerClosesAfterReplies_data()
    {
        QTest::addColumn<std::function<TestReply::Closing(int)>>("closingOf");
        QTest::addColumn<int>("runs");
        QTest::newRow("every connection closed without a word")
            << std::function<TestReply::Closing(int)>([](int) { return TestReply::Closing::Silent; }) << 300;
        QTest::newRow("kept, announced, silent in turn")
            << std::function<TestReply::Closing(int)>([](int n) { return TestReply::Closing(n % 3); }) << 300;
    }

    // Each request follows the reply of the one before at once, so that it
    // is written while the server may still be closing that connection.
    void noRequestLostWhenServerClosesAfterReplies()
    {
        QFETCH(std::function<TestReply::Closing(int)>, closingOf);
        QFETCH(int, runs);
        ClosingServer closing(closingOf);
        int ended = 0;
        QStringList failed;
        refusedResends = 0;
        // A loop that runs without pause: the next request goes out as soon
        // as the reply before it has come, as in the program.
        QEventLoop loop;
        QTimer::singleShot(kWaitMs * 3, &loop, &QEventLoop::quit);
        std::function<void(int)> next = [&](int run) {
            const std::string target = (run % 4 == 0 ? "/list?run=" : "/commit?run=") + std::to_string(run);
            const ResponseCallback callback = [&, run, target](ResponsePointer response) {
                ++ended;
                if (response->status != 200 || response->body != "{\"target\":\"" + target + "\"}")
                    failed << QStringLiteral("%1: status %2").arg(QString::fromStdString(target)).arg(response->status);
                if (run + 1 < runs)
                    next(run + 1);
                else
                    loop.quit();
            };
            if (run % 4 == 0)
                methods.get(closing.url(target), {}, {}, {}, callback, {});
            else if (run % 4 == 1)
                methods.post(closing.url(target), {}, {}, {{"name", "a"}}, callback, {});
            else
                methods.postWithData(closing.url(target), {{"Content-Type", "application/json"}}, {},
                                     std::string(1000, 'p'), callback, {});
        };
        next(0);
        loop.exec();

        QCOMPARE(ended, runs);
        qInfo("%d of %d requests failed, %d of them POSTs refused a blind second sending", int(failed.size()), runs,
              refusedResends);
        // A POST whose body went out whole on a connection closing under it
        // may have reached the service: it fails, for its caller to check,
        // rather than go out again. That is the one failure allowed; every
        // other request comes back with its whole reply.
        QVERIFY2(failed.size() == refusedResends,
                 qPrintable(QStringLiteral("%1 of %2 failed (%3 deliberately): ")
                                .arg(failed.size())
                                .arg(runs)
                                .arg(refusedResends) +
                            failed.join(", ")));
        // Each reached the server once at most, and only those failed that
        // never reached it.
        const auto received = closing.received();
        QCOMPARE(int(received.size()), runs - refusedResends);
        for (const auto &entry : received)
            QVERIFY2(entry.second == 1, entry.first.c_str());
    }

    void postThatWentOutWholeIsNeverSentAgain_data()
    {
        QTest::addColumn<bool>("form");
        QTest::newRow("raw body") << false;
        QTest::newRow("form") << true;
    }

    // The server takes the whole request and closes without a word: it may
    // have carried the request out, so the caller learns of the failure and
    // decides.
    void postThatWentOutWholeIsNeverSentAgain()
    {
        QFETCH(bool, form);
        server->on("/commit", TestReply::withMode(TestReply::Mode::Drop));
        auto outcome = Outcome::make();
        if (form)
            methods.post(url("/commit"), {}, {}, {{"album", "a"}, {"name", "b"}}, recordResponse(outcome), {});
        else
            methods.postWithData(url("/commit"), {}, {}, std::string(100000, 'p'), recordResponse(outcome), {});
        QTRY_COMPARE_WITH_TIMEOUT(outcome->responses.size(), 1, kWaitMs);

        QCOMPARE(outcome->responses.first()->status, 0);
        QCOMPARE(server->count("/commit"), 1);
    }

    // A GET carries nothing out: Qt may send it again on a new connection.
    void getDroppedWithoutReplyStillEndsOnce()
    {
        server->on("/list", TestReply::withMode(TestReply::Mode::Drop));
        auto outcome = Outcome::make();
        methods.get(url("/list"), {}, {}, {}, recordResponse(outcome), {});
        QTRY_COMPARE_WITH_TIMEOUT(outcome->responses.size(), 1, kWaitMs);
        QCOMPARE(outcome->responses.first()->status, 0);
        QVERIFY(server->count("/list") >= 1);
    }
};

QTEST_GUILESS_MAIN(ConnectionEndsTest)
#include "tst_connectionends.moc"
