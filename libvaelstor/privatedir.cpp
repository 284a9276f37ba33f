/*
 * Makes the per-user private folder and the files in it with POSIX calls. Every name is first
 * checked to be a single path component. Folders are made with mode 0700 and then checked through
 * a descriptor that does not follow links, for their owner and mode. Files are opened exclusively
 * with mode 0600 without following links. Failures come back as std::error_code values built from
 * errno, and only the argument-less privateTempDir throws. createUniquePrivateFile keeps drawing
 * random names through createPrivateFile while the drawn name is already taken.
 */
#include "libvaelstor/privatedir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>

#include <boost/filesystem/operations.hpp>

namespace Vaelstor {

namespace {

// errno must be read right after the failing call, before any other call can overwrite it.
std::error_code lastError()
{
    return std::error_code(errno, std::generic_category());
}

// One path component of our own making: nothing that could climb out of the folder.
bool isPlainComponent(const std::string &name)
{
    // For example "log" and "a.b" pass, while "", ".", "..", "a/b" and any name holding a NUL byte
    // fail with invalid_argument in the callers.
    return !name.empty() && name != "." && name != ".." && name.size() <= 255
        && name.find_first_of(std::string("/\0", 2)) == std::string::npos;
}

// Prefix and suffix may be empty, because random hex digits always come between them; the whole
// name is checked again as one component by createPrivateFile.
bool isPlainPart(const std::string &part)
{
    return part.find_first_of(std::string("/\0", 2)) == std::string::npos;
}

} // namespace

boost::filesystem::path createPrivateSubDir(const boost::filesystem::path &dir, const std::string &name,
                                            std::error_code &ec)
{
    ec.clear();
    if (!isPlainComponent(name)) {
        ec = std::make_error_code(std::errc::invalid_argument);
        return {};
    }
    const auto path = dir / name;
    // EEXIST is accepted here, so whatever already has that name is judged by the open and the
    // checks below rather than by mkdir.
    if (::mkdir(path.c_str(), S_IRWXU) != 0 && errno != EEXIST) {
        ec = lastError();
        return {};
    }
    // Check what is there now through a descriptor that refuses to follow a link,
    // so the check and the narrowing concern the same folder.
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        ec = lastError(); // ELOOP for a symlink, ENOTDIR for anything but a folder
        return {};
    }
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        ec = lastError();
    } else if (st.st_uid != ::geteuid()) {
        ec = std::make_error_code(std::errc::operation_not_permitted);
    } else if ((st.st_mode & 07777) != S_IRWXU && ::fchmod(fd, S_IRWXU) != 0) {
        ec = lastError();
    }
    ::close(fd);
    // The descriptor is closed on every path, and the folder's path is returned only when no step
    // set an error.
    return ec ? boost::filesystem::path() : path;
}

boost::filesystem::path privateTempDir(std::error_code &ec)
{
    ec.clear();
    boost::system::error_code bec;
    const auto base = boost::filesystem::temp_directory_path(bec);
    if (bec) {
        // The boost error's value is carried over into the generic category, so callers see it
        // alongside the errno-based codes.
        ec = std::error_code(bec.value(), std::generic_category());
        return {};
    }
    // The folder is named after the effective uid, e.g. uid 1000 gives "nubilo-1000".
    return createPrivateSubDir(base, "nubilo-" + std::to_string(::geteuid()), ec);
}

boost::filesystem::path privateTempDir()
{
    std::error_code ec;
    auto path = privateTempDir(ec);
    if (ec)
        throw std::system_error(ec, "private temporary folder");
    return path;
}

int createPrivateFile(const boost::filesystem::path &dir, const std::string &name, std::error_code &ec)
{
    ec.clear();
    if (!isPlainComponent(name)) {
        ec = std::make_error_code(std::errc::invalid_argument);
        return -1;
    }
    const auto path = dir / name;
    // O_EXCL: never open what is already there, a link planted in our place included.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0) {
        ec = lastError();
        return -1;
    }
    ::fchmod(fd, S_IRUSR | S_IWUSR); // exact, whatever the umask took away
    return fd;
}

int createUniquePrivateFile(const boost::filesystem::path &dir, const std::string &prefix, const std::string &suffix,
                            boost::filesystem::path &path, std::error_code &ec)
{
    ec.clear();
    path.clear();
    if (!isPlainPart(prefix) || !isPlainPart(suffix)) {
        ec = std::make_error_code(std::errc::invalid_argument);
        return -1;
    }
    static const char digits[] = "0123456789abcdef";
    std::random_device random;
    // Each name gets 16 hex digits: four draws, each giving its four lowest nibbles, lowest first,
    // so a draw of 0x1234 appends "4321".
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = prefix;
        for (int n = 0; n < 4; ++n) {
            unsigned v = random();
            for (int k = 0; k < 4; ++k, v >>= 4)
                name += digits[v & 0x0F];
        }
        name += suffix;
        const int fd = createPrivateFile(dir, name, ec);
        if (fd >= 0) {
            path = dir / name;
            return fd;
        }
        // Only a name that is already taken leads to another draw; any other failure returns at
        // once, and after 100 taken names the call returns -1 with ec still file_exists.
        if (ec != std::errc::file_exists)
            return -1;
    }
    return -1;
}

} // namespace Vaelstor
