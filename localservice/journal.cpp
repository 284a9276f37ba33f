/*
 * Appends one JSON line per record under a mutex and stamps each with a running sequence number
 * and the wall-clock time in milliseconds.
 */
#include "journal.h"

#include "httpforms.h"

#include <chrono>

namespace LocalService {

bool Journal::open(const std::string& path)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (path.empty())
        return true;
    out_.open(path, std::ios::out | std::ios::app | std::ios::binary);
    return out_.is_open();
}

void Journal::write(nlohmann::json record)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // While no file is open (an empty path or a failed open), records are dropped and seq_ does
    // not advance.
    if (!out_.is_open())
        return;
    record["seq"] = ++seq_;
    record["time"] = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    out_ << compactJson(record) << '\n';
    out_.flush();
}

} // namespace LocalService
