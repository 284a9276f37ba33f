// The download worker on the recording fake transport: the whole protocol, the
// error table, cancel mid-transfer, and the temporary block files.
#include "libvaelstor/gallery/downloadblocklist.h"
#include "libvaelstor/gallery/imagedownloadworker.h"
#include "libvaelstor/gallery/kernelcopytarget.h"
#include "tests/lib/transfertestsupport.h"

#include <algorithm>

#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <limits>
#include <sstream>

#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's count of heap bytes in use (its allocator replaces malloc's).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

using namespace TransferTest;
using Vaelstor::ImageDownloadWorker;
using Vaelstor::Testing::Entry;
using Vaelstor::Testing::FakeMethods;
using Vaelstor::Testing::FakeReply;
using Vaelstor::Testing::RecordedRequest;

namespace {

const std::string kTaskUrl = "http://gallery.test/vls/gallery/v3/user/1234/full/99/storage";

std::string blockUrl(size_t i)
{
    return "http://node.test/block/" + std::to_string(i);
}

// What the service holds for one photo, and the ways a test may spoil it.
struct Scenario
{
    std::vector<std::string> blocks{patterned(1000, 1), patterned(1000, 2), patterned(517, 3)};
    // The photo's size as the application's album listing gives it, handed to
    // the worker; -1: not known.
    int64_t listedSize = -1;
    int queryStatus = 200;
    std::function<void(json_spirit::mObject &kss)> editKss;
    std::function<void(json_spirit::mObject &reply)> editReply;
    std::function<void(size_t index, FakeReply &reply)> editBlock;
    // Answers requests to other URLs (true when it did).
    std::function<bool(const RecordedRequest &request, FakeReply &reply)> elsewhere;

    json_spirit::mObject reply() const
    {
        json_spirit::mArray list;
        int64_t photoSize = 0;
        for (size_t i = 0; i < blocks.size(); ++i) {
            photoSize += int64_t(blocks[i].size());
            list.push_back(json_spirit::mObject{{"size", blocks[i].size()},
                                                {"urls", json_spirit::mArray{blockUrl(i), "http://unused.test/"}},
                                                {"sha1", Vaelstor::sha1Hex(blocks[i].data(), int(blocks[i].size()))}});
        }
        json_spirit::mObject kss{{"secure_key", kKeyHex}, {"blocks", list}};
        if (editKss)
            editKss(kss);
        // The local service's reply lists the photo itself too, with its size
        // (the service's own does not).
        json_spirit::mObject reply{
            {"code", 0},
            {"data", json_spirit::mObject{{"content", json_spirit::mObject{{"id", 99}, {"size", photoSize}}},
                                          {"kss", kss}}}};
        if (editReply)
            editReply(reply);
        return reply;
    }

    void serve(FakeMethods &fake) const
    {
        const json_spirit::mObject answer = reply();
        fake.setReplyHandler([this, answer](const RecordedRequest &r) {
            FakeReply out;
            if (elsewhere && elsewhere(r, out))
                return out;
            if (r.url == kTaskUrl) {
                out.response = queryStatus == 200 ? GalleryTest::jsonReply(Vaelstor::jsonToText(answer))
                                                  : FakeMethods::reply(queryStatus);
                return out;
            }
            for (size_t i = 0; i < blocks.size(); ++i) {
                if (r.url != blockUrl(i))
                    continue;
                const int64_t size = int64_t(blocks[i].size());
                out.response = FakeMethods::reply(200, rc4(blocks[i]));
                out.progress = {{size / 2, size, Vaelstor::Http::ProgressType::Download},
                                {size, size, Vaelstor::Http::ProgressType::Upload}, // not counted
                                {size, size, Vaelstor::Http::ProgressType::Download}};
                if (editBlock)
                    editBlock(i, out);
                return out;
            }
            out.response = FakeMethods::reply(404);
            return out;
        });
    }
};

class DownloadWorkerTest : public ::testing::Test
{
protected:
    std::shared_ptr<ImageDownloadWorker> makeWorker(std::shared_ptr<std::ostream> stream = nullptr,
                                                    int64_t listedSize = -1)
    {
        service = makeService(wrapTable ? wrapTable(fake.methods()) : fake.methods());
        this->stream = stream ? stream : std::make_shared<std::stringstream>();
        Vaelstor::Http::CookieItem cookie;
        cookie.name = "userId";
        cookie.value = "1234";
        const Vaelstor::CookieMap cookies{{"userId", cookie}};
        auto info = std::make_shared<ImageDownloadWorker::RequestInfo>(99, 0, 1234, kTaskUrl, GalleryTest::security(),
                                                                       "ph-value", "token", "UA/1", cookies,
                                                                       listedSize);
        auto worker = std::make_shared<ImageDownloadWorker>(service, info, this->stream, 7);
        worker->progressSignal.connect([this](long long current, long long total) {
            std::lock_guard<std::mutex> lock(progressMutex);
            progress.emplace_back(current, total);
        });
        return worker;
    }

    std::string written() const { return static_cast<std::stringstream &>(*stream).str(); }

