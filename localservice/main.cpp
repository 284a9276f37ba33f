// vaelstor-localservice: the local stand-in for every Vaelstor endpoint.
#include "localserver.h"
#include "servicecrypto.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <thread>

namespace {

const char kUsage[] =
    "usage: vaelstor-localservice --data DIR [options]\n"
    "       vaelstor-localservice --stop --port-file FILE\n"
    "\n"
    "  --data DIR              data folder (made, with the demo data set, when empty)\n"
    "  --port N                port on 127.0.0.1 (default 0: any free port)\n"
    "  --port-file FILE        write the chosen port to FILE\n"
    "  --base URL              the base its replies name and the env file gives (default http://127.0.0.1:PORT),\n"
    "                          for a front that relays to it\n"
    "  --env-file FILE         write the program's endpoint variables to FILE\n"
    "  --time-limit SECONDS    stop after this long (default 28800, 0: never)\n"
    "  --faults FILE           fault rules to install at start (JSON)\n"
    "  --journal FILE          append the request journal (JSON lines) to FILE\n"
    "  --update-document FILE  serve FILE as the update document (@SERVICE@ = base URL)\n"
    "  --installer FILE        serve FILE as the installer (and describe it if no document is given)\n"
    "  --update-version V      version of that installer (default 99.0.0)\n"
    "  --bench-album N         add a generated album of N small photos to the demo account\n"
    "  --demo-password TEXT    password of the demo accounts when they are made (default vaelstor-demo)\n"
    "  --demo-code TEXT        their second-step, SMS and phone code (default 123456)\n"
    "  --background            detach once listening (the port file is written first)\n"
    "  --log FILE              where a detached service writes its messages (default: nowhere)\n"
    "  --stop                  ask the service named by --port-file or --port to stop\n";

// Writes to path + ".tmp" and then renames it over path, so whoever reads the port or env file
// sees either no file or the whole text. A failed write returns false and leaves the ".tmp" file
// behind.
bool writeFileAtomically(const std::string& path, const std::string& text)
{
    const std::string tmp = path + ".tmp";
    {
        std::ofstream out(tmp, std::ios::trunc);
        out << text;
        if (!out.good())
            return false;
    }
    return std::rename(tmp.c_str(), path.c_str()) == 0;
}

// Every endpoint variable points at the same base. The account and gallery URLs end in "/", and
// the stats URL adds "/weblogs".
std::string envText(const std::string& base)
{
    return "VAELSTOR_ACCOUNT_URL=" + base + "/\nVAELSTOR_GALLERY_URL=" + base + "/\nVAELSTOR_RELOCATION_URL=" + base
        + "\nVAELSTOR_COOKIE_DOMAIN=127.0.0.1\nNUBILO_UPDATE_HOST=" + base + "\nNUBILO_STATS_URL=" + base + "/weblogs\n";
}

// When a port file is given, the port read from it replaces --port. Exit codes are 2 when there is
// no port, 1 when no service answers with 200, and 0 once shutdown is accepted.
int stopService(int port, const std::string& portFile)
{
    if (!portFile.empty()) {
        std::ifstream in(portFile);
        in >> port;
    }
    if (port <= 0) {
        std::cerr << "vaelstor-localservice: no port to stop\n";
        return 2;
    }
    httplib::Client client("127.0.0.1", port);
    client.set_connection_timeout(5);
    const auto res = client.Post("/_control/shutdown", "", "application/json");
    if (!res || res->status != 200) {
        std::cerr << "vaelstor-localservice: nothing answered on port " << port << "\n";
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    std::map<std::string, std::string> opt;
    // The flag tells whether the option takes the next argument as its value.
    const std::map<std::string, bool> known = {
        {"--data", true},         {"--port", true},           {"--port-file", true}, {"--base", true},      {"--env-file", true},
        {"--time-limit", true},   {"--faults", true},         {"--journal", true},        {"--update-document", true},
        {"--installer", true},    {"--update-version", true}, {"--bench-album", true},    {"--demo-password", true},
        {"--demo-code", true},    {"--background", false},    {"--log", true},            {"--stop", false},
        {"--help", false},
    };
    for (int i = 1; i < argc; ++i) {
        const auto k = known.find(argv[i]);
        // An unknown option, or a value-taking option in last place with no value after it, ends
        // the program with the usage text and code 2.
        if (k == known.end() || (k->second && i + 1 >= argc)) {
            std::cerr << "vaelstor-localservice: bad option " << argv[i] << "\n" << kUsage;
            return 2;
        }
        const std::string name = argv[i];
        // Plain switches are stored as "1". A repeated option keeps its last value.
        opt[name] = k->second ? argv[++i] : "1";
    }
    if (opt.count("--help")) {
        std::cout << kUsage;
        return 0;
    }
    int port = 0, timeLimit = 28800;
    long long bench = 0;
    try {
        // std::stoi and std::stoll throw on text that does not start with a number, and the catch
        // below turns that into exit code 2.
        port = opt.count("--port") ? std::stoi(opt["--port"]) : 0;
        timeLimit = opt.count("--time-limit") ? std::stoi(opt["--time-limit"]) : 28800;
        bench = opt.count("--bench-album") ? std::stoll(opt["--bench-album"]) : 0;
    } catch (...) {
        std::cerr << "vaelstor-localservice: a number was expected\n";
        return 2;
    }
    // --stop is handled before the --data check, so stopping a service needs no data folder.
    if (opt.count("--stop"))
        return stopService(port, opt["--port-file"]);
    if (opt["--data"].empty()) {
        std::cerr << kUsage;
        return 2;
    }

    LocalService::ServiceOptions options;
    options.dataDir = opt["--data"];
    options.faultsFile = opt["--faults"];
    options.journalFile = opt["--journal"];
    options.update.documentFile = opt["--update-document"];
    options.update.installerFile = opt["--installer"];
    if (opt.count("--update-version"))
        options.update.version = opt["--update-version"];
    if (opt.count("--demo-password"))
        options.demo.password = opt["--demo-password"];
    if (opt.count("--demo-code"))
        options.demo.code = opt["--demo-code"];
    options.benchAlbum = bench;
    options.base = opt["--base"];

    // With SIGPIPE ignored, writing to a client that has hung up fails with an error instead of
    // killing the process.
    signal(SIGPIPE, SIG_IGN);
    LocalService::LocalServer server(options);
    std::string error;
    if (!server.prepare(error)) {
        std::cerr << "vaelstor-localservice: " << error << "\n";
        return 1;
    }
    // Binding comes before the fork, so the child inherits the listening socket and the parent can
    // print the real port. bind returns -1 on failure.
    if (server.bind(port) <= 0) {
        std::cerr << "vaelstor-localservice: cannot listen on 127.0.0.1:" << port << "\n";
        return 1;
    }
    // With --port 0, this replaces 0 with the port the system chose.
    port = server.port();

    // This pipe carries readiness from child to parent. ready[1] stays -1 unless --background is
    // given, and that is what the check before the write below relies on.
    int ready[2] = {-1, -1};
    if (opt.count("--background")) {
        if (pipe(ready) != 0)
            return 1;
        const pid_t child = fork();
        if (child < 0)
            return 1;
        if (child > 0) {
            // The parent only reports: it ends once the child says it is serving.
            close(ready[1]);
            char c = 0;
            // read returns 1 only when the child writes its byte. If the child exits first, read
            // sees end of file and the parent exits with 1.
            const bool ok = read(ready[0], &c, 1) == 1;
            if (ok)
                std::cout << port << "\n" << std::flush;
            return ok ? 0 : 1;
        }
        close(ready[0]);
        // setsid detaches the child from the terminal. Standard input goes to /dev/null, and
        // output goes to the log, or to /dev/null when there is no log or it cannot be opened.
        setsid();
        const int null = open("/dev/null", O_RDWR);
        const int log = opt["--log"].empty() ? null : open(opt["--log"].c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        dup2(null, 0);
        dup2(log >= 0 ? log : null, 1);
        dup2(log >= 0 ? log : null, 2);
    }
    // The port file is written before the readiness byte, so it already exists by the time the
    // parent exits and prints the port.
    if (!opt["--port-file"].empty() && !writeFileAtomically(opt["--port-file"], std::to_string(port) + "\n")) {
        std::cerr << "vaelstor-localservice: cannot write " << opt["--port-file"] << "\n";
        return 1;
    }
    if (!opt["--env-file"].empty() && !writeFileAtomically(opt["--env-file"], envText(server.base()))) {
        std::cerr << "vaelstor-localservice: cannot write " << opt["--env-file"] << "\n";
        return 1;
    }
    // In background mode this output goes to the log.
    std::cout << port << "\n" << envText(server.base()) << std::flush;
    if (!LocalService::rc4UsesOpenSsl())
        std::cerr << "vaelstor-localservice: RC4 is not in this OpenSSL; using the built-in one\n";
    // The readiness byte is sent only after both files are written and the service can be reached.
    if (ready[1] >= 0) {
        (void)!write(ready[1], "1", 1);
        close(ready[1]);
    }

    // Stop signals are taken by one thread, so that they end the service cleanly.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGHUP);
    // The stop signals are blocked before the signal thread and the server's threads start, and
    // those threads inherit the mask, so sigwait in this one thread is the only place the signals
    // arrive.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    std::thread signals([&server, &stopSignals] {
        int sig = 0;
        sigwait(&stopSignals, &sig);
        server.stop();
    });
    server.run(timeLimit);
    // run has returned because of the control endpoint or the time limit, while the signal thread
    // is still waiting. Sending it SIGTERM wakes sigwait so that join can finish.
    pthread_kill(signals.native_handle(), SIGTERM);
    signals.join();
    return 0;
}
