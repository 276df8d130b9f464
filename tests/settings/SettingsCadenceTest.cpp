// Audio samples per video frame: the cadence of the fractional frame rate.
#include <gtest/gtest.h>

#include <vector>

#include "Digitizers/Orvel/Zent_Orvel_Settings.h"
#include "tests/support/OutputCapture.h"

using Zent::Orvel::Settings;

namespace {

// One frame rate and sample rate code with the counts expected for them. firstCounts is indexed
// from frame 0 and may run past one period: the 48000 Hz row lists seven counts for a period of 5,
// so frames 5 and 6 must repeat frames 0 and 1.
struct CadenceCase {
    UInt32 frameRate;
    UInt32 rateCode;
    UInt32 period;       // frames after which the counts repeat
    UInt64 periodTotal;  // samples over one period
    std::vector<UInt32> firstCounts;
};

class SettingsCadence : public testing::TestWithParam<CadenceCase> {};

// The frame rate applies to both directions, but the requested rate code goes to one of them only.
// Asking for 44100 Hz puts 96000 on the opposite side, and any other code puts 44100 there, so an
// accessor that reads the wrong side returns a visibly different count.
Settings MakeSettings(bool inIsInput, UInt32 inFrameRate, UInt32 inRateCode)
{
    Settings s;
    s.framerate = inFrameRate;
    s.SetSampleRateCode(inIsInput, inRateCode);
    // The other direction runs at a different rate, so a mix-up shows.
    s.SetSampleRateCode(!inIsInput, inRateCode == Settings::kSampleRate44100 ? Settings::kSampleRate96000
                                                                             : Settings::kSampleRate44100);
    return s;
}

TEST_P(SettingsCadence, CountsSumExactlyOverEachPeriod)
{
    const CadenceCase c = GetParam();
    for (bool in : {true, false}) {
        SCOPED_TRACE(in ? "input" : "output");
        const Settings s = MakeSettings(in, c.frameRate, c.rateCode);
        for (std::size_t i = 0; i < c.firstCounts.size(); ++i) {
            EXPECT_EQ(s.GetSampleCountForSequence(in, UInt32(i)), c.firstCounts[i]) << "frame " << i;
        }
        // Periods starting at several multiples of the period, far ones included.
        for (UInt32 start : {0u, c.period, 7 * c.period, 1000000u * c.period}) {
            UInt64 total = 0;
            // The furthest start is 1000000 * 100 = 100000000, so start + period stays well inside
            // 32 bits and the loop bound cannot wrap.
            for (UInt32 n = start; n < start + c.period; ++n) {
                total += s.GetSampleCountForSequence(in, n);
                // The cadence count is the one-based position of the frame in its period: with a
                // period of 5, frames 35 to 39 give 1 to 5. A period of 1 gives 1 for every frame.
                EXPECT_EQ(s.GetFrameCadenceCountForSequence(in, n), c.period == 1 ? 1u : n - start + 1);
            }
            EXPECT_EQ(total, c.periodTotal) << "period starting at " << start;
        }
    }
}

// The first row adds up because 47 frames of 1472 and 53 of 1471 make 69184 + 77963 = 147147
// samples in 100 frames.
INSTANTIATE_TEST_SUITE_P(Rates, SettingsCadence,
                         testing::Values(
                             // 29.97 fps: 44100 * 1001 / 30000 = 1471.47 samples per frame, exact over 100 frames.
                             CadenceCase{4, 0, 100, 147147, {1472, 1471, 1472, 1471}},
                             // 48000 * 1001 / 30000 = 1601.6, exact over 5 frames.
                             CadenceCase{4, 0x1000, 5, 8008, {1602, 1601, 1602, 1601, 1602, 1602, 1601}},
                             // 96000 Hz: 3203 for every frame, so 5 frames carry 16015, not 16016.
                             CadenceCase{4, 0x2000, 1, 3203, {3203, 3203, 3203, 3203, 3203}},
                             // 25 fps divides every rate evenly.
                             CadenceCase{5, 0, 1, 1764, {1764, 1764}}, CadenceCase{5, 0x1000, 1, 1920, {1920, 1920}},
                             CadenceCase{5, 0x2000, 1, 3840, {3840, 3840}}));

// Fifty odd frames plus the three even exceptions make the 53 short frames counted below. Plain
// alternation would give 50 short frames and three samples too many per 100 frames.
TEST(SettingsCadence, The44100CadenceIsShortOnOddFramesAnd22_46_70)
{
    const Settings s = MakeSettings(true, Settings::kFrameRate2997, Settings::kSampleRate44100);
    UInt32 shortFrames = 0;
    for (UInt32 n = 0; n < 100; ++n) {
        const bool isShort = n % 2 == 1 || n == 22 || n == 46 || n == 70;
        EXPECT_EQ(s.GetSampleCountForSequence(true, n), isShort ? 1471u : 1472u) << "frame " << n;
        shortFrames += isShort;
    }
    EXPECT_EQ(shortFrames, 53u);
    // Frame 122 falls on position 22 of the second period and is short; frame 124 falls on
    // position 24 and is long. This shows that the exceptions repeat with the period instead of
    // applying once.
    EXPECT_EQ(s.GetSampleCountForSequence(true, 122), 1471u);
    EXPECT_EQ(s.GetSampleCountForSequence(true, 124), 1472u);
}

// Three frames of 1602 and two of 1601 give 4806 + 3202 = 8008. A window that starts on a multiple
// of five matches one whole cadence, which is what each of the 200 windows here checks.
TEST(SettingsCadence, FiveFramesAt48000StartingAtAMultipleOfFive)
{
    const Settings s = MakeSettings(true, Settings::kFrameRate2997, Settings::kSampleRate48000);
    for (UInt32 start = 0; start < 1000; start += 5) {
        UInt32 total = 0;
        for (UInt32 n = start; n < start + 5; ++n) {
            total += s.GetSampleCountForSequence(true, n);
        }
        ASSERT_EQ(total, 8008u) << "frames " << start << " to " << start + 4;
    }
}

// The rate codes are all known ones, so the zeros can come only from the frame rate. Codes 4 and 5
// are left out of the list because they are the two that carry samples.
TEST(SettingsCadence, OtherFrameRatesCarryNoSamples)
{
    for (UInt32 frameRate : {0u, 1u, 2u, 3u, 6u, 7u, 8u}) {
        for (UInt32 rateCode : {0u, 0x1000u, 0x2000u}) {
            const Settings s = MakeSettings(true, frameRate, rateCode);
            EXPECT_EQ(s.GetSampleCountForSequence(true, 3), 0u) << frameRate << " " << rateCode;
            EXPECT_EQ(s.GetFrameCadenceCountForSequence(true, 3), 0u) << frameRate << " " << rateCode;
        }
    }
}

TEST(SettingsCadence, FrameRate6IsUnknownForPacketsAndSamples)
{
    Settings s;
    s.framerate = Settings::kFrameRate24;
    // The packet count and the sample count treat this frame rate differently: the first prints a
    // message on standard output and still returns 261, the second returns 0 and prints nothing on
    // standard error. The streams are therefore captured one after the other, around one call
    // each.
    TestSupport::CaptureStdout();
    EXPECT_EQ(s.GetPacketCount(true), 261u);
    EXPECT_EQ(TestSupport::GetCapturedStdout(), "unknown packetcount\n");
    TestSupport::CaptureStderr();
    EXPECT_EQ(s.GetSampleCountForSequence(true, 0), 0u);
    // An unknown frame rate is a code of the table, not a broken invariant.
    EXPECT_EQ(TestSupport::GetCapturedStderr(), "");
}

}  // namespace