    FakeMethods fake;
    // Stands between the worker and the fake transport when set.
    std::function<Vaelstor::Http::Methods(Vaelstor::Http::Methods)> wrapTable;
    Vaelstor::HttpService service;
    std::shared_ptr<std::ostream> stream;
    std::mutex progressMutex;
    std::vector<std::pair<long long, long long>> progress;
};

TEST_F(DownloadWorkerTest, downloadsChecksAndMergesEveryBlockInOrder)
{
    Scenario scenario;
    scenario.serve(fake);
    auto worker = makeWorker();
    *stream << "old content that is longer than nothing";
    const RunResult run = runWorker(worker);

    ASSERT_EQ(run.result, Result::Success);
    EXPECT_EQ(run.emitted, 1);
    EXPECT_EQ(run.value, json_spirit::mValue(scenario.reply()));
    const std::string whole = scenario.blocks[0] + scenario.blocks[1] + scenario.blocks[2];
    EXPECT_EQ(written().substr(0, whole.size()), whole); // written from position 0

    const auto requests = fake.requests();
    ASSERT_EQ(requests.size(), 4u);
    const RecordedRequest &query = requests[0];
    EXPECT_EQ(query.entry, Entry::Get);
    EXPECT_EQ(query.url, kTaskUrl);
    EXPECT_EQ(query.headers, (Vaelstor::HeaderMap{{"User-Agent", "UA/1"}}));
    EXPECT_EQ(query.cookies.count("userId"), 1u);
    std::vector<std::string> keys;
    for (const auto &item : query.queries)
        keys.push_back(item.first);
    EXPECT_EQ(keys, (std::vector<std::string>{"needReRequest", "retry", "signature", "ubiIndex"}));
    EXPECT_EQ(GalleryTest::decrypt(query.queries.at("ubiIndex")), "0");
    // The retry items are enciphered twice: once when added, once when signed.
    EXPECT_EQ(GalleryTest::decrypt(GalleryTest::decrypt(query.queries.at("retry"))), "0");
    EXPECT_EQ(GalleryTest::decrypt(GalleryTest::decrypt(query.queries.at("needReRequest"))), "FALSE");
    for (size_t i = 0; i < 3; ++i) {
        const RecordedRequest &block = requests[i + 1];
        EXPECT_EQ(block.url, blockUrl(i)); // only the first URL of a block
        EXPECT_EQ(block.headers, (Vaelstor::HeaderMap{{"User-Agent", "UA/1"}}));
        EXPECT_TRUE(block.cookies.empty());
        EXPECT_TRUE(block.queries.empty());
        EXPECT_TRUE(block.hasProgress);
    }

    // Progress counts the bytes of finished blocks plus the running one, over the
    // blocks' total; upload reports are ignored.
    std::lock_guard<std::mutex> lock(progressMutex);
    const std::vector<std::pair<long long, long long>> expected{{500, 2517},  {1000, 2517}, {1500, 2517},
                                                                {2000, 2517}, {2258, 2517}, {2517, 2517}};
    EXPECT_EQ(progress, expected);
}

// A block whose first reply is a code-308 redirect larger than the block: the
// redirect's bytes are reported while it arrives, but they are none of the
// file's, so the whole never passes 100 % and the redirect's share is taken
// back once it is followed.
TEST_F(DownloadWorkerTest, progressCountsOnlyTheFilesBytesAcrossARedirect)
{
    Scenario scenario;
    const std::string movedUrl = "http://node2.test/block/2";
    const std::string redirect = Vaelstor::jsonToText(json_spirit::mObject{
        {"code", 308},
        {"data", json_spirit::mObject{{"redirectUrl", movedUrl}, {"isPermanent", false}}},
        {"padding", std::string(3000, 'p')}});
    scenario.editBlock = [&](size_t i, FakeReply &r) {
        if (i != 2)
            return;
        r.response = GalleryTest::jsonReply(redirect);
        const int64_t size = int64_t(r.response.body.size());
        r.progress = {{size / 2, size, Vaelstor::Http::ProgressType::Download},
                      {size, size, Vaelstor::Http::ProgressType::Download}};
    };
    const std::string moved = rc4(scenario.blocks[2]);
    scenario.elsewhere = [&](const RecordedRequest &r, FakeReply &out) {
        if (r.url != movedUrl)
            return false;
        out.response = FakeMethods::reply(200, moved);
        out.progress = {{int64_t(moved.size()), int64_t(moved.size()), Vaelstor::Http::ProgressType::Download}};
        return true;
    };
    scenario.serve(fake);
    auto worker = makeWorker();
    const RunResult run = runWorker(worker);

    ASSERT_EQ(run.result, Result::Success);
    const std::string whole = scenario.blocks[0] + scenario.blocks[1] + scenario.blocks[2];
    EXPECT_EQ(written().substr(0, whole.size()), whole);
    std::lock_guard<std::mutex> lock(progressMutex);
    ASSERT_FALSE(progress.empty());
    for (const auto &report : progress)
        EXPECT_LE(report.first, report.second);
    EXPECT_EQ(progress.back(), (std::pair<long long, long long>(2517, 2517)));
    // Once the redirect is followed, block 2 starts again from nothing.
    EXPECT_NE(std::find(progress.begin(), progress.end(), std::pair<long long, long long>(2000, 2517)),
              progress.end());
}

// A plain file stream gets the blocks from position 0 over what the file
// held, with bytes the stream held unwritten before the merge going out first
// and the stream's position after the last block; a file opened for appending
// gets the blocks at its end.
TEST_F(DownloadWorkerTest, fileStreamGetsTheBlocksFromItsStart)
{
    Scenario scenario;
    scenario.serve(fake);
    const std::string whole = scenario.blocks[0] + scenario.blocks[1] + scenario.blocks[2];
    const std::string dir = ::testing::TempDir();
    const std::string path = dir + "/merge-" + std::to_string(::getpid());
    const std::string older(whole.size() + 100, 'o');
    std::ofstream(path, std::ios::binary) << older;
    auto file = std::make_shared<std::ofstream>(path, std::ios::in | std::ios::out | std::ios::binary);
    ASSERT_TRUE(file->is_open());
    *file << "pending"; // still in the stream's buffer
    auto worker = makeWorker(file);
    ASSERT_EQ(runWorker(worker).result, Result::Success);
    EXPECT_EQ(int64_t(file->tellp()), int64_t(whole.size()));
    file->close();
    std::ifstream in(path, std::ios::binary);
    const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, whole + older.substr(whole.size()));

