// How the ends of connections reach the program, against a raw server on a
// thread of its own (so its timing is not the client's event loop's). A
// measurement, not a test: it prints counts.
//
//   nubilo_bench_connectionends cut ANNOUNCED SENT [layer|downloader|bare] [RUNS] [TOGETHER]
//     Each reply is chunked, with one chunk announced as ANNOUNCED bytes of
//     which SENT come before the server closes. Prints how many of RUNS
//     requests (TOGETHER at a time) were delivered as whole: through the
//     HTTP layer, the simple downloader (which tries three times), or a bare
//     network access manager (Qt alone).
//   nubilo_bench_connectionends closing RUNS [TOGETHER] [POST_BYTES]
//     Keep-alive replies, chunked; after each reply the server keeps the
//     connection, says "Connection: close" and closes it, or closes it
//     without a word, in turn. Every other request is a POST of POST_BYTES
//     (default 1000). Prints how many requests failed, how many the server
//     received more than once, and how many of those were POSTs.

#include "httplayer.h"
#include "simpledownloader.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace Vaelstor::Http;

namespace {

int listenOnLoopback(int *port)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&address), length) != 0 || listen(fd, 64) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        return -1;
    *port = ntohs(address.sin_port);
    return fd;
}

bool sendAll(int fd, const std::string &data)
{
    for (size_t at = 0; at < data.size();) {
        const ssize_t n = send(fd, data.data() + at, data.size() - at, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        at += static_cast<size_t>(n);
    }
    return true;
}

// One request from fd (head and Content-Length body); false once the client
// has closed. pending keeps bytes read beyond it.
bool readRequest(int fd, std::string &pending, std::string &head)
{
    char buffer[65536];
    size_t end;
    while ((end = pending.find("\r\n\r\n")) == std::string::npos) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0)
            return false;
        pending.append(buffer, static_cast<size_t>(n));
    }
    head = pending.substr(0, end + 4);
    size_t length = 0;
    std::string lower = head;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    const size_t at = lower.find("content-length:");
    if (at != std::string::npos)
        length = std::strtoul(lower.c_str() + at + 15, nullptr, 10);
    while (pending.size() < end + 4 + length) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0)
            return false;
        pending.append(buffer, static_cast<size_t>(n));
    }
    pending.erase(0, end + 4 + length);
    return true;
}

std::string headerValue(const std::string &head, const std::string &name)
{
    const size_t at = head.find("\r\n" + name + ": ");
    if (at == std::string::npos)
        return std::string();
    const size_t from = at + name.size() + 4;
    return head.substr(from, head.find("\r\n", from) - from);
}

struct Server
{
    std::string mode;
    long announced = 0;
    long sent = 0;
    std::mutex mutex;
    std::map<std::string, int> seen;      // X-Run value: times received
    std::map<std::string, bool> wasPost;  // X-Run value: a POST
    std::atomic<long> replies{0};
    std::vector<std::thread> connections;
    std::vector<int> open; // guarded by mutex

