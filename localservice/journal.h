#pragma once
// The request journal: one JSON object per line, written as each request
// ends, for tests to read. It holds names and sizes only, never a value of
// an item, header or cookie, so no secret can land in it.
#include <fstream>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

namespace LocalService {

class Journal {
public:
    // An empty path keeps the journal off. Returns false when the file cannot be opened.
    bool open(const std::string& path);
    // Adds "seq" and "time" (ms since the epoch) and writes one line, flushed.
    void write(nlohmann::json record);

private:
    std::mutex mutex_;
    std::ofstream out_;
    long long seq_ = 0;
};

} // namespace LocalService
