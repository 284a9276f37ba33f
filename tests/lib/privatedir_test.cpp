// The per-user private folder and the endpoint configuration.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>

#include "libvaelstor/config.h"
#include "libvaelstor/privatedir.h"

using namespace Vaelstor;
namespace fs = boost::filesystem;

namespace {

// A fresh TMPDIR for each test, removed afterwards.
class PrivateDir : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // mkdtemp replaces the X characters with a unique name, so each test gets a folder of its
        // own.
        char templ[] = "/tmp/privatedir-test-XXXXXX";
        ASSERT_NE(::mkdtemp(templ), nullptr);
        m_base = templ;
        ::setenv("TMPDIR", templ, 1);
        // privateTempDir is expected to build under TMPDIR a folder named after the effective user
        // id.
        m_expected = m_base / ("nubilo-" + std::to_string(::geteuid()));
    }
    void TearDown() override
    {
        ::unsetenv("TMPDIR");
        boost::system::error_code ec;
        // The error_code overload keeps a failed cleanup from throwing out of TearDown.
        fs::remove_all(m_base, ec);
    }

    static mode_t modeOf(const fs::path &p)
    {
        struct stat st;
        // lstat reports a symlink's own mode rather than its target's. 07777 on failure equals
        // neither 0700 nor 0600, so a missing path fails every mode check.
        return ::lstat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 07777;
    }

    fs::path m_base;
    fs::path m_expected;
};

} // namespace

// The first call creates the folder with mode 0700. After it is widened to 0777, the throwing
// overload returns the same path and the mode is back at 0700.
TEST_F(PrivateDir, isCreatedForThisUserAloneAndNarrowedWhenWider)
{
    std::error_code ec;
    EXPECT_EQ(privateTempDir(ec), m_expected);
    EXPECT_FALSE(ec);
    EXPECT_EQ(modeOf(m_expected), 0700u);

    ::chmod(m_expected.c_str(), 0777);
    EXPECT_EQ(privateTempDir(), m_expected);
    EXPECT_EQ(modeOf(m_expected), 0700u);
}

TEST_F(PrivateDir, refusesASymlinkOrAFileInItsPlace)
{
    const fs::path elsewhere = m_base / "elsewhere";
    fs::create_directory(elsewhere);
    // A directory symlink pointing at a real folder takes the expected name. The error_code
    // overload must return an empty path and set ec, and the other must throw.
    fs::create_directory_symlink(elsewhere, m_expected);
    std::error_code ec;
    EXPECT_TRUE(privateTempDir(ec).empty());
    EXPECT_TRUE(ec);
    EXPECT_THROW(privateTempDir(), std::system_error);

    fs::remove(m_expected);
    ::close(::open(m_expected.c_str(), O_CREAT | O_WRONLY, 0600));
    EXPECT_TRUE(privateTempDir(ec).empty());
    EXPECT_TRUE(ec);
}

TEST_F(PrivateDir, refusesAFolderOwnedBySomeoneElse)
{
    // Giving a folder to another owner needs root, so the test is skipped otherwise.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give a folder away";
    fs::create_directory(m_expected);
    // The folder is handed to a uid and gid other than the current user's, so the expected refusal
    // is operation_not_permitted.
    ASSERT_EQ(::chown(m_expected.c_str(), 65534, 65534), 0);
    std::error_code ec;
    EXPECT_TRUE(privateTempDir(ec).empty());
    EXPECT_EQ(ec, std::errc::operation_not_permitted);
}

TEST_F(PrivateDir, filesAreCreatedExclusivelyWithMode0600)
{
    const fs::path dir = privateTempDir();
    const mode_t oldMask = ::umask(0); // whatever the umask, the mode is exact
    std::error_code ec;
    int fd = createPrivateFile(dir, "block.tmp", ec);
    ::umask(oldMask);
    // The umask is restored before this ASSERT, so an early return cannot leave a zero umask for
    // later tests.
    ASSERT_GE(fd, 0) << ec.message();
    EXPECT_EQ(::write(fd, "x", 1), 1);
    ::close(fd);
    EXPECT_EQ(modeOf(dir / "block.tmp"), 0600u);

    // Never opened twice, never through a planted link.
    EXPECT_EQ(createPrivateFile(dir, "block.tmp", ec), -1);
    EXPECT_EQ(ec, std::errc::file_exists);
    const fs::path target = m_base / "target";
    // The link points at a path that does not exist, so following it would create target. Its
    // absence afterwards shows the link was not followed.
    fs::create_symlink(target, dir / "link");
    EXPECT_EQ(createPrivateFile(dir, "link", ec), -1);
    EXPECT_FALSE(fs::exists(target));

    // Rejected names are empty, the two dot entries, one with a slash, one with an embedded NUL
    // (the length-3 constructor keeps it) and one of 256 characters. Each must fail with
    // invalid_argument.
    for (const std::string &bad : std::vector<std::string>{"", ".", "..", "a/b", std::string("a\0b", 3), std::string(256, 'n')}) {
        EXPECT_EQ(createPrivateFile(dir, bad, ec), -1) << bad;
        EXPECT_EQ(ec, std::errc::invalid_argument);
    }
}