    Scenario again;
    again.serve(fake);
    auto appending = std::make_shared<std::ofstream>(path, std::ios::app | std::ios::binary);
    auto second = makeWorker(appending);
    ASSERT_EQ(runWorker(second).result, Result::Success);
    appending->close();
    std::ifstream reread(path, std::ios::binary);
    const std::string appended((std::istreambuf_iterator<char>(reread)), std::istreambuf_iterator<char>());
    EXPECT_EQ(appended, content + whole);
    std::remove(path.c_str());
}

// A file buffer of the caller's own that counts what passes through it sees
// every byte: the kernel would write past it.
class CountingFileBuffer : public std::filebuf
{
public:
    std::streamsize counted = 0;

protected:
    std::streamsize xsputn(const char *data, std::streamsize size) override
    {
        m_inPut = true; // the base may hand single bytes to overflow: counted here
        const std::streamsize n = std::filebuf::xsputn(data, size);
        m_inPut = false;
        counted += n;
        return n;
    }
    int_type overflow(int_type c) override
    {
        if (!m_inPut && !traits_type::eq_int_type(c, traits_type::eof()))
            ++counted;
        return std::filebuf::overflow(c);
    }

private:
    bool m_inPut = false;
};

TEST_F(DownloadWorkerTest, fileBufferOfItsOwnKeepsTheStreamCopy)
{
    Scenario scenario;
    scenario.serve(fake);
    const std::string whole = scenario.blocks[0] + scenario.blocks[1] + scenario.blocks[2];
    const std::string path = ::testing::TempDir() + "/counted-" + std::to_string(::getpid());
    auto buffer = std::make_shared<CountingFileBuffer>();
    ASSERT_TRUE(buffer->open(path, std::ios::out | std::ios::trunc | std::ios::binary));
    auto out = std::shared_ptr<std::ostream>(new std::ostream(buffer.get()), [buffer](std::ostream *s) { delete s; });
    auto worker = makeWorker(out);
    ASSERT_EQ(runWorker(worker).result, Result::Success);
    EXPECT_EQ(buffer->counted, std::streamsize(whole.size()));
    buffer->close();
    std::ifstream in(path, std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), whole);
    std::remove(path.c_str());
}

TEST_F(DownloadWorkerTest, blocksWaitInPrivateFilesThatGoWithTheWorker)
{
    Scenario scenario;
    scenario.serve(fake);
    auto worker = makeWorker();
    ASSERT_EQ(runWorker(worker).result, Result::Success);

    std::error_code ec;
    const auto dir = Vaelstor::blockTempDir(ec);
    ASSERT_FALSE(ec);
    struct stat dirStat;
    ASSERT_EQ(::stat(dir.c_str(), &dirStat), 0);
    EXPECT_EQ(dirStat.st_mode & 0777, 0700u);
    const auto files = worker->temporaryFiles();
    ASSERT_EQ(files.size(), 3u);
    for (const auto &entry : files) {
        EXPECT_EQ(boost::filesystem::path(entry.second).parent_path(), dir);
        struct stat st;
        ASSERT_EQ(::lstat(entry.second.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        std::ifstream in(entry.second, std::ios::binary);
        const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(content, scenario.blocks[entry.first]); // deciphered
    }
    worker.reset();
    for (const auto &entry : files)
        EXPECT_FALSE(boost::filesystem::exists(entry.second));
}

TEST_F(DownloadWorkerTest, everyBlockFileIsTriedEvenWhenOneCannotBeRemoved)
{
    Scenario scenario;
    scenario.serve(fake);
    auto worker = makeWorker();
    ASSERT_EQ(runWorker(worker).result, Result::Success);
    const auto files = worker->temporaryFiles();
    ASSERT_EQ(files.size(), 3u);
    // The second path becomes a folder that is not empty: its removal fails.
    const std::string stuck = files.at(1);
    boost::filesystem::remove(stuck);
    boost::filesystem::create_directory(stuck);
    std::ofstream(stuck + "/inside") << "x";

    worker.reset();
    EXPECT_FALSE(boost::filesystem::exists(files.at(0)));
    EXPECT_TRUE(boost::filesystem::exists(stuck));
    EXPECT_FALSE(boost::filesystem::exists(files.at(2)));
    boost::filesystem::remove_all(stuck);
}

// A stream buffer that can be positioned at its start, as a file can.
class SeekableBuffer : public std::streambuf
{
protected:
    pos_type seekoff(off_type, std::ios::seekdir, std::ios::openmode) override { return pos_type(off_type(0)); }
    pos_type seekpos(pos_type, std::ios::openmode) override { return pos_type(off_type(0)); }
};

// A stream that takes writes into its buffer but fails when flushed.
class FailingFlushBuffer : public SeekableBuffer
{
public:
    FailingFlushBuffer() : m_buffer(1 << 20) { setp(m_buffer.data(), m_buffer.data() + m_buffer.size()); }

protected:
    int sync() override { return -1; }

private:
    std::vector<char> m_buffer;
};

// A stream that fails every write.
class FailingWriteBuffer : public SeekableBuffer
{
protected:
    int_type overflow(int_type) override { return traits_type::eof(); }
};

// A buffer positioned by its file's descriptor that fails every write.
class DescriptorOnlyBuffer : public std::streambuf
{
public:
    explicit DescriptorOnlyBuffer(int fd) : m_fd(fd) {}

protected:
    pos_type seekoff(off_type off, std::ios::seekdir dir, std::ios::openmode) override
    {
        return pos_type(::lseek(m_fd, off, dir == std::ios::beg ? SEEK_SET : dir == std::ios::cur ? SEEK_CUR : SEEK_END));
    }
    pos_type seekpos(pos_type pos, std::ios::openmode) override { return pos_type(::lseek(m_fd, off_t(pos), SEEK_SET)); }
    int_type overflow(int_type) override { return traits_type::eof(); }

private:
    int m_fd;
};

// A stream of the application's own that offers its file's descriptor; any
// byte sent through the stream itself fails the run.
class DescriptorStream : public std::ostream, public Vaelstor::KernelCopyTarget
{
public:
    explicit DescriptorStream(int fd) : std::ostream(nullptr), m_buffer(fd), m_fd(fd) { rdbuf(&m_buffer); }
    int kernelCopyDescriptor() override { return m_fd; }

private:
    DescriptorOnlyBuffer m_buffer;
    int m_fd;
};

// The kernel copy writes from the stream's start over what the file held and
// leaves the descriptor's position after the last block, where the stream's
// position is read from.
TEST_F(DownloadWorkerTest, streamOfferingItsFileTakesTheBlocksThroughTheKernel)
{
    Scenario scenario;
    scenario.serve(fake);
    const std::string whole = scenario.blocks[0] + scenario.blocks[1] + scenario.blocks[2];
    const std::string path = ::testing::TempDir() + "/offered-" + std::to_string(::getpid());
    const std::string older(whole.size() + 100, 'o');
    std::ofstream(path, std::ios::binary) << older;
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::lseek(fd, 40, SEEK_SET), 40);
    auto worker = makeWorker(std::make_shared<DescriptorStream>(fd));
    EXPECT_EQ(runWorker(worker).result, Result::Success);
    EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), off_t(whole.size()));
    ::close(fd);
    std::ifstream in(path, std::ios::binary);
    const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(content == whole + older.substr(whole.size())) << "file holds " << content.size() << " bytes";
    std::remove(path.c_str());
}

