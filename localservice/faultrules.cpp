/*
 * Parses JSON fault rules, keeps them behind one mutex, and decides for each request which rule's
 * fault fires. install parses every rule before taking the lock, so a document with one bad rule
 * leaves the installed set unchanged. install replaces only the rules of the named owner and gives
 * the new rules fresh ids. check walks the rules in installation order, advances the counters of
 * every matching rule and returns the fault of the first one that fires. A separate map from
 * redirect target paths to origin paths serves the signature check of redirected requests.
 */
#include "faultrules.h"

#include "loosesizes.h"

namespace LocalService {

namespace {

// A function-local static, built once on first use. It serves both the parsing of action names and
// the reverse lookup in faultKindName.
const std::map<std::string, FaultKind>& kindNames()
{
    static const std::map<std::string, FaultKind> names = {
        {"drop", FaultKind::Drop},         {"cut", FaultKind::Cut},   {"delay", FaultKind::Delay},
        {"status", FaultKind::Status},     {"code", FaultKind::Code}, {"redirect", FaultKind::Redirect},
        {"digest", FaultKind::Digest},     {"sizes", FaultKind::Sizes},
        {"path-token", FaultKind::PathToken},
    };
    return names;
}

// Long delays would only tie up server threads; a minute covers every time-out.
constexpr int kMaxDelayMs = 120000;

std::string lowerCase(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

} // namespace

const char* faultKindName(FaultKind kind)
{
    // A linear reverse search of the name table. "?" is returned only for a kind that has no name
    // in the table.
    for (const auto& [name, k] : kindNames())
        if (k == kind)
            return name.c_str();
    return "?";
}

bool FaultRules::parseRule(const nlohmann::json& json, Rule& rule, std::string& error)
{
    if (!json.is_object()) {
        error = "a rule must be an object";
        return false;
    }
    // A missing "path" gives an empty pattern, and regex_search with an empty pattern matches
    // every request path.
    rule.pattern = json.value("path", std::string());
    try {
        // The pattern is compiled once, here, rather than on each request. An invalid pattern
        // throws regex_error, which becomes the error text.
        rule.regex = std::regex(rule.pattern);
    } catch (const std::regex_error&) {
        error = "bad path pattern: " + rule.pattern;
        return false;
    }
    rule.method = json.value("method", std::string());
    // userId 0 means any user. The host is lowercased here, and check lowercases the request host
    // too, so letter case never matters.
    rule.userId = json.value("userId", int64_t(0));
    rule.host = lowerCase(json.value("host", std::string()));
    const std::string action = json.value("action", std::string());
    const auto kind = kindNames().find(action);
    if (kind == kindNames().end()) {
        error = "unknown action: " + action;
        return false;
    }
    FiredFault& f = rule.fault;
    f.kind = kind->second;
    // When "status" is absent, the default is 503 for a Status rule and 200 otherwise. The range
    // check applies whether the status was given or defaulted.
    f.status = json.value("status", f.kind == FaultKind::Status ? 503 : 200);
    if (f.status < 100 || f.status > 599) {
        error = "status out of range";
        return false;
    }
    // When "code" is absent, the default is 308 for a Redirect rule and 10008 otherwise.
    f.code = json.value("code", int64_t(f.kind == FaultKind::Redirect ? 308 : 10008));
    f.retriable = json.value("retriable", true);
    // The delay is clamped into 0..kMaxDelayMs. For example, -5 becomes 0, 500000 becomes 120000,
    // and a missing value gives 1000.
    f.delayMs = std::min(std::max(json.value("delayMs", 1000), 0), kMaxDelayMs);
    f.location = json.value("location", std::string());
    f.toHost = json.value("toHost", std::string());
    f.bytes = json.value("bytes", int64_t(-1));
    f.sizes = json.value("sizes", std::string());
    f.delta = json.value("delta", int64_t(1));
    // The sizes form is checked only for Sizes rules; other kinds keep whatever text was given.
    if (f.kind == FaultKind::Sizes && !isLooseSizeForm(f.sizes)) {
        error = "unknown sizes form: " + f.sizes;
        return false;
    }
    rule.nth = json.value("nth", int64_t(0));
    rule.rate = json.value("rate", -1.0);
    // When nth is set, count defaults to 1, so the rule fires only once. A count of 0 means no
    // limit.
    rule.count = json.value("count", int64_t(rule.nth > 0 ? 1 : 0));
    rule.seed = json.value("seed", uint32_t(1));
    // The generator is seeded from the rule's own seed, so the same seed and the same request
    // sequence give the same draws.
    rule.rng.seed(rule.seed);
    // A negative rate is allowed and switches rate firing off, but a rate above 1 is refused.
    if (rule.nth < 0 || rule.count < 0 || rule.rate > 1) {
        error = "nth, count or rate out of range";
        return false;
    }
    return true;
}

bool FaultRules::install(const nlohmann::json& document, std::string& error)
{
    // A bare array has no owner, so its rules are installed under owner "".
    std::string owner;
    const nlohmann::json* list = &document;
    if (document.is_object()) {
        owner = document.value("owner", std::string());
        // The key is checked with contains before operator[] is used on the const document, so the
        // lookup always finds an existing element.
        if (!document.contains("rules") || !document["rules"].is_array()) {
            error = "\"rules\" must be an array";
            return false;
        }
        list = &document["rules"];
    } else if (!document.is_array()) {
        error = "expected an object or an array";
        return false;
    }
    std::vector<Rule> parsed;
    // Parsing stops at the first bad rule and returns its error before the lock is taken, so
    // nothing installed changes.
    for (const auto& item : *list) {
        Rule rule;
        if (!parseRule(item, rule, error))
            return false;
        rule.owner = owner;
        parsed.push_back(std::move(rule));
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // Rules of other owners keep their order and their counters. The owner's old rules are
    // dropped, so the counters of replaced rules start again from zero.
    std::vector<Rule> kept;
    for (auto& rule : rules_)
        if (rule.owner != owner)
            kept.push_back(std::move(rule));
    for (auto& rule : parsed) {
        // Ids come from a counter that only grows, so an id is never reused, not even after
        // clear().
        rule.id = nextId_++;
        kept.push_back(std::move(rule));
    }
    rules_.swap(kept);
    return true;
}

// Removes the rules of every owner. It leaves nextId_ and the recorded redirect origins unchanged.
void FaultRules::clear()
{
    std::lock_guard<std::mutex> lock(mutex_);
    rules_.clear();
}

nlohmann::json FaultRules::describe() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    nlohmann::json out = nlohmann::json::array();
    for (const auto& rule : rules_) {
        out.push_back({{"id", rule.id},
                       {"owner", rule.owner},
                       {"path", rule.pattern},
                       {"method", rule.method},
                       {"userId", rule.userId},
                       {"host", rule.host},
                       {"action", faultKindName(rule.fault.kind)},
                       {"nth", rule.nth},
                       {"count", rule.count},
                       {"rate", rule.rate},
                       {"seed", rule.seed},
                       {"seen", rule.seen},
                       {"fired", rule.fired}});
    }
    return out;
}

std::optional<FiredFault> FaultRules::check(const std::string& method, const std::string& path, int64_t userId,
                                            const std::string& host)
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::optional<FiredFault> result;
    for (auto& rule : rules_) {
        if (!rule.method.empty() && rule.method != method)
            continue;
        if (rule.userId != 0 && rule.userId != userId)
            continue;
        // A rule with an empty host matches requests sent to any host.
        if (!rule.host.empty() && rule.host != lowerCase(host))
            continue;
        if (!std::regex_search(path, rule.regex))
            continue;
        // seen counts every matching request, even after an earlier rule has already fired for
        // this request.
        ++rule.seen;
        bool fire;
        if (rule.nth > 0) {
            // With nth=3 and count=2, the rule fires when seen is 3 and 4. With count 0, it fires
            // on every match from the third on.
            fire = rule.seen >= rule.nth && (rule.count == 0 || rule.seen < rule.nth + rule.count);
        } else if (rule.rate >= 0) {
            // The draw happens for every matching request so that the sequence
            // depends only on the seed and the number of requests.
            const bool hit = std::uniform_real_distribution<double>(0.0, 1.0)(rule.rng) < rule.rate;
            fire = hit && (rule.count == 0 || rule.fired < rule.count);
        } else {
            // A rule with neither nth nor rate fires on every match, up to count times, or without
            // limit when count is 0.
            fire = rule.count == 0 || rule.fired < rule.count;
        }
        // Only the first rule that fires is counted in fired and returned. Later rules still
        // advance seen and use up their random draws.
        if (fire && !result) {
            ++rule.fired;
            result = rule.fault;
            result->ruleId = rule.id;
        }
    }
    return result;
}

void FaultRules::noteRedirect(const std::string& targetPath, const std::string& originPath)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // A redirect to the same path records nothing. A later redirect to the same target overwrites
    // the origin recorded earlier.
    if (targetPath != originPath)
        redirectOrigins_[targetPath] = originPath;
}

std::string FaultRules::originOf(const std::string& path) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = redirectOrigins_.find(path);
    // Returns an empty string for a path that no redirect has targeted.
    return it == redirectOrigins_.end() ? std::string() : it->second;
}

} // namespace LocalService
