/*
 * Runs the local HTTP service on loopback. The constructor routes every GET, POST and DELETE to
 * dispatch; prepare sets up the data folder, accounts, library, journal and fault rules; bind
 * picks the port and base address; and run serves until stop() or a time limit. dispatch turns
 * each request into an Exchange with parsed query, form and cookies and sends /_control/ paths to
 * handleControl. Other requests have their caller identified and any fired fault applied, then go
 * to the sign-in, transfer, gallery and update services in that order, with 404 when none takes
 * them. Each of these requests ends with a journal record of names and sizes.
 */
#include "localserver.h"

#include "gallerycodec.h"
#include "servicecrypto.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace LocalService {

namespace {

bool readJsonFile(const std::string& path, nlohmann::json& out, std::string& error)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    // A missing file leaves the stream failed and the text empty, so it gets the same message as
    // bad JSON.
    if (!in || !parseJson(text.str(), out)) {
        error = path + " is not readable JSON";
        return false;
    }
    return true;
}

bool isInternalHeader(const std::string& name)
{
    // cpp-httplib files the peer's address among the headers.
    return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT";
}

std::string pathOfUrl(const std::string& url)
{
    size_t start = 0;
    const size_t scheme = url.find("://");
    if (scheme != std::string::npos) {
        start = url.find('/', scheme + 3);
        if (start == std::string::npos)
            return "/";
    }
    const size_t end = url.find_first_of("?#", start);
    return url.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// The host name of a Host header value: no port, lower case; an IPv6 literal
// keeps its brackets.
std::string hostOfHeader(const std::string& value)
{
    std::string host = value;
    const size_t close = host.rfind(']');
    const size_t colon = host.rfind(':');
    // A port is cut only when the last colon comes after any "]": "Host.Example:8080" becomes
    // "host.example", "[::1]:80" becomes "[::1]", and "[::1]" stays whole.
    if (colon != std::string::npos && (close == std::string::npos || colon > close))
        host.erase(colon);
    for (char& c : host)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return host;
}

} // namespace

LocalServer::LocalServer(ServiceOptions options)
    : options_(std::move(options)), library_(options_.dataDir), signIn_(accounts_, sessions_),
      gate_(sessions_, faults_), gallery_(gate_, library_, accounts_), transfers_(gate_, library_, accounts_),
      updates_(options_.update)
{
    // 48 worker threads, so up to that many requests are served at once, including ones held up by
    // a Delay fault.
    server_.new_task_queue = [] { return new httplib::ThreadPool(48); };
    // 64u << 20 is 64 MiB, the largest request body the server accepts.
    server_.set_payload_max_length(64u << 20);
    // A small reply (or the last piece of one) goes out at once instead of
    // waiting for the peer's delayed acknowledgement.
    server_.set_tcp_nodelay(true);
    server_.set_keep_alive_timeout(5);
    server_.set_read_timeout(30);
    server_.set_write_timeout(30);
    auto handler = [this](const httplib::Request& req, httplib::Response& res) { dispatch(req, res); };
    server_.Get(".*", handler);
    // POST bodies are read here rather than by the HTTP library, whose own
    // reading refuses form bodies above 8 KiB (the upload query of a file of a
    // few hundred MiB is larger); the payload limit above and the services'
    // own checks (quota, block sizes) decide instead.
    server_.Post(".*", [this](const httplib::Request& req, httplib::Response& res,
                              const httplib::ContentReader& reader) {
        // The request is copied because req is const and the services read the body from the
        // Request.
        httplib::Request whole = req;
        std::string body;
        reader([&body](const char* data, size_t length) {
            body.append(data, length);
            return true;
        });
        whole.body = std::move(body);
        // The reader callback returns true to keep receiving until the body ends.
        dispatch(whole, res);
    });
    server_.Delete(".*", handler);
}

LocalServer::~LocalServer() = default;

