#pragma once
// What the transport tests record of a request's end: every response with the
// thread it arrived on, and every progress report.

#include "libvaelstor/http.h"

#include <QThread>
#include <QVector>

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
