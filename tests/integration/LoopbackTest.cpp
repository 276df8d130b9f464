// Output to the unit and back to the input, bit for bit, over more than a
// minute of audio at fast pacing (the host clock runs virtually, a packet as
// soon as the previous one is done).
#include "tests/integration/KestroTest.h"

namespace KestroIntegration {
namespace {

class LoopbackTest : public KestroTest {
public:
    std::chrono::seconds TimeBound() const override { return std::chrono::seconds(300); }
};

TEST_F(LoopbackTest, OutputComesBackBitExactForMoreThanAMinute)
{
    ASSERT_EQ(Unit().SetInputLoopback(Settings::kAudioFormatSDI), noErr);
    ASSERT_EQ(LoadBundle(), noErr);
    ASSERT_NE(InputDevice(), 0u);
    ASSERT_NE(OutputDevice(), 0u);
    ASSERT_EQ(Unit().SetPacing(UnitControl::Pacing::kFast), noErr);

    PatternCheck check;
    ASSERT_EQ(AudioDeviceAddIOProc(InputDevice(), &ComparePattern, &check), noErr);
    ASSERT_EQ(AudioDeviceAddIOProc(OutputDevice(), &PlayPattern, &check), noErr);
    ASSERT_EQ(AudioDeviceStart(InputDevice(), &ComparePattern), noErr);
    ASSERT_EQ(AudioDeviceStart(OutputDevice(), &PlayPattern), noErr);

    constexpr UInt64 kMinute = 48000 * 61;
    const bool done = WaitFor([&] { return check.mCompared.load() >= kMinute || check.mSampleErrors.load() != 0; },
                              std::chrono::seconds(200));
    // The input first: once the output stops, silence comes round.
    ASSERT_EQ(AudioDeviceStop(InputDevice(), &ComparePattern), noErr);
    Settle();
    ASSERT_EQ(AudioDeviceStop(OutputDevice(), &PlayPattern), noErr);
    Settle();
    ASSERT_TRUE(WaitFor([&] { return Unit().GetClientCounts().running == 0; }));
    EXPECT_TRUE(done) << "only " << check.mCompared.load() << " frames came back";
    EXPECT_EQ(check.mSampleErrors.load(), 0u) << "first wrong frame " << check.mFirstError;
    EXPECT_GE(check.mCompared.load(), kMinute);
    EXPECT_EQ(Unit().GetLoopbackOverruns(), 0u);
}

}  // namespace
}  // namespace KestroIntegration