bool LocalServer::prepare(std::string& error)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    // create_directories also succeeds on a folder that already exists, so a later start reuses
    // it.
    fs::create_directories(options_.dataDir, ec);
    if (ec) {
        error = "cannot create " + options_.dataDir + ": " + ec.message();
        return false;
    }
    const std::string accountsFile = options_.dataDir + "/accounts.json";
    try {
        if (fs::exists(accountsFile)) {
            if (!accounts_.load(accountsFile, error) || !library_.load(error))
                return false;
            // Gives every loaded account its user entry in the library, even if the library data
            // has none for it.
            for (const auto& a : accounts_.all())
                library_.ensureUser(a.userId);
        } else {
            // The demo set goes only into a folder that holds nothing else, so that a
            // mistyped --data never mixes it into (or half-over) unrelated files.
            for (const auto& entry : fs::directory_iterator(options_.dataDir)) {
                const std::string name = entry.path().filename().string();
                // In a folder without accounts.json, only files named port, env, journal.jsonl or
                // service.log are allowed.
                if (name != "port" && name != "env" && name != "journal.jsonl" && name != "service.log") {
                    error = options_.dataDir + " has no accounts.json and is not empty; give an empty folder";
                    return false;
                }
            }
            DemoData::create(options_.dataDir, options_.demo, accounts_, library_);
        }
        // The bench album is added on every start that asks for it, to loaded data as well as to
        // fresh demo data.
        if (options_.benchAlbum > 0)
            DemoData::createBenchAlbum(library_, DemoData::kDemoUserId,
                                       "Generated " + std::to_string(options_.benchAlbum), options_.benchAlbum);
    } catch (const std::exception& e) {
        error = e.what();
        return false;
    }
    if (!journal_.open(options_.journalFile)) {
        error = "cannot open the journal " + options_.journalFile;
        return false;
    }
    if (!options_.faultsFile.empty()) {
        nlohmann::json rules;
        if (!readJsonFile(options_.faultsFile, rules, error))
            return false;
        // Rules from the file get owner "file" unless they name an owner themselves.
        if (rules.is_object() && !rules.contains("owner"))
            rules["owner"] = "file";
        if (!faults_.install(rules, error))
            return false;
    }
    return true;
}

int LocalServer::bind(int port)
{
    // Loopback only: the stand-in must never be reachable from elsewhere.
    if (port == 0)
        port_ = server_.bind_to_any_port("127.0.0.1");
    else
        port_ = server_.bind_to_port("127.0.0.1", port) ? port : -1;
    // bind_to_any_port lets the system choose the port, and a fixed port gives -1 when binding
    // fails. The base defaults to this host and port, so after a failed bind it ends in -1.
    base_ = options_.base.empty() ? "http://127.0.0.1:" + std::to_string(port_) : options_.base;
    return port_;
}

void LocalServer::run(int timeLimitSeconds)
{
    // Only the watchdog calls server_.stop(); it waits for stop() or for the time limit, whichever
    // comes first.
    std::thread watchdog([this, timeLimitSeconds] {
        std::unique_lock<std::mutex> lock(stopMutex_);
        if (timeLimitSeconds > 0)
            stopCv_.wait_for(lock, std::chrono::seconds(timeLimitSeconds), [this] { return stopRequested_; });
        else
            stopCv_.wait(lock, [this] { return stopRequested_; });
        lock.unlock();
        server_.stop();
    });
    server_.listen_after_bind();
    // Without this, a watchdog with no time limit would keep waiting after listen_after_bind
    // returned by itself, and join would hang.
    stop(); // wakes the watchdog when the server ended on its own
    watchdog.join();
}

void LocalServer::stop()
{
    {
        std::lock_guard<std::mutex> lock(stopMutex_);
        stopRequested_ = true;
    }
    stopCv_.notify_all();
}

