#pragma once
// Runs picture decodes in processes of their own (nubilo-decoder), so that
// no file, whatever it carries, can take more memory, CPU time or wall time
// than the limits set for that process: the program gets back only the
// decoded picture at the size it asked for, and checks that it is. The
// calling thread waits for the answer (a decode thread: DecodePool's or the
// preview's, never the window's); a stop kills the process within
// milliseconds, whatever it does, and nothing it would have written reaches
// the log. A decoder that answered is kept ready for the next picture of its
// kind while it holds little; one that ended, was killed or went past a bound
// is replaced. The processes die with the program.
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
        Refused,   // too large: the decoder said so, or it reached its limits or its wall time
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
        // Refused because it reached the CPU time or the wall time it was
        // given: under a larger allowance it might still be decoded.
        bool overBudget = false;
    };

    // Decodes request in a decoder process, a kept one or a new one, on the
    // calling thread, until the answer came, the decoder ended, the request's
    // wall time passed, or stop was set. started, when given, runs on the
    // calling thread with the decoder's process id once the request goes to it
    // (tests follow its work). stop may be set from any thread.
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
    // Decoder processes working on a picture now.
    static int running();
    // Decoder processes kept ready between pictures.
    static int kept();
    // Ends the decoders kept ready between pictures (tests start afresh).
    static void dropKept();

    // A decoder kept ready and not asked for a picture this long is ended,
    // so an idle program holds none of the memory decoders keep between
    // pictures; tests shorten it.
    static constexpr int defaultKeptIdleMs = 10000;
    static int keptIdle();
    static void setKeptIdle(int ms);
};
