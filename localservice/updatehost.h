#pragma once
// The update host and the statistics endpoint. The update document is
// either a file given at start (the text "@SERVICE@" in it becomes the
// service's base URL) or, when only an installer file is given, one made
// for it with its length and digests. Statistics requests are kept in
// memory for tests to read.
#include <deque>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "exchange.h"

namespace LocalService {

struct UpdateSettings {
    std::string documentFile;
    std::string installerFile;
    std::string version = "99.0.0";
    std::string channel = "stable";
};

class UpdateHost {
public:
    explicit UpdateHost(UpdateSettings settings);

    bool handle(Exchange& x);
    nlohmann::json statistics() const;

private:
    void document(Exchange& x);
    void installer(Exchange& x);
    void weblogs(Exchange& x);
    std::string installerName() const;

    const UpdateSettings settings_;
    mutable std::mutex mutex_;
    std::deque<nlohmann::json> reports_;
};

} // namespace LocalService