void LocalServer::dropConnection(const httplib::Request& req)
{
    // cpp-httplib does not hand out the connection's socket: find it among
    // our descriptors by its two ends, and shut it down before any byte of
    // the reply is written.
    DIR* dir = opendir("/proc/self/fd");
    if (!dir)
        return;
    while (const dirent* entry = readdir(dir)) {
        // Entries that are not numbers, such as ".", give 0 and are skipped along with 1 and 2;
        // the directory's own descriptor fails getsockname and is skipped too.
        const int fd = std::atoi(entry->d_name);
        sockaddr_in local{}, peer{};
        socklen_t len = sizeof local, plen = sizeof peer;
        if (fd <= 2 || getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) != 0 || local.sin_family != AF_INET
            || getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &plen) != 0)
            continue;
        // Only IPv4 sockets are considered, and a socket matches on its local and peer port
        // numbers alone.
        if (ntohs(local.sin_port) == req.local_port && ntohs(peer.sin_port) == req.remote_port) {
            ::shutdown(fd, SHUT_RDWR);
            break;
        }
    }
    closedir(dir);
}

void LocalServer::cutBody(Exchange& x, int64_t keep)
{
    const std::string body = x.res.body;
    // A negative keep sends half the body; otherwise keep is capped one byte short of the whole
    // body. Example: a 10-byte body sends 9 bytes with keep 20 and 5 with keep -1.
    const size_t kept = keep < 0 ? body.size() / 2 : std::min<size_t>(static_cast<size_t>(keep), body.size() ? body.size() - 1 : 0);
    std::string type = x.res.get_header_value("Content-Type");
    // The content type is passed to the content provider instead, and the body moves into the
    // lambda.
    x.res.headers.erase("Content-Type");
    x.res.body.clear();
    // The reply announces the whole length and then stops, so the peer sees
    // a connection that ends in the middle of the body.
    x.res.set_content_provider(body.size(), type.empty() ? "application/octet-stream" : type,
                               [body, kept](size_t offset, size_t, httplib::DataSink& sink) {
                                   if (offset < kept)
                                       sink.write(body.data() + offset, kept - offset);
                                   // Returning false after the first write ends the provider, so
                                   // the connection closes before the announced length is reached.
                                   return false;
                               });
}

void LocalServer::applyFault(Exchange& x, const FiredFault& f, bool& handled, bool& cut)
{
    // The fault's name goes to the journal even for kinds such as Delay that let the request go
    // on.
    x.fault = faultKindName(f.kind);
    auto codedReply = [&x](const nlohmann::json& body, int status) {
        if (!x.security.empty()) {
            GalleryGate::reply(x, x.security, body);
        } else {
            // Sign-in paths get the "&&&START&&&" prefix before their JSON; other paths get plain
            // JSON, and the code is kept for the journal.
            const bool signIn = x.routePath.rfind("/pass/", 0) == 0 || x.routePath.rfind("/auth/", 0) == 0;
            x.replyText(200, (signIn ? "&&&START&&&" : "") + compactJson(body), "application/json");
            x.hasCode = true;
            x.code = body.value("code", int64_t(0));
        }
        // Set after the reply so that the rule's status replaces the 200 written above.
        x.res.status = status;
    };
    switch (f.kind) {
    case FaultKind::Delay:
        // Only sleeps: handled stays false, so the services still answer afterwards.
        std::this_thread::sleep_for(std::chrono::milliseconds(f.delayMs));
        break;
    case FaultKind::Drop:
        // The socket is shut down before the 500 is set, so no byte of that reply reaches the
        // peer; it gives the journal a status.
        dropConnection(x.req);
        x.replyStatus(500, "connection dropped");
        handled = true;
        break;
    case FaultKind::Status:
        x.replyStatus(f.status, "status " + std::to_string(f.status));
        handled = true;
        break;
    case FaultKind::Code:
        codedReply({{"code", f.code}, {"retriable", f.retriable}, {"description", "injected"}}, f.status);
        x.result = "code " + std::to_string(f.code);
        handled = true;
        break;
    case FaultKind::Redirect: {
        // Order of choice: toHost replaces scheme, host and port but keeps this request's path;
        // otherwise a rule location starting with "/" is joined to the base; with no location the
        // request's own URL is used.
        std::string location = f.location.empty() ? x.base + x.path : f.location;
        if (!f.toHost.empty())
            location = "http://" + f.toHost + ":" + std::to_string(port_) + x.path;
        else if (location.rfind("/", 0) == 0)
            location = x.base + location;
        // The fault set is told the path the redirect leads to and the path it came from.
        faults_.noteRedirect(pathOfUrl(location), x.path);
        codedReply({{"code", kCodeRedirect}, {"data", {{"isPermanent", false}, {"redirectUrl", location}}}}, f.status);
        x.result = "redirected";
        handled = true;
        break;
    }
    case FaultKind::Cut:
        // Cut, Digest, Sizes and PathToken only set flags: the services still build the answer,
        // and the cut is applied to it in dispatch afterwards.
        cut = true;
        break;
    case FaultKind::Digest:
        x.corruptDigest = true;
        break;
    case FaultKind::Sizes:
        x.looseSizes = f.sizes;
        x.looseDelta = f.delta;
        break;
    case FaultKind::PathToken:
        x.tokenInPath = true;
        break;
    }
}

