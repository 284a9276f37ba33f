// The mapping of HTTP statuses and decoded replies to transfer results, and the
// manager's classes of results.
#include "libvaelstor/gallery/transferresults.h"

#include <gtest/gtest.h>

using namespace Vaelstor;
using R = QLGallery::UploadResult;

namespace {

// The statuses map the same way in both directions except 404 and the negative statuses. Upload
// treats -5 and -101 as Success and download as NetworkError, and 410 and 510 map to Success in
// both.
TEST(TransferResults, statusTableForBothDirections)
{
    struct Row
    {
        int status;
        R upload;
        R download;
        bool retriable;
    };
    const Row rows[] = {
        {0, R::NetworkError, R::NetworkError, true},  {-5, R::Success, R::NetworkError, false},
        {200, R::Success, R::Success, true},         {308, R::Success, R::Success, false},
        {399, R::Success, R::Success, false},         {400, R::AuthError, R::AuthError, true},
        {401, R::AuthError, R::AuthError, true},      {402, R::AuthError, R::AuthError, true},
        {403, R::AuthError, R::AuthError, false},     {404, R::AlbumNotFound, R::FileNotFound, false},
        {409, R::AuthError, R::AuthError, false},     {410, R::Success, R::Success, false},
        {500, R::ServerError, R::ServerError, true},  {502, R::ServerError, R::ServerError, true},
        {503, R::ServerError, R::ServerError, false}, {509, R::ServerError, R::ServerError, false},
        {510, R::Success, R::Success, false},         {-101, R::Success, R::NetworkError, true},
    };
    for (const Row &row : rows) {
        // The loop shares one set of assertion sites, so the trace names the status that failed.
        SCOPED_TRACE(row.status);
        EXPECT_EQ(statusToResult(TransferDirection::Upload, row.status), row.upload);
        EXPECT_EQ(statusToResult(TransferDirection::Download, row.status), row.download);
        EXPECT_EQ(isRetriableStatus(row.status), row.retriable);
    }
}

TEST(TransferResults, replyCodeTableAndRetriableMember)
{
    struct Row
    {
        const char *reply;
        R result;
        bool retriable;
    };
    // A reply without a code, or with an unlisted one such as 12345, maps to ServerError. A string
    // code counts as 0, and any retriable value that is not a boolean counts as true.
    const Row rows[] = {
        {"{}", R::ServerError, false},
        {R"({"data":{}})", R::ServerError, false},
        {R"({"code":0,"data":{"x":1}})", R::Success, false},
        {R"({"code":"0"})", R::Success, false}, // not an integer: counts as 0
        {R"({"code":-1})", R::NetworkError, false},
        {R"({"code":10008})", R::Code10008, false},
        {R"({"code":10023})", R::TooManyRequests, false},
        {R"({"code":10032,"retriable":false})", R::TooManyRequests, false},
        {R"({"code":50006,"retriable":"yes"})", R::SpaceFull, true}, // not a boolean: true
        {R"({"code":50008,"retriable":true})", R::FileNotFound, true},
        {R"({"code":50009})", R::Code50009, false},
        {R"({"code":50012})", R::AlbumNotFound, false},
        {R"({"code":50018})", R::Code50018, false},
        {R"({"code":50021})", R::Code50021, false},
        {R"({"code":50023})", R::AlbumFull, false},
        {R"({"code":50033})", R::Code50033, false},
        {R"({"code":12345})", R::ServerError, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.reply);
        // Each row must parse as a JSON object, since get<mObject> is applied directly.
        const auto reply = json_spirit::mValue::parse(row.reply).get<json_spirit::mObject>();
        EXPECT_EQ(replyCodeToResult(reply), row.result);
        EXPECT_EQ(isRetriable(reply), row.retriable);
    }
}

TEST(TransferResults, managerClassesEveryValue)
{
    // final: 0-2 and 13; retried: 3, 4, 8, 12, 16, 22; every other value fails the task.
    for (int result = -1; result <= 23; ++result) {
        SCOPED_TRACE(result);
        const bool final = (result >= 0 && result <= 2) || result == 13;
        const bool retried = result == 3 || result == 4 || result == 8 || result == 12 || result == 16 || result == 22;
        EXPECT_EQ(isFinalResult(result), final);
        EXPECT_EQ(isRetriableResult(result), retried);
        // The delay factor is 320 only for result 4 and 4 for every other value, including results
        // that are never retried.
        EXPECT_EQ(retryDelayFactor(result), result == 4 ? 320 : 4);
    }
}

} // namespace
