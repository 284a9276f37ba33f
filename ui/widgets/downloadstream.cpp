#include "widgets/downloadstream.h"
#include "widgets/safefilename.h"

#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

DownloadStream::DownloadStream(std::string targetPath)
    : target(std::move(targetPath))
{
}

DownloadStream::~DownloadStream()
{
    if (is_open())
        close();
    discardTemporary();
}

bool DownloadStream::openTemporary()
{
    if (is_open())
        return true;
    const std::string::size_type slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string(".") : target.substr(0, slash);
    for (int attempt = 0; attempt < 16 && temporary.empty(); ++attempt) {
        const std::string candidate = folder + "/.nubilo-"
            + QString::number(QRandomGenerator::global()->generate64(), 36).toStdString() + ".part";
        const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            temporary = candidate;
        } else if (errno != EEXIST) {
            return false;
        }
    }
    if (temporary.empty())
        return false;
    clear();
    open(temporary, std::ios::out | std::ios::binary | std::ios::trunc);
    if (!is_open()) {
        discardTemporary();
        return false;
    }
    return true;
}

bool DownloadStream::finish()
{
    if (!is_open() || temporary.empty())
        return false;
    const std::streamoff length = tellp();
    flush();
    const bool written = !fail() && length >= 0;
    close();
    // A retried run writes from the start again; cut what an earlier, longer
    // attempt may have left behind it.
    if (!written || fail() || ::truncate(temporary.c_str(), off_t(length)) != 0
        || std::rename(temporary.c_str(), target.c_str()) != 0) {
        discardTemporary();
        return false;
    }
    temporary.clear();
    return true;
}

void DownloadStream::discardTemporary()
{
    if (!temporary.empty()) {
        std::remove(temporary.c_str());
        temporary.clear();
    }
}

QString DownloadStream::safeFileName(const QString &name)
{
    return SafeFileName::pathComponent(name);
}
