// The unit's arrival and departure as a client sees them: the two devices
// the bundle publishes, their identity and streams, and their withdrawal.
#include "tests/integration/KestroTest.h"
#include "tests/support/OutputCapture.h"

namespace KestroIntegration {
namespace {

using ArrivalTest = KestroTest;

// Reads the stream's virtual format. A failed query gives 0 channels, which matches no expected
// count here, so the caller's comparison fails instead of passing on a zeroed format.
UInt32 ChannelsOf(AudioStreamID inStream)
{
    AudioStreamBasicDescription format = {};
    if (KestroTest::GetStreamFormat(inStream, kAudioDevicePropertyStreamFormat, format) != noErr) {
        return 0;
    }
    return format.mChannelsPerFrame;
}

// The failed load must leave no trace: no listed device, no creation event for a device or a
// stream, and no client still attached to the unit.
TEST_F(ArrivalTest, WithoutAMuxerComponentInitializeFailsAndNothingIsPublished)
{
    // The messages of this expected failure are kept out of the test's output. Their text is taken
    // and dropped, not compared.
    TestSupport::CaptureStderr();
    EXPECT_EQ(LoadBundle(false), kAudioHardwareUnspecifiedError);
    TestSupport::GetCapturedStderr();
    EXPECT_TRUE(GetDevices().empty());
    EXPECT_TRUE(EventsOfKind(AudioHardwareServerEvent::kDevicesCreated).empty());
    EXPECT_TRUE(EventsOfKind(AudioHardwareServerEvent::kStreamsCreated).empty());
    EXPECT_EQ(Unit().GetClientCounts().attached, 0u);
}

TEST_F(ArrivalTest, ArrivalPublishesKestroOutThenKestroIn)
{
    ASSERT_EQ(LoadBundle(), noErr);
    const std::vector<AudioHardwareServerEvent> created = EventsOfKind(AudioHardwareServerEvent::kDevicesCreated);
    ASSERT_EQ(created.size(), 2u);
    // The vectors are compared in order, so the device list must follow the order of creation: the
    // output device first, then the input device.
    EXPECT_EQ(GetDevices(), (std::vector<AudioDeviceID>{created[0].mDevice, created[1].mDevice}));
    EXPECT_EQ(created[0].mDevice, OutputDevice());
    EXPECT_EQ(created[1].mDevice, InputDevice());

    // isInput is the section in which the device is expected to have its one stream. The name and
    // transport queries use the same section.
    struct Expected {
        AudioDeviceID device;
        bool isInput;
        const char* name;
        const char* uid;
        const char* streamName;
    };
    const Expected devices[] = {
        {OutputDevice(), false, "Kestro Out", "com_haldrix_Kestro_Out:0", "8 channels"},
        {InputDevice(), true, "Kestro In", "com_haldrix_Kestro_In:0", "SDI - 8 channels"},
    };
    for (const Expected& expected : devices) {
        SCOPED_TRACE(expected.name);
        // An ID of 0 means the device was not found. The test stops here, as the queries below
        // would say nothing about a missing device.
        ASSERT_NE(expected.device, 0u);
        EXPECT_EQ(GetDeviceString(expected.device, expected.isInput, kAudioDevicePropertyDeviceName), expected.name);
        EXPECT_EQ(GetDeviceString(expected.device, expected.isInput, kAudioDevicePropertyDeviceManufacturer),
                  "Haldrix Computer, Inc.");
        EXPECT_EQ(GetDeviceUID(expected.device), expected.uid);
        UInt32 transport = 0;
        EXPECT_EQ(GetDeviceUInt32(expected.device, expected.isInput, kAudioDevicePropertyTransportType, transport),
                  noErr);
        EXPECT_EQ(transport, FourCC("1394"));

        // The stream must appear in the device's own section and not in the opposite one. The
        // server's own list for the device must then hold exactly the same IDs as the client
        // query.
        const std::vector<AudioStreamID> streams = GetStreams(expected.device, expected.isInput);
        ASSERT_EQ(streams.size(), 1u);
        EXPECT_TRUE(GetStreams(expected.device, !expected.isInput).empty());
        EXPECT_EQ(AudioHardwareServerCopyStreams(expected.device), streams);
        EXPECT_EQ(GetStreamName(streams[0]), expected.streamName);
        EXPECT_EQ(ChannelsOf(streams[0]), 8u);
    }
}

// Which stream the input device publishes for the connector the unit names,
// and what its data-source control says.
TEST_F(ArrivalTest, TheInputStreamFollowsTheUnitsConnector)
{
    struct Case {
        UInt32 connectors;
        UInt32 named;
        UInt32 expectedSource;  // 0: no stream published
        const char* streamName;
        UInt32 channels;
    };
    const UInt32 all = SimulatedUnit::kAllConnectors;
    const Case cases[] = {
        {all, Settings::kAudioFormatSDI, FourCC("isdi"), "SDI - 8 channels", 8},
        {all, Settings::kAudioFormatAES, FourCC("iaes"), "AES/EBU - 4 channels", 4},
        {all, Settings::kAudioFormatADAT, FourCC("iadt"), "ADAT - 8 channels", 8},
        {all, Settings::kAudioFormatAnalog, FourCC("ialg"), "Analog - 4 channels", 4},
        {all, Settings::kAudioFormatSPDIF, FourCC("ispd"), "S/PDIF PCM - 2 channels", 2},
        // The named connector is missing: the analog input stands in.
        {Settings::kAudioFormatAnalog | Settings::kAudioFormatAES, Settings::kAudioFormatSPDIF, FourCC("ialg"),
         "Analog - 4 channels", 4},
        // Neither it nor the analog input exists: the first available one.
        {Settings::kAudioFormatSPDIF | Settings::kAudioFormatADAT, Settings::kAudioFormatSDI, FourCC("iadt"),
         "ADAT - 8 channels", 8},
        // No inputs at all: no stream.
        {0, Settings::kAudioFormatSDI, 0, nullptr, 0},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(testing::Message() << "connectors " << each.connectors << ", named " << each.named);
        // Each row needs a unit and a host with nothing left from the row before. GoogleTest has
        // already called SetUp once and will call TearDown once more at the end, so this order
        // keeps the two paired.
        TearDown();
        SetUp();
        // The connectors and settings go in before the bundle is loaded, so the device finds this
        // row's hardware when it first meets the unit.
        ASSERT_EQ(Unit().SetConnectors(each.connectors), noErr);
        Settings settings;
        settings.audioinformat = each.named;
        // In the fallback rows the unit does not keep this value. With only analog and AES present
        // and S/PDIF named, the device publishes 'ialg', so the last check of the loop expects the
        // unit to read Analog, not S/PDIF.
        ASSERT_EQ(Unit().SetUnitSettings(settings), noErr);
        ASSERT_EQ(LoadBundle(), noErr);
        ASSERT_NE(InputDevice(), 0u);
        const std::vector<AudioStreamID> streams = GetStreams(InputDevice(), true);
        UInt32 source = 0;
        const OSStatus sourceStatus = GetDeviceUInt32(InputDevice(), true, kAudioDevicePropertyDataSource, source);
        // Without connectors the input device is still published, as asserted above, but has no
        // stream. The status of the data-source query is not judged in that row, and the stream
        // checks below would have nothing to index.
        if (each.expectedSource == 0) {
            EXPECT_TRUE(streams.empty());
            continue;
        }
        EXPECT_EQ(sourceStatus, noErr);
        EXPECT_EQ(CodeText(source), CodeText(each.expectedSource));
        ASSERT_EQ(streams.size(), 1u);
        EXPECT_EQ(GetStreamName(streams[0]), each.streamName);
        EXPECT_EQ(ChannelsOf(streams[0]), each.channels);
        // The unit was told the same connector the device publishes.
        EXPECT_EQ(Unit().GetUnitSettings().audioinformat,
                  each.expectedSource == FourCC("isdi")   ? Settings::kAudioFormatSDI
                  : each.expectedSource == FourCC("iaes") ? Settings::kAudioFormatAES
                  : each.expectedSource == FourCC("iadt") ? Settings::kAudioFormatADAT
                  : each.expectedSource == FourCC("ialg") ? Settings::kAudioFormatAnalog
                                                          : Settings::kAudioFormatSPDIF);
    }
}

TEST_F(ArrivalTest, DepartureWithdrawsBothDevicesAndAnotherArrivalPublishesThemAgain)
{
    ASSERT_EQ(LoadBundle(), noErr);
    // The IDs are saved now because they are needed after the devices are gone, to match the death
    // events and to query a withdrawn device.
    const AudioDeviceID output = OutputDevice();
    const AudioDeviceID input = InputDevice();
    // Drops the events of the arrival, so that what is read later comes from the departure alone.
    AudioHardwareServerClearEvents();

    ASSERT_EQ(Unit().RemoveUnit(), noErr);
    Settle();
    EXPECT_TRUE(GetDevices().empty());
    const std::vector<AudioHardwareServerEvent> died = EventsOfKind(AudioHardwareServerEvent::kDevicesDied);
    ASSERT_EQ(died.size(), 2u);
    EXPECT_EQ(died[0].mDevice, output);
    EXPECT_EQ(died[1].mDevice, input);
    UInt32 transport = 0;
    // An ID kept by a client after the withdrawal must be refused as a bad device, not answered
    // from what was known before.
    EXPECT_EQ(GetDeviceUInt32(output, false, kAudioDevicePropertyTransportType, transport),
              kAudioHardwareBadDeviceError);
    EXPECT_EQ(Unit().GetClientCounts().attached, 0u);

    ASSERT_EQ(Unit().PresentUnit(), noErr);
    Settle();
    // Looks the devices up again after the second arrival. The test asks only that both exist, not
    // that they get their old IDs back.
    FindDevices();
    EXPECT_NE(OutputDevice(), 0u);
    EXPECT_NE(InputDevice(), 0u);
    EXPECT_EQ(GetDevices().size(), 2u);
    // One attachment for each device. Together with the 0 after the departure, this shows that the
    // old clients were detached and not merely joined by new ones.
    EXPECT_EQ(Unit().GetClientCounts().attached, 2u);
}

TEST_F(ArrivalTest, TeardownAfterDepartureOnlyDetaches)
{
    ASSERT_EQ(LoadBundle(), noErr);
    ASSERT_EQ(Unit().RemoveUnit(), noErr);
    Settle();
    // The departure has already reported both deaths. With those events cleared, an empty list
    // after unloading proves that the teardown does not withdraw the same devices again.
    AudioHardwareServerClearEvents();
    EXPECT_EQ(UnloadBundle(), noErr);
    EXPECT_TRUE(AudioHardwareServerCopyEvents().empty());
    EXPECT_EQ(Unit().GetClientCounts().badClientCalls, 0u);
    // The registration is gone: a new arrival reaches nobody.
    ASSERT_EQ(Unit().PresentUnit(), noErr);
    Settle();
    EXPECT_TRUE(GetDevices().empty());
}

// A unit whose settings the streams can't serve (16 bits here) fails each
// device's Initialize; the plug-in reports it, deletes the half-built device
// and carries on, and the muxer's notification thread survives.
TEST_F(ArrivalTest, ADeviceThatFailsToInitializeIsReportedAndDeleted)
{
    ASSERT_EQ(Unit().SetWordSize(16), noErr);
    TestSupport::CaptureStderr();
    // The load itself still succeeds: a device that can't initialize does not make the plug-in's
    // own Initialize fail.
    ASSERT_EQ(LoadBundle(), noErr);
    const std::string messages = TestSupport::GetCapturedStderr();
    // Only the presence of a report is checked, not its wording.
    EXPECT_NE(messages, "");
    EXPECT_TRUE(GetDevices().empty());
    EXPECT_TRUE(EventsOfKind(AudioHardwareServerEvent::kDevicesCreated).empty());
    EXPECT_EQ(Unit().GetClientCounts().attached, 0u) << "a failed device stayed attached to the muxer";
    // The notification thread still works: a departure and a 24-bit arrival
    // publish both devices.
    ASSERT_EQ(Unit().RemoveUnit(), noErr);
    // The word size changes while the unit is away, so the next arrival meets 24 bits from the
    // start.
    ASSERT_EQ(Unit().SetWordSize(24), noErr);
    ASSERT_EQ(Unit().PresentUnit(), noErr);
    Settle();
    EXPECT_EQ(GetDevices().size(), 2u);
}

}  // namespace
}  // namespace KestroIntegration
