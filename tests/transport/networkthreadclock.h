#pragma once
// The CPU time that Qt's network threads (one per QNetworkAccessManager,
// where Qt parses replies before they reach the program) spent since this
// clock was made: the work a reply costs where it is done, whatever the load
// of the machine. Linux only (/proc/self/task); -1 where it cannot be read.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QMap>

class NetworkThreadClock
{
public:
    NetworkThreadClock() : m_start(sample()) {}

    // Milliseconds of CPU time, summed over the network threads, since the
    // clock was made (a thread that has ended since counts no more).
    double cpuMs() const
    {
        if (m_start.contains(-1))
            return -1;
        const QMap<int, qint64> now = sample();
        qint64 ns = 0;
        for (auto it = now.cbegin(); it != now.cend(); ++it)
            ns += it.value() - m_start.value(it.key(), 0);
        return ns / 1e6;
    }

    // Nanoseconds each network thread has run so far, by thread id; {-1: -1}
    // where the figures cannot be read.
    static QMap<int, qint64> sample()
    {
        QMap<int, qint64> threads;
        const QDir tasks(QStringLiteral("/proc/self/task"));
        if (!tasks.exists())
            return {{-1, -1}};
        for (const QString &tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile comm(tasks.filePath(tid + QStringLiteral("/comm")));
            // Qt names the thread after the manager's, cut to 15 bytes.
            if (!comm.open(QIODevice::ReadOnly) || !comm.readAll().startsWith("QNetworkAccess"))
                continue;
            QFile schedstat(tasks.filePath(tid + QStringLiteral("/schedstat")));
            if (!schedstat.open(QIODevice::ReadOnly))
                return {{-1, -1}};
            threads.insert(tid.toInt(), schedstat.readAll().split(' ').first().toLongLong());
        }
        return threads;
    }

private:
    QMap<int, qint64> m_start;
};
