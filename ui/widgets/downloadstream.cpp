#include "widgets/downloadstream.h"
#include "widgets/safefilename.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Temporary files of this process that are still being written, and the
// folders already swept of temporary files an earlier process left behind.
// One lock for both, so a sweep never removes a file that is just being made.
std::mutex temporariesLock;
std::set<std::string> liveTemporaries;
std::set<std::string> sweptFolders;

void sweepStaleTemporaries(const std::string &folder)
{
    if (!sweptFolders.insert(folder).second)
        return;
    const QDir dir(QFile::decodeName(folder.c_str()));
    const QStringList stale = dir.entryList({QStringLiteral(".nubilo-*.part")},
                                            QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks);
    for (const QString &name : stale) {
        const std::string path = folder + "/" + QFile::encodeName(name).toStdString();
        if (!liveTemporaries.count(path))
            ::unlink(path.c_str());
    }
}

// Same length and same bytes.
bool sameContent(const std::string &a, const std::string &b)
{
    QFile left(QFile::decodeName(a.c_str()));
    QFile right(QFile::decodeName(b.c_str()));
    if (!left.open(QIODevice::ReadOnly) || !right.open(QIODevice::ReadOnly) || left.size() != right.size())
        return false;
    while (!left.atEnd()) {
        const QByteArray chunk = left.read(1 << 16);
        if (chunk.isEmpty() || chunk != right.read(chunk.size()))
            return false;
    }
    return true;
}

// rename() that never replaces what stands under the new name: EEXIST then.
int renameNoReplace(const char *from, const char *to)
{
    if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return -1;
    // A file system without the flag: a hard link fails on an existing name too.
    if (::link(from, to) == 0)
        return ::unlink(from) == 0 ? 0 : -1;
    if (errno == EEXIST)
        return -1;
    struct stat st;
    if (::lstat(to, &st) == 0) {
        errno = EEXIST;
        return -1;
    }
    return std::rename(from, to);
}

} // namespace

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
    std::lock_guard<std::mutex> lock(temporariesLock);
    sweepStaleTemporaries(folder);
    for (int attempt = 0; attempt < 16 && temporary.empty(); ++attempt) {
        const std::string candidate = folder + "/.nubilo-"
            + QString::number(QRandomGenerator::global()->generate64(), 36).toStdString() + ".part";
        const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            temporary = candidate;
            liveTemporaries.insert(temporary);
        } else if (errno != EEXIST) {
            return false;
        }
    }
    if (temporary.empty())
        return false;
    clear();
    open(temporary, std::ios::out | std::ios::binary | std::ios::trunc);
    if (!is_open()) {
        std::remove(temporary.c_str());
        liveTemporaries.erase(temporary);
        temporary.clear();
        return false;
    }
    return true;
}

unsigned DownloadStream::finishedMode()
{
    // The umask is read from the process's status, never set and put back,
    // which would race with other threads creating files.
    static const unsigned mask = [] {
        QFile status(QStringLiteral("/proc/self/status"));
        if (status.open(QIODevice::ReadOnly)) {
            for (const QByteArray &line : status.readAll().split('\n')) {
                if (line.startsWith("Umask:")) {
                    bool ok = false;
                    const unsigned value = line.mid(6).trimmed().toUInt(&ok, 8);
                    if (ok)
                        return value;
                }
            }
        }
        return 022u;
    }();
    return 0666u & ~mask;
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
    // attempt may have left behind it. The file was private while written; the
    // finished photo is the user's, with the mode any new file of theirs gets.
    if (!written || fail()) {
        discardTemporary();
        return false;
    }
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    const bool ready = fd >= 0 && ::ftruncate(fd, off_t(length)) == 0 && ::fchmod(fd, finishedMode()) == 0;
    if (fd >= 0)
        ::close(fd);
    if (!ready) {
        discardTemporary();
        return false;
    }
    if (renameNoReplace(temporary.c_str(), target.c_str()) != 0) {
        // Something stands under the name now: the same photo, put there by
        // another row, counts as done; anything else is never replaced.
        const bool same = errno == EEXIST && sameContent(temporary, target);
        discardTemporary();
        return same;
    }
    std::lock_guard<std::mutex> lock(temporariesLock);
    liveTemporaries.erase(temporary);
    temporary.clear();
    return true;
}

void DownloadStream::discardTemporary()
{
    if (!temporary.empty()) {
        std::lock_guard<std::mutex> lock(temporariesLock);
        std::remove(temporary.c_str());
        liveTemporaries.erase(temporary);
        temporary.clear();
    }
}

QString DownloadStream::safeFileName(const QString &name)
{
    return SafeFileName::pathComponent(name);
}
