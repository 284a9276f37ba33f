// The upload worker's failures: the error table, the checks that only the bytes
// whose digests were announced go out, and cancels (also one that arrives while
// a request is being issued).
#include "tests/lib/uploadscenario.h"

using namespace UploadTest;

namespace {

// Reference into the query reply's kss object, so an editData can change or remove the storage
// fields in place.
json_spirit::mObject &kssOf(json_spirit::mObject &data)
{
    return data["kss"].get_ref<json_spirit::mObject &>();
}

// One row of the failure table: how it spoils the Scenario, the result and retriable flag the
// worker must emit, and how many requests the fake must have recorded by then.
struct ErrorCase
{
    const char *name;
    std::function<void(Scenario &)> setup;
    Result result;
    bool retriable;
    // 0 means nothing went out, 1 the query only, 4 the query, both blocks and the commit.
    int requests;
    int64_t declaredSize = -1; // -1: the file's real size
    // Installs a before-stream callback that returns false.
    bool hookFails = false;
};

std::ostream &operator<<(std::ostream &out, const ErrorCase &c)
{
    return out << c.name;
}

// Every row runs against a two-block file of kBlock + 100 bytes. A row that sets blockCount to 1
// or 3 therefore breaks the match between block metas and blocks, and the run stops after the
// query with BadReply.
const ErrorCase kErrors[] = {
    {"queryNoReply", [](Scenario &s) { s.queryStatus = 0; }, Result::NetworkError, true, 1},
    {"queryAlbumGone", [](Scenario &s) { s.queryStatus = 404; }, Result::AlbumNotFound, false, 1},
    {"queryUnauthorised", [](Scenario &s) { s.queryStatus = 401; }, Result::AuthError, true, 1},
    {"queryServerError", [](Scenario &s) { s.queryStatus = 503; }, Result::ServerError, false, 1},
    {"fileExistsWinsOverDuplicate",
     [](Scenario &s) {
         // Both flags are set, so the row checks that FileExists is the result chosen over
         // Duplicated.
         s.editData = [](json_spirit::mObject &d) {
             d["fileExists"] = true;
             d["isDuplicated"] = true;
         };
     },
     Result::FileExists, false, 1},
    {"duplicated", [](Scenario &s) { s.editData = [](json_spirit::mObject &d) { d["isDuplicated"] = true; }; },
     Result::Duplicated, false, 1},
    {"noFileMeta", [](Scenario &s) { s.editData = [](json_spirit::mObject &d) { kssOf(d).erase("file_meta"); }; },
     Result::NetworkError, true, 1},
    {"keyNotHex", [](Scenario &s) { s.editData = [](json_spirit::mObject &d) { kssOf(d)["secure_key"] = "0g"; }; },
     Result::NetworkError, false, 1},
    {"keyEmpty", [](Scenario &s) { s.editData = [](json_spirit::mObject &d) { kssOf(d)["secure_key"] = ""; }; },
     Result::NetworkError, true, 1},
    {"noNodeUrl", [](Scenario &s) { s.editData = [](json_spirit::mObject &d) { kssOf(d).erase("node_urls"); }; },
     Result::NetworkError, true, 1},
    {"fewerBlockMetasThanBlocks", [](Scenario &s) { s.blockCount = 1; }, Result::BadReply, true, 1},
    {"moreBlockMetasThanBlocks", [](Scenario &s) { s.blockCount = 3; }, Result::BadReply, true, 1},
    {"blockMetaNotAnObject",
     [](Scenario &s) {
         s.editData = [](json_spirit::mObject &d) { kssOf(d)["block_metas"].get_ref<json_spirit::mArray &>()[0] = 1; };
     },
     Result::NetworkError, false, 1},
    {"existedAsBooleanIsSentAnyway",
     [](Scenario &s) {
         s.editData = [](json_spirit::mObject &d) {
             // With is_existed as true rather than 1, the block is still sent: four requests and
             // Success.
             kssOf(d)["block_metas"].get_ref<json_spirit::mArray &>()[0].get_ref<json_spirit::mObject &>()["is_existed"] =
                 true;
         };
     },
     Result::Success, true, 4},
    {"blockServerError", [](Scenario &s) { s.editBlock = [](FakeReply &r) { r.response = FakeMethods::reply(503); }; },
     Result::ServerError, false, 2},
    {"blockReplyNotJson", [](Scenario &s) { s.editBlock = [](FakeReply &r) { r.response.body = "<html>"; }; },
     Result::NetworkError, false, 2},
    {"blockReplyAnArray", [](Scenario &s) { s.editBlock = [](FakeReply &r) { r.response.body = "[1]"; }; },
     Result::NetworkError, false, 2},
    // Hostile block nodes and replies: a reply nested far too deep (which once
    // overflowed the stack when copied), a node of another scheme.
    {"blockReplyNestedTooDeep",
     [](Scenario &s) {
         // About 100000 levels of nested arrays as commit_meta; the run must end with NetworkError
         // after the first block request.
         s.editBlock = [](FakeReply &r) {
             r.response.body = R"({"stat":"BLOCK_COMPLETED","commit_meta":)" + std::string(100000, '[') +
                               std::string(100000, ']') + "}";
         };
     },
     Result::NetworkError, false, 2},
    {"nodeUrlFileScheme",
     [](Scenario &s) {
         // A node URL of the file scheme is turned down before any block goes out: one request,
         // BadReply.
         s.editData = [](json_spirit::mObject &d) { kssOf(d)["node_urls"] = json_spirit::mArray{"file:///tmp/node"}; };
     },
     Result::BadReply, false, 1},
    {"nodeUrlNotAUrl",
     [](Scenario &s) { s.editData = [](json_spirit::mObject &d) { kssOf(d)["node_urls"] = json_spirit::mArray{7}; }; },
     Result::BadReply, false, 1},
    {"blockReplyEmptyObject", [](Scenario &s) { s.editBlock = [](FakeReply &r) { r.response.body = "{}"; }; },
     Result::BadReply, true, 2},
    {"blockNotCompleted",
     [](Scenario &s) { s.editBlock = [](FakeReply &r) { r.response.body = R"({"stat":"FAILED","commit_meta":1})"; }; },
     Result::NetworkError, true, 3},
    {"blockStatLooselyWritten",
     [](Scenario &s) {
         // Padded and lower-case, the stat is still taken as completed, and the upload goes
         // through.
         s.editBlock = [](FakeReply &r) { r.response.body = R"({"stat":" block_completed ","commit_meta":1})"; };
     },
     Result::Success, true, 4},
    {"blockWithoutCommitMeta",
     [](Scenario &s) { s.editBlock = [](FakeReply &r) { r.response.body = R"({"stat":"BLOCK_COMPLETED"})"; }; },
     Result::NetworkError, true, 3},
    {"commitAlbumFull", [](Scenario &s) { s.commitReply = R"({"code":50023})"; }, Result::AlbumFull, false, 4},
    {"commitTooFast", [](Scenario &s) { s.commitReply = R"({"code":10032,"retriable":false})"; },
     Result::TooManyRequests, false, 4},
    {"commitServerError", [](Scenario &s) { s.commitStatus = 500; }, Result::ServerError, true, 4},
    {"beforeStreamRefuses", [](Scenario &) {}, Result::StreamError, false, 0, -1, true},
    {"fileShorterThanDeclared", [](Scenario &) {}, Result::StreamError, false, 0, 2 * int64_t(kBlock)},
    {"fileLongerThanDeclared", [](Scenario &) {}, Result::StreamError, false, 0, 100},
};

class UploadWorkerErrors : public UploadWorkerTest, public ::testing::WithParamInterface<ErrorCase>
{
};

// Each row gets a fresh Scenario and worker over kBlock + 100 patterned bytes declared as
// image/png, using the row's declared size when it has one. emitted must be 1: exactly one result,
// whatever the failure.
TEST_P(UploadWorkerErrors, endsWithTheFailureResult)
{
    const ErrorCase &c = GetParam();
    Scenario scenario;
    c.setup(scenario);
    scenario.serve(fake);
    auto worker = makeWorker(patterned(kBlock + 100, 5), "image/png", c.declaredSize);
    // The callback's false return fails the run before any request, which gives StreamError with
    // zero requests.
    if (c.hookFails)
        worker->setStreamCallbacks([](std::shared_ptr<std::istream>) { return false; }, nullptr);

    const RunResult run = runWorker(worker);
    EXPECT_EQ(run.result, c.result);
    EXPECT_EQ(run.retriable, c.retriable);
    EXPECT_EQ(run.emitted, 1);
    // The request count shows where the run stopped, e.g. 2 for a block server error: the query
    // and a single block request.
    EXPECT_EQ(fake.requestCount(), size_t(c.requests));
}

// Test names come from the rows' names, so those names must be unique identifiers.
INSTANTIATE_TEST_SUITE_P(Table, UploadWorkerErrors, ::testing::ValuesIn(kErrors),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(UploadWorkerTest, replyFailuresCarryTheReplyExceptAtTheCommit)
{
    Scenario scenario;
    scenario.serve(fake);
    // Every request now gets this code 50006 reply, so the query already fails with SpaceFull, and
    // the result carries the whole reply.
    fake.setHandler([](const RecordedRequest &) {
        return GalleryTest::jsonReply(R"({"code":50006,"retriable":"sometimes"})");
    });
    auto worker = makeWorker(patterned(10), "image/png");
    RunResult run = runWorker(worker);
    EXPECT_EQ(run.result, Result::SpaceFull);
    EXPECT_TRUE(run.retriable); // a "retriable" that is no boolean counts as true
    EXPECT_EQ(run.value, parse(R"({"code":50006,"retriable":"sometimes"})"));

    // A second Scenario serves in place of the first; the FileExists result carries the query
    // reply, data included.
    Scenario exists;
    exists.editData = [](json_spirit::mObject &d) { d["fileExists"] = true; };
    exists.serve(fake);
    run = runWorker(makeWorker(patterned(10), "image/png"));
    EXPECT_EQ(run.result, Result::FileExists);
    EXPECT_EQ(run.value.at("data").at("fileExists"), true);

    // A 10-byte file is one block; a failing commit reply yields Code50021 and, unlike the replies
    // before it, a null value.
    Scenario commit;
    commit.blockCount = 1;
    commit.commitReply = R"({"code":50021})";
    commit.serve(fake);
    run = runWorker(makeWorker(patterned(10), "image/png"));
    EXPECT_EQ(run.result, Result::Code50021);
    EXPECT_TRUE(run.value.is_null());
}

TEST_F(UploadWorkerTest, aBlockThatChangedAfterHashingIsNotSent)
{
    const std::string file = patterned(kBlock + 100, 6);
    Scenario scenario;
    // While the query is out, something rewrites the file's first byte.
    scenario.onQuery = [this, file] {
        std::string changed = file;
        changed[0] ^= 0x55;
        // Replaces the stream's bytes after the worker hashed them, so the block it reads next no
        // longer matches its announced digest.
        stream->str(changed);
    };
    scenario.serve(fake);
    auto worker = makeWorker(file, "image/png");
    const RunResult run = runWorker(worker);
    EXPECT_EQ(run.result, Result::StreamError);
    EXPECT_EQ(fake.requestCount(), 1u); // the query only: no block, no commit
}

TEST_F(UploadWorkerTest, cancelWhileABlockIsInFlightEndsWithAborted)
{
    Scenario scenario;
    // The fake keeps each block reply pending, so the run cannot end on its own.
    scenario.editBlock = [](FakeReply &r) { r.hold = true; };
    scenario.serve(fake);
    auto worker = makeWorker(patterned(kBlock + 100, 7), "image/png");
    const RunResult run = runWorker(worker, [&] {
        // Cancels only once the first block's request is held, so the cancel must abort a request
        // that was already issued.
        ASSERT_TRUE(fake.waitForHeld(1));
        worker->cancel();
    });
    EXPECT_EQ(run.result, Result::Aborted);
    EXPECT_FALSE(run.retriable);
    EXPECT_EQ(fake.requestCount(), 2u);
    const auto aborted = fake.abortedIds();
    // requests()[1] is the first block request; its id must be among those the fake was told to
    // abort.
    EXPECT_NE(std::find(aborted.begin(), aborted.end(), fake.requests()[1].id), aborted.end());
}

TEST_F(UploadWorkerTest, aCancelDuringTheIssueOfARequestIsNotLost)
{
    Scenario scenario;
    scenario.editBlock = [](FakeReply &r) { r.hold = true; }; // would wait for good without the cancel
    scenario.serve(fake);
    // A transport whose block request lets a cancel in before the id is returned.
    Vaelstor::Http::Methods table = fake.methods();
    std::shared_ptr<ImageUploadWorker> worker;
    const auto postWithData = table.postWithData;
    // The wrapped block post issues the request and then cancels before returning its id, so the
    // cancel arrives while the worker has not yet learned which request to abort.
    table.postWithData = [&worker, postWithData](const std::string &url, const Vaelstor::HeaderMap &headers,
                                                 const Vaelstor::CookieMap &cookies, const std::string &body,
                                                 Vaelstor::ResponseCallback cb, Vaelstor::ProgressCallback progress) {
        const int32_t id = postWithData(url, headers, cookies, body, std::move(cb), std::move(progress));
        // worker is captured by reference and is set by makeWorker before the run starts, so it is
        // not null when the transport calls in.
        worker->cancel();
        return id;
    };
    service = makeService(table);
    // Keeps makeWorker from rebuilding the service over the unwrapped methods.
    installed = true;
    worker = makeWorker(patterned(kBlock + 100, 8), "image/png");

    const RunResult run = runWorker(worker);
    EXPECT_EQ(run.result, Result::Aborted);
    ASSERT_EQ(fake.requestCount(), 2u);
    const auto aborted = fake.abortedIds();
    // The cancel is not lost: the block request issued just before it is aborted.
    EXPECT_NE(std::find(aborted.begin(), aborted.end(), fake.requests()[1].id), aborted.end());
    worker.reset();
}

} // namespace
