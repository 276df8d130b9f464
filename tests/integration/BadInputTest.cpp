// Bad requests through the client API: each gets its status and changes
// nothing, on the device, its stream, or the unit.
#include "tests/integration/KestroTest.h"
#include "tests/support/OutputCapture.h"

#include <cstring>

namespace KestroIntegration {
namespace {

// SetUp records the state of the devices, streams and unit; a test sends its bad requests and ends
// with ExpectUnchanged, which compares against that record. A test that changes something on
// purpose must either compare before the change, as the buffer-size test does, or take a new
// record after it, as the running test does.
class BadInputTest : public KestroTest {
public:
    // The missing S/PDIF connector gives the tests a data source that is a real code elsewhere but
    // absent here. The record is taken last, once both devices are known to exist, since Snapshot
    // queries them by ID.
    void SetUp() override
    {
        KestroTest::SetUp();
        // No S/PDIF input on this unit.
        ASSERT_EQ(Unit().SetConnectors(SimulatedUnit::kAllConnectors & ~Settings::kAudioFormatSPDIF), noErr);
        ASSERT_EQ(LoadBundle(), noErr);
        ASSERT_NE(OutputDevice(), 0u);
        ASSERT_NE(InputDevice(), 0u);
        mBefore = Snapshot();
    }

    // What a bad request must leave alone.
    struct State {
        // In each array index 0 is the output device and index 1 the input device.
        UInt32 frameSize[2] = {};
        UInt32 source = 0;
        std::vector<AudioStreamID> streams[2];
        AudioStreamBasicDescription physical[2] = {};
        AudioStreamBasicDescription virtualFormat[2] = {};
        Float64 nominal[2] = {};
        Settings unit;
        // The number of settings writes the unit has seen. It catches a refused request that still
        // writes the same values back, which comparing the settings alone would miss.
        UInt64 applied = 0;
        UInt32 running = 0;

        // The formats are compared byte by byte. That works because the struct is one Float64
        // followed by eight UInt32 fields, 40 bytes without padding, and starts out zeroed. The
        // other members are compared by value.
        bool operator==(const State& inOther) const
        {
            for (int index = 0; index < 2; ++index) {
                if (frameSize[index] != inOther.frameSize[index] || streams[index] != inOther.streams[index] ||
                    std::memcmp(&physical[index], &inOther.physical[index], sizeof(physical[index])) != 0 ||
                    std::memcmp(&virtualFormat[index], &inOther.virtualFormat[index], sizeof(virtualFormat[index])) !=
                        0 ||
                    nominal[index] != inOther.nominal[index]) {
                    return false;
                }
            }
            return source == inOther.source && unit == inOther.unit && applied == inOther.applied &&
                   running == inOther.running;
        }
    };

    // Query statuses are ignored on purpose of the comparison: a query that fails leaves the field
    // at zero, so a property that answered before and no longer does shows up as a difference.
    State Snapshot()
    {
        // Work still under way from the last request has to finish first, or a late change would
        // escape the comparison.
        Settle();
        State state;
        const AudioDeviceID devices[2] = {OutputDevice(), InputDevice()};
        for (int index = 0; index < 2; ++index) {
            const bool isInput = index == 1;
            GetDeviceUInt32(devices[index], isInput, kAudioDevicePropertyBufferFrameSize, state.frameSize[index]);
            state.streams[index] = GetStreams(devices[index], isInput);
            // A device without a stream keeps zeroed formats, so two such states still compare
            // equal.
            if (!state.streams[index].empty()) {
                GetStreamFormat(state.streams[index][0], kAudioStreamPropertyPhysicalFormat, state.physical[index]);
                GetStreamFormat(state.streams[index][0], kAudioDevicePropertyStreamFormat, state.virtualFormat[index]);
            }
            // The size is both input and output of the call, so it is set afresh for each device.
            UInt32 size = sizeof(Float64);
            AudioDeviceGetProperty(devices[index], 0, isInput, kAudioDevicePropertyNominalSampleRate, &size,
                                   &state.nominal[index]);
        }
        GetDeviceUInt32(InputDevice(), true, kAudioDevicePropertyDataSource, state.source);
        state.unit = Unit().GetUnitSettings();
        state.applied = Unit().GetClientCounts().applySettingsCalls;
        state.running = Unit().GetClientCounts().running;
        return state;
    }

