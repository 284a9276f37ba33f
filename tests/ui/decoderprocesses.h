#pragma once
// What a test sees of the decoder processes this process started: which are
// still there, and how much CPU time one has spent, read from /proc.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>

#include <sys/types.h>
#include <unistd.h>

namespace DecoderProcesses {

// The decoder processes whose parent is parent (this process by default),
// reaped or not.
inline QList<pid_t> children(pid_t parent = ::getpid())
{
    QList<pid_t> found;
    const QString self = QString::number(parent);
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const pid_t pid = pid_t(entry.toInt(&number));
        if (!number)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        // pid (name) state ppid ...; the name may hold spaces, so it is found by its parentheses.
        const int open = line.indexOf('('), close = line.lastIndexOf(')');
        if (open < 0 || close < open)
            continue;
        const QList<QByteArray> rest = line.mid(close + 2).split(' ');
        if (line.mid(open + 1, close - open - 1) == "nubilo-decoder" && rest.size() > 1
            && QString::fromLatin1(rest.at(1)) == self)
            found.append(pid);
    }
    return found;
}

// Whether the process pid has ended: gone, or a zombie nobody reaped yet.
inline bool ended(pid_t pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray line = stat.readAll();
    const int close = line.lastIndexOf(')');
    return close < 0 || line.mid(close + 2, 1) == "Z" || line.mid(close + 2, 1) == "X";
}

// CPU time the process pid has spent, in nanoseconds (its one thread); -1 once gone.
inline qint64 cpuNs(pid_t pid)
{
    QFile schedstat(QStringLiteral("/proc/%1/schedstat").arg(pid));
    if (!schedstat.open(QIODevice::ReadOnly))
        return -1;
    bool ok = false;
    const qint64 ns = schedstat.readAll().split(' ').value(0).toLongLong(&ok);
    return ok ? ns : -1;
}

} // namespace DecoderProcesses
