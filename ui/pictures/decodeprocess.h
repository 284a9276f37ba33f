#pragma once
// Runs one picture decode in a process of its own (nubilo-decoder), so that
// no file, whatever it carries, can take more memory or CPU time than the
// limits that process sets on itself: the program gets back only the decoded
// picture at the size it asked for, and checks that it is. The calling thread
// waits for the answer (a decode thread: DecodePool's or the preview's, never
// the window's); a stop kills the process within milliseconds, and nothing it
// would have written reaches the log. The process also dies with the program.
//
// The decoder is found, in this order, at $NUBILO_DECODER, beside the running
// program's executable, and where the build put it.

#include "pictures/decoderequest.h"

#include <QImage>
#include <QString>

#include <sys/types.h>

#include <atomic>
#include <functional>

class DecodeProcess
{
public:
    enum class Outcome
    {
        Decoded,
        NoPicture, // no picture the decoder reads, or broken
        Refused,   // too large: the decoder said so, or it reached its limits
        Stopped,   // stop was set, and the decoder killed
        Failed,    // no decoder to start, or it answered what was not asked
    };

    struct Result
    {
        Outcome outcome = Outcome::Failed;
        QImage image; // only when Decoded
        // The decoder's peak resident memory and CPU time, as the system
        // counted them when it ended; -1 when it never ran.
        qint64 peakKiB = -1;
        qint64 cpuMicroseconds = -1;
    };

    // Decodes request in a new decoder process, on the calling thread, until
    // the answer came, the decoder ended, or stop was set. started, when
    // given, runs on the calling thread with the decoder's process id once it
    // runs (tests follow its work). stop may be set from any thread.
    static Result run(const DecodeRequest &request, const std::atomic<bool> &stop,
                      const std::function<void(pid_t)> &started = {});

    // A host's picture (see DecodeRequest::picture); null unless decoded.
    static QImage picture(const QByteArray &bytes, const QSize &atMost, const QSize &shape,
                          const std::atomic<bool> &stop);
    // The upload page's square (see PreviewDecoder::decode); refused, when
    // given, tells a picture too large to preview, or one that reached the
    // decoder's limits, from the others.
    static QImage preview(const QString &path, int side, qreal devicePixelRatio, const std::atomic<bool> &stop,
                          bool *refused = nullptr);

    // Where the decoder is looked for first; empty when none is found.
    static QString decoderPath();
    // Decoder processes started and not yet reaped.
    static int running();
};
