// An album created over TLS, through the library and HttpLayer, on a
// connection an album listing kept, whose first reply the link cuts inside
// its status line and then closes: what the caller was told, and how many
// albums the local service made. In front of the service: a relay that
// speaks TLS to the program (with a throwaway certificate the bench trusts),
// then a plain one that passes each request and reply whole, except the
// first reply to an album creation, of which it passes "HTTP/1.1 2" and
// closes both sides.
//   nubilo_bench_keptcut SERVICE
#include <QCoreApplication>
#include <QLoggingCategory>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "delayrelay.h"
#include "gallerysession.h"
#include "libvaelstor/gallery/qlgalleryprivate.h"
#include "loopbacksocket.h"
#include "throwawaycert.h"
#include "ui/network/httplayer.h"

using namespace Vaelstor;
namespace fs = std::filesystem;

namespace {

std::atomic<int> creationsPassed{0};
std::atomic<bool> cutDone{false};

bool readMore(int fd, std::string &pending)
{
    char buffer[65536];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0)
        pending.append(buffer, size_t(n));
    return n > 0;
}

// One HTTP message (head and a Content-Length or chunked body) off the front
// of pending, reading more from fd as needed; empty when fd ended first.
std::string takeMessage(int fd, std::string &pending)
{
    std::size_t end;
    while ((end = pending.find("\r\n\r\n")) == std::string::npos)
        if (!readMore(fd, pending))
            return std::string();
    std::string head = pending.substr(0, end + 4);
    std::string lower = head;
    for (char &c : lower)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    std::size_t total = end + 4;
    if (lower.find("transfer-encoding: chunked") != std::string::npos) {
        std::size_t last;
        while ((last = pending.find("\r\n0\r\n\r\n", end)) == std::string::npos)
            if (!readMore(fd, pending))
                return std::string();
        total = last + 7;
    } else if (const auto at = lower.find("content-length:"); at != std::string::npos) {
        total += std::stoul(head.substr(at + 15, head.find('\r', at) - at - 15));
        while (pending.size() < total)
            if (!readMore(fd, pending))
                return std::string();
    }
    std::string message = pending.substr(0, total);
    pending.erase(0, total);
    return message;
}

int connectTo(int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(quint16(port));
    if (connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

void relayConnection(int client, int servicePort)
{
    const int service = connectTo(servicePort);
    std::string fromClient, fromService;
    while (service >= 0) {
        const std::string request = takeMessage(client, fromClient);
        if (request.empty() || send(service, request.data(), request.size(), MSG_NOSIGNAL) < 0)
            break;
        const std::string reply = takeMessage(service, fromService);
        if (reply.empty())
            break;
        const std::string line = request.substr(0, request.find('\r'));
        const bool creation = line.rfind("POST ", 0) == 0 && line.find("/full/album ") != std::string::npos;
        if (creation)
            ++creationsPassed;
        if (creation && !cutDone.exchange(true)) {
            send(client, "HTTP/1.1 2", 10, MSG_NOSIGNAL);
            break;
        }
        if (send(client, reply.data(), reply.size(), MSG_NOSIGNAL) < 0)
            break;
    }
    if (service >= 0)
        close(service);
    close(client);
}

int albumCount(QLGalleryPrivate &gallery)
{
    bool done = false;
    int count = -1;
    gallery.getMyOwnAlbums(
        [&](QLGallery::AlbumList list, long long code) {
            count = code == 0 ? int(list.list.size()) : -1;
            done = true;
        },
        "", 0, {});
    GalleryE2E::waitFor([&] { return done; }, std::chrono::minutes(1));
    return count;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules("*.debug=false");
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s SERVICE_BINARY\n", argv[0]);
        return 2;
    }
    const std::string serviceBinary = argv[1];
    const ThrowawayCert cert = ThrowawayCert::make();
    cert.trustByDefault();

    char dirTemplate[] = "/tmp/nubilo-keptcut-bench-XXXXXX";
    const char *dir = mkdtemp(dirTemplate);
    if (!dir)
        return 1;
    const std::string work = dir;
    DelayRelay tlsEnd(0, cert.certificate, cert.key);
    int cutPort = 0;
    const int listening = listenOnLoopback(16, &cutPort);
    tlsEnd.setServerPort(quint16(cutPort));
    const std::string base = "https://127.0.0.1:" + std::to_string(tlsEnd.port());
    const std::string portFile = work + "/port", envFile = work + "/env";
    const std::string start = "'" + serviceBinary + "' --data '" + work + "/data' --port-file '" + portFile +
                              "' --env-file '" + envFile + "' --base '" + base + "' --time-limit 600 --background";
    if (std::system(start.c_str()) != 0) {
        std::fprintf(stderr, "the local service did not start\n");
        return 1;
    }
    int servicePort = 0;
    std::ifstream(portFile) >> servicePort;
    std::vector<std::thread> connections;
    std::vector<int> clients;
    std::mutex clientsMutex;
    std::thread accepting([&] {
        for (;;) {
            const int client = accept(listening, nullptr, nullptr);
            if (client < 0)
                return;
            std::lock_guard<std::mutex> lock(clientsMutex);
            clients.push_back(client);
            connections.emplace_back(relayConnection, client, servicePort);
        }
    });
    GalleryE2E::loadServiceEnv(envFile);

    int status = 1;
    const GalleryE2E::Account tester = GalleryE2E::signIn("tester", "vaelstor-demo");
    if (tester.userId) {
        auto gallery = std::make_shared<QLGalleryPrivate>(tester.userId, tester.serviceToken, tester.security,
                                                          tester.ph, "NubiloKeptCutBench/1.0");
        gallery->setMethods(&HttpLayer::wrapMethod);
        // The listing leaves its connection open: the creation rides it.
        const int before = albumCount(*gallery);
        bool created = false;
        long long code = -1;
        int64_t albumId = 0;
        QLGallery::AlbumSchema schema;
        schema.fileName = "Kept cut bench";
        schema.type = "group";
        gallery->createAlbum(schema, [&](QLGallery::AlbumSchema s, long long c) {
            albumId = s.id;
            code = c;
            created = true;
        });
        GalleryE2E::waitFor([&] { return created; }, std::chrono::minutes(1));
        const int after = albumCount(*gallery);
        std::printf("album creation over TLS, first reply cut inside its status line on a kept connection:\n"
                    "  caller told: %s (code %lld, album id %lld)\n"
                    "  creations that reached the service: %d\n"
                    "  albums the service made: %d (%d before, %d after)\n"
                    "  connections opened to the TLS relay: %d\n",
                    code == 0 ? "created" : "failed", code, static_cast<long long>(albumId),
                    creationsPassed.load(), after - before, before, after, tlsEnd.connections());
        status = 0;
    } else {
        std::fprintf(stderr, "sign-in failed\n");
    }
    std::system(("'" + serviceBinary + "' --stop --port-file '" + portFile + "' >/dev/null 2>&1").c_str());
    shutdown(listening, SHUT_RDWR);
    accepting.join();
    // Wakes every relaying thread (a closed descriptor's number may have been
    // reused by then: shutting it down is harmless in a bench that ends).
    for (int client : clients)
        shutdown(client, SHUT_RDWR);
    for (auto &connection : connections)
        connection.join();
    close(listening);
    fs::remove_all(work);
    return status;
}
