#pragma once
// The local stand-in for every endpoint the program talks to, on one
// loopback port: it owns the HTTP server, the stores and the endpoint
// groups, routes each request through the fault rules to its handler, and
// writes the journal. It also answers the control endpoints under
// "/_control/" that tests use (faults, relocation, paging, statistics,
// generated albums, captcha answers, shutdown).
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include <httplib.h>

#include "accountstore.h"
#include "demodata.h"
#include "faultrules.h"
#include "gallerygate.h"
#include "galleryservice.h"
#include "journal.h"
#include "photolibrary.h"
#include "sessionstore.h"
#include "signinservice.h"
#include "transferservice.h"
#include "updatehost.h"

namespace LocalService {

struct ServiceOptions {
    std::string dataDir;
    std::string faultsFile;
    std::string journalFile;
    UpdateSettings update;
    DemoSettings demo;
    int64_t benchAlbum = 0; // photos of a generated album to add at start; 0: none
    std::string base;       // the base URL replies name; empty: http://127.0.0.1:<port>
};

class LocalServer {
public:
    explicit LocalServer(ServiceOptions options);
    ~LocalServer();

    // Loads the data folder (making the demo set when it is empty), opens
    // the journal and installs the fault file.
    bool prepare(std::string& error);
    // Binds 127.0.0.1 (port 0: any free port) and returns the port, or -1.
    int bind(int port);
    // Serves until stop() or the time limit (seconds, 0: none).
    void run(int timeLimitSeconds);
    // Safe from any thread, also from a request handler.
    void stop();

    int port() const { return port_; }
    const std::string& base() const { return base_; }

private:
    void dispatch(const httplib::Request& req, httplib::Response& res);
    void handleControl(Exchange& x);
    void applyFault(Exchange& x, const FiredFault& fault, bool& handled, bool& cut);
    void writeJournal(const Exchange& x);
    static void cutBody(Exchange& x, int64_t keep);
    static void dropConnection(const httplib::Request& req);

    ServiceOptions options_;
    Journal journal_;
    FaultRules faults_;
    AccountStore accounts_;
    SessionStore sessions_;
    PhotoLibrary library_;
    SignInService signIn_;
    GalleryGate gate_;
    GalleryService gallery_;
    TransferService transfers_;
    UpdateHost updates_;
    httplib::Server server_;
    int port_ = -1;
    std::string base_;

    std::mutex stopMutex_;
    std::condition_variable stopCv_;
    bool stopRequested_ = false;
};

} // namespace LocalService
