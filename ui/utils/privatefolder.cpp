#include "utils/privatefolder.h"

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

QString PrivateFolder::path()
{
    return pathBelow(QDir::tempPath());
}

QString PrivateFolder::pathBelow(const QString &parent)
{
    const QString dir = parent + QStringLiteral("/nubilo-") + QString::number(::geteuid());
    const QByteArray native = QFile::encodeName(dir);
    if (::mkdir(native.constData(), S_IRWXU) != 0 && errno != EEXIST)
        return QString();
    // Look at what is there through a descriptor that refuses links, so that the
    // check and the narrowing concern the same folder.
    const int fd = ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return QString();
    struct stat st;
    bool ok = ::fstat(fd, &st) == 0 && st.st_uid == ::geteuid();
    if (ok && (st.st_mode & 07777) != S_IRWXU)
        ok = ::fchmod(fd, S_IRWXU) == 0;
    ::close(fd);
    return ok ? dir : QString();
}
