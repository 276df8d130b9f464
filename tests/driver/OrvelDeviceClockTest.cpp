// The device clock and the rate window: the measured rate from the packets'
// own times, the time line anchored at engine start, translation between
// sample and host time.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "platform/HostClock.h"
#include "support/CAAudioTimeStamp.h"
#include "support/CAException.h"
#include "support/Zent_LWE_OSStatus.h"
#include "tests/driver/DriverFixture.h"
#include "tests/support/Outcome.h"
#include "tests/support/OutputCapture.h"
#include "tests/support/TestIOProcs.h"

namespace DriverTest {
namespace {

// Exercises the device's time line and its rate measurement with a virtual host clock, so that
// many results can be compared exactly. The fixture starts an input device, and tests feed it
// packets whose times they compute themselves, either through DeliverPackets or one at a time. The
// measured rate follows from those packet times, while current time and translation depend on the
// host clock and the anchor set at engine start. A rate is expected only after the window has
// filled with 150 records.
constexpr AudioDeviceIOProc NullProc = TestSupport::NullIOProc;

std::vector<Float64> gInputTimes;

OSStatus InputTimeProc(AudioDeviceID, const AudioTimeStamp*, const AudioBufferList*, const AudioTimeStamp* inInputTime,
                       AudioBufferList*, const AudioTimeStamp*, void*)
{
    gInputTimes.push_back(inInputTime->mSampleTime);
    return 0;
}

class OrvelDeviceClockTest : public DriverFixture {
protected:
    void SetUp() override
    {
        // The virtual clock is switched on after the base set-up and off after the base teardown,
        // so the device is started and destroyed on the same clock.
        DriverFixture::SetUp();
        HostClockUseVirtual(true);
    }
    void TearDown() override
    {
        DriverFixture::TearDown();
        HostClockUseVirtual(false);
    }

    // Makes an input device and adds the IOProc before starting it. The virtual clock stands
    // still, so host time remains at the start instant until a test advances it.
    OrvelDevice* StartedDevice(AudioDeviceIOProc inProc = NullProc)
    {
        OrvelDevice* theDevice = MakeDevice(true);
        theDevice->DoAddIOProc(inProc, nullptr);
        theDevice->DoStartIOProc(inProc);
        return theDevice;
    }

