#include "pictures/decodeprocess.h"

#include "pictures/decoderchild.h"
#include "pictures/decodernotes.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <memory>
#include <mutex>
#include <time.h>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const char decoderName[] = "nubilo-decoder";
// How often a waiting decode looks at its stop: the longest a stopped decoder
// may go on working.
constexpr int stopLookMs = 10;
// What the program keeps of what a decoder writes on its standard error.
constexpr int maxNotesBytes = 16 * 1024;
// Decoders kept ready between pictures, of each kind: one for each thread
// that decodes that kind at once (covers and their slower lane, the captcha;
// the preview).
constexpr int keptPictureDecoders = 4;
constexpr int keptPreviewDecoders = 1;

std::atomic<int> runningCount{0};

// A decoder kept ready, and when it was last given back (milliseconds on the monotonic clock).
struct KeptDecoder
{
    std::unique_ptr<DecoderChild> child;
    qint64 keptAtMs = 0;
};

struct KeptDecoders
{
    std::mutex mutex;
    std::vector<KeptDecoder> list;
    // Whether a sweep of idle kept decoders is planned.
    bool sweepPlanned = false;
};

// Never destroyed: idle decoders are swept on the thread decoders are started
// from, which runs until the program's very end, after static objects have
// gone. Kept decoders left at the end die with that thread.
KeptDecoders &keptDecoders()
{
    static KeptDecoders *const kept = new KeptDecoders;
    return *kept;
}
// A decoder kept and not asked for this long goes, and with it the memory it
// holds for the next picture.
std::atomic<int> keptIdleMs{DecodeProcess::defaultKeptIdleMs};

bool executable(const QString &path)
{
    const QFileInfo file(path);
    return file.isFile() && file.isExecutable();
}

qint64 nowMs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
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

// A kept decoder of this program and kind that is ready for a picture; null when there is none.
std::unique_ptr<DecoderChild> takeKept(const QString &path, DecodeRequest::Kind kind)
{
    std::vector<std::unique_ptr<DecoderChild>> gone; // ended outside the lock
    std::lock_guard<std::mutex> lock(keptDecoders().mutex);
    for (auto it = keptDecoders().list.begin(); it != keptDecoders().list.end();) {
        if (it->child->path() != path || it->child->kind() != kind) {
            ++it;
            continue;
        }
        std::unique_ptr<DecoderChild> child = std::move(it->child);
        it = keptDecoders().list.erase(it);
        if (child->ready())
            return child;
        // It ended, or said something after its answer: it serves no other picture.
        gone.push_back(std::move(child));
    }
    return nullptr;
}

void planSweepLocked(int ms);

// Ends the kept decoders that have waited their idle time, and plans the
// next sweep while any is left. Runs on the thread decoders are started from.
void sweepIdle()
{
    std::vector<std::unique_ptr<DecoderChild>> gone; // ended outside the lock
    std::lock_guard<std::mutex> lock(keptDecoders().mutex);
    keptDecoders().sweepPlanned = false;
    const qint64 now = nowMs();
    const int idle = keptIdleMs.load();
    qint64 next = -1;
    for (auto it = keptDecoders().list.begin(); it != keptDecoders().list.end();) {
        const qint64 due = it->keptAtMs + idle;
        if (due <= now) {
            gone.push_back(std::move(it->child));
            it = keptDecoders().list.erase(it);
            continue;
        }
        next = next < 0 ? due : qMin(next, due);
        ++it;
    }
    if (next >= 0)
        planSweepLocked(int(next - now));
}

void planSweepLocked(int ms)
{
    if (keptDecoders().sweepPlanned)
        return;
    keptDecoders().sweepPlanned = true;
    DecoderChild::later(ms, sweepIdle);
}

