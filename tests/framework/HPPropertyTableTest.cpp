// HPPropertyTable: a device's own property is one row. A test device adds a
// read-only property in a table chained to the device's; the five request
// operations, the size message and the fall-through to the base rows and to
// the handlers all follow from that row.

#include <gtest/gtest.h>

#include <string>

#include "framework/HPPropertyAddress.h"
#include "platform/AudioHardware.h"
#include "support/CAException.h"
#include "tests/framework/TestDevice.h"
#include "tests/support/Outcome.h"

namespace {

constexpr UInt32 kTestFirmwareVersion = FourCC("tfwv");

// The whole of the new property is the row in GetPropertyTable.
class FirmwareVersionDevice : public TestDevice {
protected:
    const PropertyTable& GetPropertyTable() const override
    {
        static constexpr PropertyTable::Row kRows[] = {
            {.mSelector = kTestFirmwareVersion,
             .mName = "kTestFirmwareVersion",
             .mUInt32 = [](const HPDevice&, const HPPropertyAddress&) -> UInt32 { return 0x0102; }},
        };
        static constexpr PropertyTable theTable(kRows, kDevicePropertyTable);
        return theTable;
    }
};

using TestSupport::Outcome;

class HPPropertyTableTest : public testing::Test {
protected:
    HPPropertyTableTest() { mDevice.Initialize(); }
    ~HPPropertyTableTest() override { mDevice.Teardown(); }

    FirmwareVersionDevice mDevice;
};

TEST_F(HPPropertyTableTest, OneRowGivesAReadOnlyPropertyOnEveryChannelAndSection)
{
    for (UInt8 theSection : {UInt8(0), UInt8(1)}) {
        for (UInt32 theChannel : {0u, 3u}) {
            HPPropertyAddress theAddress(kTestFirmwareVersion, theChannel, theSection);
            EXPECT_TRUE(mDevice.HasProperty(theAddress));
            EXPECT_FALSE(mDevice.PropertyIsSettable(theAddress));
            EXPECT_EQ(mDevice.GetPropertyDataSize(theAddress), sizeof(UInt32));
            UInt32 theValue = 0;
            UInt32 theSize = sizeof(theValue);
            mDevice.GetPropertyData(theAddress, theSize, &theValue);
            EXPECT_EQ(theValue, 0x0102u);
            EXPECT_EQ(theSize, sizeof(UInt32));
        }
    }
}

TEST_F(HPPropertyTableTest, TheRowsRefusalsComeFromTheTable)
{
    HPPropertyAddress theAddress(kTestFirmwareVersion, 0, 0);
    UInt32 theValue = 0xDEADBEEF;
    UInt32 theSize = 2;
    Outcome theOutcome = TestSupport::OutcomeOf([&] { mDevice.GetPropertyData(theAddress, theSize, &theValue); });
    EXPECT_EQ(theOutcome.mStatus, kAudioHardwareBadPropertySizeError);
    EXPECT_EQ(theOutcome.mMessage, "HPDevice::GetPropertyData: wrong data size for kTestFirmwareVersion\n");
    EXPECT_EQ(theValue, 0xDEADBEEF);

    theSize = sizeof(UInt32);
    theOutcome = TestSupport::OutcomeOf([&] { mDevice.GetPropertyData(theAddress, theSize, nullptr); });
    EXPECT_EQ(theOutcome.mStatus, kAudioHardwareIllegalOperationError);
    EXPECT_EQ(theOutcome.mMessage, "HPDevice::GetPropertyData: the data can't be NULL\n");

    // Not settable: a set goes on to the handlers, and none claims it.
    theOutcome =
        TestSupport::OutcomeOf([&] { mDevice.SetPropertyData(theAddress, sizeof(theValue), &theValue, nullptr); });
    EXPECT_EQ(theOutcome.mStatus, kAudioHardwareUnknownPropertyError);
    EXPECT_EQ(theOutcome.mMessage, "");
}

TEST_F(HPPropertyTableTest, TheChainStillReachesTheDeviceRowsAndTheHandlers)
{
    mDevice.mTransportType = kAudioDeviceTransportTypeFireWire;
    UInt32 theValue = 0;
    UInt32 theSize = sizeof(theValue);
    mDevice.GetPropertyData(HPPropertyAddress(kAudioDevicePropertyTransportType, 0, 0), theSize, &theValue);
    EXPECT_EQ(theValue, kAudioDeviceTransportTypeFireWire);

    // The buffer frame size belongs to a registered handler.
    HPPropertyAddress theFrameSize(kAudioDevicePropertyBufferFrameSize, 0, 0);
    EXPECT_TRUE(mDevice.HasProperty(theFrameSize));
    EXPECT_TRUE(mDevice.PropertyIsSettable(theFrameSize));
    theSize = sizeof(theValue);
    mDevice.GetPropertyData(theFrameSize, theSize, &theValue);
    EXPECT_EQ(theValue, mDevice.GetIOBufferFrameSize());

    EXPECT_FALSE(mDevice.HasProperty(HPPropertyAddress(FourCC("zzzz"), 0, 0)));
}

}  // namespace
