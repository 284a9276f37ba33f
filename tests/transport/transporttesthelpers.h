#pragma once
// What the transport tests record of a request's end: every response with the
// thread it arrived on, and every progress report; and what a request cost
// the process in resident memory.

#include "libvaelstor/http.h"
#include "testserver.h"

#include <QFile>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QVector>

#include <algorithm>

#include <memory>

struct ProgressReport
{
    int64_t done;
    int64_t total;
    Vaelstor::Http::ProgressType type;
};

struct Outcome
{
    QVector<Vaelstor::Http::ResponsePointer> responses;
    QVector<QThread *> threads;
    QVector<ProgressReport> progress;

    // Shared, so that a callback arriving after a test returned finds it alive.
    static std::shared_ptr<Outcome> make() { return std::make_shared<Outcome>(); }
};

inline Vaelstor::Http::ResponseCallback recordResponse(const std::shared_ptr<Outcome> &outcome)
{
    return [outcome](Vaelstor::Http::ResponsePointer response) {
        outcome->responses << response;
        outcome->threads << QThread::currentThread();
    };
}

inline Vaelstor::Http::ProgressCallback recordProgress(const std::shared_ptr<Outcome> &outcome)
{
    return [outcome](int64_t done, int64_t total, Vaelstor::Http::ProgressType type) {
        outcome->progress << ProgressReport{done, total, type};
    };
}

// A "Name: value kB" line of /proc/self/status, in KiB (0 where it cannot be
// read).
inline qint64 statusKiB(const char *name)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(name))
            return line.mid(int(qstrlen(name))).trimmed().split(' ').first().toLongLong();
    return 0;
}

// The process's resident memory in KiB, counted from the page tables when read
// (the status file's figure may lag behind what other threads freed).
inline qint64 residentKiB()
{
    QFile rollup(QStringLiteral("/proc/self/smaps_rollup"));
    if (!rollup.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : rollup.readAll().split('\n'))
        if (line.startsWith("Rss:"))
            return line.mid(4).trimmed().split(' ').first().toLongLong();
    return 0;
}

// Watches the process's resident memory from its creation on: peakGrowthMiB
// tells how far above the level at the start it rose. The kernel's own peak
// is reset at the start and read at the end, so a peak reached on any thread
// (Qt's network thread among them) counts, however briefly it lasted; where
// the peak cannot be reset, the level is sampled every few milliseconds.
class ResidentMemoryWatch
{
public:
    ResidentMemoryWatch()
    {
        m_startKiB = statusKiB("VmRSS:");
        QFile clear(QStringLiteral("/proc/self/clear_refs"));
        m_peakReset = clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
        m_sampledKiB = m_startKiB;
        if (!m_peakReset) {
            QObject::connect(&m_sampler, &QTimer::timeout, [this]() {
                m_sampledKiB = std::max(m_sampledKiB, statusKiB("VmRSS:"));
            });
            m_sampler.start(2);
        }
    }

    qint64 peakGrowthMiB()
    {
        const qint64 peak = m_peakReset ? statusKiB("VmHWM:") : std::max(m_sampledKiB, statusKiB("VmRSS:"));
        return (peak - m_startKiB) / 1024;
    }

private:
    qint64 m_startKiB = 0;
    qint64 m_sampledKiB = 0;
    bool m_peakReset = false;
    QTimer m_sampler;
};

// The compression bombs both download paths are tried with, as the rows of a
// table with the columns "contentEncoding" and "coded": 1 GiB inflated from
// one gzip member, from deflate, and from 256 gzip members.
inline void addCompressionBombRows()
{
    QTest::addColumn<QByteArray>("contentEncoding");
    QTest::addColumn<QByteArray>("coded");
    const qint64 gib = qint64(1) << 30;
    QTest::newRow("gzip, 1 GiB in one member") << QByteArray("gzip") << packedZeros(Packing::Gzip, gib);
    QTest::newRow("deflate, 1 GiB") << QByteArray("deflate") << packedZeros(Packing::Zlib, gib);
    QTest::newRow("gzip, 1 GiB in 256 members")
        << QByteArray("gzip") << packedZeros(Packing::Gzip, gib / 256).repeated(256);
}
