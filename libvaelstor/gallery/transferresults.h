#pragma once
// How HTTP statuses and decoded replies of transfers become UploadResult values,
// and how the worker manager classes a run's result. Pure functions, any thread.

#include "libvaelstor/json.h"
#include "libvaelstor/qlgallery.h"

namespace Vaelstor {

// The two workers map HTTP 404 differently (album missing vs. file missing).
enum class TransferDirection
{
    Upload,
    Download,
};

// Success (0) means "no failure, examine the body", never a finished transfer.
// Status 0 gives NetworkError; a negative status gives Success for uploads and
// NetworkError for downloads; 404 AlbumNotFound (upload) or FileNotFound
// (download); 400-409 AuthError; 500-509 ServerError; anything else Success.
QLGallery::UploadResult statusToResult(TransferDirection direction, int status);
// True when status % 100 (truncating) lies in -1..2: 0, 400-402, 500-502.
bool isRetriableStatus(int status);
// The reply's "code" (read as a 64-bit integer, 0 when not one) mapped to a result;
// an empty reply or one without "code" gives ServerError, an unlisted code too.
QLGallery::UploadResult replyCodeToResult(const json_spirit::mObject &reply);
// The reply's boolean "retriable" (true when present but not a boolean); false for
// an empty reply or one without the member.
bool isRetriable(const json_spirit::mObject &reply);

// The task is finished: Success, FileExists, Duplicated, Aborted.
bool isFinalResult(int result);
// The task goes back to the queue: BadReply, ServerError, TooManyRequests,
// BlockHashMismatch, Code50009, NetworkError.
bool isRetriableResult(int result);
// Seconds (in the manager's time unit) waited per earlier run before a retry:
// 320 after ServerError, else 4.
int retryDelayFactor(int lastResult);

} // namespace Vaelstor