struct ErrorCase
{
    const char *name;
    std::function<void(Scenario &)> setup;
    Result result;
    bool retriable;
    int requests; // requests made in all
    std::function<std::shared_ptr<std::ostream>()> stream = nullptr;
    bool hookFails = false;
};

std::ostream &operator<<(std::ostream &out, const ErrorCase &c)
{
    return out << c.name;
}

// Lists the photo with `listed` bytes and its three blocks with `sizes` (a
// null size: the block has no size member).
std::function<void(Scenario &)> sized(json_spirit::mValue listed, std::vector<json_spirit::mValue> sizes)
{
    return [listed, sizes](Scenario &s) {
        s.editReply = [listed](json_spirit::mObject &r) {
            r["data"].get_ref<json_spirit::mObject &>()["content"].get_ref<json_spirit::mObject &>()["size"] = listed;
        };
        s.editKss = [sizes](json_spirit::mObject &k) {
            auto &blocks = k["blocks"].get_ref<json_spirit::mArray &>();
            for (size_t i = 0; i < sizes.size(); ++i) {
                auto &block = blocks[i].get_ref<json_spirit::mObject &>();
                if (sizes[i].is_null())
                    block.erase("size");
                else
                    block["size"] = sizes[i];
            }
        };
    };
}

template <class Buffer>
std::shared_ptr<std::ostream> streamOver()
{
    auto buffer = std::make_shared<Buffer>();
    return std::shared_ptr<std::ostream>(new std::ostream(buffer.get()), [buffer](std::ostream *s) { delete s; });
}

const ErrorCase kErrors[] = {
    {"noReply", [](Scenario &s) { s.queryStatus = 0; }, Result::NetworkError, true, 1},
    {"queryNotFound", [](Scenario &s) { s.queryStatus = 404; }, Result::FileNotFound, false, 1},
    {"queryForbidden", [](Scenario &s) { s.queryStatus = 403; }, Result::AuthError, false, 1},
    {"queryBadGateway", [](Scenario &s) { s.queryStatus = 502; }, Result::ServerError, true, 1},
    {"replyCodeFileGone", [](Scenario &s) { s.editReply = [](json_spirit::mObject &r) { r["code"] = 50008; }; },
     Result::FileNotFound, false, 1},
    {"replyWithoutCode", [](Scenario &s) { s.editReply = [](json_spirit::mObject &r) { r.erase("code"); }; },
     Result::ServerError, false, 1},
    {"noBlocks", [](Scenario &s) { s.editKss = [](json_spirit::mObject &k) { k.erase("blocks"); }; },
     Result::BadReply, false, 1},
    // Sizes that add up beyond any photo: no block is asked for.
    {"blockSizesOverflow",
     sized(std::numeric_limits<int64_t>::max(),
           {std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::max(), 517}),
     Result::BadReply, false, 1},
    {"blockWithoutUrls",
     [](Scenario &s) {
         s.editKss = [](json_spirit::mObject &k) {
             k["blocks"].get_ref<json_spirit::mArray &>()[1].get_ref<json_spirit::mObject &>().erase("urls");
         };
     },
     Result::BadReply, false, 2},
    {"blockNotAnObject",
     [](Scenario &s) {
         s.editKss = [](json_spirit::mObject &k) { k["blocks"].get_ref<json_spirit::mArray &>().push_back(7); };
     },
     Result::NetworkError, true, 1},
    {"keyOddLength", [](Scenario &s) { s.editKss = [](json_spirit::mObject &k) { k["secure_key"] = "ABC"; }; },
     Result::NetworkError, true, 1},
    {"keyNotHex", [](Scenario &s) { s.editKss = [](json_spirit::mObject &k) { k["secure_key"] = "zz"; }; },
     Result::NetworkError, true, 1},
    {"keyEmptyFailsAtFirstBlock",
     [](Scenario &s) { s.editKss = [](json_spirit::mObject &k) { k["secure_key"] = ""; }; }, Result::NetworkError,
     true, 2},
    {"blockServerError",
     [](Scenario &s) {
         s.editBlock = [](size_t i, FakeReply &r) {
             if (i == 1)
                 r.response = FakeMethods::reply(500);
         };
     },
     Result::ServerError, true, 3},
    // Hostile replies: block URLs of other schemes are never fetched; a block
    // answered 400 is refused access, not a network failure to retry.
    {"blockUrlFileScheme",
     [](Scenario &s) {
         s.editKss = [](json_spirit::mObject &k) {
             k["blocks"].get_ref<json_spirit::mArray &>()[0].get_ref<json_spirit::mObject &>()["urls"] =
                 json_spirit::mArray{"file:///etc/passwd"};
         };
     },
     Result::BadReply, false, 1},
    {"laterBlockUrlFtp",
     [](Scenario &s) {
         s.editKss = [](json_spirit::mObject &k) {
             k["blocks"].get_ref<json_spirit::mArray &>()[1].get_ref<json_spirit::mObject &>()["urls"] =
                 json_spirit::mArray{"ftp://node.test/b1"};
         };
     },
     Result::BadReply, false, 2},
    {"blockBadRequest",
     [](Scenario &s) {
         s.editBlock = [](size_t i, FakeReply &r) {
             if (i == 0)
                 r.response = FakeMethods::reply(400);
         };
     },
     Result::AuthError, true, 2},
    {"blockEmptyBody",
     [](Scenario &s) { s.editBlock = [](size_t, FakeReply &r) { r.response.body.clear(); }; }, Result::NetworkError,
     true, 2},
    {"blockDigestWrong",
     [](Scenario &s) {
         s.editBlock = [](size_t i, FakeReply &r) {
             if (i == 2)
                 r.response.body[0] ^= 1;
         };
     },
     Result::BlockHashMismatch, true, 4},
    {"digestOfOtherLength",
     [](Scenario &s) {
         s.editKss = [](json_spirit::mObject &k) {
             k["blocks"].get_ref<json_spirit::mArray &>()[0].get_ref<json_spirit::mObject &>()["sha1"] = "ABCD";
         };
     },
     // Block 1 is asked for while block 0 is checked; that request is aborted.
     Result::BlockHashMismatch, true, 3},
    {"beforeStreamRefuses", [](Scenario &) {}, Result::StreamError, false, 4, nullptr, true},
    {"streamRefusesWrites", [](Scenario &) {}, Result::WriteError, false, 4, streamOver<FailingWriteBuffer>},
    {"streamFailsToFlush", [](Scenario &) {}, Result::WriteError, false, 4, streamOver<FailingFlushBuffer>},
};

