// nubilo-decoder: decodes pictures from outside the program (files the user
// chose, bytes a host sent) for the program that started it, one after
// another, under limits it sets on itself before it reads anything: whatever a
// file carries, its decoding can take no more memory than the limit set once
// at the start, nor more CPU time than the picture's own allowance, and a file
// that would take more only ends this process. Started by DecodeProcess, never
// by hand:
//
//   nubilo-decoder PARENT_PID preview|picture MAX_PAYLOAD_BYTES
//
// Each request comes on the standard input, its answer goes to the standard
// output (see DecodeRequest); the readers' warnings go to the standard error,
// which the program takes into its own log. It ends when its input does.

#include "pictures/boundedimage.h"
#include "pictures/decodernotes.h"
#include "pictures/decoderequest.h"
#include "pictures/previewdecoder.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLoggingCategory>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <malloc.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

qint64 cpuMicroseconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return qint64(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000000 + usage.ru_utime.tv_usec
           + usage.ru_stime.tv_usec;
}

// The limits, set before any input is read. Memory is bounded with
// RLIMIT_DATA: it counts what the decoders allocate (the heap and every
// private writable mapping) and not the libraries' code or address space
// reserved and never used, so the bound can sit close to what a picture may
// honestly take however many libraries Qt maps. Both it and the CPU time's
// hard limit are set once: the decoder can lower them, never raise them, so
// a file that took the decoder over could not either. CPU time ends with
// SIGKILL at the hard limit, after SIGXCPU at the soft one, set per picture.
bool limitSelf(DecodeRequest::Kind kind, qint64 maxPayload)
{
    const rlimit noCore{0, 0}; // a decoder ended by its limits leaves no core file
    bool ok = setrlimit(RLIMIT_CORE, &noCore) == 0;
    const rlim_t cpu = rlim_t(DecodeRequest::lifetimeCpuSeconds(kind));
    const rlimit cpuLimit{cpu, cpu + 1};
    ok = ok && setrlimit(RLIMIT_CPU, &cpuLimit) == 0;
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // The sanitizers map terabytes of shadow memory, which this limit would count.
    const rlim_t memory = rlim_t(DecodeRequest::memoryLimit(kind, maxPayload));
    const rlimit memoryLimit{memory, memory};
    ok = ok && setrlimit(RLIMIT_DATA, &memoryLimit) == 0;
#else
    Q_UNUSED(maxPayload);
#endif
    return ok;
}

// This picture's CPU time: the soft limit, in whole seconds, at least that
// far beyond what the decoder has spent, never beyond the hard one.
void allowCpu(int ms)
{
    rlimit limit{};
    getrlimit(RLIMIT_CPU, &limit);
    const rlim_t until = rlim_t(std::ceil((cpuMicroseconds() + qint64(ms) * 1000) / 1e6));
    limit.rlim_cur = qMin<rlim_t>(until, limit.rlim_max);
    setrlimit(RLIMIT_CPU, &limit);
}

// Peak resident memory from here on is this picture's.
void resetPeak()
{
    const int fd = ::open("/proc/self/clear_refs", O_WRONLY | O_CLOEXEC);
    if (fd >= 0) {
        const ssize_t put = ::write(fd, "5", 1);
        Q_UNUSED(put);
        ::close(fd);
    }
}

qint64 peakKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = status.readAll();
    const int at = text.indexOf("VmHWM:");
    return at < 0 ? 0 : text.mid(at + 6, text.indexOf('\n', at) - at - 6).trimmed().split(' ').value(0).toLongLong();
}

// What the heap has in use, and what it holds from the system (counted by
// the memory limit, though what is free of it serves the next picture).
void heap(qint64 *inUse, qint64 *held)
{
    const struct mallinfo2 info = mallinfo2();
    *inUse = qint64(info.uordblks) + qint64(info.hblkhd);
    *held = qint64(info.arena) + qint64(info.hblkhd);
}

bool readAll(int fd, char *to, qint64 count, bool *ended = nullptr)
{
    bool first = true;
    while (count > 0) {
        const ssize_t got = ::read(fd, to, size_t(qMin<qint64>(count, 1 << 20)));
        if (got < 0 && errno == EINTR)
            continue;
        if (got == 0 && first && ended)
            *ended = true;
        if (got <= 0)
            return false;
        first = false;
        to += got;
        count -= got;
    }
    return true;
}

bool writeAll(int fd, const char *from, qint64 count)
{
    while (count > 0) {
        const ssize_t put = ::write(fd, from, size_t(qMin<qint64>(count, 1 << 20)));
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        from += put;
        count -= put;
    }
    return true;
}

