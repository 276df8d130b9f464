// DeviceLink on the real bundle and the simulated unit in stepped pacing: what
// Kestro In publishes reaches the bridge's ring, and a data-source change
// while it runs is followed at once (the channels the new stream lacks go
// silent, no restart, nothing lost).
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tests/integration/KestroTest.h"
#include "tools/bridge/BridgeRing.h"
#include "tools/bridge/DeviceLink.h"

namespace {

using namespace KestroIntegration;

class DeviceLinkTest : public KestroTest {
protected:
    void SetUp() override
    {
        KestroTest::SetUp();
        // A tone on every channel of SDI (8 channels) and S/PDIF (2 channels).
        for (UInt32 connector : {Settings::kAudioFormatSDI, Settings::kAudioFormatSPDIF}) {
            ASSERT_EQ(Unit().SetInputTone(connector, 1000, 0.5), noErr);
        }
        ASSERT_EQ(LoadBundle(), noErr);
    }

    // The largest magnitude per channel of what the ring holds; empties it.
    std::vector<float> DrainPeaks()
    {
        std::vector<float> peaks(BridgeRing::kChannels, 0.0f);
        std::vector<float> frames(size_t(1024) * BridgeRing::kChannels);
        while (unsigned got = mRing.Read(frames.data(), 1024)) {
            for (unsigned f = 0; f < got; ++f) {
                for (unsigned c = 0; c < BridgeRing::kChannels; ++c) {
                    peaks[c] = std::max(peaks[c], std::fabs(frames[size_t(f) * BridgeRing::kChannels + c]));
                }
            }
        }
        return peaks;
    }

    BridgeRing mRing{1 << 15};
};

TEST_F(DeviceLinkTest, KestroInFollowsADataSourceChangeWithoutARestart)
{
    DeviceLink link(mRing, true, 48000);
    link.Attach(InputDevice(), "Kestro In");
    Step(4);
    ASSERT_TRUE(WaitFor([&] { return link.GetCycles() >= 3; }));
    EXPECT_EQ(link.GetStreamChannels(), 8u);
    for (float peak : DrainPeaks()) {
        EXPECT_GT(peak, 0.4f);
    }

    ASSERT_EQ(SetDeviceUInt32(InputDevice(), true, kAudioDevicePropertyDataSource, FourCC("ispd")), noErr);
    Settle();
    const UInt64 cyclesBefore = link.GetCycles();
    Step(4);
    ASSERT_TRUE(WaitFor([&] { return link.GetCycles() >= cyclesBefore + 3; }));
    EXPECT_EQ(link.GetStreamChannels(), 2u);
    DrainPeaks();  // frames of the cycle in flight at the switch
    const UInt64 cyclesAfter = link.GetCycles();
    Step(3);
    ASSERT_TRUE(WaitFor([&] { return link.GetCycles() >= cyclesAfter + 2; }));
    const std::vector<float> peaks = DrainPeaks();
    EXPECT_GT(peaks[0], 0.4f);
    EXPECT_GT(peaks[1], 0.4f);
    for (unsigned c = 2; c < BridgeRing::kChannels; ++c) {
        EXPECT_EQ(peaks[c], 0.0f) << "channel " << c + 1;
    }
    EXPECT_EQ(link.GetShortFrames(), 0u);
    link.Detach();
}

}  // namespace
