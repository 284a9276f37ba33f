// nubilo-decoder: decodes one picture from outside the program (a file the
// user chose, bytes a host sent) for the program that started it, under limits
// it sets on itself before it reads anything: whatever a file carries, its
// decoding can take no more memory and CPU time than these, and a file that
// would take more only ends this process. Started by DecodeProcess, never by
// hand:
//
//   nubilo-decoder PARENT_PID preview|picture PAYLOAD_BYTES
//
// The request comes on the standard input, the answer goes to the standard
// output (see DecodeRequest); the readers' warnings go to the standard error,
// which the program takes into its own log.

#include "pictures/boundedimage.h"
#include "pictures/decodernotes.h"
#include "pictures/decoderequest.h"
#include "pictures/previewdecoder.h"

#include <QByteArray>
#include <QImage>
#include <QLoggingCategory>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

bool setLimit(int resource, rlim_t value)
{
    const rlimit limit{value, value};
    return setrlimit(resource, &limit) == 0;
}

// The limits, set before any input is read. Memory is bounded with
// RLIMIT_DATA: it counts what the decoders allocate (the heap and every
// private writable mapping) and not the libraries' code or address space
// reserved and never used, so the bound can sit close to what a picture may
// honestly take however many libraries Qt maps. CPU time ends with SIGKILL a
// second after SIGXCPU, which ends it already.
bool limitSelf(const DecodeRequest &request)
{
    bool ok = setLimit(RLIMIT_CORE, 0); // a decoder ended by its limits leaves no core file
    const rlim_t cpu = rlim_t(request.cpuSeconds());
    const rlimit cpuLimit{cpu, cpu + 1};
    ok = ok && setrlimit(RLIMIT_CPU, &cpuLimit) == 0;
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // The sanitizers map terabytes of shadow memory, which this limit would count.
    ok = ok && setLimit(RLIMIT_DATA, rlim_t(request.memoryLimit()));
#endif
    return ok;
}

bool readAll(int fd, char *to, qint64 count)
{
    while (count > 0) {
        const ssize_t got = ::read(fd, to, size_t(qMin<qint64>(count, 1 << 20)));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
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
    const qint64 payloadBytes = std::strtoll(argv[3], nullptr, 10);
    const DecodeRequest::Kind kind =
        kindName == "preview" ? DecodeRequest::Kind::Preview : DecodeRequest::Kind::Picture;
    if (kindName != DecodeRequest::kindName(kind) || payloadBytes < 0 || payloadBytes > std::numeric_limits<int>::max())
        return 2;
    // The limits for this kind of request, counting the bytes it will be handed.
    DecodeRequest sized = kind == DecodeRequest::Kind::Preview ? DecodeRequest::preview(QString(), 1, 1)
                                                               : DecodeRequest::picture(QByteArray(), QSize(1, 1));
    sized.setPayload(QByteArray(int(payloadBytes), Qt::Uninitialized));
    if (!limitSelf(sized))
        return 2;
    sized = DecodeRequest();

    qInstallMessageHandler(messages);
    QByteArray head(DecodeRequest::headBytes, Qt::Uninitialized);
    if (!readAll(STDIN_FILENO, head.data(), head.size()))
        return 2;
    qint64 announced = 0;
    bool ok = false;
    DecodeRequest request = DecodeRequest::fromHead(head, &announced, &ok);
    if (!ok || request.kind() != kind || announced != payloadBytes)
        return 2;
    QByteArray payload(int(payloadBytes), Qt::Uninitialized);
    if (!readAll(STDIN_FILENO, payload.data(), payload.size()))
        return 2;
    ::close(STDIN_FILENO);

    QImage image;
    DecodeRequest::Outcome outcome = DecodeRequest::Outcome::NoPicture;
    if (kind == DecodeRequest::Kind::Preview) {
        request.setPayload(payload);
        bool refused = false;
        image = PreviewDecoder::decode(request.path(), request.side(), request.devicePixelRatio(),
                                       PreviewDecoder::Cancel(), &refused);
        if (refused)
            outcome = DecodeRequest::Outcome::Refused;
    } else {
        image = BoundedImage::decode(payload, [&request](const QSize &size) { return request.part(size); });
    }
    payload = QByteArray();
    if (!image.isNull()) {
        image = image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied
                                                              : QImage::Format_RGB32);
        outcome = image.isNull() ? DecodeRequest::Outcome::NoPicture : DecodeRequest::Outcome::Decoded;
    }
    const QByteArray answer = DecodeRequest::answerHead(outcome, image);
    if (!writeAll(STDOUT_FILENO, answer.constData(), answer.size()))
        return 2;
    if (outcome == DecodeRequest::Outcome::Decoded)
        for (int y = 0; y < image.height(); ++y)
            if (!writeAll(STDOUT_FILENO, reinterpret_cast<const char *>(image.constScanLine(y)),
                          qint64(image.width()) * 4))
                return 2;
    return 0;
}