    // Ends the connections that clients still keep.
    void stop()
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (int fd : open)
            shutdown(fd, SHUT_RDWR);
    }

    void serveConnection(int fd)
    {
        const int on = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        std::string pending, head;
        while (readRequest(fd, pending, head)) {
            const std::string run = headerValue(head, "X-Run");
            {
                std::lock_guard<std::mutex> lock(mutex);
                ++seen[run];
                wasPost[run] = head.rfind("POST", 0) == 0;
            }
            if (mode == "cut") {
                char size[32];
                std::snprintf(size, sizeof size, "%lx\r\n", announced);
                sendAll(fd, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + std::string(size) +
                                std::string(static_cast<size_t>(sent), 'c'));
                break;
            }
            const long turn = replies++ % 3;
            const std::string body = "{\"run\":\"" + run + "\"}";
            char size[32];
            std::snprintf(size, sizeof size, "%zx\r\n", body.size());
            sendAll(fd, std::string("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n") +
                            (turn == 1 ? "Connection: close\r\n" : "") + "Transfer-Encoding: chunked\r\n\r\n" + size +
                            body + "\r\n0\r\n\r\n");
            if (turn != 0)
                break;
        }
        std::lock_guard<std::mutex> lock(mutex);
        open.erase(std::remove(open.begin(), open.end(), fd), open.end());
        close(fd);
    }

    void serve(int listening)
    {
        for (;;) {
            const int fd = accept(listening, nullptr, nullptr);
            if (fd < 0)
                return;
            {
                std::lock_guard<std::mutex> lock(mutex);
                open.push_back(fd);
            }
            connections.emplace_back([this, fd]() { serveConnection(fd); });
        }
    }
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false\ndefault.warning=false"));
    Server server;
    server.mode = argc > 1 ? argv[1] : "";
    if (server.mode != "cut" && server.mode != "closing") {
        std::fprintf(stderr,
                     "usage: %s cut ANNOUNCED SENT [layer|downloader] [RUNS] [TOGETHER]\n"
                     "       %s closing RUNS [TOGETHER] [POST_BYTES]\n",
                     argv[0], argv[0]);
        return 2;
    }
    const bool cut = server.mode == "cut";
    server.announced = cut && argc > 2 ? std::atol(argv[2]) : 0;
    server.sent = cut && argc > 3 ? std::atol(argv[3]) : 0;
    const bool downloader = cut && argc > 4 && std::strcmp(argv[4], "downloader") == 0;
    const bool bare = cut && argc > 4 && std::strcmp(argv[4], "bare") == 0;
    QNetworkAccessManager manager;
    const long runs = std::max(1L, std::atol(argc > (cut ? 5 : 2) ? argv[cut ? 5 : 2] : "100"));
    const long together = std::max(1L, std::atol(argc > (cut ? 6 : 3) ? argv[cut ? 6 : 3] : "1"));
    const long postBytes = !cut && argc > 4 ? std::max(0L, std::atol(argv[4])) : 1000;

    int port = 0;
    const int listening = listenOnLoopback(&port);
    if (listening < 0)
        return 1;
    std::thread serving([&]() { server.serve(listening); });
    const std::string base = "http://127.0.0.1:" + std::to_string(port);

    Methods methods = HttpLayer::wrapMethod();
    SimpleDownloader simpleDownloader;
    QEventLoop loop;
    long started = 0, ended = 0, failed = 0, whole = 0;
    std::function<void()> startOne = [&]() {
        const long run = started++;
        const std::string id = std::to_string(run);
        const auto done = [&](bool ok, bool delivered) {
            ++ended;
            failed += ok ? 0 : 1;
            whole += delivered ? 1 : 0;
            if (started < runs)
                startOne();
            else if (ended == runs)
                loop.quit();
        };
        if (bare) {
            QNetworkRequest request(QUrl(QString::fromStdString(base + "/cut?run=" + id)));
            QNetworkReply *reply = manager.get(request);
            QObject::connect(reply, &QNetworkReply::finished, [reply, done]() {
                const QByteArray body = reply->readAll();
                const bool ok = reply->error() == QNetworkReply::NoError;
                reply->deleteLater();
                done(ok, ok);
            });
            return;
        }
        if (downloader) {
            // The downloader sends no headers of its own: the run is in the query.
            simpleDownloader.get(QString::fromStdString(base + "/cut?run=" + id),
                                 [done](const QByteArray &body) { done(!body.isEmpty(), !body.isEmpty()); });
            return;
        }
        const HeaderMap headers = {{"X-Run", id}};
        const auto callback = [done](ResponsePointer response) {
            done(response->status == 200, response->status != 0);
        };
        if (!cut && run % 2 == 1)
            methods.postWithData(base + "/commit", headers, {}, std::string(size_t(postBytes), 'p'), callback, {});
        else
            methods.get(base + (cut ? "/cut" : "/list"), headers, {}, {}, callback, {});
    };
    for (long i = 0; i < std::min(together, runs); ++i)
        startOne();
    loop.exec();

    methods.remove();
    shutdown(listening, SHUT_RDWR);
    serving.join();
    server.stop();
    for (auto &connection : server.connections)
        connection.join();
    close(listening);

    if (cut) {
        std::printf("chunk of %ld bytes cut after %ld, through %s: %ld of %ld delivered as whole\n", server.announced,
                    server.sent, bare ? "QNetworkAccessManager" : downloader ? "SimpleDownloader" : "HttpLayer", whole,
                    runs);
        return 0;
    }
    long twice = 0, postsTwice = 0;
    for (const auto &entry : server.seen) {
        if (entry.second > 1) {
            ++twice;
            postsTwice += server.wasPost[entry.first] ? 1 : 0;
        }
    }
    std::printf("%ld requests (%ld at a time, every other a POST of %ld bytes) against a server closing after its "
                "replies: %ld failed, %ld received more than once (%ld of them POSTs)\n",
                runs, together, postBytes, failed, twice, postsTwice);
    return 0;
}
