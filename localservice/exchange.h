#pragma once
// One request and its reply as the service's handlers see them: the parsed
// items and cookies, the base URL the service is reached at, and the facts
// the journal records when the request ends.
#include <cstdint>
#include <string>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "httpforms.h"

namespace LocalService {

struct Exchange {
    Exchange(const httplib::Request& request, httplib::Response& response) : req(request), res(response) {}

    const httplib::Request& req;
    httplib::Response& res;

    std::string method;
    std::string path;        // as received (decoded), used for signatures
    std::string routePath;   // leading slashes collapsed, used for routing
    std::string base;        // "http://127.0.0.1:<port>", no trailing slash
    std::string host;        // the host the request was sent to (Host header, no port), lower case
    Items query;
    Items form;
    Items cookies;
    std::vector<std::string> queryNames;
    std::vector<std::string> formNames;

    // Set by whoever recognises the caller; faults and the journal use them.
    int64_t userId = 0;
    std::string security;     // key of the caller's gallery session, when known
    bool corruptDigest = false;
    std::string looseSizes; // how sizes are written in the reply (loosesizes.h); empty: exactly
    int64_t looseDelta = 1;
    bool tokenInPath = false; // block URLs of a download listing carry the token in the path

    // What the journal says about the outcome.
    std::string result = "ok";
    std::string fault; // the injected fault, when one fired
    std::string warning; // what the service let pass although it is not right
    bool hasCode = false;
    int64_t code = 0;

    std::string cookie(const std::string& name) const
    {
        const auto it = cookies.find(name);
        return it == cookies.end() ? std::string() : it->second;
    }
    std::string item(const Items& items, const std::string& name) const
    {
        const auto it = items.find(name);
        return it == items.end() ? std::string() : it->second;
    }

    void replyText(int status, const std::string& body, const std::string& type)
    {
        res.status = status;
        res.set_content(body, type.c_str());
    }
    void replyStatus(int status, const std::string& why)
    {
        res.status = status;
        result = why;
    }
};

} // namespace LocalService
