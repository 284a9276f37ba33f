/*
 * Serves the update host's GET routes and keeps the statistics reports. handle matches the exact
 * path and sends it to document, installer or weblogs, and returns false for any other method or
 * path. The update document is either read from a file with the request's base URL put in, or
 * built from the installer's bytes with their length, MD5 and SHA-1. weblogs adds to a deque of at
 * most 1000 reports under the mutex that statistics also takes.
 */
#include "updatehost.h"

#include "servicecrypto.h"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace LocalService {

namespace {

// Reads the whole file in binary mode and fails only when it cannot be opened.
bool readFile(const std::string& path, std::string& out)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::stringstream text;
    text << in.rdbuf();
    out = text.str();
    return true;
}

} // namespace

UpdateHost::UpdateHost(UpdateSettings settings) : settings_(std::move(settings)) {}

std::string UpdateHost::installerName() const
{
    return std::filesystem::path(settings_.installerFile).filename().string();
}

bool UpdateHost::handle(Exchange& x)
{
    if (x.method != "GET")
        return false;
    // The installer route exists only when an installer file is set, since an empty name would
    // otherwise match the bare "/NubiloRelease/" path.
    if (x.routePath == "/NubiloRelease/update.json")
        document(x);
    else if (!settings_.installerFile.empty() && x.routePath == "/NubiloRelease/" + installerName())
        installer(x);
    else if (x.routePath == "/weblogs")
        weblogs(x);
    else
        return false;
    return true;
}

void UpdateHost::document(Exchange& x)
{
    std::string text;
    if (!settings_.documentFile.empty()) {
        if (!readFile(settings_.documentFile, text))
            return x.replyStatus(404, "no update document");
        // Replaces each "@SERVICE@" in turn; 9 is that marker's length.
        for (size_t at = text.find("@SERVICE@"); at != std::string::npos; at = text.find("@SERVICE@", at))
            text.replace(at, 9, x.base);
        return x.replyText(200, text, "application/json");
    }
    std::string bytes;
    // The whole installer is read into memory so its length and digests can be stated.
    if (settings_.installerFile.empty() || !readFile(settings_.installerFile, bytes))
        return x.replyStatus(404, "no update published");
    const nlohmann::json release = {
        {"version", settings_.version},
        {"url", x.base + "/NubiloRelease/" + installerName()},
        {"length", bytes.size()},
        {"checksum", {{"md5", md5Hex(bytes)}, {"sha1", sha1Hex(bytes)}}},
        {"language",
         {{"zh_CN", {{"title", "新版本"}, {"description", ""}, {"changelog", ""}}},
          {"en_US", {{"title", "New version"}, {"description", ""}, {"changelog", ""}}}}},
    };
    x.replyText(200, nlohmann::json({{"channel", {{settings_.channel, {release}}}}}).dump(2), "application/json");
}

void UpdateHost::installer(Exchange& x)
{
    std::string bytes;
    if (!readFile(settings_.installerFile, bytes))
        return x.replyStatus(404, "installer missing");
    x.replyText(200, bytes, "application/octet-stream");
}

void UpdateHost::weblogs(Exchange& x)
{
    const auto ext = x.query.find("ext");
    nlohmann::json report = {{"valid", false}};
    nlohmann::json doc;
    // A missing or unparsable ext parameter is still recorded, with valid false.
    if (ext != x.query.end() && parseJson(ext->second, doc)) {
        report["valid"] = true;
        report["ext"] = doc;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        reports_.push_back(report);
        // Keeps only the newest 1000 reports: the 1001st push drops the oldest.
        if (reports_.size() > 1000)
            reports_.pop_front();
    }
    x.result = report["valid"] ? "statistics recorded" : "statistics unreadable";
    x.replyText(200, "ok", "text/plain");
}

nlohmann::json UpdateHost::statistics() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return nlohmann::json(reports_);
}

} // namespace LocalService