class DownloadWorkerErrors : public DownloadWorkerTest, public ::testing::WithParamInterface<ErrorCase>
{
};

TEST_P(DownloadWorkerErrors, endsWithTheFailureResult)
{
    const ErrorCase &c = GetParam();
    Scenario scenario;
    c.setup(scenario);
    scenario.serve(fake);
    auto worker = makeWorker(c.stream ? c.stream() : nullptr, scenario.listedSize);
    if (c.hookFails)
        worker->setStreamCallbacks([](std::shared_ptr<std::ostream>) { return false; }, nullptr);

    const RunResult run = runWorker(worker);
    EXPECT_EQ(run.result, c.result);
    EXPECT_EQ(run.retriable, c.retriable);
    EXPECT_EQ(run.emitted, 1);
    EXPECT_EQ(fake.requestCount(), size_t(c.requests));
    // The next block's request, already out when a block fails its check, is
    // aborted at once.
    if (c.name == std::string("digestOfOtherLength")) {
        ASSERT_TRUE(fake.waitForIdle());
        EXPECT_EQ(fake.abortedIds(), std::vector<int32_t>{fake.requests().back().id});
    }
    if (c.result == Result::FileNotFound && scenario.queryStatus == 200) {
        EXPECT_EQ(run.value.at("code"), 50008); // a reply failure carries the reply
    }
}

INSTANTIATE_TEST_SUITE_P(Table, DownloadWorkerErrors, ::testing::ValuesIn(kErrors),
                         [](const auto &info) { return std::string(info.param.name); });

// Gives the reply the content object `content`, or none when it is null.
void replyContent(Scenario &s, json_spirit::mValue content)
{
    s.editReply = [content](json_spirit::mObject &r) {
        auto &data = r["data"].get_ref<json_spirit::mObject &>();
        if (content.is_null())
            data.erase("content");
        else
            data["content"] = content;
    };
}

// Block sizes only feed the progress total: whatever the listing, the
// reply's content or the blocks themselves say about sizes, each block stands
// by its digest and the photo comes out byte-exact. Only sizes that add up
// beyond any photo are refused, before any block is asked for.
struct SizeCase
{
    const char *name;
    int64_t listed;                         // handed to the worker; -1: the listing gave no integer size
    json_spirit::mValue contentSize;        // the reply's content.size; null: the reply has no content
    std::vector<json_spirit::mValue> sizes; // the three blocks' sizes (null: none); empty: their true sizes
    Result result;
    int64_t progressTotal; // the total of every progress report when it succeeds
};

std::ostream &operator<<(std::ostream &out, const SizeCase &c)
{
    return out << c.name;
}

const int64_t kMax = std::numeric_limits<int64_t>::max();
const json_spirit::mValue kNoContent;
const json_spirit::mValue kNoSize;

