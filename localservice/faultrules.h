#pragma once
// Fault injection by rule. A rule names a path (a regular expression searched
// in the request path), optionally a method and a user id, an action, and when
// it fires: on the n-th matching request (and the count after it), or at a
// rate drawn from a generator seeded by the rule, so runs repeat exactly.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace LocalService {

// Sizes and PathToken are no faults: under Sizes a listing or a download reply
// writes sizes loosely (loosesizes.h); a download listed under PathToken names
// block URLs that carry their access token in the path
// ("/kss/dl/<token>/<index>"), as a service may, instead of in the query.
enum class FaultKind { Drop, Cut, Delay, Status, Code, Redirect, Digest, Sizes, PathToken };

struct FiredFault {
    FaultKind kind = FaultKind::Status;
    int ruleId = 0;
    int status = 500;
    int64_t code = 0;
    bool retriable = true;
    int delayMs = 0;
    std::string location;
    std::string toHost; // a redirect to the request's own path on this host name (our port)
    int64_t bytes = -1; // body bytes kept by a cut; -1: half
    std::string sizes;  // how a "sizes" rule writes sizes (see loosesizes.h)
    int64_t delta = 1;  // by how much a "sizes" rule's sizes are off
};

const char* faultKindName(FaultKind kind);

class FaultRules {
public:
    // Accepts {"owner": text, "rules": [...]} or a bare array of rules and
    // replaces the rules of that owner (owner "" when none is named).
    bool install(const nlohmann::json& document, std::string& error);
    void clear();
    // Every rule with its counters, for the control endpoint.
    nlohmann::json describe() const;

    // Counts the request against every matching rule and returns the fault of
    // the first one that fires, if any. host: the host the request was sent to.
    std::optional<FiredFault> check(const std::string& method, const std::string& path, int64_t userId,
                                    const std::string& host = std::string());

    // A redirect to another path is signed for the path of the first request;
    // remembering the pair lets the signature check accept it there.
    void noteRedirect(const std::string& targetPath, const std::string& originPath);
    std::string originOf(const std::string& path) const;

private:
    struct Rule {
        int id = 0;
        std::string owner;
        std::string pattern;
        std::regex regex;
        std::string method;
        int64_t userId = 0;
        std::string host; // only requests sent to this host name (any letter case)
        FiredFault fault;
        int64_t nth = 0;
        int64_t count = 0;
        double rate = -1;
        uint32_t seed = 0;
        std::mt19937 rng;
        int64_t seen = 0;
        int64_t fired = 0;
    };
    static bool parseRule(const nlohmann::json& json, Rule& rule, std::string& error);

    mutable std::mutex mutex_;
    std::vector<Rule> rules_;
    std::map<std::string, std::string> redirectOrigins_;
    int nextId_ = 1;
};

} // namespace LocalService
