#include "pictures/decodeprocess.h"

#include "pictures/decodernotes.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

const char decoderName[] = "nubilo-decoder";
// How often a waiting decode looks at its stop: the longest a stopped decoder
// may go on working.
constexpr int stopLookMs = 10;
// What the program keeps of what a decoder writes on its standard error.
constexpr int maxNotesBytes = 16 * 1024;

std::atomic<int> runningCount{0};

bool executable(const QString &path)
{
    const QFileInfo file(path);
    return file.isFile() && file.isExecutable();
}

void closeFd(int *fd)
{
    if (*fd >= 0)
        ::close(*fd);
    *fd = -1;
}

void setNonBlocking(int fd)
{
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// Reads what fd has now into to, up to room bytes more (the rest is read and
// dropped); false once it has ended.
bool drain(int fd, QByteArray *to, qint64 room, bool *overflow)
{
    char chunk[64 * 1024];
    for (;;) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return errno == EAGAIN || errno == EWOULDBLOCK;
        if (got == 0)
            return false;
        const qint64 kept = qMin<qint64>(got, qMax<qint64>(0, room - to->size()));
        to->append(chunk, int(kept));
        if (kept < got && overflow)
            *overflow = true;
    }
}

// The decoder's notes, as the program's own warnings.
void forwardNotes(const QByteArray &notes)
{
    DecoderNotes::forward(notes);
}

} // namespace

QString DecodeProcess::decoderPath()
{
    const QString chosen = qEnvironmentVariable("NUBILO_DECODER");
    if (!chosen.isEmpty())
        return chosen;
    // Asked once: the program's own folder does not change while it runs.
    static const QString beside = QCoreApplication::instance()
                                      ? QDir(QCoreApplication::applicationDirPath()).filePath(QLatin1String(decoderName))
                                      : QString();
    if (!beside.isEmpty() && executable(beside))
        return beside;
#ifdef NUBILO_DECODER_BUILD_PATH
    const QString built = QStringLiteral(NUBILO_DECODER_BUILD_PATH);
    if (executable(built))
        return built;
#endif
    return QString();
}

int DecodeProcess::running()
{
    return runningCount.load();
}