void keep(std::unique_ptr<DecoderChild> child)
{
    std::lock_guard<std::mutex> lock(keptDecoders().mutex);
    int same = 0;
    for (const KeptDecoder &other : keptDecoders().list)
        same += other.child->kind() == child->kind() ? 1 : 0;
    const int most = child->kind() == DecodeRequest::Kind::Preview ? keptPreviewDecoders : keptPictureDecoders;
    if (same < most) {
        keptDecoders().list.push_back({std::move(child), nowMs()});
        planSweepLocked(keptIdleMs.load());
    } else {
        child.reset(); // killed and reaped: a killed decoder goes in milliseconds
    }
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

int DecodeProcess::kept()
{
    std::lock_guard<std::mutex> lock(keptDecoders().mutex);
    return int(keptDecoders().list.size());
}

void DecodeProcess::dropKept()
{
    std::vector<KeptDecoder> gone;
    std::lock_guard<std::mutex> lock(keptDecoders().mutex);
    gone.swap(keptDecoders().list);
}

int DecodeProcess::keptIdle()
{
    return keptIdleMs.load();
}

void DecodeProcess::setKeptIdle(int ms)
{
    keptIdleMs.store(ms);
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

    // A picture larger than a kept decoder takes gets a decoder sized for it alone.
    const QByteArray head = request.head();
    const QByteArray &payload = request.payload();
    const qint64 keptBytes = DecodeRequest::keptPayloadBytes(request.kind());
    const bool keepable = payload.size() <= keptBytes;
    std::unique_ptr<DecoderChild> child = keepable ? takeKept(path, request.kind()) : nullptr;
    if (!child)
        child = DecoderChild::start(path, request.kind(), keepable ? keptBytes : payload.size());
    if (!child)
        return result;
    ++runningCount;
    if (started)
        started(child->pid());

    const qint64 deadline = nowMs() + request.wallMs();
    // The picture's CPU time is also looked at here, to the system's tick:
    // the decoder's own limit counts in whole seconds.
    const qint64 cpuAtStart = child->cpuMs();
    qint64 cpuLookedAt = nowMs();
    const qint64 outgoing = head.size() + qint64(payload.size());
    qint64 sent = 0;
    const QSize largest = request.kind() == DecodeRequest::Kind::Preview
                              ? QSize(request.previewPixels(), request.previewPixels())
                              : request.atMost();
    const qint64 maxAnswer = DecodeRequest::answerHeadBytes + qint64(largest.width()) * largest.height() * 4;
    QByteArray answer;
    QByteArray notes;
    DecodeRequest::Answer said;
    qint64 expected = -1; // the whole answer's bytes, once its head has come
    bool stopped = false;
    bool late = false;
    bool overCpu = false;
    bool tooMuch = false;
    bool broken = false;
    for (;;) {
        if (expected >= 0 && answer.size() >= expected) {
            tooMuch = answer.size() > expected;
            break;
        }
        if (stop.load()) {
            stopped = true;
            break;
        }
        const qint64 now = nowMs();
        const qint64 left = deadline - now;
        if (left <= 0) {
            late = true;
            break;
        }
        if (now - cpuLookedAt >= stopLookMs && cpuAtStart >= 0) {
            cpuLookedAt = now;
            const qint64 spent = child->cpuMs();
            if (spent >= 0 && spent - cpuAtStart > request.cpuMs()) {
                overCpu = true;
                break;
            }
        }
        // Once its answer has ended, only its own end is waited for, within the same bounds.
        if (child->answerFd() < 0 && child->ended())
            break;
        pollfd watched[4];
        int count = 0;
        if (child->requestFd() >= 0 && sent < outgoing)
            watched[count++] = {child->requestFd(), POLLOUT, 0};
        if (child->answerFd() >= 0)
            watched[count++] = {child->answerFd(), POLLIN, 0};
        if (child->notesFd() >= 0)
            watched[count++] = {child->notesFd(), POLLIN, 0};
        if (child->answerFd() < 0)
            watched[count++] = {child->processFd(), POLLIN, 0};
        if (::poll(watched, nfds_t(count), int(qMin<qint64>(stopLookMs, left))) < 0 && errno != EINTR)
            break;
        for (int i = 0; i < count; ++i) {
            if (watched[i].revents == 0)
                continue;
            if (watched[i].fd == child->requestFd()) {
                bool ended = (watched[i].revents & (POLLERR | POLLHUP)) != 0;
                while (!ended && sent < outgoing) {
                    const char *from = sent < head.size() ? head.constData() + sent
                                                          : payload.constData() + (sent - head.size());
                    const qint64 rest = sent < head.size() ? head.size() - sent : outgoing - sent;
                    const ssize_t put = ::send(child->requestFd(), from, size_t(rest), MSG_NOSIGNAL);
                    if (put < 0 && errno == EINTR)
                        continue;
                    if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                        break; // the rest when it has read some
                    if (put <= 0)
                        ended = true; // it stopped reading: it has ended, and says how below
                    else
                        sent += put;
                }
                if (ended)
                    child->closeRequest();
            } else if (watched[i].fd == child->answerFd()) {
                if (!drain(child->answerFd(), &answer, maxAnswer, &tooMuch))
                    child->closeAnswer();
            } else if (watched[i].fd == child->notesFd()) {
                if (!drain(child->notesFd(), &notes, maxNotesBytes, nullptr))
                    child->closeNotes();
            }
        }
        if (tooMuch)
            break;
        if (expected < 0 && answer.size() >= DecodeRequest::answerHeadBytes) {
            if (!DecodeRequest::fromAnswerHead(answer.left(DecodeRequest::answerHeadBytes), &said)) {
                broken = true;
                break;
            }
            expected = DecodeRequest::answerHeadBytes;
            if (said.outcome == DecodeRequest::Outcome::Decoded)
                expected += qint64(qMax(0, said.size.width())) * qMax(0, said.size.height()) * 4;
            if (expected > maxAnswer) {
                tooMuch = true;
                break;
            }
        }
    }
    const bool answered =
        !stopped && !late && !overCpu && !tooMuch && !broken && expected >= 0 && answer.size() == expected;
    if (answered) {
        // What it noted came before its answer.
        if (child->notesFd() >= 0 && !drain(child->notesFd(), &notes, maxNotesBytes, nullptr))
            child->closeNotes();
        result.peakKiB = said.peakKiB;
        result.cpuMicroseconds = said.cpuMicroseconds;
        // Kept while it uses and holds little and has CPU time left for a whole picture more.
        const qint64 lifetimeUs = qint64(DecodeRequest::lifetimeCpuSeconds(request.kind())) * 1000000;
        const qint64 pictureUs = qint64(DecodeRequest::lifetimeCpuSeconds(request.kind()))
                                 / DecodeRequest::lifetimePictures * 1000000;
        if (keepable && sent == outgoing && said.heapBytes <= DecodeRequest::keptHeapBytes
            && said.heldBytes <= DecodeRequest::keptHeldBytes
            && said.lifetimeCpuMicroseconds + pictureUs + 1000000 <= lifetimeUs && child->ready())
            keep(std::move(child));
        else
            child.reset();
    }
    int status = 0;
    rusage usage{};
    bool reaped = false;
    if (child) {
        // Stopped, past its bounds, answering what was not asked, or ended: nothing more of it is wanted.
        reaped = child->end(&status, &usage);
        child.reset();
        if (reaped) {
            result.peakKiB = usage.ru_maxrss;
            result.cpuMicroseconds = qint64(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000000
                                     + usage.ru_utime.tv_usec + usage.ru_stime.tv_usec;
        }
    }
    --runningCount;
    if (stopped) {
        // A stop is no fault of the picture: whatever the decoder noted is dropped.
        result.outcome = Outcome::Stopped;
        return result;
    }
    forwardNotes(notes);
    if (tooMuch || broken) {
        qWarning() << "picture decoder answered more than was asked for";
        return result;
    }
    if (late)
        qWarning() << "picture decoder took longer than" << request.wallMs() / 1000.0 << "s: ended";
    if (late || overCpu) {
        result.outcome = Outcome::Refused;
        result.overBudget = true;
        return result;
    }
    if (!answered) {
        if (reaped && WIFSIGNALED(status)) {
            // It reached its CPU time (or its memory limit where a signal
            // ends it), or the picture broke the reader itself.
            const int signal = WTERMSIG(status);
            result.outcome = Outcome::Refused;
            result.overBudget = signal == SIGXCPU || signal == SIGKILL;
        } else if (reaped && WIFEXITED(status) && WEXITSTATUS(status) == DecodeRequest::outOfMemoryStatus) {
            result.outcome = Outcome::Refused;
        } else {
            qWarning() << "picture decoder ended with status" << status;
        }
        return result;
    }
    if (said.outcome != DecodeRequest::Outcome::Decoded) {
        result.outcome = said.outcome == DecodeRequest::Outcome::Refused ? Outcome::Refused : Outcome::NoPicture;
        return result;
    }
    // Only exactly the part asked for, of the picture's own size, is taken.
    if (!request.answerFits(said.size, said.picture)) {
        qWarning() << "picture decoder answered a picture that was not asked for" << said.size << "of" << said.picture;
        return result;
    }
    QImage image(said.size, said.format);
    if (image.isNull() || image.bytesPerLine() != said.size.width() * 4)
        return result;
    std::memcpy(image.bits(), answer.constData() + DecodeRequest::answerHeadBytes,
                size_t(answer.size()) - DecodeRequest::answerHeadBytes);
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