    // Delivers inCount stamped packets of inFrames frames; packet k carries
    // the time inTimeOf(k).
    template <typename TimeOf>
    void DeliverPackets(UInt32 inCount, UInt32 inFrames, TimeOf inTimeOf, UInt32 inFirst = 0)
    {
        // inFirst continues a series: 149 packets from 0 and then 60 from 149 give k = 0 to 208
        // without a gap in time.
        for (UInt32 k = inFirst; k < inFirst + inCount; ++k) {
            TestPacket thePacket(inFrames, 3, inTimeOf(k), true);
            mMuxer.Deliver(kInputPacket, &thePacket.mPacket);
        }
    }
};

TEST_F(OrvelDeviceClockTest, UnitClock100PpmFastIsMeasuredExactly)
{
    OrvelDevice* theDevice = StartedDevice();
    EXPECT_EQ(theDevice->GetActualSampleRate(), 48000.0);
    // The unit makes 48000 * (1 + 100e-6) frames per host second.
    const double theTrueRate = 48000.0 * (1.0 + 100e-6);
    // Each time is computed from k and not by adding steps, so rounding does not build up. At
    // 48004.8 frames per second packet 1 falls at 33330000 ns.
    auto theTime = [&](UInt32 k) { return UInt64(std::llround(double(k) * 1600.0 * 1e9 / theTrueRate)); };

    DeliverPackets(149, 1600, theTime);
    // Fewer than 150 records: still the nominal rate.
    EXPECT_EQ(theDevice->GetActualSampleRate(), 48000.0);
    DeliverPackets(60, 1600, theTime, 149);
    const double theError = theDevice->GetActualSampleRate() / theTrueRate - 1.0;
    // Rounding moves each end of the window by at most half a nanosecond. Over about 4.97 seconds
    // that is some 0.0002 ppm, well inside the 0.01 ppm allowed.
    EXPECT_LT(std::fabs(theError), 0.01e-6) << theDevice->GetActualSampleRate();
}

// With time stamps off by up to +-J, the elapsed time between the window's
// ends is off by up to 2J, so over a window of duration T the relative rate
// error is bounded by 2J / (T - 2J).
TEST_F(OrvelDeviceClockTest, JitterStaysWithinWhatTheWindowAllows)
{
    OrvelDevice* theDevice = StartedDevice();
    const double theTrueRate = 48000.0;
    const double theJitterNanos = 50000.0;
    const double thePacketNanos = 1600.0 * 1e9 / theTrueRate;
    // 150 records have 149 intervals between them, about 4.967 seconds. With 50 microseconds of
    // jitter the bound becomes 100000 / 4966566667, roughly 20 ppm.
    const double theWindowNanos = 149.0 * thePacketNanos;
    const double theBound = 2.0 * theJitterNanos / (theWindowNanos - 2.0 * theJitterNanos);
    // A fixed seed gives the same jitter on every run, so a failure can be repeated.
    std::mt19937_64 theGenerator(12345);
    std::uniform_real_distribution<double> theJitter(-theJitterNanos, theJitterNanos);
    // Without an offset, negative jitter on packet 0 would wrap around to a huge unsigned time.
    const UInt64 theStart = 1000000000ULL;
    auto theTime = [&](UInt32 k) {
        return theStart + UInt64(std::llround(k * thePacketNanos + theJitter(theGenerator)));
    };

    double theWorst = 0.0;
    for (UInt32 k = 0; k < 600; ++k) {
        DeliverPackets(1, 1600, theTime, k);
        // Earlier readings are left out because they may still be the nominal rate, which has no
        // error here and would say nothing.
        if (k >= 150) {
            theWorst = std::max(theWorst, std::fabs(theDevice->GetActualSampleRate() / theTrueRate - 1.0));
        }
    }
    EXPECT_LE(theWorst, theBound);
    // A device that always reported the nominal rate would meet the upper bound; some error proves
    // that it measured.
    EXPECT_GT(theWorst, 0.0);
}

TEST_F(OrvelDeviceClockTest, UnstampedPacketsKeepTheLastRateAndTrimTheWindow)
{
    OrvelDevice* theDevice = StartedDevice();
    // A step of 33333333 ns gives about 48000.0005, close to nominal but not equal, so the test
    // can tell a measured rate from the default.
    auto theTime = [](UInt32 k) { return UInt64(k) * 33333333ULL; };
    DeliverPackets(200, 1600, theTime);
    const Float64 theRate = theDevice->GetActualSampleRate();
    EXPECT_NE(theRate, 48000.0);
    // Unstamped packets: no measurement, the window grows.
    for (UInt32 k = 0; k < 20; ++k) {
        // The frame count differs from 1600, so the rate would move if these packets entered the
        // measurement.
        TestPacket thePacket(1700, 3, 0, false);
        mMuxer.Deliver(kInputPacket, &thePacket.mPacket);
    }
    EXPECT_EQ(theDevice->GetActualSampleRate(), theRate);
    EXPECT_GT(theDevice->GetRateWindowSize(), 150u);
}

// A packet time that does not advance past the window's oldest time gives
// no measurement: the last rate stands.
TEST_F(OrvelDeviceClockTest, NonAdvancingTimeYieldsNoMeasurement)
{
    OrvelDevice* theDevice = StartedDevice();
    auto theTime = [](UInt32 k) { return 5000000000ULL + UInt64(k) * 33333333ULL; };
    DeliverPackets(160, 1600, theTime);
    const Float64 theRate = theDevice->GetActualSampleRate();
    // Zero lies before the whole series and 5000000000 is packet 0's own time, so neither is later
    // than the oldest time in the window. Elapsed time would be zero or negative, which must not
    // reach the rate.
    for (UInt64 theBadTime : {0ULL, 5000000000ULL}) {
        TestPacket thePacket(1600, 3, theBadTime, true);
        mMuxer.Deliver(kInputPacket, &thePacket.mPacket);
        EXPECT_EQ(theDevice->GetActualSampleRate(), theRate);
        EXPECT_TRUE(std::isfinite(theDevice->GetActualSampleRate()));
    }
}

TEST_F(OrvelDeviceClockTest, CurrentTimeStartsNearZeroAndRunsAtTheMeasuredRate)
{
    OrvelDevice* theDevice = StartedDevice();
    AudioTimeStamp theNow;
    theDevice->GetCurrentTime(theNow);
    EXPECT_EQ(theNow.mSampleTime, 0.0);
    EXPECT_EQ(theNow.mRateScalar, 1.0);
    // The bits for valid sample time, host time and rate scalar: 1 + 2 + 4.
    EXPECT_EQ(theNow.mFlags, 7u);
    HostClockAdvance(500000000ULL);
    theDevice->GetCurrentTime(theNow);
    // Half a second at the nominal 48000, since no packet has been delivered to measure from.
    EXPECT_EQ(theNow.mSampleTime, 24000.0);
}

TEST_F(OrvelDeviceClockTest, TranslateTimeBothWaysAndBeforeTheAnchor)
{
    OrvelDevice* theDevice = StartedDevice();
    AudioTimeStamp theNow;
    theDevice->GetCurrentTime(theNow);
    // The clock has not moved since the start, so this host time belongs to sample 0.
    const UInt64 theAnchor = theNow.mHostTime;

    AudioTimeStamp theIn = CAAudioTimeStamp::kZero;
    theIn.mFlags = kAudioTimeStampHostTimeValid;
    theIn.mHostTime = theAnchor + 1234567891ULL;
    AudioTimeStamp theOut = CAAudioTimeStamp::kZero;
    // The flags on the output select what TranslateTime fills in. Sample time is requested here,
    // which lets theOut serve as the input of the way back.
    theOut.mFlags = kAudioTimeStampSampleTimeValid;
    theDevice->TranslateTime(theIn, theOut);
    AudioTimeStamp theBack = CAAudioTimeStamp::kZero;
    theBack.mFlags = kAudioTimeStampHostTimeValid;
    theDevice->TranslateTime(theOut, theBack);
    const double theSamplePeriod = 1e9 / 48000.0;
    // The offset is about 59259.26 samples, not a whole number, so the round trip may lose up to
    // one period of about 20833 ns. The signed cast keeps a small negative difference small.
    EXPECT_LE(std::fabs(double(SInt64(theBack.mHostTime - theIn.mHostTime))), theSamplePeriod);

    // One second before the anchor is exactly 48000 samples, so both directions must be exact, and
    // sample time must go negative instead of wrapping.
    theIn.mHostTime = theAnchor - 1000000000ULL;
    theDevice->TranslateTime(theIn, theOut);
    EXPECT_EQ(theOut.mSampleTime, -48000.0);
    theDevice->TranslateTime(theOut, theBack);
    EXPECT_EQ(theBack.mHostTime, theAnchor - 1000000000ULL);
}

TEST_F(OrvelDeviceClockTest, TranslateTimeNeedsSampleOrHostTime)
{
    OrvelDevice* theDevice = StartedDevice();
    AudioTimeStamp theIn = CAAudioTimeStamp::kZero;
    AudioTimeStamp theOut = CAAudioTimeStamp::kZero;
    // The output asks for all three fields while the input offers none, so the call has to throw
    // and leave the output as it was.
    theOut.mFlags = 7;
    const TestSupport::Outcome theOutcome = TestSupport::OutcomeOf([&] { theDevice->TranslateTime(theIn, theOut); });
    EXPECT_EQ(theOutcome.mStatus, OSStatus(FourCC("nope")));
    EXPECT_EQ(theOutcome.mMessage,
              "OrvelDevice::TranslateTime: have to have either sample time or host time valid on the input\n");
    EXPECT_EQ(theOut.mSampleTime, 0.0);

    // An output asking for nothing is left alone.
    theIn.mFlags = 3;
    theIn.mSampleTime = 77;
    theIn.mHostTime = 99;
    AudioTimeStamp theUntouched = CAAudioTimeStamp::kZero;
    theDevice->TranslateTime(theIn, theUntouched);
    // Compares the whole structure, so a write to any field would be noticed.
    EXPECT_EQ(std::memcmp(&theUntouched, &CAAudioTimeStamp::kZero, sizeof(AudioTimeStamp)), 0);
}

TEST_F(OrvelDeviceClockTest, CurrentTimeOnAStoppedDeviceIsStop)
{
    OrvelDevice* theDevice = MakeDevice(false);
    AudioTimeStamp theTime = CAAudioTimeStamp::kZero;
    // Capturing begins before the call, because the message is written on the way to the
    // exception.
    TestSupport::CaptureStderr();
    try {
        theDevice->GetCurrentTime(theTime);
        // Reached only if nothing was thrown, which would otherwise pass unnoticed.
        ADD_FAILURE();
    } catch (const Zent::LWE::OSStatus& theError) {
        EXPECT_EQ(theError.GetStatus(), OSStatus(FourCC("stop")));
    }
    EXPECT_EQ(TestSupport::GetCapturedStderr(), "OrvelDevice::GetCurrentTime: hardware not running\n");
    EXPECT_EQ(theTime.mFlags, 0u);
}

// The input time stamps of successive packets advance by exactly each
// packet's frame count.
TEST_F(OrvelDeviceClockTest, InputTimesAdvanceByEachPacketsFrameCount)
{
    // The vector is global and would keep entries from an earlier run of this test in the same
    // process.
    gInputTimes.clear();
    StartedDevice(&InputTimeProc);
    const UInt32 theFrames[] = {1602, 1601, 1602, 1601, 1602};
    for (UInt32 theCount : theFrames) {
        TestPacket thePacket(theCount, 3);
        mMuxer.Deliver(kInputPacket, &thePacket.mPacket);
    }
    ASSERT_EQ(gInputTimes.size(), 5u);
    EXPECT_EQ(gInputTimes[0], 0.0);
    for (size_t i = 1; i < 5; ++i) {
        // A packet's time is the sum of the counts before it: 0, 1602, 3203, 4805, 6406. The step
        // to entry i therefore equals the count of packet i - 1.
        EXPECT_EQ(gInputTimes[i] - gInputTimes[i - 1], Float64(theFrames[i - 1]));
    }
}

}  // namespace
}  // namespace DriverTest
