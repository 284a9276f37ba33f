// The library log with libvaelstor_debug set (this process only), and the
// "callback" error category.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>

#include <boost/filesystem.hpp>
#include <boost/log/sinks/basic_sink_backend.hpp>
#include <boost/log/sinks/sync_frontend.hpp>

#include "libvaelstor/crypto.h"
#include "libvaelstor/gallery/logredact.h"
#include "libvaelstor/log.h"
#include "libvaelstor/privatedir.h"
#include "libvaelstor/utils.h"
#include "tests/lib/logcapture.h"

// The POSIX process environment, copied below so that the spawned child inherits every variable
// plus LOG_TEST_CHILD.
extern char **environ;

using namespace Vaelstor;
using Vaelstor::Testing::LogCapture;
namespace fs = boost::filesystem;

namespace {

// Each process logs into its own folder named by its pid; the default gives this process's folder,
// and passing the child's pid gives the child's.
fs::path logFolder(pid_t pid = ::getpid())
{
    return privateTempDir() / ("libvaelstor-" + std::to_string(pid));
}

// Reads the whole file as raw bytes; a file that cannot be opened yields an empty string rather
// than an exception, so a later find() simply fails.
std::string readFile(const fs::path &path)
{
    std::ifstream in(path.string(), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

mode_t modeOf(const fs::path &p)
{
    struct stat st;
    // Masks to permission bits only (rwx plus setuid, setgid and sticky); lstat judges a symlink
    // itself rather than its target, and a failed call gives 07777, which matches neither 0700 nor
    // 0600.
    return ::lstat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 07777;
}

} // namespace

namespace LogSubject {

// Nested inside scopedWork's scope, so its record must carry both open scopes, outermost first.
void stepInsideScope(int n)
{
    VAELSTOR_LOG_FUNCTION();
    VAELSTOR_LOG(debug) << "inner step " << n;
}

void scopedWork()
{
    VAELSTOR_LOG_FUNCTION();
    // The embedded newline checks that a multi-line message is written as it is, continuing on the
    // next line of the file.
    VAELSTOR_LOG(warning) << "outer note\nsecond line";
    stepInsideScope(7);
}

} // namespace LogSubject

namespace {

// A sink that fails in the way the test asks, to exercise the exception handler.
struct FailingBackend : boost::log::sinks::basic_sink_backend<boost::log::sinks::synchronized_feeding>
{
    // Chooses the failure: 0 throws a std::runtime_error, 1 a std::logic_error, and any other
    // value an int, which is not a std::exception at all.
    int mode = 0;
    void consume(const boost::log::record_view &)
    {
        if (mode == 0)
            throw std::runtime_error("disk full");
        if (mode == 1)
            throw std::logic_error("bad use");
        throw 42;
    }
};

// This process's log files go when the tests are done.
class RemoveLogFolder : public ::testing::Environment
{
public:
    void TearDown() override
    {
        // The child leaves its folder in place because the parent reads the child's file after
        // waitpid and removes it itself.
        if (std::getenv("LOG_TEST_CHILD"))
            return; // the parent reads the child's file
        boost::system::error_code ec;
        fs::remove_all(logFolder(), ec);
    }
};
// Registered during static initialisation; gtest takes ownership of the environment and calls
// TearDown once, after every test has run.
const auto *const removeLogFolder = ::testing::AddGlobalTestEnvironment(new RemoveLogFolder);

} // namespace

TEST(LibraryLog, writesFormattedRecordsWithScopesToAPrivateFile)
{
    // The variable is expected to be set by the test runner's configuration, so the library writes
    // a file for this process.
    ASSERT_NE(std::getenv("libvaelstor_debug"), nullptr) << "run through CTest";
    LogSubject::scopedWork();

    // The records are expected in libvaelstor_0.log inside this process's folder.
    const fs::path file = logFolder() / "libvaelstor_0.log";
    ASSERT_TRUE(fs::exists(file));
    // Folder 0700 and file 0600: only the owning user can list the folder or read the log.
    EXPECT_EQ(modeOf(logFolder()), 0700u);
    EXPECT_EQ(modeOf(file), 0600u);

    const std::string text = readFile(file);
    // Prefix of each line: bracketed date and time to six fractional digits, then the thread id in
    // hex, each followed by a space.
    const std::string stamp = R"(\[\d{4}-\d{2}-\d{2}_\d{2}:\d{2}:\d{2}\.\d{6}\] \[0x[0-9a-f]+\] )";
    // Function name, file name without folder and line of each open scope, outermost first.
    const std::regex outer(stamp + R"(LogSubject::scopedWork\(log_test\.cpp:\d+\) : <warning> outer note\nsecond line\n)");
    // An inner record names every open scope joined by "->", each as function(file:line), before
    // the severity and the message.
    const std::regex inner(stamp + R"(LogSubject::scopedWork\(log_test\.cpp:\d+\) ->)"
                                   R"(LogSubject::stepInsideScope\(log_test\.cpp:\d+\) : <debug> inner step 7\n)");
    EXPECT_TRUE(std::regex_search(text, outer)) << text;
    EXPECT_TRUE(std::regex_search(text, inner)) << text;
}

TEST(LibraryLog, fetchObjectFromKeyTellsItsSteps)
{
    LogCapture capture;
    json_spirit::mValue value;
    ASSERT_TRUE(json_spirit::read(R"({"data":{"a":1},"n":2})", value));
    const auto &obj = value.get_ref<const json_spirit::mObject &>();

    // An empty object logs only the entry line; the search steps that follow are not logged.
    fetchObjectFromKey({}, "data", {});
    EXPECT_EQ(capture.messages(), (std::vector<std::string>{"entered fetchObjectFromKey\n"}));

    capture.clear();
    // A key that holds an object gives the entry line and four step lines, all at info level.
    EXPECT_EQ(fetchObjectFromKey(obj, "data", {}).size(), 1u);
    EXPECT_EQ(capture.messages(), (std::vector<std::string>{
                                      "entered fetchObjectFromKey\n", "fetchObjectFromKey: object is not empty\n",
                                      "fetchObjectFromKey: key finding is over\n",
                                      "fetchObjectFromKey: key has been found\n",
                                      "fetchObjectFromKey: ready to get object\n"}));
    for (const auto &r : capture.records())
        EXPECT_EQ(r.level, boost::log::trivial::info);

    capture.clear();
    // A key whose value is a number, not an object, stops one record short of the successful path.
    fetchObjectFromKey(obj, "n", {});
    EXPECT_EQ(capture.records().size(), 4u);
}

TEST(LibraryLog, galleryReplyFailuresWriteOneWarningEach)
{
    // A 16-byte key in base64; sealed() encrypts with the gallery IV and base64-encodes, producing
    // a body shaped like a real gallery reply.
    const std::string security = base64Encode(std::string(16, 's'));
    const auto sealed = [&security](const std::string &plain) {
        return base64Encode(cipherEncrypt(plain, base64Decode(security), kGalleryCipherIv));
    };
    // Each case must log exactly one warning whose first line names the failing stage; every case
    // but the empty body adds a second line holding the offending text.
    const struct
    {
        std::string body;
        std::string record;
    } cases[] = {
        {"", "gallery reply is empty\n"},
        {"QUJD*", "cannot decode gallery reply object\nQUJD*\n"},
        {sealed("null"), "cannot parse gallery reply object\nnull\n"},
        {sealed("{\"a\":"), "cannot parse gallery json object\n" + sealed("{\"a\":") + "\n"},
        {"QUJDQUJDQUJDQUJDQUJDQQ==", "cannot decode gallery reply object, and got unhandled exception\n"
                                     "QUJDQUJDQUJDQUJDQUJDQQ==\n"},
    };
    for (const auto &c : cases) {
        LogCapture capture;
        // decodeGalleryReply hands back an empty result on each of these failures instead of
        // throwing.
        EXPECT_TRUE(decodeGalleryReply(c.body, security).empty());
        const auto records = capture.records();
        ASSERT_EQ(records.size(), 1u) << c.record;
        EXPECT_EQ(records[0].message, c.record);
        EXPECT_EQ(records[0].level, boost::log::trivial::warning);
    }

    // A value that is not an object is named by its kind, not shown.
    LogCapture capture;
    // The reply decrypts to an array rather than an object, and the warning must not reveal its
    // contents.
    decodeGalleryReply(sealed("[\"block key\"]"), security);
    ASSERT_EQ(capture.records().size(), 1u);
    EXPECT_EQ(capture.records()[0].message.find("block key"), std::string::npos);
}

// A host can answer megabytes that do not decode: the record shows a bounded
// start of them, with the values of secrets and upload capabilities masked
// (also one cut off at the bound) and control bytes escaped.
TEST(LibraryLog, undecodableBodiesAreLoggedCutAndMasked)
{
    const std::string security = base64Encode(std::string(16, 's'));
    const auto sealed = [&security](const std::string &plain) {
        return base64Encode(cipherEncrypt(plain, base64Decode(security), kGalleryCipherIv));
    };
    std::string text = R"({"kss":{"file_meta":"FMSECRET1","secure_key":"KEYSECRET2","block_metas":[{"block_meta":)"
                       R"("BMSECRET3","is_existed":0}]},)"
                       R"("node":"http://node.test/dl/PATHSECRET5/b?t=TOKSECRET4&x=1","pad":")";
    // Pads the text to 220 bytes before a newline and a carriage return, so that control bytes
    // fall inside the logged start of the body, then appends a 1 MiB commit_meta value.
    text += std::string(220 - text.size(), 'p') + "\n\r" + R"(","commit_meta":")";
    text += std::string(std::size_t(1) << 20, 'C');
    // Guarantees that the commit_meta value starts before kLoggedBodyBytes, so the cut falls
    // inside it and masking must still cover a truncated value.
    ASSERT_LT(text.find("CCCC"), kLoggedBodyBytes); // the value runs across the bound
    const struct
    {
        std::string body;
        std::string header;
    } cases[] = {
        {text, "cannot decode gallery reply object\n"},
        {sealed("{" + std::string(std::size_t(1) << 20, 'x')), "cannot parse gallery json object\n"},
        {sealed(std::string(std::size_t(1) << 20, ' ') + "null"), "cannot parse gallery reply object\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.header);
        LogCapture capture;
        EXPECT_TRUE(decodeGalleryReply(c.body, security).empty());
        const auto records = capture.records();
        ASSERT_EQ(records.size(), 1u);
        const std::string &message = records[0].message;
        EXPECT_EQ(message.rfind(c.header, 0), 0u);
        // Every shown byte at most escaped (4 bytes), plus the note of the cut.
        EXPECT_LE(message.size(), c.header.size() + 4 * kLoggedBodyBytes + 64);
        EXPECT_NE(message.find(" bytes in all)"), std::string::npos);
        // Escaping keeps the body on one line, so the only newline after the header is the one
        // that ends the record.
        EXPECT_EQ(message.find('\n', c.header.size()), message.size() - 1) << "one record, one line of body";
    }
    const std::string message = [&] {
        LogCapture capture;
        decodeGalleryReply(text, security);
        return capture.records().at(0).message;
    }();
    // None of the secret values, nor the start of the long commit_meta value, may appear in the
    // record.
    for (const char *secret : {"FMSECRET1", "KEYSECRET2", "BMSECRET3", "TOKSECRET4", "PATHSECRET5", "CCCC"})
        EXPECT_EQ(message.find(secret), std::string::npos) << secret;
    // Each secret appears as its name and byte length instead: the 9-byte file_meta value becomes
    // "file_meta(len=9)", the 10-byte t query value becomes t=t(len=10), and the newline and
    // carriage return appear as \x0a\x0d.
    for (const char *named : {"\"file_meta(len=9)\"", "secure_key(len=", "block_meta(len=", "t=t(len=10)",
                              "commit_meta(len=", "\\x0a\\x0d"})
        EXPECT_NE(message.find(named), std::string::npos) << named << " in " << message;
}

TEST(LibraryLog, aFailingSinkNeverThrowsIntoTheWriter)
{
    // Sets up the library's logging core before the failing sink is added, so the writer below
    // goes through the library's own configuration.
    initLoggingOnce();
    auto backend = boost::make_shared<FailingBackend>();
    auto sink = boost::make_shared<boost::log::sinks::synchronous_sink<FailingBackend>>(backend);
    boost::log::core::get()->add_sink(sink);
    const char *expected[] = {"std::runtime_error: disk full\n", "std::logic_error: bad use\n", "unknown exception\n"};
    // For each kind of throw the writer must not see an exception; instead one line naming the
    // exception type and its message, or "unknown exception", must appear on stdout.
    for (int mode = 0; mode < 3; ++mode) {
        backend->mode = mode;
        testing::internal::CaptureStdout();
        EXPECT_NO_THROW(VAELSTOR_LOG(info) << "record " << mode);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), expected[mode]);
    }
    // Removed afterwards so that records logged by later tests are not fed to a sink that throws.
    boost::log::core::get()->remove_sink(sink);
}

TEST(LibraryLog, twoProcessesWriteIntoTwoFiles)
{
    // In the spawned child this test only writes one record and returns; the filter passed below
    // runs nothing else there.
    if (std::getenv("LOG_TEST_CHILD")) {
        VAELSTOR_LOG(info) << "written by the child";
        return;
    }
    VAELSTOR_LOG(info) << "written by the parent";

    // The same test program, started again, logs as a process of its own.
    std::vector<std::string> env;
    // Builds a writable, null-terminated environment array for posix_spawn; &e[0] gives mutable
    // char pointers into strings that stay alive until the spawn is done.
    for (char **e = environ; *e; ++e)
        env.emplace_back(*e);
    env.emplace_back("LOG_TEST_CHILD=1");
    std::vector<char *> envp;
    for (auto &e : env)
        envp.push_back(&e[0]);
    envp.push_back(nullptr);
    // On Linux, /proc/self/exe links to the running executable, so the child is this same test
    // binary.
    std::string self = fs::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=LibraryLog.twoProcessesWriteIntoTwoFiles";
    char *argv[] = {&self[0], &filter[0], nullptr};
    pid_t child = 0;
    // With no file actions and no attributes, the child inherits this process's descriptors;
    // posix_spawn returns 0 on success.
    ASSERT_EQ(::posix_spawn(&child, self.c_str(), nullptr, nullptr, argv, envp.data()), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The child must exit normally with status 0, which means its one filtered test passed.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    // Each process's record appears only in the file of its own folder, never in the other's.
    const std::string mine = readFile(logFolder() / "libvaelstor_0.log");
    const std::string theirs = readFile(logFolder(child) / "libvaelstor_0.log");
    EXPECT_NE(mine.find("written by the parent"), std::string::npos);
    EXPECT_EQ(mine.find("written by the child"), std::string::npos);
    EXPECT_NE(theirs.find("written by the child"), std::string::npos);
    EXPECT_EQ(theirs.find("written by the parent"), std::string::npos);
    // Removed here because the child's TearDown skips removal when LOG_TEST_CHILD is set.
    fs::remove_all(logFolder(child));
}

TEST(CallbackCategory, namesMessagesAndConditions)
{
    const std::error_category &cat = callback_category();
    // Every call returns the same category object; std::error_category compares by address.
    EXPECT_EQ(&cat, &callback_category());
    EXPECT_STREQ(cat.name(), "callback");
    // Codes 0, 1 and 2 have their own texts; any other code, such as 7, gets the generic text.
    EXPECT_EQ(cat.message(0), "OK");
    EXPECT_EQ(cat.message(1), "Type does not match");
    EXPECT_EQ(cat.message(2), "Callback is null");
    EXPECT_EQ(cat.message(7), "Unknown callback error");

    // Codes 1 and 2 map to the invalid_argument condition, code 0 to a condition in the callback
    // category itself, and other codes such as 7 to neither.
    EXPECT_EQ(make_error_code(2), std::errc::invalid_argument);
    EXPECT_EQ(make_error_code(1).default_error_condition(), std::make_error_condition(std::errc::invalid_argument));
    EXPECT_EQ(&make_error_code(0).default_error_condition().category(), &cat);
    EXPECT_NE(make_error_code(7), std::errc::invalid_argument);
    // A condition made from 2 and an error code made from 2 compare equal.
    EXPECT_EQ(make_error_condition(2), make_error_code(2));
    EXPECT_EQ(make_error_code(2).category(), cat);
}

TEST(MaskSecret, showsNameAndLengthOnly)
{
    // Only the name and the byte count are shown: "abcdefgh" has 8 bytes, and an empty value gives
    // len=0.
    EXPECT_EQ(maskSecret("serviceToken", "abcdefgh"), "serviceToken(len=8)");
    EXPECT_EQ(maskSecret("ssecurity", ""), "ssecurity(len=0)");
}