void LocalServer::dispatch(const httplib::Request& req, httplib::Response& res)
{
    Exchange x(req, res);
    x.method = req.method;
    x.path = req.path;
    x.routePath = normalisePath(req.path);
    x.base = base_;
    x.host = hostOfHeader(req.get_header_value("Host"));
    const size_t q = req.target.find('?');
    if (q != std::string::npos)
        x.query = parseItems(req.target.substr(q + 1), &x.queryNames);
    if (req.method == "POST"
        && req.get_header_value("Content-Type").find("application/x-www-form-urlencoded") != std::string::npos)
        x.form = parseItems(req.body, &x.formNames);
    for (size_t i = 0; i < req.get_header_value_count("Cookie"); ++i)
        for (const auto& [name, value] : parseCookieHeader(req.get_header_value("Cookie", i)))
            x.cookies[name] = value;

    // Control requests skip identification, faults and the journal.
    if (x.routePath.rfind("/_control/", 0) == 0) {
        handleControl(x);
        return;
    }
    bool handled = false, cut = false;
    FiredFault fired;
    try {
        // The caller is identified before the fault check so that rules can match on the user id
        // and host.
        gate_.identify(x);
        transfers_.identify(x);
        if (const auto fault = faults_.check(x.method, x.routePath, x.userId, x.host)) {
            fired = *fault;
            applyFault(x, fired, handled, cut);
        }
        // Each handler returns true when it owns the route, so the first one that matches answers
        // and the rest are not tried.
        if (!handled && !signIn_.handle(x) && !transfers_.handle(x) && !gallery_.handle(x) && !updates_.handle(x))
            x.replyStatus(404, "no such endpoint");
    } catch (const nlohmann::json::exception& e) {
        // A member of the wrong type in a client's JSON is the client's fault, not ours.
        x.res.body.clear();
        // A caller identified through the gallery gate gets a coded answer; anyone else gets a
        // plain 400.
        if (!x.security.empty())
            GalleryGate::replyCode(x, x.security, kCodeBadRequest, std::string("malformed data: ") + e.what());
        else
            x.replyStatus(400, std::string("malformed data: ") + e.what());
    } catch (const std::exception& e) {
        x.res.body.clear();
        x.replyStatus(500, std::string("internal error: ") + e.what());
    }
    // The cut comes last, so it shortens whatever reply was finally built, error replies included.
    if (cut)
        cutBody(x, fired.bytes);
    writeJournal(x);
}

