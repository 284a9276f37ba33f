#pragma once
// Thrown inside a transfer worker to end its run with a definite result; caught by
// reference in the worker's run function, which turns it into the run's single
// result. Never leaves the worker.

#include <cstdint>

#include "libvaelstor/json.h"

namespace Vaelstor {

class FinishResult
{
public:
    FinishResult(int32_t code, json_spirit::mValue value, bool retriable)
        : code(code), value(std::move(value)), retriable(retriable)
    {
    }

    int32_t code;              // the run's UploadResult value
    json_spirit::mValue value; // the decoded reply behind the result, or null
    bool retriable;            // the producer's opinion; the manager only logs it
};

} // namespace Vaelstor
