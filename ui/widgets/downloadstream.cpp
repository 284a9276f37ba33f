#include "widgets/downloadstream.h"
#include "widgets/safefilename.h"

#include <QFile>
#include <QRandomGenerator>

#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A temporary file's name: prefix, a random number in base 36, suffix.
const std::string temporaryPrefix = ".nubilo-";
const std::string temporarySuffix = ".part";
constexpr std::size_t maxRandomDigits = 13; // 2^64 - 1 in base 36
const char digits36[] = "0123456789abcdefghijklmnopqrstuvwxyz";

std::string base36(quint64 value)
{
    std::string out;
    do {
        out.insert(out.begin(), digits36[value % 36]);
        value /= 36;
    } while (value != 0);
    return out;
}

// The folders already swept, by the path text they were reached by. Sweeping
// the same folder again under another spelling costs a listing, nothing more:
// the locks keep every live file.
std::mutex sweptLock;
std::set<std::string> sweptFolders;

bool sameFile(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Removes name in the folder when it is a plain file that no writer holds:
// its lock is taken without waiting, and the name is removed only while the
// lock is held and still names the file that was locked.
void removeIfUnheld(int dirFd, const char *name)
{
    struct stat named;
    if (::fstatat(dirFd, name, &named, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(named.st_mode))
        return;
    const int fd = ::openat(dirFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return; // replaced by a link meanwhile, or another user's file
    struct stat opened;
    if (::fstat(fd, &opened) == 0 && sameFile(opened, named) && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        struct stat now;
        if (::fstatat(dirFd, name, &now, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(now, opened))
            ::unlinkat(dirFd, name, 0);
    }
    ::close(fd); // lets the lock go
}

void sweepStaleTemporaries(const std::string &folder)
{
    {
        std::lock_guard<std::mutex> lock(sweptLock);
        if (!sweptFolders.insert(folder).second)
            return;
    }
    const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0)
        return;
    DIR *dir = ::fdopendir(dirFd);
    if (!dir) {
        ::close(dirFd);
        return;
    }
    while (const dirent *entry = ::readdir(dir)) {
        if (DownloadStream::isTemporaryName(entry->d_name))
            removeIfUnheld(::dirfd(dir), entry->d_name);
    }
    ::closedir(dir);
}

// Creates a new temporary file in folder and returns its descriptor, locked,
// with its path in path; -1 when the folder takes none.
int createLockedTemporary(const std::string &folder, std::string &path)
{
    for (int attempt = 0; attempt < 16; ++attempt) {
        const std::string candidate =
            folder + "/" + temporaryPrefix + base36(QRandomGenerator::global()->generate64()) + temporarySuffix;
        const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return -1;
        }
        // A sweep may take the lock first, in the moment after the file was
        // made; it then removes the name, and this file is given up for a new one.
        // Where the file system has no locks, a sweep cannot lock it either.
        int locked;
        do {
            locked = ::flock(fd, LOCK_EX);
        } while (locked != 0 && errno == EINTR);
        struct stat opened;
        struct stat named;
        if (::fstat(fd, &opened) == 0 && ::lstat(candidate.c_str(), &named) == 0 && sameFile(opened, named)) {
            path = candidate;
            return fd;
        }
        ::close(fd);
    }
    return -1;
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

bool DownloadStream::isTemporaryName(const std::string &name)
{
    const std::size_t fixed = temporaryPrefix.size() + temporarySuffix.size();
    if (name.size() <= fixed || name.size() > fixed + maxRandomDigits)
        return false;
    if (name.compare(0, temporaryPrefix.size(), temporaryPrefix) != 0 ||
        name.compare(name.size() - temporarySuffix.size(), temporarySuffix.size(), temporarySuffix) != 0)
        return false;
    for (std::size_t i = temporaryPrefix.size(); i < name.size() - temporarySuffix.size(); ++i) {
        const char c = name[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z')))
            return false;
    }
    return true;
}

DownloadStream::DownloadStream(std::string targetPath)
    : std::ostream(nullptr), target(std::move(targetPath))
{
}

DownloadStream::~DownloadStream()
{
    discardTemporary();
}

bool DownloadStream::openTemporary()
{
    if (is_open())
        return true;
    discardTemporary();
    const std::string::size_type slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string(".") : target.substr(0, slash);
    sweepStaleTemporaries(folder);
    std::string path;
    const int fd = createLockedTemporary(folder, path);
    if (fd < 0)
        return false;
    temporary = path;
    lockFd = fd;
    const int bufferFd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    auto opened = bufferFd < 0 ? nullptr
                               : std::make_unique<__gnu_cxx::stdio_filebuf<char>>(bufferFd, std::ios::out | std::ios::binary);
    if (!opened || !opened->is_open()) {
        if (bufferFd >= 0)
            ::close(bufferFd);
        discardTemporary();
        return false;
    }
    rdbuf(opened.get()); // also clears the state an earlier run left
    buffer = std::move(opened);
    return true;
}

int DownloadStream::kernelCopyDescriptor()
{
    // A buffer put in by someone else may do its own thing with the bytes.
    if (!is_open() || rdbuf() != buffer.get())
        return -1;
    return buffer->fd();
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
    // Closing the buffer's descriptor reports a late write error; the lock
    // stays with lockFd until the file has its final name.
    const bool closed = buffer->close() != nullptr;
    if (!closed)
        setstate(std::ios::failbit);
    // A retried run writes from the start again; cut what an earlier, longer
    // attempt may have left behind it. The file was private while written; the
    // finished photo is the user's, with the mode any new file of theirs gets.
    if (!written || !closed || ::ftruncate(lockFd, off_t(length)) != 0 || ::fchmod(lockFd, finishedMode()) != 0) {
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
    temporary.clear();
    ::close(lockFd);
    lockFd = -1;
    return true;
}

void DownloadStream::discardTemporary()
{
    if (buffer && buffer->is_open())
        buffer->close();
    // Removed while still locked, so the name cannot have passed to anyone else.
    if (!temporary.empty())
        ::unlink(temporary.c_str());
    temporary.clear();
    if (lockFd >= 0)
        ::close(lockFd);
    lockFd = -1;
}

QString DownloadStream::safeFileName(const QString &name)
{
    return SafeFileName::pathComponent(name);
}
