/*
 * Turns transfer outcomes into UploadResult values: an HTTP status by direction, a decoded reply's
 * "code" and "retriable" members, and the retry classing and back-off factor of a run's result.
 * Every function is a stateless mapping with no shared data.
 */
#include "libvaelstor/gallery/transferresults.h"

#include "libvaelstor/utils.h"

namespace Vaelstor {

using R = QLGallery::UploadResult;

R statusToResult(TransferDirection direction, int status)
{
    const bool upload = direction == TransferDirection::Upload;
    // A status of 0 is also how a cancelled or missing reply reads (WorkerFrame::noReply).
    if (status == 0)
        return R::NetworkError;
    if (status < 0)
        return upload ? R::Success : R::NetworkError;
    if (status == 404)
        return upload ? R::AlbumNotFound : R::FileNotFound;
    // The order of checks matters: 404 is tested first, so it never falls into the AuthError
    // range.
    if (status >= 400 && status <= 409)
        return R::AuthError;
    if (status >= 500 && status <= 509)
        return R::ServerError;
    return R::Success;
}

bool isRetriableStatus(int status)
{
    // For example, 502 gives 2 and is retriable, 404 gives 4 and is not, and -101 gives -1 and is
    // retriable.
    const int rest = status % 100; // C++ division truncates: the remainder keeps the sign
    return rest >= -1 && rest <= 2;
}

R replyCodeToResult(const json_spirit::mObject &reply)
{
    // A missing "code" gives ServerError, which is distinct from an explicit code 0.
    if (reply.empty() || reply.find("code") == reply.end())
        return R::ServerError;
    switch (jsonInt64(reply, "code", 0)) {
    case 0:
        return R::Success;
    case -1:
        return R::NetworkError;
    case 10008:
        return R::Code10008;
    case 10023:
    case 10032:
        return R::TooManyRequests;
    case 50006:
        return R::SpaceFull;
    case 50008:
        return R::FileNotFound;
    case 50009:
        return R::Code50009;
    case 50012:
        return R::AlbumNotFound;
    case 50018:
        return R::Code50018;
    case 50021:
        return R::Code50021;
    case 50023:
        return R::AlbumFull;
    case 50033:
        return R::Code50033;
    default:
        return R::ServerError;
    }
}

bool isRetriable(const json_spirit::mObject &reply)
{
    if (reply.empty() || reply.find("retriable") == reply.end())
        return false;
    // The member must be present to count. The default true applies only when it is present but
    // cannot be read as a boolean.
    return jsonBool(reply, "retriable", true);
}

bool isFinalResult(int result)
{
    // This relies on Success, FileExists and Duplicated being the values 0 to 2.
    return (result >= 0 && result <= 2) || result == R::Aborted;
}

bool isRetriableResult(int result)
{
    switch (result) {
    case R::BadReply:
    case R::ServerError:
    case R::TooManyRequests:
    case R::BlockHashMismatch:
    case R::Code50009:
    case R::NetworkError:
        return true;
    default:
        return false;
    }
}

int retryDelayFactor(int lastResult)
{
    // After a ServerError the wait per earlier run is 80 times longer (320 against 4).
    return lastResult == R::ServerError ? 320 : 4;
}

} // namespace Vaelstor