void LocalServer::writeJournal(const Exchange& x)
{
    nlohmann::json headers = nlohmann::json::array(), cookies = nlohmann::json::array();
    // Only header names are journalled, and the peer-address entries that cpp-httplib adds are
    // left out.
    for (const auto& [name, value] : x.req.headers)
        if (!isInternalHeader(name))
            headers.push_back(name);
    for (const auto& [name, value] : x.cookies)
        cookies.push_back(name);
    nlohmann::json record = {{"method", x.method},     {"path", x.path},        {"query", x.queryNames},
                             {"form", x.formNames},    {"headers", headers},    {"cookies", cookies},
                             {"bodySize", x.req.body.size()}, {"status", x.res.status}, {"result", x.result}};
    if (x.hasCode)
        record["code"] = x.code;
    if (!x.fault.empty())
        record["fault"] = x.fault;
    if (!x.warning.empty())
        record["warning"] = x.warning;
    // A userId of 0 means no caller was identified, and it is left out of the record.
    if (x.userId)
        record["userId"] = x.userId;
    if (!x.host.empty())
        record["host"] = x.host;
    journal_.write(record);
}

void LocalServer::handleControl(Exchange& x)
{
    const std::string what = x.routePath.substr(std::string("/_control/").size());
    auto json = [&x](const nlohmann::json& body, int status = 200) {
        x.replyText(status, body.dump(), "application/json");
    };
    nlohmann::json body;
    // An empty or non-JSON body leaves hasBody false; the faults POST then answers 400, while
    // relocation, paging and bench-album fall through to the 404 at the end.
    const bool hasBody = !x.req.body.empty() && parseJson(x.req.body, body);
    std::string error;
    if (what == "health") {
        json({{"port", port_}, {"rc4", rc4UsesOpenSsl() ? "openssl" : "builtin"}});
    } else if (what == "faults" && x.method == "GET") {
        json(faults_.describe());
    } else if (what == "faults" && x.method == "DELETE") {
        faults_.clear();
        json({{"ok", true}});
    } else if (what == "faults" && x.method == "POST") {
        if (hasBody && faults_.install(body, error))
            json({{"ok", true}, {"rules", faults_.describe()}});
        else
            json({{"error", hasBody ? error : "body is not JSON"}}, 400);
    } else if (what == "relocation" && x.method == "POST" && hasBody && body.is_object()) {
        gallery_.setRelocation(body);
        json({{"ok", true}});
    } else if (what == "paging" && x.method == "POST" && hasBody && body.is_object()) {
        // When the body names no user, "demo" is used.
        const auto account = accounts_.byName(body.value("user", std::string("demo")));
        if (!account)
            return json({{"error", "unknown user"}}, 400);
        if (!gallery_.setPaging(account->userId, body, error))
            return json({{"error", error}}, 400);
        json({{"ok", true}});
    } else if (what == "stats") {
        json(updates_.statistics());
    } else if (what == "captcha") {
        const std::string code = signIn_.captchaCode(x.item(x.query, "ick"));
        // captchaCode returns an empty string for an unknown "ick" value.
        code.empty() ? json({{"error", "unknown captcha"}}, 404) : json({{"code", code}});
    } else if (what == "bench-album" && x.method == "POST" && hasBody && body.is_object()) {
        const int64_t count = body.value("count", int64_t(0));
        const auto account = accounts_.byName(body.value("user", std::string("demo")));
        // The user must exist and count must be 1 to 2000000.
        if (!account || count <= 0 || count > 2000000)
            return json({{"error", "needs a known user and a count of 1 to 2000000"}}, 400);
        const std::string name = body.value("name", "Generated " + std::to_string(count));
        json({{"albumId", DemoData::createBenchAlbum(library_, account->userId, name, count)}});
    } else if (what == "shutdown" && x.method == "POST") {
        // The answer is set before stop(), which only signals the watchdog; the watchdog then
        // stops the server from its own thread.
        json({{"ok", true}});
        stop();
    } else {
        json({{"error", "unknown control request"}}, 404);
    }
}

} // namespace LocalService