    // Takes a new snapshot, so it also waits for pending work. It compares everything at once and
    // therefore tells that something changed, but not which field.
    void ExpectUnchanged() { EXPECT_TRUE(Snapshot() == mBefore) << "a failed request changed something"; }

    State mBefore;
};

TEST_F(BadInputTest, UnknownObjectIDsAreRefused)
{
    // The sum is larger than either device ID, so it can't name one of the two. With IDs 10 and
    // 12, for example, it would be 1022.
    const AudioDeviceID unknown = OutputDevice() + InputDevice() + 1000;
    UInt32 value = 0;
    UInt32 size = sizeof(value);
    EXPECT_EQ(AudioDeviceGetProperty(unknown, 0, false, kAudioDevicePropertyTransportType, &size, &value),
              kAudioHardwareBadDeviceError);
    EXPECT_EQ(AudioDeviceAddIOProc(unknown, &IOProcLog::Proc, nullptr), kAudioHardwareBadDeviceError);
    EXPECT_EQ(AudioDeviceStart(unknown, &IOProcLog::Proc), kAudioHardwareBadDeviceError);
    AudioTimeStamp time = {};
    EXPECT_EQ(AudioDeviceGetCurrentTime(unknown, &time), kAudioHardwareBadDeviceError);
    // The same unknown number gets the stream error when used as a stream. The status follows the
    // kind of object asked for, not the number.
    EXPECT_EQ(AudioStreamGetProperty(unknown, 0, kAudioDevicePropertyDeviceName, &size, &value),
              kAudioHardwareBadStreamError);
    // A device ID is not a stream ID, and the other way round.
    EXPECT_EQ(AudioStreamGetProperty(OutputDevice(), 0, kAudioDevicePropertyDeviceName, &size, &value),
              kAudioHardwareBadStreamError);
    const std::vector<AudioStreamID> streams = GetStreams(OutputDevice(), false);
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_EQ(AudioDeviceGetProperty(streams[0], 0, false, kAudioDevicePropertyTransportType, &size, &value),
              kAudioHardwareBadDeviceError);
    ExpectUnchanged();
}

TEST_F(BadInputTest, WrongSizesGetBadPropertySize)
{
    struct Case {
        AudioDevicePropertyID selector;
        UInt32 size;
        const char* message;  // null: not checked
    };
    // These properties hold a 4-byte value. 'Dvrv' is tried both below and above that size, which
    // shows that a buffer that is too large is refused as well as one that is too small.
    const Case cases[] = {
        {FourCC("Dvrv"), 2, "HPDevice::GetPropertyData: wrong data size for kDovekinRequiresVideo"},
        {FourCC("Dvrv"), 8, "HPDevice::GetPropertyData: wrong data size for kDovekinRequiresVideo"},
        {kAudioDevicePropertyUsesVariableBufferFrameSizes, 3,
         "HPDevice::GetPropertyData: wrong data size for kAudioDevicePropertyUsesVariableBufferFrameSizes"},
        {kAudioDevicePropertyTransportType, 2, nullptr},
        {kAudioDevicePropertyBufferFrameSize, 1, nullptr},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(testing::Message() << CodeText(each.selector) << " size " << each.size);
        // Eight bytes wide, so that even the largest size in the table stays inside the variable.
        // A pattern that survives whole shows that no part of it was written.
        UInt64 data = 0x1122334455667788ull;
        // A copy, because the call takes the size by pointer and may write to it, while the table
        // is const.
        UInt32 size = each.size;
        TestSupport::CaptureStderr();
        EXPECT_EQ(AudioDeviceGetProperty(OutputDevice(), 0, false, each.selector, &size, &data),
                  kAudioHardwareBadPropertySizeError);
        const std::string said = TestSupport::GetCapturedStderr();
        // Where a message is given the whole output must equal it, newline included, so a second
        // message would fail the test too.
        if (each.message != nullptr) {
            EXPECT_EQ(said, std::string(each.message) + "\n");
        }
        EXPECT_EQ(data, 0x1122334455667788ull) << "nothing written";
    }
    // The good size answers.
    UInt32 value = 0;
    EXPECT_EQ(GetDeviceUInt32(OutputDevice(), false, FourCC("Dvrv"), value), noErr);
    EXPECT_EQ(value, 1u);
    EXPECT_EQ(GetDeviceUInt32(InputDevice(), true, kAudioDevicePropertyUsesVariableBufferFrameSizes, value), noErr);
    // The same number as the largest buffer size that the limits test below finds accepted.
    EXPECT_EQ(value, 3840u);
    // A short set.
    const UInt16 shortSize = 2048;
    // 2048 lies inside the accepted range of 1471 to 3840, so the value is fine and only the
    // two-byte size can be the reason for the refusal.
    EXPECT_EQ(AudioDeviceSetProperty(OutputDevice(), nullptr, 0, false, kAudioDevicePropertyBufferFrameSize,
                                     sizeof(shortSize), &shortSize),
              kAudioHardwareBadPropertySizeError);
    ExpectUnchanged();
}

TEST_F(BadInputTest, NullPointersAreRefused)
{
    TestSupport::CaptureStderr();
    // The right size for the transport type and the buffer frame size, which leaves the null
    // pointer as the only thing wrong in those calls.
    UInt32 size = 4;
    EXPECT_EQ(AudioDeviceGetProperty(OutputDevice(), 0, false, kAudioDevicePropertyTransportType, &size, nullptr),
              kAudioHardwareIllegalOperationError);
    // Here &size merely serves as a data pointer that isn't null. The missing argument is the
    // size.
    EXPECT_EQ(AudioDeviceGetProperty(OutputDevice(), 0, false, kAudioDevicePropertyTransportType, nullptr, &size),
              kAudioHardwareIllegalOperationError);
    EXPECT_EQ(
        AudioDeviceSetProperty(OutputDevice(), nullptr, 0, false, kAudioDevicePropertyBufferFrameSize, 4, nullptr),
        kAudioHardwareIllegalOperationError);
    EXPECT_EQ(AudioDeviceAddIOProc(OutputDevice(), nullptr, nullptr), kAudioHardwareIllegalOperationError);
    EXPECT_EQ(AudioDeviceGetCurrentTime(OutputDevice(), nullptr), kAudioHardwareIllegalOperationError);
    AudioTimeStamp time = {};
    // Marks the sample time as valid, so the time stamp gives no reason of its own to refuse the
    // translation.
    time.mFlags = kAudioTimeStampSampleTimeValid;
    EXPECT_EQ(AudioDeviceTranslateTime(InputDevice(), nullptr, &time), kAudioHardwareIllegalOperationError);
    EXPECT_EQ(AudioDeviceTranslateTime(InputDevice(), &time, nullptr), kAudioHardwareIllegalOperationError);
    const std::vector<AudioStreamID> streams = GetStreams(InputDevice(), true);
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_EQ(AudioStreamGetProperty(streams[0], 0, kAudioStreamPropertyPhysicalFormat, &size, nullptr),
              kAudioHardwareIllegalOperationError);
    // The full size of a format is passed, so the refusal can only come from the null data.
    EXPECT_EQ(AudioStreamSetProperty(streams[0], nullptr, 0, kAudioStreamPropertyPhysicalFormat,
                                     sizeof(AudioStreamBasicDescription), nullptr),
              kAudioHardwareIllegalOperationError);
    TestSupport::GetCapturedStderr();
    ExpectUnchanged();
}

TEST_F(BadInputTest, UnsupportedFormatsAndRatesAreRefused)
{
    const std::vector<AudioStreamID> streams = GetStreams(OutputDevice(), false);
    ASSERT_EQ(streams.size(), 1u);
    // Every case starts from the format the stream has now and departs from it in one respect, so
    // a refusal can be put down to that respect.
    AudioStreamBasicDescription physical = mBefore.physical[0];
    // The cases rely on this starting point. If the stream were already at 16 bits or 44100 Hz,
    // the matching case would ask for the current format and refusing it would prove nothing.
    ASSERT_EQ(physical.mBitsPerChannel, 24u);
    ASSERT_EQ(physical.mSampleRate, 48000.0);

    struct Case {
        const char* what;
        AudioStreamBasicDescription format;
    };
    std::vector<Case> cases;
    AudioStreamBasicDescription format = physical;
    format.mBitsPerChannel = 16;
    // The byte counts follow the new sample width, so the format stays consistent in itself. With
    // 8 channels that is 2 * 8 = 16 bytes a frame here and 4 * 8 = 32 in the next case.
    format.mBytesPerFrame = format.mBytesPerPacket = 2 * format.mChannelsPerFrame;
    cases.push_back({"16 bits", format});
    format = physical;
    format.mBitsPerChannel = 32;
    format.mBytesPerFrame = format.mBytesPerPacket = 4 * format.mChannelsPerFrame;
    cases.push_back({"32 bits", format});
    format = physical;
    format.mSampleRate = 88200;
    cases.push_back({"88200 Hz", format});
    format = physical;
    format.mSampleRate = 44100;
    cases.push_back({"44100 Hz", format});
    format = physical;
    format.mFormatID = FourCC("ac-3");
    cases.push_back({"not linear PCM", format});
    for (const Case& each : cases) {
        SCOPED_TRACE(each.what);
        TestSupport::CaptureStderr();
        TestSupport::CaptureStdout();
        // Each format is tried by two routes, the stream's physical format and then the device's
        // stream format. Only a failure is required, since the status may differ with the case and
        // the route.
        EXPECT_NE(AudioStreamSetProperty(streams[0], nullptr, 0, kAudioStreamPropertyPhysicalFormat,
                                         sizeof(each.format), &each.format),
                  noErr);
        EXPECT_NE(AudioDeviceSetProperty(OutputDevice(), nullptr, 0, false, kAudioDevicePropertyStreamFormat,
                                         sizeof(each.format), &each.format),
                  noErr);
        TestSupport::GetCapturedStdout();
        TestSupport::GetCapturedStderr();
    }
    // Two ordinary rates that differ from the current 48000, then zero and a negative rate, which
    // no device could run at.
    for (const Float64 rate : {44100.0, 96000.0, 0.0, -48000.0}) {
        SCOPED_TRACE(rate);
        TestSupport::CaptureStderr();
        EXPECT_NE(AudioDeviceSetProperty(OutputDevice(), nullptr, 0, false, kAudioDevicePropertyNominalSampleRate,
                                         sizeof(rate), &rate),
                  noErr);
        TestSupport::GetCapturedStderr();
    }
    ExpectUnchanged();
}

TEST_F(BadInputTest, BufferSizesOutsideTheLimitsAreRefused)
{
    // One below the lower limit of 1471, one above the upper limit of 3840, and the two ends of
    // UInt32. The last would be -1 if it were read as signed and would then be reported as too
    // small.
    for (const UInt32 size : {1470u, 3841u, 0u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(size);
        for (const bool isInput : {false, true}) {
            const AudioDeviceID device = isInput ? InputDevice() : OutputDevice();
            TestSupport::CaptureStderr();
            EXPECT_EQ(SetDeviceUInt32(device, isInput, kAudioDevicePropertyBufferFrameSize, size),
                      kAudioHardwareIllegalOperationError);
            // The expected wording follows from the size: 1470 and 0 are below 1471 and must be
            // called too small, 3841 and 0xFFFFFFFF too large.
            const std::string said = TestSupport::GetCapturedStderr();
            // The buffer-size handler checks the device's limits before the
            // device is asked, with its own message.
            EXPECT_NE(said.find(size < 1471 ? "requested size is too small" : "requested size is too large"),
                      std::string::npos)
                << said;
        }
    }
    // This has to come before the loop below, whose accepted sizes do change the device.
    ExpectUnchanged();
    // Both limits are themselves allowed. Reading the size back shows that it was taken as given
    // and not rounded.
    for (const UInt32 size : {1471u, 3840u}) {
        EXPECT_EQ(SetDeviceUInt32(OutputDevice(), false, kAudioDevicePropertyBufferFrameSize, size), noErr);
        UInt32 now = 0;
        EXPECT_EQ(GetDeviceUInt32(OutputDevice(), false, kAudioDevicePropertyBufferFrameSize, now), noErr);
        EXPECT_EQ(now, size);
    }
}

TEST_F(BadInputTest, UnknownDataSourceItemsAreRefused)
{
    // 'ispd' is the code the input device uses when the unit has an S/PDIF connector. SetUp
    // removed that connector, so here the code must be refused just like one that was never
    // defined.
    for (const UInt32 item : {FourCC("xxxx"), FourCC("ispd"), FourCC("out "), 0u}) {
        SCOPED_TRACE(CodeText(item));
        TestSupport::CaptureStderr();
        EXPECT_EQ(SetDeviceUInt32(InputDevice(), true, kAudioDevicePropertyDataSource, item),
                  kAudioHardwareIllegalOperationError);
        EXPECT_EQ(TestSupport::GetCapturedStderr(), "DataSourceControl::SetCurrentItemByID: ID doesn't exist\n");
    }
    // The name of an unknown item.
    UInt32 item = FourCC("xxxx");
    CFStringRef name = nullptr;
    // The translation carries pointers to the item and to the name. An answer would arrive in
    // name, not in the struct, which is why name is checked for null afterwards.
    AudioValueTranslation translation = {&item, sizeof(item), &name, sizeof(name)};
    UInt32 size = sizeof(translation);
    TestSupport::CaptureStderr();
    EXPECT_NE(AudioDeviceGetProperty(InputDevice(), 0, true, kAudioDevicePropertyDataSourceNameForIDCFString, &size,
                                     &translation),
              noErr);
    TestSupport::GetCapturedStderr();
    EXPECT_EQ(name, nullptr);
    ExpectUnchanged();
}

// Bad requests while the device runs: still refused, and the audio goes on.
TEST_F(BadInputTest, BadRequestsWhileRunningChangeNothing)
{
    IOProcLog log;
    ASSERT_EQ(AudioDeviceAddIOProc(InputDevice(), &IOProcLog::Proc, &log), noErr);
    ASSERT_EQ(AudioDeviceStart(InputDevice(), &IOProcLog::Proc), noErr);
    Step(1);
    // Starting the device has changed the running state since SetUp, so the record is taken again.
    // Against the old one ExpectUnchanged would fail without any bad request.
    mBefore = Snapshot();
    TestSupport::CaptureStderr();
    EXPECT_EQ(SetDeviceUInt32(InputDevice(), true, kAudioDevicePropertyBufferFrameSize, 3841),
              kAudioHardwareIllegalOperationError);
    EXPECT_EQ(SetDeviceUInt32(InputDevice(), true, kAudioDevicePropertyDataSource, FourCC("ispd")),
              kAudioHardwareIllegalOperationError);
    TestSupport::GetCapturedStderr();
    ExpectUnchanged();
    Step(2);
    // One cycle before the requests and two after them make three calls. The refusals neither
    // stopped the device nor added or lost a cycle.
    EXPECT_EQ(log.calls.load(), 3u);
    ASSERT_EQ(AudioDeviceStop(InputDevice(), &IOProcLog::Proc), noErr);
    Settle();
}

}  // namespace
}  // namespace KestroIntegration