TEST_F(PrivateDir, uniqueFilesAndSubFolders)
{
    const fs::path dir = privateTempDir();
    std::error_code ec;
    fs::path a, b;
    const int fa = createUniquePrivateFile(dir, "blk_", ".part", a, ec);
    const int fb = createUniquePrivateFile(dir, "blk_", ".part", b, ec);
    ASSERT_GE(fa, 0);
    ASSERT_GE(fb, 0);
    ::close(fa);
    ::close(fb);
    // Two calls with the same prefix and suffix must yield distinct names in dir that start with
    // the prefix and end with the suffix.
    EXPECT_NE(a, b);
    EXPECT_EQ(a.parent_path(), dir);
    EXPECT_EQ(a.filename().string().rfind("blk_", 0), 0u);
    EXPECT_EQ(a.extension(), ".part");
    // A prefix that would leave dir is refused.
    EXPECT_EQ(createUniquePrivateFile(dir, "../", "", a, ec), -1);

    const fs::path sub = createPrivateSubDir(dir, "logs", ec);
    EXPECT_EQ(sub, dir / "logs");
    EXPECT_EQ(modeOf(sub), 0700u);
    EXPECT_EQ(createPrivateSubDir(dir, "logs", ec), sub); // an existing one of ours is accepted
    // ".." as a subfolder name gives an empty path rather than a folder outside dir.
    EXPECT_TRUE(createPrivateSubDir(dir, "..", ec).empty());
}

TEST(Config, defaultsAndOverrides)
{
    const char *names[] = {"VAELSTOR_ACCOUNT_URL", "VAELSTOR_GALLERY_URL", "VAELSTOR_RELOCATION_URL",
                           "VAELSTOR_COOKIE_DOMAIN", "NUBILO_UPDATE_HOST", "NUBILO_STATS_URL"};
    // All six variables are cleared first, so the defaults hold whatever the surrounding
    // environment sets.
    for (const char *name : names)
        ::unsetenv(name);
    EXPECT_EQ(Config::accountBaseUrl(), "https://account.qiloma.example/");
    EXPECT_EQ(Config::galleryBaseUrl(), "https://gallery.vaelstor.example/");
    EXPECT_EQ(Config::relocationBaseUrl(), "https://relocation.vaelstor.example");
    EXPECT_EQ(Config::cookieDomain(), ".vaelstor.example");
    EXPECT_EQ(Config::updateHostUrl(), "https://update.qiloma.example");
    EXPECT_EQ(Config::statsUrl(), "https://stats.qiloma.example/weblogs");

    ::setenv("VAELSTOR_GALLERY_URL", "http://127.0.0.1:4567/", 1);
    ::setenv("VAELSTOR_ACCOUNT_URL", "", 1); // empty counts as unset
    EXPECT_EQ(Config::galleryBaseUrl(), "http://127.0.0.1:4567/");
    // With no cookie domain set, the domain follows the gallery host, and an IPv4 address stands
    // as itself.
    EXPECT_EQ(Config::cookieDomain(), "127.0.0.1");
    EXPECT_EQ(Config::accountBaseUrl(), "https://account.qiloma.example/");
    ::setenv("VAELSTOR_COOKIE_DOMAIN", "localhost", 1);
    // An explicit cookie domain wins over the one derived from the gallery URL.
    EXPECT_EQ(Config::cookieDomain(), "localhost");
    for (const char *name : names)
        ::unsetenv(name);

    // The default cookie domain: the parent of the gallery's host with a
    // leading dot where the host has one that is not a public suffix.
    const std::vector<std::pair<std::string, std::string>> domains = {
        {"https://gallery.vaelstor.example/", ".vaelstor.example"},
        {"https://Photos.Gallery.Vaelstor.Example:8443/", ".gallery.vaelstor.example"},
        {"http://user@gallery.example.com/p", ".example.com"},
        {"http://example.com/", "example.com"},              // the parent "com" is public
        {"http://gallery.co.uk/", "gallery.co.uk"},          // so is "co.uk"
        {"http://photos.example.co.uk/", ".example.co.uk"},
        {"http://photos.github.io/", "photos.github.io"},    // a public suffix of the private part
        {"http://gallery.example/", "gallery.example"},      // a top-level name as parent
        {"http://localhost:4567/", "localhost"},
        {"http://127.0.0.1:4567/", "127.0.0.1"},
        {"http://10.1.2.3/", "10.1.2.3"},
        {"http://[::1]:4567/", "::1"},
        {"http://[2001:DB8::7]/", "2001:db8::7"},
    };
    for (const auto &d : domains) {
        ::setenv("VAELSTOR_GALLERY_URL", d.first.c_str(), 1);
        EXPECT_EQ(Config::cookieDomain(), d.second) << d.first;
    }
    ::unsetenv("VAELSTOR_GALLERY_URL");

    // hostOfUrl keeps the host's case and any brackets, and drops userinfo, port, path, query and
    // fragment. A URL without "://" gives an empty host.
    EXPECT_EQ(Config::hostOfUrl("https://user@Host.example:8443/p?q#f"), "Host.example");
    EXPECT_EQ(Config::hostOfUrl("http://[::1]:80/"), "[::1]");
    EXPECT_EQ(Config::hostOfUrl("http://h"), "h");
    EXPECT_EQ(Config::hostOfUrl("no-scheme/path"), "");
}
