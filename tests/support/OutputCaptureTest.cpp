// The test helpers' own capture of standard error and output: every way of
// writing reaches it, the descriptor is restored afterwards, the two streams
// are captured apart, and output larger than a pipe's buffer is kept whole.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <stdexcept>
#include <string>
#include <thread>

#include "tests/support/Outcome.h"
#include "tests/support/OutputCapture.h"

namespace {

using TestSupport::OutputCapture;

TEST(OutputCapture, CatchesStdioIostreamsRawWritesAndOtherThreads)
{
    OutputCapture capture(STDERR_FILENO);
    std::fprintf(stderr, "stdio ");
    std::cerr << "iostream ";
    ASSERT_EQ(::write(STDERR_FILENO, "raw ", 4), 4);
    std::thread([] { std::fprintf(stderr, "thread\n"); }).join();
    EXPECT_EQ(capture.Finish(), "stdio iostream raw thread\n");
}

TEST(OutputCapture, RestoresTheDescriptorAndCapturesTheStreamsApart)
{
    const int before = ::dup(STDOUT_FILENO);
    TestSupport::CaptureStdout();
    TestSupport::CaptureStderr();
    std::printf("out");  // buffered: the finish flushes it into the capture
    std::fprintf(stderr, "err");
    EXPECT_EQ(TestSupport::GetCapturedStderr(), "err");
    EXPECT_EQ(TestSupport::GetCapturedStdout(), "out");

    // The descriptor is the original file again: the capture went away with it.
    struct stat original {
    }, now{};
    ASSERT_EQ(::fstat(before, &original), 0);
    ASSERT_EQ(::fstat(STDOUT_FILENO, &now), 0);
    EXPECT_EQ(original.st_ino, now.st_ino);
    EXPECT_EQ(original.st_dev, now.st_dev);
    ::close(before);
}

TEST(OutputCapture, KeepsMoreThanAPipeHolds)
{
    const std::string line(1023, 'x');
    OutputCapture capture(STDOUT_FILENO);
    for (int index = 0; index < 256; ++index) {
        std::printf("%s\n", line.c_str());
    }
    const std::string text = capture.Finish();
    EXPECT_EQ(text.size(), 256u * 1024u);
    EXPECT_EQ(text.substr(0, 1024), line + "\n");
}

TEST(OutputCapture, MisuseIsRefused)
{
    TestSupport::CaptureStderr();
    EXPECT_THROW(TestSupport::CaptureStderr(), std::logic_error);
    EXPECT_EQ(TestSupport::GetCapturedStderr(), "");
    EXPECT_THROW(TestSupport::GetCapturedStderr(), std::logic_error);

    OutputCapture capture(STDERR_FILENO);
    capture.Finish();
    EXPECT_THROW(capture.Finish(), std::logic_error);
}

TEST(OutputCapture, AnOutcomeIsTheThrownStatusAndTheLine)
{
    constexpr OSStatus kStatus = 1852796517;  // 'nope'
    const TestSupport::Outcome failed = TestSupport::OutcomeOf([] { CAThrowWithMessage("Thing::Do: no", kStatus); });
    EXPECT_EQ(failed.mStatus, kStatus);
    EXPECT_EQ(failed.mMessage, "Thing::Do: no\n");

    const TestSupport::Outcome returned = TestSupport::OutcomeOf([] {});
    EXPECT_EQ(returned.mStatus, noErr);
    EXPECT_EQ(returned.mMessage, "");
}

}  // namespace