const SizeCase kSizeCases[] = {
    {"listedNoContent", 2517, kNoContent, {}, Result::Success, 2517},
    {"listedOverContent", 2517, 9999, {}, Result::Success, 2517},
    {"nothingKnown", -1, kNoContent, {}, Result::Success, 2517},
    // What a careless host sends: a listing that gives 2517.0 or no size at
    // all (read as 0, or not known when the caller tells), a reply whose own
    // size is a real number, blocks without sizes, a size off by one, a photo
    // declared larger than its bytes (its size taken while the file was still
    // being written).
    {"listedSizeReadsZero", 0, kNoContent, {}, Result::Success, 2517},
    {"listingWithoutSize", -1, kNoContent, {}, Result::Success, 2517},
    {"replySizeRealNumber", -1, 2517.0, {}, Result::Success, 2517},
    {"blocksWithoutSize", 2517, kNoContent, {kNoSize, kNoSize, kNoSize}, Result::Success, 0},
    {"blockSizeOffByOne", 2517, kNoContent, {1000, 1000, 518}, Result::Success, 2518},
    {"photoDeclaredLargerThanItsBytes", 2600, 2600, {}, Result::Success, 2517},
    {"blockSizesShortOfThePhoto", 2517, 2517, {1000, 1000, 516}, Result::Success, 2516},
    {"listedDiffersFromContent", 2516, 2517, {}, Result::Success, 2517},
    {"contentSizeNegative", -1, -2517, {}, Result::Success, 2517},
    // A negative size counts 0; the total may reach the largest one.
    {"negativeBlockSizeThatStillAddsUp", 2517, 2517, {-1000, 3000, 517}, Result::Success, 3517},
    {"sumReachesTheLimit", -1, kNoContent, {kMax - 2000, 1000, 1000}, Result::Success, kMax},
    {"sumOneBeyondTheLimit", -1, kNoContent, {kMax - 1999, 1000, 1000}, Result::BadReply, 0},
    {"listedSumOverflows", kMax, kNoContent, {kMax, kMax, 517}, Result::BadReply, 0},
    {"nothingKnownSumOverflows", -1, kNoContent, {kMax, kMax, 517}, Result::BadReply, 0},
    // Sizes that fall short of the bytes that come: a block without a size, of
    // size 0 or of a negative size counts none of its bytes, a block listed
    // smaller than it is no more than its size, so the bytes done never pass
    // the total.
    {"oneBlockWithoutSize", -1, kNoContent, {kNoSize, 1000, 517}, Result::Success, 1517},
    {"oneBlockOfSizeZero", -1, kNoContent, {0, 1000, 517}, Result::Success, 1517},
    {"negativeBlockSizeShortOfThePhoto", 2517, 2517, {-1000, 1000, 517}, Result::Success, 1517},
    {"everyBlockListedSmaller", -1, kNoContent, {1, 2, 3}, Result::Success, 6},
};

class DownloadWorkerSizes : public DownloadWorkerTest, public ::testing::WithParamInterface<SizeCase>
{
};

TEST_P(DownloadWorkerSizes, blockSizesOnlyFeedTheProgressTotal)
{
    const SizeCase &c = GetParam();
    Scenario scenario;
    const std::string whole = scenario.blocks[0] + scenario.blocks[1] + scenario.blocks[2];
    replyContent(scenario, c.contentSize.is_null()
                               ? kNoContent
                               : json_spirit::mValue(json_spirit::mObject{{"id", 99}, {"size", c.contentSize}}));
    scenario.editKss = [&c](json_spirit::mObject &k) {
        auto &blocks = k["blocks"].get_ref<json_spirit::mArray &>();
        for (size_t i = 0; i < c.sizes.size(); ++i) {
            auto &block = blocks[i].get_ref<json_spirit::mObject &>();
            if (c.sizes[i].is_null())
                block.erase("size");
            else
                block["size"] = c.sizes[i];
        }
    };
    scenario.serve(fake);
    auto worker = makeWorker(nullptr, c.listed);

    const RunResult run = runWorker(worker);
    EXPECT_EQ(run.result, c.result);
    EXPECT_EQ(run.emitted, 1);
    if (c.result == Result::Success) {
        EXPECT_EQ(fake.requestCount(), 4u);
        EXPECT_TRUE(written() == whole) << written().size() << " bytes written";
        std::lock_guard<std::mutex> lock(progressMutex);
        ASSERT_FALSE(progress.empty());
        for (const auto &report : progress) {
            EXPECT_EQ(report.second, c.progressTotal);
            EXPECT_GE(report.first, 0);
            EXPECT_LE(report.first, report.second);
        }
        // Every block arrived whole, so in the end each counts its bytes up to
        // its listed size.
        int64_t done = 0;
        for (size_t i = 0; i < scenario.blocks.size(); ++i) {
            const int64_t bytes = int64_t(scenario.blocks[i].size());
            const int64_t listed = c.sizes.empty() ? bytes : c.sizes[i].is_null() ? 0 : c.sizes[i].get<int64_t>();
            done += std::min(bytes, std::max<int64_t>(listed, 0));
        }
        EXPECT_EQ(progress.back().first, done);
    } else {
        EXPECT_FALSE(run.retriable);
        EXPECT_EQ(fake.requestCount(), 1u); // no block is asked for
        EXPECT_EQ(written(), "");
    }
}

INSTANTIATE_TEST_SUITE_P(Table, DownloadWorkerSizes, ::testing::ValuesIn(kSizeCases),
                         [](const auto &info) { return std::string(info.param.name); });

// Heap bytes the process holds right now, large blocks included.
size_t heapBytesInUse()
{
#if defined(__SANITIZE_ADDRESS__)
    return __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
#endif
}

// The text of a query reply listing `count` blocks, each padded with a member
// the download never reads, to about `bytes` of JSON. Block 0 is `first`.
std::string paddedReply(size_t count, size_t bytes, const std::string &first)
{
    const std::string head = R"({"code":0,"data":{"kss":{"secure_key":")" + kKeyHex + R"(","blocks":[)";
    const std::string firstDigest = Vaelstor::sha1Hex(first.data(), int(first.size()));
    const size_t perBlock = (bytes - head.size()) / count;
    std::string text = head;
    text.reserve(bytes + 4096);
    for (size_t i = 0; i < count; ++i) {
        std::string block = R"({"size":)" + std::to_string(first.size()) + R"(,"urls":[")" + blockUrl(i) +
                            R"("],"sha1":")" + (i == 0 ? firstDigest : std::string(40, 'A')) + R"(","pad":[)";
        // Small numbers: two bytes of text, a whole value each once parsed.
        while (block.size() + 4 < perBlock)
            block += "0,";
        block += "0]}";
        text += block;
        text += i + 1 < count ? "," : "]}}}";
    }
    return text;
}

