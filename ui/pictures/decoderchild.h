#pragma once
// One decoder process (nubilo-decoder) and the pipes to it, for DecodeProcess.
// Started for one kind of request, it serves pictures of that kind one after
// another for as long as it is kept. Owned by one decode at a time, or by the
// decoders kept ready between pictures; going, it kills its process and reaps it.
//
// Every decoder is started from one thread that lives as long as the program:
// a decoder dies with the thread that started it (so that it dies with the
// program, also when the program is killed), and a decoder kept between
// pictures must outlive the decode thread that asked for it first.

#include "pictures/decoderequest.h"

#include <QString>

#include <sys/resource.h>
#include <sys/types.h>

#include <functional>
#include <memory>

class DecoderChild
{
public:
    // Runs job on the thread decoders are started from, ms milliseconds from
    // now (at the earliest); returns at once. The job may be dropped only
    // with the program.
    static void later(int ms, std::function<void()> job);
    // A new decoder at path for requests of kind, taking payloads of up to
    // maxPayload bytes; null when it could not be started (said in the log).
    static std::unique_ptr<DecoderChild> start(const QString &path, DecodeRequest::Kind kind, qint64 maxPayload);
    // Ends it as end does.
    ~DecoderChild();
    DecoderChild(const DecoderChild &) = delete;
    DecoderChild &operator=(const DecoderChild &) = delete;

    pid_t pid() const { return processId; }
    const QString &path() const { return program; }
    DecodeRequest::Kind kind() const { return requestKind; }
    qint64 maxPayload() const { return payloadBound; }

    // The request (a socket), the answer and the notes (pipes), non-blocking;
    // -1 once closed.
    int requestFd() const { return request; }
    int answerFd() const { return answer; }
    int notesFd() const { return notes; }
    // Readable once the process has ended.
    int processFd() const { return process; }
    void closeRequest();
    void closeAnswer();
    void closeNotes();

    // Whether it has ended (killed, or by itself).
    bool ended() const;
    // The CPU time it has spent, in milliseconds (counted in the system's
    // ticks); -1 once it cannot be read.
    qint64 cpuMs() const;
    // Whether it runs and has said nothing since its last answer: only such a
    // decoder serves another picture.
    bool ready() const;

    // Kills it unless it has ended, and reaps it: status and usage as wait4
    // gives them. The system takes a killed process down in milliseconds; one
    // it has not taken down within a second is reaped on a thread of its own
    // and false comes back, without status or usage.
    bool end(int *status = nullptr, rusage *usage = nullptr);

private:
    DecoderChild() = default;

    pid_t processId = -1;
    QString program;
    DecodeRequest::Kind requestKind = DecodeRequest::Kind::Picture;
    qint64 payloadBound = 0;
    int request = -1;
    int answer = -1;
    int notes = -1;
    int process = -1;
    bool reaped = false;
};
