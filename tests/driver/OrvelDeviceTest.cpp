// The Orvel device outside the I/O cycle: stream publishing, settings for
// the muxer, buffer-size limits, its own properties, the mute and
// data-source controls.
#include <gtest/gtest.h>

#include "driver/DataSourceControl.h"
#include "driver/MuteControl.h"
#include "framework/HPPropertyAddress.h"
#include "framework/controls/HPControl.h"
#include "support/CAException.h"
#include "support/Zent_LWE_OSStatus.h"
#include "tests/driver/DriverFixture.h"
#include "tests/support/Outcome.h"

namespace DriverTest {
namespace {

using Zent::CA::HALPlugIn::Orvel::DataSourceControl;
using Zent::CA::HALPlugIn::Orvel::MuteControl;

// Checks how a device maps the muxer's connectors and settings to one published stream, and what
// it reports when that changes. The muxer's flags and settings are set before MakeDevice, because
// building the device already selects a source, publishes a stream and sends settings. Results are
// then read from three sides: the device's getters, the settings recorded in mMuxer.mApplied, and
// the events recorded by the audio server. Both records grow as a test runs, so a test clears the
// events or notes the size of mApplied just before the step it measures.
class OrvelDeviceTest : public DriverFixture {};

// Ties the number the muxer uses for a connector to the four-character code, channel count and
// name of the stream the device publishes for it. The same source number is expected back from
// GetInputSource and in the settings sent to the muxer.
struct ConnectorCase {
    UInt32 mSourceCode;
    UInt32 mStreamCode;
    UInt32 mChannels;
    const char* mName;
};

TEST_F(OrvelDeviceTest, InputDevicePublishesTheStreamOfTheUnitsSource)
{
    const ConnectorCase theCases[] = {
        {1, FourCC("isdi"), 8, "SDI - 8 channels"},         {2, FourCC("iaes"), 4, "AES/EBU - 4 channels"},
        {4, FourCC("iadt"), 8, "ADAT - 8 channels"},        {8, FourCC("ialg"), 4, "Analog - 4 channels"},
        {16, FourCC("ispd"), 2, "S/PDIF PCM - 2 channels"},
    };
    // Each case needs its own device, since the source is read from the muxer's settings while the
    // device is built. Destroying it at the end of the pass keeps one case's device from living on
    // into the next.
    for (const ConnectorCase& theCase : theCases) {
        SCOPED_TRACE(theCase.mName);
        mMuxer.mSettings.audioinformat = theCase.mSourceCode;
        OrvelDevice* theDevice = MakeDevice(true);
        EXPECT_EQ(theDevice->GetCurrentStreamCode(), theCase.mStreamCode);
        // This has to be an ASSERT: the next line takes stream 0 and uses it without a null check.
        ASSERT_EQ(theDevice->GetNumberStreams(true), 1u);
        HPStream* theStream = theDevice->GetStreamByIndex(true, 0);
        EXPECT_EQ(theStream->GetCurrentNumberChannels(), theCase.mChannels);
        // A Copy function hands ownership to the caller, so the name is released once its text is
        // in the local buffer. The longest expected name has 23 characters and fits easily in 64
        // bytes.
        CFStringRef theName = theStream->CopyStreamName();
        char theBuffer[64] = {};
        CFStringGetCString(theName, theBuffer, sizeof(theBuffer), kCFStringEncodingUTF8);
        CFRelease(theName);
        EXPECT_STREQ(theBuffer, theCase.mName);
        EXPECT_EQ(theDevice->GetInputSource(), theCase.mSourceCode);
        // The settings sent to the muxer name that source, 24 bits, 48 kHz.
        ASSERT_FALSE(mMuxer.mApplied.empty());
        // back() is the most recent send, so these checks cover the settings in force once the
        // device is built, whatever was sent before them.
        EXPECT_EQ(mMuxer.mApplied.back().GetAudioFormat(true), theCase.mSourceCode);
        EXPECT_EQ(mMuxer.mApplied.back().GetWordSizeAsBytes(true), 3u);
        EXPECT_EQ(mMuxer.mApplied.back().GetSampleRate(true), 48000u);
        DestroyDevice(theDevice);
    }
}

TEST_F(OrvelDeviceTest, OutputDevicePublishesOneEightChannelStream)
{
    OrvelDevice* theDevice = MakeDevice(false);
    EXPECT_EQ(theDevice->GetCurrentStreamCode(), FourCC("out "));
    ASSERT_EQ(theDevice->GetNumberStreams(false), 1u);
    EXPECT_EQ(theDevice->GetStreamByIndex(false, 0)->GetCurrentNumberChannels(), 8u);
    EXPECT_EQ(theDevice->GetStreamByIndex(false, 0)->GetTerminalType(), 0x0206u);
    // An output device reports an input source too: 1, the number paired with SDI in the connector
    // table.
    EXPECT_EQ(theDevice->GetInputSource(), 1u);
    ASSERT_FALSE(mMuxer.mApplied.empty());
    // mAppliedIsInput runs parallel to mApplied, so the two back() entries describe the same send.
    EXPECT_FALSE(mMuxer.mAppliedIsInput.back());
    EXPECT_EQ(mMuxer.mApplied.back().GetAudioFormat(false), 1u);
}

TEST_F(OrvelDeviceTest, UnitWithoutInputsGetsNoStreams)
{
    // All five connectors have to go before MakeDevice, as the streams are created while the
    // device is built.
    mMuxer.mHasSDI = mMuxer.mHasAES = mMuxer.mHasADAT = mMuxer.mHasSPDIF = mMuxer.mHasAnalog = false;
    OrvelDevice* theDevice = MakeDevice(true);
    EXPECT_EQ(theDevice->GetNumberCreatedStreams(), 0u);
    EXPECT_EQ(theDevice->GetCurrentStream(), nullptr);
    EXPECT_EQ(theDevice->GetNumberStreams(true), 0u);
    // Asking for a code that has no created stream must leave the device without a current stream,
    // not publish something else.
    theDevice->ResetStream(FourCC("isdi"));
    EXPECT_EQ(theDevice->GetCurrentStream(), nullptr);
}

// The unit names a connector it lacks and has no analog input: the control
// picks the first connector available, and the device publishes that one.
TEST_F(OrvelDeviceTest, MissingConnectorAndNoAnalogSelectsFirstAvailable)
{
    // Only ADAT is left. The settings name 16 (S/PDIF), which is absent, and analog is absent as
    // well, so the choice falls to ADAT: stream 'iadt', source 4.
    mMuxer.mHasSDI = false;
    mMuxer.mHasAES = false;
    mMuxer.mHasSPDIF = false;
    mMuxer.mHasAnalog = false;
    mMuxer.mSettings.audioinformat = 16;
    OrvelDevice* theDevice = MakeDevice(true);
    EXPECT_EQ(theDevice->GetCurrentStreamCode(), FourCC("iadt"));
    // The control, the stream, the input source and the settings sent must all name the same
    // connector; a fallback applied to only some of them would fail here.
    EXPECT_EQ(theDevice->GetDataSourceControl()->GetCurrentItemID(), FourCC("iadt"));
    EXPECT_EQ(theDevice->GetInputSource(), 4u);
    EXPECT_EQ(mMuxer.mApplied.back().GetAudioFormat(true), 4u);
}

TEST_F(OrvelDeviceTest, MissingConnectorFallsBackToAnalog)
{
    // Source 16 is S/PDIF, the one connector removed. SDI is still present, yet the result is
    // analog (source 8): analog is preferred over the first available connector when the named one
    // is missing.
    mMuxer.mHasSPDIF = false;
    mMuxer.mSettings.audioinformat = 16;
    OrvelDevice* theDevice = MakeDevice(true);
    EXPECT_EQ(theDevice->GetCurrentStreamCode(), FourCC("ialg"));
    EXPECT_EQ(theDevice->GetInputSource(), 8u);
}

TEST_F(OrvelDeviceTest, ResetStreamWithCurrentCodeDoesNothingAndZeroUnpublishes)
{
    OrvelDevice* theDevice = MakeDevice(true);
    // The ID is saved now because GetCurrentStream returns null after ResetStream(0), and the
    // lookup by ID further down still needs it.
    AudioStreamID thePublished = theDevice->GetCurrentStream()->GetObjectID();
    AudioHardwareServerClearEvents();
    const size_t theApplied = mMuxer.mApplied.size();

    // The code already in use changes nothing: no stream is withdrawn and published again, no
    // event goes out and no settings are sent.
    theDevice->ResetStream(theDevice->GetCurrentStreamCode());
    EXPECT_TRUE(AudioHardwareServerCopyEvents().empty());
    EXPECT_EQ(mMuxer.mApplied.size(), theApplied);

    // Code 0 withdraws the current stream without publishing another. The plug-in no longer finds
    // the old ID, and the muxer gets no new settings.
    theDevice->ResetStream(0);
    EXPECT_EQ(theDevice->GetCurrentStream(), nullptr);
    EXPECT_EQ(theDevice->GetNumberStreams(true), 0u);
    EXPECT_EQ(mPlugIn->GetStreamByAudioStreamID(thePublished), nullptr);
    EXPECT_EQ(mMuxer.mApplied.size(), theApplied);
    auto theEvents = AudioHardwareServerCopyEvents();
    // Exactly one event is allowed: with no new stream, no format changes are announced after the
    // old one dies.
    ASSERT_EQ(theEvents.size(), 1u);
    EXPECT_EQ(theEvents[0].mKind, AudioHardwareServerEvent::kStreamsDied);
}

TEST_F(OrvelDeviceTest, ResetStreamPublishesThenAnnouncesFormatChangesInOrder)
{
    OrvelDevice* theDevice = MakeDevice(true);
    AudioHardwareServerClearEvents();
    theDevice->ResetStream(FourCC("iaes"));
    // Compares pointers: the published stream must be the very object the device keeps for that
    // code.
    EXPECT_EQ(theDevice->GetCurrentStream(), theDevice->GetStreamForCode(FourCC("iaes")));
    std::vector<UInt32> theSelectors;
    std::vector<AudioHardwareServerEvent::Kind> theKinds;
    for (const auto& theEvent : AudioHardwareServerCopyEvents()) {
        theKinds.push_back(theEvent.mKind);
        // Only property events carry a selector worth comparing, so stream events are recorded by
        // kind alone.
        if (theEvent.mKind == AudioHardwareServerEvent::kDevicePropertyChanged) {
            theSelectors.push_back(theEvent.mSelector);
            EXPECT_TRUE(theEvent.mIsInput);
            EXPECT_EQ(theEvent.mChannel, 0u);
        }
    }
    // Guards the two index reads below. Those two positions hold the stream events, which also
    // proves that every property change is announced after the old stream has died and the new one
    // exists.
    ASSERT_GE(theKinds.size(), 2u);
    EXPECT_EQ(theKinds[0], AudioHardwareServerEvent::kStreamsDied);
    EXPECT_EQ(theKinds[1], AudioHardwareServerEvent::kStreamsCreated);
    // The order is part of the check: a client that reacts to the first of these notices can
    // already look up the new stream.
    EXPECT_EQ(theSelectors, (std::vector<UInt32>{FourCC("sfmt"), FourCC("dch2"), FourCC("diff")}));
}

TEST_F(OrvelDeviceTest, SetSettingsSendsThisDirectionsCodes)
{
    OrvelDevice* theDevice = MakeDevice(false);
    struct Case {
        UInt32 mBits;
        Float64 mRate;
        UInt32 mWordSizeCode;
        UInt32 mRateCode;
    };
    // Depth and rate are coded independently: 16 bits gives 0 and 24 gives 256, while 44100 gives
    // 0, 48000 gives 4096 and 96000 gives 8192. The last row, 16 bits at 96000, therefore expects
    // 0 and 8192.
    const Case theCases[] = {{16, 44100, 0, 0}, {24, 48000, 256, 4096}, {16, 96000, 0, 8192}};
    for (const Case& theCase : theCases) {
        // Only depth and rate are filled in; the other fields stay zero and the format is still
        // accepted.
        AudioStreamBasicDescription theFormat{};
        theFormat.mBitsPerChannel = theCase.mBits;
        theFormat.mSampleRate = theCase.mRate;
        theDevice->SetSettings(theFormat);
        const Zent::Orvel::Settings& theSent = mMuxer.mApplied.back();
        EXPECT_FALSE(mMuxer.mAppliedIsInput.back());
        EXPECT_EQ(theSent.audiooutwordsize, theCase.mWordSizeCode);
        EXPECT_EQ(theSent.audiooutsamplerate, theCase.mRateCode);
        EXPECT_EQ(theSent.audiooutformat, 1u);
        EXPECT_EQ(theDevice->GetSettingsFormat().mSampleRate, theCase.mRate);
    }
}

TEST_F(OrvelDeviceTest, SetSettingsRefusesOtherDepthsAndRatesAndSendsNothing)
{
    OrvelDevice* theDevice = MakeDevice(true);
    // A copy, not a reference, so that the comparison at the end is with the state before the
    // refused calls.
    const AudioStreamBasicDescription theBefore = theDevice->GetSettingsFormat();
    const size_t theApplied = mMuxer.mApplied.size();
    struct Case {
        UInt32 mBits;
        Float64 mRate;
    };
    // The first two rows spoil one value each: 32 bits at a good rate, then 88200 at a good depth.
    // That rate lies between two accepted ones, so a plain range check would wrongly let it
    // through. A rate of zero is refused as well.
    for (const Case& theCase : {Case{32, 48000}, Case{24, 88200}, Case{8, 44100}, Case{24, 0}}) {
        AudioStreamBasicDescription theFormat{};
        theFormat.mBitsPerChannel = theCase.mBits;
        theFormat.mSampleRate = theCase.mRate;
        try {
            theDevice->SetSettings(theFormat);
            // Reached only if SetSettings did not throw; without it an accepted format would pass
            // unnoticed.
            ADD_FAILURE() << "accepted " << theCase.mBits << " bits at " << theCase.mRate;
        } catch (const Zent::LWE::OSStatus& theError) {
            EXPECT_EQ(theError.GetStatus(), OSStatus(FourCC("what")));
        }
    }
    EXPECT_EQ(mMuxer.mApplied.size(), theApplied);
    // Compares every byte of the format, so a refused call may not leave even one field half
    // updated.
    EXPECT_EQ(std::memcmp(&theBefore, &theDevice->GetSettingsFormat(), sizeof(theBefore)), 0);
}

TEST_F(OrvelDeviceTest, BufferSizeLimits)
{
    OrvelDevice* theDevice = MakeDevice(false);
    EXPECT_EQ(theDevice->GetIOBufferFrameSize(), 3840u);
    struct Case {
        UInt32 mFrames;
        const char* mMessage;
    };
    // The accepted range is 1471 to 3840 frames, both included. The first two rows lie one frame
    // outside it on either side, and 0 counts as merely too small, with no special meaning.
    const Case theRefused[] = {
        {1470, "HPSampleDevice::SetIOBufferFrameSize: requested size is too small\n"},
        {3841, "HPSampleDevice::SetIOBufferFrameSize: requested size is too large\n"},
        {0, "HPSampleDevice::SetIOBufferFrameSize: requested size is too small\n"},
    };
    for (const Case& theCase : theRefused) {
        const TestSupport::Outcome theOutcome =
            TestSupport::OutcomeOf([&] { theDevice->SetIOBufferFrameSize(theCase.mFrames); });
        EXPECT_EQ(theOutcome.mStatus, OSStatus(FourCC("nope"))) << theCase.mFrames;
        EXPECT_EQ(theOutcome.mMessage, theCase.mMessage);
        // A refused size must leave the earlier one in force.
        EXPECT_EQ(theDevice->GetIOBufferFrameSize(), 3840u);
    }
    AudioHardwareServerClearEvents();
    // The smallest accepted size. One change brings two notices in a fixed order, 'bsiz' and then
    // 'fsiz', both for the output side.
    theDevice->SetIOBufferFrameSize(1471);
    EXPECT_EQ(theDevice->GetIOBufferFrameSize(), 1471u);
    auto theEvents = AudioHardwareServerCopyEvents();
    ASSERT_EQ(theEvents.size(), 2u);
    EXPECT_EQ(theEvents[0].mSelector, FourCC("bsiz"));
    EXPECT_EQ(theEvents[1].mSelector, FourCC("fsiz"));
    EXPECT_FALSE(theEvents[0].mIsInput);
    // Goes back to the upper limit, which shows that it is included and sets up the repeated call
    // below.
    theDevice->SetIOBufferFrameSize(3840);
    EXPECT_EQ(theDevice->GetIOBufferFrameSize(), 3840u);
    // The same size again: no notification.
    AudioHardwareServerClearEvents();
    theDevice->SetIOBufferFrameSize(3840);
    EXPECT_TRUE(AudioHardwareServerCopyEvents().empty());
}

TEST_F(OrvelDeviceTest, OwnPropertiesAndTheirSizes)
{
    OrvelDevice* theDevice = MakeDevice(true);
    struct Case {
        UInt32 mSelector;
        UInt32 mValue;
        const char* mMessage;
    };
    const Case theCases[] = {
        {FourCC("Dvrv"), 1, "HPDevice::GetPropertyData: wrong data size for kDovekinRequiresVideo\n"},
        {FourCC("vfsz"), 3840,
         "HPDevice::GetPropertyData: wrong data size for kAudioDevicePropertyUsesVariableBufferFrameSizes\n"},
    };
    for (const Case& theCase : theCases) {
        HPPropertyAddress theAddress(theCase.mSelector, 0, 1);
        EXPECT_TRUE(theDevice->HasProperty(theAddress));
        EXPECT_FALSE(theDevice->PropertyIsSettable(theAddress));
        EXPECT_EQ(theDevice->GetPropertyDataSize(theAddress), 4u);
        UInt32 theValue = 0;
        UInt32 theSize = 4;
        theDevice->GetPropertyData(theAddress, theSize, &theValue);
        EXPECT_EQ(theValue, theCase.mValue);
        // The size must be exactly 4: larger is refused just as smaller is. theBig really has 8
        // bytes, so the largest claimed size stays within its storage, and the preset 5 shows that
        // a refused call wrote nothing to the first element.
        for (UInt32 theWrongSize : {0u, 2u, 8u}) {
            UInt32 theBig[2] = {5, 5};
            theSize = theWrongSize;
            const TestSupport::Outcome theOutcome =
                TestSupport::OutcomeOf([&] { theDevice->GetPropertyData(theAddress, theSize, theBig); });
            EXPECT_EQ(theOutcome.mStatus, OSStatus(FourCC("!siz")));
            EXPECT_EQ(theOutcome.mMessage, theCase.mMessage);
            EXPECT_EQ(theBig[0], 5u);
        }
    }
    // An input device answers with the same latency for both directions.
    EXPECT_EQ(theDevice->GetLatency(true), 1600u);
    EXPECT_EQ(theDevice->GetLatency(false), 1600u);
    EXPECT_TRUE(theDevice->HogModeOwnedBySelfOrIsFree());
    AudioTimeStamp theTime{};
    try {
        theDevice->Read(theTime, nullptr);
        ADD_FAILURE() << "Read succeeded";
    } catch (const Zent::LWE::OSStatus& theError) {
        EXPECT_EQ(theError.GetStatus(), OSStatus(FourCC("nope")));
    }
}

TEST_F(OrvelDeviceTest, MuteSetTwiceNotifiesOnce)
{
    OrvelDevice* theDevice = MakeDevice(false);
    auto* theMute =
        dynamic_cast<MuteControl*>(theDevice->GetBooleanControl(FourCC("mute"), 0, HPControl::kOutputSection));
    // The cast gives null if the control is missing or of another class, so the test must stop
    // here before using it.
    ASSERT_NE(theMute, nullptr);
    EXPECT_FALSE(theMute->GetValue());
    AudioHardwareServerClearEvents();
    theMute->SetValue(true);
    // The value is already true, so this second call must not notify again.
    theMute->SetValue(true);
    EXPECT_TRUE(theMute->GetValue());
    size_t theMuteEvents = 0;
    for (const auto& theEvent : AudioHardwareServerCopyEvents()) {
        // Counts only 'mute' events, so other notices sent along with the change do not disturb
        // the result.
        theMuteEvents += (theEvent.mSelector == FourCC("mute")) ? 1 : 0;
    }
    EXPECT_EQ(theMuteEvents, 1u);
}

TEST_F(OrvelDeviceTest, DataSourceItemsFollowTheConnectors)
{
    mMuxer.mHasSPDIF = false;
    OrvelDevice* theDevice = MakeDevice(true);
    DataSourceControl* theControl = theDevice->GetDataSourceControl();
    ASSERT_NE(theControl, nullptr);
    // Five connectors less S/PDIF leave four items.
    EXPECT_EQ(theControl->GetNumberItems(), 4u);
    EXPECT_EQ(theControl->GetCurrentItemID(), FourCC("isdi"));

    const size_t theApplied = mMuxer.mApplied.size();
    // S/PDIF is not among the items, so its ID is refused. The checks below make sure that the
    // control, the stream and the muxer's settings all stay as they were.
    const TestSupport::Outcome theOutcome =
        TestSupport::OutcomeOf([&] { theControl->SetCurrentItemByID(FourCC("ispd")); });
    EXPECT_EQ(theOutcome.mStatus, OSStatus(FourCC("nope")));
    EXPECT_EQ(theOutcome.mMessage, "DataSourceControl::SetCurrentItemByID: ID doesn't exist\n");
    EXPECT_EQ(theControl->GetCurrentItemID(), FourCC("isdi"));
    EXPECT_EQ(theDevice->GetCurrentStreamCode(), FourCC("isdi"));
    EXPECT_EQ(mMuxer.mApplied.size(), theApplied);

    // The current item again sends nothing.
    theControl->SetCurrentItemByID(FourCC("isdi"));
    EXPECT_EQ(mMuxer.mApplied.size(), theApplied);

    // A valid switch has to carry through everything: the control's item, the published stream,
    // the input source and the settings sent, with ADAT as 4 in the last two.
    AudioHardwareServerClearEvents();
    theControl->SetCurrentItemByID(FourCC("iadt"));
    EXPECT_EQ(theControl->GetCurrentItemID(), FourCC("iadt"));
    EXPECT_EQ(theDevice->GetCurrentStreamCode(), FourCC("iadt"));
    EXPECT_EQ(theDevice->GetInputSource(), 4u);
    EXPECT_EQ(mMuxer.mApplied.back().GetAudioFormat(true), 4u);
    bool sawDataSourceChange = false;
    for (const auto& theEvent : AudioHardwareServerCopyEvents()) {
        // A switch also replaces the stream and brings other events, so this looks for 'ssrc'
        // anywhere among them.
        sawDataSourceChange |= (theEvent.mSelector == FourCC("ssrc"));
    }
    EXPECT_TRUE(sawDataSourceChange);

    // A unit that refuses the new source (another process runs its input)
    // is asked before anything changes: the status comes back and the
    // device, its stream and the control stay on ADAT.
    AudioHardwareServerClearEvents();
    mMuxer.mApplyStatus = kAudioDevicePermissionsError;
    const size_t theOffered = mMuxer.mApplied.size();
    const TestSupport::Outcome theRefusal =
        TestSupport::OutcomeOf([&] { theControl->SetCurrentItemByID(FourCC("iaes")); });
    EXPECT_EQ(theRefusal.mStatus, kAudioDevicePermissionsError);
    EXPECT_EQ(theControl->GetCurrentItemID(), FourCC("iadt"));
    EXPECT_EQ(theDevice->GetCurrentStreamCode(), FourCC("iadt"));
    EXPECT_EQ(theDevice->GetCurrentStream(), theDevice->GetStreamForCode(FourCC("iadt")));
    EXPECT_EQ(theDevice->GetInputSource(), 4u);
    // A refused offer is still recorded, so exactly one more entry shows that the muxer was asked
    // once, with no second send to restore the old source.
    ASSERT_EQ(mMuxer.mApplied.size(), theOffered + 1);
    // The recorded offer must name the new source; 4 would mean that the old ADAT setting had been
    // sent instead.
    EXPECT_NE(mMuxer.mApplied.back().GetAudioFormat(true), 4u);
    EXPECT_TRUE(AudioHardwareServerCopyEvents().empty());
    // Once the muxer accepts again, the same request succeeds, so the refusal left nothing behind
    // that blocks a later switch.
    mMuxer.mApplyStatus = noErr;
    theControl->SetCurrentItemByID(FourCC("iaes"));
    EXPECT_EQ(theDevice->GetCurrentStreamCode(), FourCC("iaes"));
}

TEST_F(OrvelDeviceTest, StartingWithoutAPublishedStreamFailsAndChangesNothing)
{
    mMuxer.mHasSDI = mMuxer.mHasAES = mMuxer.mHasADAT = mMuxer.mHasSPDIF = mMuxer.mHasAnalog = false;
    OrvelDevice* theDevice = MakeDevice(true);
    // Discards the calls made while the device was built, so that the final check sees only what
    // the start attempt does.
    mMuxer.TakeCalls();
    // A null IOProc asks for the engine itself to start, without a registered client, so the
    // failure can only come from the missing stream.
    const TestSupport::Outcome theOutcome = TestSupport::OutcomeOf([&] { theDevice->DoStartIOProc(nullptr); });
    EXPECT_EQ(theOutcome.mStatus, OSStatus(FourCC("nope")));
    EXPECT_EQ(theOutcome.mMessage, "OrvelDevice::StartEngine: the device publishes no stream\n");
    EXPECT_FALSE(theDevice->IsEngineRunning());
    // The missing stream is noticed before the muxer is touched: not even the audio is acquired,
    // so there is nothing to release afterwards.
    EXPECT_TRUE(mMuxer.TakeCalls().empty());
}

}  // namespace
}  // namespace DriverTest