// A reply near the bound on reply text that lists the most blocks a reply may:
// while the blocks arrive the run holds one compact block list and what it
// will report at its end, not the reply's text and parsed copies of it.
TEST_F(DownloadWorkerTest, aLargeBlockListIsHeldOnceWhileTheBlocksArrive)
{
    const std::string first = patterned(1000, 1);
    std::string text = paddedReply(Vaelstor::DownloadBlockList::kMaxBlocks,
                                   Vaelstor::kMaxGalleryReplyBytes - 64 * 1024, first);
    ASSERT_LE(text.size(), Vaelstor::kMaxGalleryReplyBytes);
    const Vaelstor::Http::Response query = GalleryTest::jsonReply(text);
    text = std::string();
    std::atomic<size_t> duringBlocks{0};
    fake.setReplyHandler([&](const RecordedRequest &r) {
        FakeReply out;
        if (r.url == kTaskUrl) {
            out.response = query;
            return out;
        }
        duringBlocks = heapBytesInUse();
        // One block is enough to look at; a missing block ends the run.
        out.response = FakeMethods::reply(404);
        return out;
    });
    auto worker = makeWorker();
    const size_t before = heapBytesInUse();

    // Parsing 8 MiB of JSON twice (the redirect check reads it too) takes
    // seconds in a sanitizer build.
    const RunResult run = runWorker(worker, nullptr, boost::chrono::seconds(120));
    ASSERT_EQ(run.result, Result::FileNotFound);
    ASSERT_EQ(fake.requestCount(), 2u);
    const size_t held = duringBlocks > before ? duringBlocks - before : 0;
    std::printf("heap held while the blocks arrive: %.1f MiB\n", double(held) / (1 << 20));
    // The reply's text is 8 MiB; its list of blocks a few MiB.
    EXPECT_LT(held, size_t(40) << 20);
}

TEST_F(DownloadWorkerTest, digestMatchIgnoresCaseAndSurroundingSpace)
{
    Scenario scenario;
    scenario.editKss = [&](json_spirit::mObject &k) {
        auto &block = k["blocks"].get_ref<json_spirit::mArray &>()[0].get_ref<json_spirit::mObject &>();
        block["sha1"] = "  " + sha1Lower(scenario.blocks[0]) + "\t";
    };
    scenario.serve(fake);
    auto worker = makeWorker();
    EXPECT_EQ(runWorker(worker).result, Result::Success);
}

