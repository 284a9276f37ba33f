#include "libvaelstor/gallery/blocktempdir.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string>

#include <boost/filesystem/operations.hpp>

#include "libvaelstor/log.h"
#include "libvaelstor/privatedir.h"

namespace Vaelstor {

namespace {

const char kPrefix[] = "blocks-";

std::string ownName()
{
    return kPrefix + std::to_string(::getpid());
}

// The process id in a folder name of ours, or 0 for any other name.
long processOf(const std::string &name)
{
    const std::string prefix = kPrefix;
    if (name.compare(0, prefix.size(), prefix) != 0 || name.size() == prefix.size())
        return 0;
    char *end = nullptr;
    const long pid = std::strtol(name.c_str() + prefix.size(), &end, 10);
    return *end == '\0' && pid > 0 ? pid : 0;
}

bool processRuns(long pid)
{
    return ::kill(pid_t(pid), 0) == 0 || errno != ESRCH;
}

} // namespace

boost::filesystem::path blockTempDir(std::error_code &ec)
{
    const auto base = privateTempDir(ec);
    if (ec)
        return {};
    return createPrivateSubDir(base, ownName(), ec);
}

void removeOwnBlockDir()
{
    std::error_code ec;
    const auto base = privateTempDir(ec);
    if (ec)
        return;
    // rmdir removes only an empty folder, and only the folder itself: a link put in
    // its place is not followed, and blocks still in it are never lost.
    const auto own = base / ownName();
    if (::rmdir(own.c_str()) == 0)
        VAELSTOR_LOG(info) << "block folder " << ownName() << " removed";
}

void removeStaleBlockDirs()
{
    static std::once_flag once;
    std::call_once(once, sweepStaleBlockDirs);
}

void sweepStaleBlockDirs()
{
    {
        std::error_code ec;
        const auto base = privateTempDir(ec);
        if (ec)
            return;
        boost::system::error_code bec;
        for (boost::filesystem::directory_iterator it(base, bec), end; !bec && it != end; it.increment(bec)) {
            const std::string name = it->path().filename().string();
            const long pid = processOf(name);
            if (pid == 0 || pid == ::getpid() || processRuns(pid))
                continue;
            // remove_all deletes a symlink itself, never what it points to.
            boost::system::error_code removeError;
            boost::filesystem::remove_all(it->path(), removeError);
            VAELSTOR_LOG(info) << "stale block folder " << name
                               << (removeError ? " could not be removed: " + removeError.message() : " removed");
        }
    }
}

} // namespace Vaelstor