// The program's log takes the readers' warnings; its own progress notes
// would only fill it.
void messages(QtMsgType type, const QMessageLogContext &, const QString &text)
{
    if (type == QtDebugMsg || type == QtInfoMsg)
        return;
    std::fputs(DecoderNotes::line(text).constData(), stderr);
    if (type == QtFatalMsg)
        std::abort();
}

// Only the JPEG and GIF readers are looked for (PNG's is part of QtGui), in
// the folder the build puts beside the decoder; without it, where Qt keeps them.
void chooseReaders(const char *self)
{
    const QString folder = QFileInfo(QFile::decodeName(self)).absolutePath() + QStringLiteral("/nubilo-decoder-plugins");
    if (QFileInfo(folder + QStringLiteral("/imageformats")).isDir())
        QCoreApplication::setLibraryPaths({folder});
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "nubilo-decoder: started by the program only\n");
        return 2;
    }
    // Ends with the program, even when the program is killed: and if it has
    // gone already, before this was asked for, there is no one to answer.
    const pid_t parent = pid_t(std::strtol(argv[1], nullptr, 10));
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent)
        return 2;
    const QByteArray kindName(argv[2]);
    const qint64 maxPayload = std::strtoll(argv[3], nullptr, 10);
    const DecodeRequest::Kind kind =
        kindName == "preview" ? DecodeRequest::Kind::Preview : DecodeRequest::Kind::Picture;
    if (kindName != DecodeRequest::kindName(kind) || maxPayload < 0 || maxPayload > std::numeric_limits<int>::max())
        return 2;
    if (!limitSelf(kind, maxPayload))
        return 2;
    // What a picture frees is kept for the next one, which then needs no
    // fresh memory (the system hands out fresh pages slowly), up to 64 MiB;
    // blocks larger than that come from the system and go back to it.
    mallopt(M_MMAP_THRESHOLD, 64 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
    qInstallMessageHandler(messages);
    chooseReaders(argv[0]);

    for (;;) {
        QByteArray head(DecodeRequest::headBytes, Qt::Uninitialized);
        bool ended = false;
        if (!readAll(STDIN_FILENO, head.data(), head.size(), &ended))
            return ended ? 0 : 2;
        qint64 announced = 0;
        bool ok = false;
        DecodeRequest request = DecodeRequest::fromHead(head, &announced, &ok);
        if (!ok || request.kind() != kind || announced > maxPayload)
            return 2;
        QByteArray payload(int(announced), Qt::Uninitialized);
        if (!readAll(STDIN_FILENO, payload.data(), payload.size()))
            return 2;
        allowCpu(request.cpuMs());
        resetPeak();
        const qint64 cpuBefore = cpuMicroseconds();

        QImage image;
        DecodeRequest::Answer answer;
        if (kind == DecodeRequest::Kind::Preview) {
            request.setPayload(payload);
            bool refused = false;
            image = PreviewDecoder::decode(request.path(), request.side(), request.devicePixelRatio(), &refused);
            if (refused)
                answer.outcome = DecodeRequest::Outcome::Refused;
        } else {
            image = BoundedImage::decode(payload, [&request, &answer](const QSize &size) {
                answer.picture = size;
                return request.part(size);
            });
        }
        payload = QByteArray();
        request = DecodeRequest();
        if (!image.isNull()) {
            image = image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied
                                                                  : QImage::Format_RGB32);
            answer.outcome = image.isNull() ? DecodeRequest::Outcome::NoPicture : DecodeRequest::Outcome::Decoded;
        }
        answer.size = image.size();
        answer.format = image.format();
        answer.cpuMicroseconds = cpuMicroseconds() - cpuBefore;
        answer.lifetimeCpuMicroseconds = cpuMicroseconds();
        answer.peakKiB = peakKiB();
        // What it uses once the picture has gone: all but the answer's own pixels.
        heap(&answer.heapBytes, &answer.heldBytes);
        answer.heapBytes = qMax<qint64>(0, answer.heapBytes - image.sizeInBytes());
        const QByteArray said = DecodeRequest::answerHead(answer);
        if (!writeAll(STDOUT_FILENO, said.constData(), said.size()))
            return 2;
        if (answer.outcome == DecodeRequest::Outcome::Decoded)
            for (int y = 0; y < image.height(); ++y)
                if (!writeAll(STDOUT_FILENO, reinterpret_cast<const char *>(image.constScanLine(y)),
                              qint64(image.width()) * 4))
                    return 2;
    }
}
