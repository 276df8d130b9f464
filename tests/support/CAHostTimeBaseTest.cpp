// Host ticks to nanoseconds by the kernel's time base, and the wrap report.
#include <gtest/gtest.h>

#include <limits>

#include "platform/HostClock.h"
#include "support/CAHostTimeBase.h"
#include "tests/support/OutputCapture.h"

namespace {

// Sets the conversion terms directly and puts the real ones back afterwards,
// so that other tests see the machine's time base.
class CAHostTimeBaseTest : public testing::Test {
protected:
    void SetUp() override { CAHostTimeBase::Initialize(); }
    void TearDown() override
    {
        // Restores the 1/1 time base first, then lets Initialize derive all the terms from it
        // again, including those UseTimeBase leaves alone.
        HostClockSetTimebase(1, 1);
        CAHostTimeBase::Initialize();
    }

    // Sets only the terms for ticks to nanoseconds; the inverse pair and the frequency keep their
    // earlier values. Marking the class as initialized stops ConvertToNanos from replacing these
    // terms on first use.
    static void UseTimeBase(UInt32 inNumerator, UInt32 inDenominator)
    {
        CAHostTimeBase::sToNanosNumerator = inNumerator;
        CAHostTimeBase::sToNanosDenominator = inDenominator;
        CAHostTimeBase::sIsInited = true;
    }
};

struct ConversionCase {
    UInt32 numerator;
    UInt32 denominator;
    UInt64 hostTime;
    UInt64 nanos;
    bool reportsWrap;
};

// The result is hostTime x numerator / denominator, rounded down: 4 x 125 / 3 is 166.67 and gives
// 166. Half the largest value times 125/3 is about 21 times what 64 bits hold, so it becomes the
// largest value and the wrap line is printed.
TEST_F(CAHostTimeBaseTest, ConvertToNanosTable)
{
    constexpr UInt64 kMax = std::numeric_limits<UInt64>::max();
    const ConversionCase cases[] = {
        {1, 1, 5, 5, false},
        {1, 1, 0, 0, false},
        {125, 3, 3, 125, false},
        {125, 3, 4, 166, false},  // 166.67 truncated
        {3, 125, 125, 3, false},
        {3, 125, 124, 2, false},         // 2.976 truncated
        {1, 1, kMax, kMax, false},       // 2^64 in Float64, but the ratio is 1: the largest value, no wrap
        {125, 3, kMax / 2, kMax, true},  // beyond 64 bits: saturated and reported
    };
    for (const ConversionCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.numerator << "/" << c.denominator << " of " << c.hostTime);
        UseTimeBase(c.numerator, c.denominator);
        TestSupport::CaptureStderr();
        EXPECT_EQ(CAHostTimeBase::ConvertToNanos(c.hostTime), c.nanos);
        EXPECT_EQ(TestSupport::GetCapturedStderr(),
                  c.reportsWrap ? "CAHostTimeBase::ConvertToNanos: The conversion wrapped\n" : "");
    }
}

// The inverse terms are the same pair swapped. The frequency is ticks per second: 3/125 ticks per
// nanosecond x 1000000000 gives 24000000.
TEST_F(CAHostTimeBaseTest, InitializeTakesTheKernelsTimeBase)
{
    ASSERT_TRUE(HostClockSetTimebase(125, 3));
    CAHostTimeBase::Initialize();
    EXPECT_EQ(CAHostTimeBase::sToNanosNumerator.load(), 125u);
    EXPECT_EQ(CAHostTimeBase::sToNanosDenominator.load(), 3u);
    EXPECT_EQ(CAHostTimeBase::sFromNanosNumerator.load(), 3u);
    EXPECT_EQ(CAHostTimeBase::sFromNanosDenominator.load(), 125u);
    EXPECT_DOUBLE_EQ(CAHostTimeBase::sFrequency.load(), 24000000.0);  // 3/125 ticks per ns
    EXPECT_EQ(CAHostTimeBase::sMinDelta.load(), 1u);
    EXPECT_FALSE(CAHostTimeBase::sUseMicroseconds.load());
    EXPECT_TRUE(CAHostTimeBase::sIsInited.load());
    EXPECT_EQ(CAHostTimeBase::ConvertToNanos(3), 125u);
}

TEST_F(CAHostTimeBaseTest, InitializesItselfOnFirstUse)
{
    CAHostTimeBase::sIsInited = false;
    // Zeroed so that stale terms can't produce the expected 7; it has to come from a fresh
    // initialization.
    CAHostTimeBase::sToNanosNumerator = 0;
    CAHostTimeBase::sToNanosDenominator = 0;
    EXPECT_EQ(CAHostTimeBase::ConvertToNanos(7), 7u);  // the platform's 1/1
    EXPECT_TRUE(CAHostTimeBase::sIsInited.load());
}

// The clock keeps moving, so the reading is held between two others instead of being compared
// exactly. Equal readings are allowed.
TEST_F(CAHostTimeBaseTest, CurrentHostTimeInNanosFollowsTheHostClock)
{
    const UInt64 before = HostClockNanos();
    const UInt64 now = CAHostTimeBase::CurrentHostTimeInNanos();
    const UInt64 after = HostClockNanos();
    EXPECT_LE(before, now);
    EXPECT_LE(now, after);
}

TEST_F(CAHostTimeBaseTest, CurrentHostTimeReadsTheVirtualClockWhenItIsOn)
{
    HostClockUseVirtual(true);
    // Virtual time moves only when told to, so exact values can be checked: 1000000 plus 250 is
    // 1000250.
    HostClockSetVirtualNanos(1000000);
    EXPECT_EQ(CAHostTimeBase::CurrentHostTimeInNanos(), 1000000u);
    HostClockAdvance(250);
    EXPECT_EQ(CAHostTimeBase::CurrentHostTimeInNanos(), 1000250u);
    // TearDown resets the time base but not this switch, so the test has to turn the virtual clock
    // off itself.
    HostClockUseVirtual(false);
}

}  // namespace
