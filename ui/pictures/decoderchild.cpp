#include "pictures/decoderchild.h"

#include <QDebug>
#include <QFile>
#include <QList>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

// How long a killed decoder is waited for before a thread of its own reaps it.
constexpr int endBoundMs = 1000;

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

bool readable(int fd, short events)
{
    if (fd < 0)
        return false;
    pollfd watched{fd, events, 0};
    return ::poll(&watched, 1, 0) > 0 && watched.revents != 0;
}

// The thread every decoder is started from. It is never joined and never
// ends before the program does; its state is never destroyed, so that it
// outlives whatever static objects go at the program's end.
struct Keeper
{
    using Clock = std::chrono::steady_clock;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::function<void()>> jobs;
    // Jobs due at a time of their own, earliest first.
    std::multimap<Clock::time_point, std::function<void()>> timed;
};

Keeper &keeper()
{
    static Keeper *const kept = [] {
        auto *k = new Keeper;
        std::thread([k] {
            for (;;) {
                std::function<void()> job;
                {
                    std::unique_lock<std::mutex> lock(k->mutex);
                    for (;;) {
                        if (!k->jobs.empty()) {
                            job = std::move(k->jobs.front());
                            k->jobs.pop_front();
                            break;
                        }
                        if (!k->timed.empty() && k->timed.begin()->first <= Keeper::Clock::now()) {
                            job = std::move(k->timed.begin()->second);
                            k->timed.erase(k->timed.begin());
                            break;
                        }
                        if (k->timed.empty())
                            k->changed.wait(lock);
                        else
                            k->changed.wait_until(lock, k->timed.begin()->first);
                    }
                }
                job();
            }
        }).detach();
        return k;
    }();
    return *kept;
}

// Runs job on the keeper thread and waits for it.
void onKeeper(const std::function<void()> &job)
{
    std::promise<void> done;
    std::future<void> finished = done.get_future();
    Keeper &k = keeper();
    {
        std::lock_guard<std::mutex> lock(k.mutex);
        k.jobs.emplace_back([&job, &done] {
            job();
            done.set_value();
        });
    }
    k.changed.notify_one();
    finished.wait();
}

} // namespace

void DecoderChild::later(int ms, std::function<void()> job)
{
    Keeper &k = keeper();
    {
        std::lock_guard<std::mutex> lock(k.mutex);
        k.timed.emplace(Keeper::Clock::now() + std::chrono::milliseconds(qMax(0, ms)), std::move(job));
    }
    k.changed.notify_one();
}

std::unique_ptr<DecoderChild> DecoderChild::start(const QString &path, DecodeRequest::Kind kind, qint64 maxPayload)
{
    std::unique_ptr<DecoderChild> child(new DecoderChild);
    child->program = path;
    child->requestKind = kind;
    child->payloadBound = maxPayload;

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
        return nullptr;
    }

    const QByteArray file = QFile::encodeName(path);
    const QByteArray parent = QByteArray::number(qint64(::getpid()));
    const QByteArray kindName = DecodeRequest::kindName(kind);
    const QByteArray bound = QByteArray::number(maxPayload);
    pid_t pid = -1;
    int spawned = 0;
    onKeeper([&] {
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
        char *arguments[] = {const_cast<char *>(file.constData()), const_cast<char *>(parent.constData()),
                             const_cast<char *>(kindName.constData()), const_cast<char *>(bound.constData()),
                             nullptr};
        spawned = ::posix_spawn(&pid, file.constData(), &actions, &attributes, arguments, environ);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    });
    closeFd(&requestFds[1]);
    closeFd(&answerFds[1]);
    closeFd(&notesFds[1]);
    child->request = requestFds[0];
    child->answer = answerFds[0];
    child->notes = notesFds[0];
    if (spawned != 0) {
        qWarning() << "picture decoder could not be started:" << path << std::strerror(spawned);
        child->reaped = true;
        return nullptr;
    }
    child->processId = pid;
    child->process = int(::syscall(SYS_pidfd_open, pid, 0));
    if (child->process < 0) {
        // Without it, nothing could tell that the decoder ended: it is not used.
        qWarning() << "picture decoder: no process handle" << std::strerror(errno);
        ::kill(pid, SIGKILL);
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        child->reaped = true;
        return nullptr;
    }
    setNonBlocking(child->request);
    setNonBlocking(child->answer);
    setNonBlocking(child->notes);
    return child;
}

DecoderChild::~DecoderChild()
{
    end();
    closeRequest();
    closeAnswer();
    closeNotes();
    closeFd(&process);
}

void DecoderChild::closeRequest()
{
    closeFd(&request);
}

void DecoderChild::closeAnswer()
{
    closeFd(&answer);
}

void DecoderChild::closeNotes()
{
    closeFd(&notes);
}

bool DecoderChild::ended() const
{
    return reaped || readable(process, POLLIN);
}

qint64 DecoderChild::cpuMs() const
{
    if (reaped)
        return -1;
    const QByteArray path = "/proc/" + QByteArray::number(qint64(processId)) + "/stat";
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    char text[1024];
    const ssize_t got = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (got <= 0)
        return -1;
    // pid (name) state ...: the name may hold anything, so the fields are counted from its last ")".
    const QByteArray line(text, int(got));
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return -1;
    static const long ticks = ::sysconf(_SC_CLK_TCK);
    return (fields.at(11).toLongLong() + fields.at(12).toLongLong()) * 1000 / qMax(1L, ticks);
}

bool DecoderChild::ready() const
{
    return !ended() && request >= 0 && answer >= 0 && notes >= 0 && !readable(answer, POLLIN)
           && !readable(notes, POLLIN);
}

bool DecoderChild::end(int *status, rusage *usage)
{
    if (reaped)
        return false;
    // Signalled through its handle, never its number, which the system may
    // give to another process once this one has been reaped.
    if (!readable(process, POLLIN))
        ::syscall(SYS_pidfd_send_signal, process, SIGKILL, nullptr, 0);
    pollfd watched{process, POLLIN, 0};
    int polled = 0;
    while ((polled = ::poll(&watched, 1, endBoundMs)) < 0 && errno == EINTR) {
    }
    reaped = true;
    if (polled <= 0) {
        const pid_t late = processId;
        std::thread([late] {
            int lateStatus = 0;
            while (::waitpid(late, &lateStatus, 0) < 0 && errno == EINTR) {
            }
        }).detach();
        return false;
    }
    int ignored = 0;
    rusage unused{};
    while (::wait4(processId, status ? status : &ignored, 0, usage ? usage : &unused) < 0 && errno == EINTR) {
    }
    return true;
}