// A photo listed with exactly 0 bytes comes with no blocks: it is written as an
// empty file, its target opened by the hook and finished like any other. A
// reply without blocks for a photo the listing gave no integer size (whatever
// the reply itself says) or a size above 0 stays a bad one, and the file is
// left alone.
TEST_F(DownloadWorkerTest, anEmptyPhotoIsWrittenAsAnEmptyFile)
{
    const std::string path = ::testing::TempDir() + "/empty-photo-" + std::to_string(::getpid());
    auto fileContent = [&path] {
        std::ifstream in(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    struct Row
    {
        const char *name;
        int64_t listed;
        json_spirit::mValue content; // the reply's content object; null: none
        bool empty;                  // written as an empty file, else a bad reply
    };
    const json_spirit::mObject withoutSize{{"id", 99}};
    const json_spirit::mObject sizeZero{{"id", 99}, {"size", 0}};
    const Row rows[] = {
        {"listed empty, reply without content", 0, kNoContent, true},
        {"listed empty, reply lists more", 0, json_spirit::mObject{{"id", 99}, {"size", 5}}, true},
        {"not listed, reply lists size 0", -1, sizeZero, false},
        {"not listed, reply lists no size", -1, withoutSize, false},
        {"not listed, reply without content", -1, kNoContent, false},
        {"listed with bytes, reply lists size 0", 5, sizeZero, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        std::ofstream(path, std::ios::binary | std::ios::trunc) << "bytes of an older download";
        Scenario scenario;
        scenario.blocks.clear();
        replyContent(scenario, row.content);
        scenario.serve(fake);
        auto file = std::make_shared<std::ofstream>();
        auto worker = makeWorker(file, row.listed);
        auto opened = std::make_shared<std::atomic<int>>(0);
        worker->setStreamCallbacks(
            [path, opened](std::shared_ptr<std::ostream> stream) {
                ++*opened;
                auto &out = dynamic_cast<std::ofstream &>(*stream);
                out.open(path, std::ios::out | std::ios::trunc | std::ios::binary);
                return out.is_open();
            },
            nullptr);
        const size_t before = fake.requestCount();
        const RunResult run = runWorker(worker);
        file->close();

        EXPECT_EQ(fake.requestCount() - before, 1u); // the query only
        if (row.empty) {
            EXPECT_EQ(run.result, Result::Success);
            EXPECT_EQ(run.value, json_spirit::mValue(scenario.reply()));
            EXPECT_EQ(*opened, 1);
            EXPECT_EQ(fileContent(), "");
            EXPECT_TRUE(worker->temporaryFiles().empty());
        } else {
            EXPECT_EQ(run.result, Result::BadReply);
            EXPECT_EQ(*opened, 0);
            EXPECT_EQ(fileContent(), "bytes of an older download");
        }
    }
    std::remove(path.c_str());
}

TEST_F(DownloadWorkerTest, cancelWhileABlockIsInFlightEndsWithAborted)
{
    Scenario scenario;
    scenario.editBlock = [](size_t i, FakeReply &r) { r.hold = i == 1; };
    scenario.serve(fake);
    auto worker = makeWorker();
    auto afterCalls = std::make_shared<std::atomic<int>>(0);
    worker->setStreamCallbacks(nullptr, [afterCalls](std::shared_ptr<std::ostream>) {
        ++*afterCalls;
        return false; // ignored
    });

    const RunResult run = runWorker(worker, [&] {
        ASSERT_TRUE(fake.waitForHeld(1));
        worker->cancel();
    });
    EXPECT_EQ(run.result, Result::Aborted);
    EXPECT_FALSE(run.retriable);
    EXPECT_EQ(*afterCalls, 1);
    EXPECT_EQ(fake.requestCount(), 3u); // no request after the cancel
    const auto aborted = fake.abortedIds();
    EXPECT_NE(std::find(aborted.begin(), aborted.end(), fake.requests()[2].id), aborted.end());
    const auto files = worker->temporaryFiles();
    EXPECT_EQ(files.size(), 1u);
    worker.reset();
    for (const auto &entry : files)
        EXPECT_FALSE(boost::filesystem::exists(entry.second));
}

// Block 0 fails its digest check while block 1's request is already out; a
// progress report the transport still makes for that abandoned request after
// the run's result is dropped: the result is the last word.
TEST_F(DownloadWorkerTest, noProgressFollowsTheResult)
{
    Scenario scenario;
    scenario.editBlock = [](size_t i, FakeReply &r) {
        if (i == 0)
            r.response.body[0] ^= 1;
        r.hold = i == 1;
    };
    scenario.serve(fake);
    // The transport keeps each block request's progress callback.
    auto callbacks = std::make_shared<std::map<std::string, Vaelstor::ProgressCallback>>();
    wrapTable = [callbacks](Vaelstor::Http::Methods table) {
        const auto get = table.get;
        table.get = [callbacks, get](const std::string &url, const Vaelstor::HeaderMap &headers,
                                     const Vaelstor::CookieMap &cookies, const Vaelstor::QueryMap &queries,
                                     Vaelstor::ResponseCallback cb, Vaelstor::ProgressCallback progress) {
            (*callbacks)[url] = progress;
            return get(url, headers, cookies, queries, std::move(cb), std::move(progress));
        };
        return table;
    };
    auto worker = makeWorker();
    const SignalOrder order(*worker);

    const RunResult run = runWorker(worker);
    ASSERT_EQ(run.result, Result::BlockHashMismatch);
    ASSERT_EQ(callbacks->count(blockUrl(1)), 1u);
    ASSERT_TRUE(fake.waitForIdle());
    fake.runAndWait([&] { callbacks->at(blockUrl(1))(500, 1000, Vaelstor::Http::ProgressType::Download); });

    const std::vector<std::string> events = order.events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), "result");
    EXPECT_EQ(std::count(events.begin(), events.end(), "result"), 1);
}

TEST_F(DownloadWorkerTest, cancelBeforeTheRunStartsSendsNothing)
{
    Scenario scenario;
    scenario.serve(fake);
    auto worker = makeWorker();
    worker->cancel();
    const RunResult run = runWorker(worker);
    EXPECT_EQ(run.result, Result::Aborted);
    EXPECT_EQ(fake.requestCount(), 0u);
}

TEST_F(DownloadWorkerTest, withoutTransportTheRunEndsWithNetworkError)
{
    service = Vaelstor::HttpService();
    auto info = std::make_shared<ImageDownloadWorker::RequestInfo>(99, 0, 1234, kTaskUrl, GalleryTest::security(),
                                                                   "", "", "", Vaelstor::CookieMap());
    auto worker = std::make_shared<ImageDownloadWorker>(service, info, std::make_shared<std::stringstream>(), 1);
    EXPECT_EQ(runWorker(worker).result, Result::NetworkError);
}

TEST(BlockTempDir, foldersOfEndedProcessesAreSweptOthersKept)
{
    std::error_code ec;
    const auto base = Vaelstor::privateTempDir(ec);
    ASSERT_FALSE(ec);
    // A process id that has just ended, and this process's own folder.
    const pid_t child = fork();
    if (child == 0)
        _exit(0);
    ASSERT_GT(child, 0);
    waitpid(child, nullptr, 0);
    const auto stale = base / ("blocks-" + std::to_string(child));
    boost::filesystem::create_directory(stale);
    std::ofstream((stale / "block-1").string()) << "left behind";
    const auto own = Vaelstor::blockTempDir(ec);
    ASSERT_FALSE(ec);
    std::ofstream((own / "block-mine").string()) << "in use";
    const auto unrelated = base / "blocks-notapid";
    boost::filesystem::create_directory(unrelated);

    Vaelstor::sweepStaleBlockDirs();
    EXPECT_FALSE(boost::filesystem::exists(stale));
    EXPECT_TRUE(boost::filesystem::exists(own / "block-mine"));
    EXPECT_TRUE(boost::filesystem::exists(unrelated));
    boost::filesystem::remove(own / "block-mine");
    boost::filesystem::remove(unrelated);
}

TEST(BlockTempDir, ownFolderGoesAtTheEndOnlyWhenEmpty)
{
    std::error_code ec;
    const auto base = Vaelstor::privateTempDir(ec);
    ASSERT_FALSE(ec);
    // The folder of a process that runs (the one that started this test).
    const auto running = base / ("blocks-" + std::to_string(::getppid()));
    const bool runningExisted = boost::filesystem::exists(running);
    boost::filesystem::create_directory(running);
    const auto own = Vaelstor::blockTempDir(ec);
    ASSERT_FALSE(ec);
    std::ofstream((own / "block-left").string()) << "not yet merged";

    Vaelstor::removeOwnBlockDir();
    EXPECT_TRUE(boost::filesystem::exists(own / "block-left")); // blocks are never lost

    boost::filesystem::remove(own / "block-left");
    Vaelstor::removeOwnBlockDir();
    EXPECT_FALSE(boost::filesystem::exists(own));
    EXPECT_TRUE(boost::filesystem::exists(running));
    Vaelstor::removeOwnBlockDir(); // nothing left to remove
    // A later download makes it again.
    EXPECT_EQ(Vaelstor::blockTempDir(ec), own);
    EXPECT_FALSE(ec);
    if (!runningExisted)
        boost::filesystem::remove(running);
}

} // namespace
