// The library log without libvaelstor_debug (this process only): nothing anywhere.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>

#include <boost/filesystem.hpp>

#include "libvaelstor/log.h"
#include "libvaelstor/privatedir.h"
#include "libvaelstor/utils.h"
#include "tests/lib/logcapture.h"

using namespace Vaelstor;

// Holds only when libvaelstor_debug is unset for this process; two log levels and two library
// calls that log on their own paths must then print nothing, reach no attached capture and create
// no per-process log folder.
TEST(LibraryLogOff, writesNoRecordAndNoFile)
{
    ASSERT_EQ(std::getenv("libvaelstor_debug"), nullptr);
    ASSERT_NE(std::getenv("TMPDIR"), nullptr) << "run through CTest";
    Vaelstor::Testing::LogCapture capture;
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    VAELSTOR_LOG(warning) << "never written";
    VAELSTOR_LOG(debug) << "never written";
    decodeGalleryReply("", "");
    fetchObjectFromKey({}, "k", {});
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(capture.records().empty());

    // The folder is named from this process id under privateTempDir(), as logFolder() builds it in
    // log_test.cpp; its absence shows that nothing was opened for writing.
    const auto folder = privateTempDir() / ("libvaelstor-" + std::to_string(::getpid()));
    EXPECT_FALSE(boost::filesystem::exists(folder));
}