DecodeProcess::Result DecodeProcess::run(const DecodeRequest &request, const std::atomic<bool> &stop,
                                         const std::function<void(pid_t)> &started)
{
    Result result;
    if (stop.load()) {
        result.outcome = Outcome::Stopped;
        return result;
    }
    const QString path = decoderPath();
    if (path.isEmpty()) {
        static std::once_flag said;
        std::call_once(said, [] { qWarning() << "no picture decoder found: pictures are not shown"; });
        return result;
    }

    // The request goes over a socket, whose writes can refuse to raise SIGPIPE
    // when the decoder has gone; the answer and the notes over pipes.
    int requestFds[2] = {-1, -1};
    int answerFds[2] = {-1, -1};
    int notesFds[2] = {-1, -1};
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, requestFds) != 0
        || ::pipe2(answerFds, O_CLOEXEC) != 0 || ::pipe2(notesFds, O_CLOEXEC) != 0) {
        for (int *fd : {&requestFds[0], &requestFds[1], &answerFds[0], &answerFds[1], &notesFds[0], &notesFds[1]})
            closeFd(fd);
        qWarning() << "picture decoder: no pipes" << std::strerror(errno);
        return result;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, requestFds[1], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, answerFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, notesFds[1], STDERR_FILENO);
    // Nothing of the program's (sockets, files, the log) is open in the decoder.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    // Its limits end it by these signals, whatever the program does with them.
    sigaddset(&defaults, SIGXCPU);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    const QByteArray program = QFile::encodeName(path);
    const QByteArray parent = QByteArray::number(qint64(::getpid()));
    const QByteArray kind = DecodeRequest::kindName(request.kind());
    const QByteArray length = QByteArray::number(request.payload().size());
    char *arguments[] = {const_cast<char *>(program.constData()), const_cast<char *>(parent.constData()),
                         const_cast<char *>(kind.constData()), const_cast<char *>(length.constData()), nullptr};
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, program.constData(), &actions, &attributes, arguments, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    closeFd(&requestFds[1]);
    closeFd(&answerFds[1]);
    closeFd(&notesFds[1]);
    int requestFd = requestFds[0];
    int answerFd = answerFds[0];
    int notesFd = notesFds[0];
    if (spawned != 0) {
        closeFd(&requestFd);
        closeFd(&answerFd);
        closeFd(&notesFd);
        qWarning() << "picture decoder could not be started:" << path << std::strerror(spawned);
        return result;
    }
    ++runningCount;
    if (started)
        started(pid);
    setNonBlocking(requestFd);
    setNonBlocking(answerFd);
    setNonBlocking(notesFd);

    const QByteArray head = request.head();
    const QByteArray &payload = request.payload();
    const qint64 outgoing = head.size() + qint64(payload.size());
    qint64 sent = 0;
    const QSize largest = request.kind() == DecodeRequest::Kind::Preview
                              ? QSize(request.previewPixels(), request.previewPixels())
                              : request.atMost();
    const qint64 maxAnswer = DecodeRequest::answerHeadBytes + qint64(largest.width()) * largest.height() * 4;
    QByteArray answer;
    QByteArray notes;
    bool stopped = false;
    bool tooMuch = false;
    while ((answerFd >= 0 || notesFd >= 0) && !tooMuch) {
        if (stop.load()) {
            stopped = true;
            break;
        }
        pollfd watched[3];
        int count = 0;
        if (requestFd >= 0)
            watched[count++] = {requestFd, POLLOUT, 0};
        if (answerFd >= 0)
            watched[count++] = {answerFd, POLLIN, 0};
        if (notesFd >= 0)
            watched[count++] = {notesFd, POLLIN, 0};
        if (::poll(watched, nfds_t(count), stopLookMs) < 0 && errno != EINTR)
            break;
        for (int i = 0; i < count; ++i) {
            if (watched[i].revents == 0)
                continue;
            if (watched[i].fd == requestFd) {
                bool ended = (watched[i].revents & (POLLERR | POLLHUP)) != 0;
                while (!ended && sent < outgoing) {
                    const char *from = sent < head.size() ? head.constData() + sent
                                                          : payload.constData() + (sent - head.size());
                    const qint64 left = sent < head.size() ? head.size() - sent : outgoing - sent;
                    const ssize_t put = ::send(requestFd, from, size_t(left), MSG_NOSIGNAL);
                    if (put < 0 && errno == EINTR)
                        continue;
                    if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                        break; // the rest when it has read some
                    if (put <= 0)
                        ended = true; // it stopped reading: it has ended, and says how below
                    else
                        sent += put;
                }
                if (ended || sent == outgoing)
                    closeFd(&requestFd);
            } else if (watched[i].fd == answerFd) {
                if (!drain(answerFd, &answer, maxAnswer, &tooMuch))
                    closeFd(&answerFd);
            } else if (!drain(notesFd, &notes, maxNotesBytes, nullptr)) {
                closeFd(&notesFd);
            }
        }
    }
    // Stopped, or answering more than was asked for: nothing more of it is wanted.
    if (stopped || tooMuch)
        ::kill(pid, SIGKILL);
    closeFd(&requestFd);
    closeFd(&answerFd);
    closeFd(&notesFd);
    // Ended or killed: the wait is for the system to take it down, milliseconds.
    int status = 0;
    rusage usage{};
    while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    --runningCount;
    result.peakKiB = usage.ru_maxrss;
    result.cpuMicroseconds = qint64(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000000
                             + usage.ru_utime.tv_usec + usage.ru_stime.tv_usec;
    if (stopped) {
        // A stop is no fault of the picture: whatever the decoder noted is dropped.
        result.outcome = Outcome::Stopped;
        return result;
    }
    forwardNotes(notes);
    if (tooMuch) {
        qWarning() << "picture decoder answered more than was asked for";
        return result;
    }
    if (WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) == DecodeRequest::outOfMemoryStatus)) {
        // It reached its memory or CPU limit, or the picture broke the reader itself.
        result.outcome = Outcome::Refused;
        return result;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        qWarning() << "picture decoder ended with status" << status;
        return result;
    }
    QSize size;
    QImage::Format format = QImage::Format_Invalid;
    bool ok = false;
    const DecodeRequest::Outcome said =
        DecodeRequest::fromAnswerHead(answer.left(DecodeRequest::answerHeadBytes), &size, &format, &ok);
    if (!ok)
        return result;
    if (said != DecodeRequest::Outcome::Decoded) {
        if (answer.size() != DecodeRequest::answerHeadBytes)
            return result;
        result.outcome = said == DecodeRequest::Outcome::Refused ? Outcome::Refused : Outcome::NoPicture;
        return result;
    }
    // Only a picture of the size asked for, and exactly its pixels, is taken.
    if (!request.answerFits(size)
        || answer.size() != DecodeRequest::answerHeadBytes + qint64(size.width()) * size.height() * 4) {
        qWarning() << "picture decoder answered a picture that was not asked for" << size;
        return result;
    }
    QImage image(size, format);
    if (image.isNull() || image.bytesPerLine() != size.width() * 4)
        return result;
    std::memcpy(image.bits(), answer.constData() + DecodeRequest::answerHeadBytes, size_t(answer.size()) - DecodeRequest::answerHeadBytes);
    result.image = image;
    result.outcome = Outcome::Decoded;
    return result;
}

QImage DecodeProcess::picture(const QByteArray &bytes, const QSize &atMost, const QSize &shape,
                              const std::atomic<bool> &stop)
{
    return run(DecodeRequest::picture(bytes, atMost, shape), stop).image;
}

QImage DecodeProcess::preview(const QString &path, int side, qreal devicePixelRatio, const std::atomic<bool> &stop,
                              bool *refused)
{
    const DecodeRequest request = DecodeRequest::preview(path, side, devicePixelRatio);
    Result result = run(request, stop);
    if (refused)
        *refused = result.outcome == Outcome::Refused;
    if (result.outcome == Outcome::Decoded)
        result.image.setDevicePixelRatio(request.previewPixels() / qreal(request.side()));
    return result.image;
}
