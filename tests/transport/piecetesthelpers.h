#pragma once
// For the tests of how a body's pieces are judged: the limits a case runs
// under, and the process's peak resident memory, so that a test bounds what a
// request costs rather than only how it ends.

#include "tinychunkguard.h"

#include <QByteArray>
#include <QFile>

#include <memory>

// Under which limits a case runs.
enum class PieceLimits
{
    Real,          // the program's own
    ShortWindow,   // a twentieth of the window and of the calls it allows: the same rate, judged sooner
    ClockPerPiece, // the program's own, on a clock that moves a millisecond per piece
};

inline TinyChunkGuard::Limits pieceLimits(PieceLimits which, const TinyChunkGuard::Limits &real)
{
    TinyChunkGuard::Limits limits = real;
    if (which == PieceLimits::ShortWindow) {
        limits.windowMs /= 20;
        limits.maxCallsPerWindow /= 20;
    } else if (which == PieceLimits::ClockPerPiece) {
        auto now = std::make_shared<qint64>(0);
        limits.clock = [now]() { return ++*now; };
    }
    return limits;
}

// Whether the peak memory tells what the program holds: the address
// sanitizer keeps freed memory aside and adds its own.
constexpr bool peakMemoryMeasurable()
{
#if defined(__SANITIZE_ADDRESS__)
    return false;
#else
    return true;
#endif
}

// Lowers the recorded peak to what the process holds now; false where the
// system does not allow it (the peak then still holds earlier highs).
inline bool resetPeakMemory()
{
    QFile clearRefs(QStringLiteral("/proc/self/clear_refs"));
    return clearRefs.open(QIODevice::WriteOnly) && clearRefs.write("5") == 1;
}

// The peak resident memory in bytes; -1 when it cannot be read.
inline qint64 peakMemoryBytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong() * 1024;
    }
    return -1;
}
