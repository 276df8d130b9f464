// HPDevice: the device's own properties and their size checks, 'suse',
// streams in channel order and the channel-to-stream lookup, the control
// relay and the hog-mode notifications.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "framework/HPDevice.h"
#include "framework/HPPropertyAddress.h"
#include "framework/HPStream.h"
#include "framework/controls/HPControl.h"
#include "platform/AudioHardware.h"
#include "support/CACFString.h"
#include "support/CAException.h"
#include "tests/framework/TestControls.h"
#include "tests/framework/TestDevice.h"
#include "tests/framework/TestStream.h"
#include "tests/support/Outcome.h"
#include "tests/support/TestIOProcs.h"

namespace {

using TestSupport::Outcome;
using TestSupport::OutcomeOf;

// Copies the code's text into a std::string, so it no longer depends on the temporary and can be
// joined with + in trace messages.
std::string Text(UInt32 inCode) { return std::string(FourCCText(inCode).c_str()); }

// The tests use this proc mainly as a key: registration, lookup and the usage records all name it
// by its address.
constexpr AudioDeviceIOProc IOProcA = TestSupport::NullIOProc;

// Turns a string reference into text that can be compared, and uses the reference up. The true
// makes the temporary CACFString release inString when the statement ends, so a caller must not
// touch the reference afterwards. The 256 bytes are ample for the texts compared here; the longest
// needs 18 with its terminator.
std::string StringOf(CFStringRef inString)
{
    char theBuffer[256];
    UInt32 theSize = sizeof(theBuffer);
    CACFString(inString, true).GetCString(theBuffer, theSize);
    return std::string(theBuffer);
}

// A device with one output stream of 2 channels starting at channel 1 and no
// input stream.
class HPDeviceTest : public testing::Test {
protected:
    // The arguments after the device are the object ID, the direction (false is output), the
    // starting device channel and the channel count.
    HPDeviceTest() : mOutput(nullptr, &mDevice, 201, false, 1, 2)
    {
        mOutput.Initialize();
        mDevice.AddStream(&mOutput);
    }
    ~HPDeviceTest() override
    {
        // Undoes the constructor in reverse: the stream leaves the device's list before it is torn
        // down, so the device is not left listing a dead stream. The device does not own its
        // streams; the fixture does.
        mDevice.RemoveStream(&mOutput);
        mOutput.Teardown();
    }

    // Reads one UInt32 property on channel 0. The value starts as 0xDEADBEEF so that a getter
    // which writes nothing can't be mistaken for one that answers 0 or 1, and the size must come
    // back as 4.
    UInt32 GetUInt32(UInt32 inSelector, UInt8 inSection)
    {
        UInt32 theValue = 0xDEADBEEF;
        UInt32 theSize = sizeof(theValue);
        mDevice.GetPropertyData(HPPropertyAddress(inSelector, 0, inSection), theSize, &theValue);
        EXPECT_EQ(theSize, sizeof(UInt32));
        return theValue;
    }

    // Must stay declared before the stream: members are built in this order, and the stream's
    // constructor is given the device's address. Destruction runs the other way, so the device
    // also outlives the stream.
    TestDevice mDevice;
    TestStream mOutput;
};

// ---------------------------------------------------------------------------
// The plain UInt32 properties

TEST_F(HPDeviceTest, UInt32PropertiesReportTheirHooks)
{
    // The values are chosen to differ wherever two could be mixed up: input and output defaults
    // are opposite, and latency (33) and safety offset (17) are unequal, so an answer taken from
    // the wrong hook shows.
    mDevice.mTransportType = kAudioDeviceTransportTypeFireWire;
    mDevice.mCanBeDefaultInput = false;
    mDevice.mCanBeDefaultOutput = true;
    mDevice.mCanBeDefaultSystemDevice = true;
    mDevice.mOutputLatency = 33;
    mDevice.mOutputSafetyOffset = 17;

    struct Case {
        UInt32 mSelector;
        UInt8 mSection;
        UInt32 mExpected;
    };
    // Section 0 is output and section 1 is input. The device has no input stream, yet two rows ask
    // for section 1: these properties exist and answer there too, unlike the latency and the
    // safety offset, which need the section to exist.
    const Case theCases[] = {
        {kAudioDevicePropertyTransportType, 0, kAudioDeviceTransportTypeFireWire},
        {kAudioDevicePropertyDeviceIsAlive, 0, 1},
        {kAudioDevicePropertyDeviceIsRunning, 0, 0},
        {kAudioDevicePropertyDeviceIsRunningSomewhere, 1, 0},
        {kAudioDevicePropertyDeviceCanBeDefaultDevice, 0, 1},
        {kAudioDevicePropertyDeviceCanBeDefaultDevice, 1, 0},
        {kAudioDevicePropertyDeviceCanBeDefaultSystemDevice, 0, 1},
        {kAudioDevicePropertyLatency, 0, 33},
        {kAudioDevicePropertySafetyOffset, 0, 17},
    };
    for (const Case& theCase : theCases) {
        // Names the failing row, since every row runs through the same expectations below.
        SCOPED_TRACE(Text(theCase.mSelector) + " section " + std::to_string(theCase.mSection));
        HPPropertyAddress theAddress(theCase.mSelector, 0, theCase.mSection);
        // The four calls must agree for each selector: a property that exists here is read-only,
        // announces 4 bytes and then delivers exactly that.
        EXPECT_TRUE(mDevice.HasProperty(theAddress));
        EXPECT_FALSE(mDevice.PropertyIsSettable(theAddress));
        EXPECT_EQ(mDevice.GetPropertyDataSize(theAddress), sizeof(UInt32));
        EXPECT_EQ(GetUInt32(theCase.mSelector, theCase.mSection), theCase.mExpected);
    }
}

TEST_F(HPDeviceTest, IsRunningAndIsRunningSomewhereBothFollowTheEngine)
{
    // The engine is driven directly, without registering or starting an IOProc, so the answers can
    // come from nothing but the engine's state. Both selectors are read after each step because
    // both must change together, in both directions.
    mDevice.StartEngine();
    EXPECT_EQ(GetUInt32(kAudioDevicePropertyDeviceIsRunning, 0), 1u);
    EXPECT_EQ(GetUInt32(kAudioDevicePropertyDeviceIsRunningSomewhere, 0), 1u);
    mDevice.StopEngine();
    EXPECT_EQ(GetUInt32(kAudioDevicePropertyDeviceIsRunning, 0), 0u);
    EXPECT_EQ(GetUInt32(kAudioDevicePropertyDeviceIsRunningSomewhere, 0), 0u);
}

// Every fixed-size property refuses any other size with '!siz' and its own
// line, before it computes or writes anything.
TEST_F(HPDeviceTest, FixedSizePropertiesRefuseAnyOtherSizeWithTheirMessage)
{
    // The expected message is built as this prefix, then the constant's name, then a newline, so
    // each row of the table supplies just the name.
    const std::string thePrefix = "HPDevice::GetPropertyData: wrong data size for ";
    struct Case {
        UInt32 mSelector;
        const char* mConstant;
        UInt32 mRightSize;
    };
    // The right sizes come in four kinds: a pointer's width for string references, 4 for UInt32
    // values, 8 for the Float64 rate, and for the stream usage a record with one flag, because
    // section 0 of this device has one stream.
    const Case theCases[] = {
        {kAudioDevicePropertyDeviceNameCFString, "kAudioDevicePropertyDeviceNameCFString", sizeof(CFStringRef)},
        {kAudioDevicePropertyDeviceManufacturerCFString, "kAudioDevicePropertyDeviceManufacturerCFString",
         sizeof(CFStringRef)},
        {kAudioDevicePropertyDeviceUID, "kAudioDevicePropertyDeviceUID", sizeof(CFStringRef)},
        {kAudioDevicePropertyTransportType, "kAudioDevicePropertyTransportType", 4},
        {kAudioDevicePropertyDeviceIsAlive, "kAudioDevicePropertyDeviceIsAlive", 4},
        {kAudioDevicePropertyDeviceIsRunning, "kAudioDevicePropertyDeviceIsRunning", 4},
        {kAudioDevicePropertyDeviceIsRunningSomewhere, "kAudioDevicePropertyDeviceIsRunningSomewhere", 4},
        {kAudioDevicePropertyDeviceCanBeDefaultDevice, "kAudioDevicePropertyDeviceCanBeDefaultDevice", 4},
        {kAudioDevicePropertyDeviceCanBeDefaultSystemDevice, "kAudioDevicePropertyDeviceCanBeDefaultSystemDevice", 4},
        {kAudioDevicePropertyLatency, "kAudioDevicePropertyLatency", 4},
        {kAudioDevicePropertySafetyOffset, "kAudioDevicePropertySafetyOffset", 4},
        {kAudioDevicePropertyIOProcStreamUsage, "kAudioDevicePropertyIOProcStreamUsage",
         AudioHardwareIOProcStreamUsageSize(1)},
        {kAudioDevicePropertyActualSampleRate, "kAudioDevicePropertyActualSampleRate", 8},
    };
    for (const Case& theCase : theCases) {
        // Tries one byte too few, one too many and none at all; for a right size of 4 that is 3, 5
        // and 0. The cast gives the three list elements one type, which the loop needs to deduce
        // the list.
        for (UInt32 theSize : {theCase.mRightSize - 1, theCase.mRightSize + 1, UInt32(0)}) {
            SCOPED_TRACE(std::string(theCase.mConstant) + " size " + std::to_string(theSize));
            // The buffer is larger than any size tried, and its fill pattern exposes even a
            // partial write made before the refusal.
            unsigned char theBuffer[64];
            std::memset(theBuffer, 0xA5, sizeof(theBuffer));
            UInt32 theIOSize = theSize;
            // OutcomeOf runs the call and hands back its error status and its message text, so
            // that both can be compared instead of the error ending the test.
            Outcome theOutcome = OutcomeOf(
                [&] { mDevice.GetPropertyData(HPPropertyAddress(theCase.mSelector, 0, 0), theIOSize, theBuffer); });
            EXPECT_EQ(theOutcome.mStatus, kAudioHardwareBadPropertySizeError);
            EXPECT_EQ(theOutcome.mMessage, thePrefix + theCase.mConstant + "\n");
            // The size is passed by reference and is also an output; a refused call must leave it
            // as the caller set it.
            EXPECT_EQ(theIOSize, theSize);
            // The assertion is fatal, so an overwritten buffer is reported once instead of once
            // per byte.
            for (unsigned char theByte : theBuffer) {
                ASSERT_EQ(theByte, 0xA5);
            }
        }
    }
}

// The manufacturer reference used to have no size check: a short buffer
// received a full pointer.
TEST_F(HPDeviceTest, ManufacturerReferenceIntoAShortBufferIsRefusedNotOverrun)
{
    // Holds a full pointer plus 4 bytes, so a wrongly written pointer lands inside this array and
    // is seen by the check below. With 8-byte pointers the array has 12 bytes, the call is offered
    // 4, and a stray write would cover 8.
    unsigned char theBuffer[sizeof(CFStringRef) + 4];
    std::memset(theBuffer, 0x5A, sizeof(theBuffer));
    UInt32 theSize = 4;
    Outcome theOutcome = OutcomeOf([&] {
        mDevice.GetPropertyData(HPPropertyAddress(kAudioDevicePropertyDeviceManufacturerCFString, 0, 0), theSize,
                                theBuffer);
    });
    EXPECT_EQ(theOutcome.mStatus, kAudioHardwareBadPropertySizeError);
    EXPECT_EQ(theOutcome.mMessage, "HPDevice::GetPropertyData: wrong data size for "
                                   "kAudioDevicePropertyDeviceManufacturerCFString\n");
    // Checks the first 4 bytes as well as those behind them: a refusal writes nothing, not even
    // the part that would have fitted.
    for (unsigned char theByte : theBuffer) {
        EXPECT_EQ(theByte, 0x5A);
    }
}

TEST_F(HPDeviceTest, StringReferencesAreCopiesTheCallerReleases)
{
    struct Case {
        UInt32 mSelector;
        const char* mExpected;
    };
    const Case theCases[] = {
        {kAudioDevicePropertyDeviceNameCFString, "Test Device"},
        {kAudioDevicePropertyDeviceManufacturerCFString, "Kestro Test Maker"},
        {kAudioDevicePropertyDeviceUID, "TestDevice:0"},
    };
    for (const Case& theCase : theCases) {
        SCOPED_TRACE(Text(theCase.mSelector));
        HPPropertyAddress theAddress(theCase.mSelector, 0, 0);
        EXPECT_TRUE(mDevice.HasProperty(theAddress));
        EXPECT_FALSE(mDevice.PropertyIsSettable(theAddress));
        // Fatal, because the read below offers a variable of exactly this size.
        ASSERT_EQ(mDevice.GetPropertyDataSize(theAddress), sizeof(CFStringRef));
        // Starts as null so that the check after the call proves a reference was really stored.
        CFStringRef theString = nullptr;
        UInt32 theSize = sizeof(theString);
        mDevice.GetPropertyData(theAddress, theSize, &theString);
        EXPECT_EQ(theSize, sizeof(CFStringRef));
        ASSERT_NE(theString, nullptr);
        // StringOf also releases the reference. Each successful read hands out one that the caller
        // has to release, so each is passed to StringOf exactly once.
        EXPECT_EQ(StringOf(theString), theCase.mExpected);
    }
}

TEST_F(HPDeviceTest, NamesAreTerminatedStringsCutToTheBuffer)
{
    mDevice.mName = "Kestro Out";
    struct Case {
        UInt32 mSelector;
        UInt32 mBufferSize;
        const char* mExpected;
        UInt32 mExpectedSize;
    };
    // The size that comes back counts the terminator. "Kestro Out" has 10 characters and reports
    // 11; in a 4-byte buffer it becomes "Kes" plus the terminator; a 1-byte buffer receives the
    // terminator alone. "Kestro Test Maker" has 17 characters and reports 18, and 7 bytes hold
    // exactly "Kestro" and its terminator.
    const Case theCases[] = {
        {kAudioDevicePropertyDeviceName, 64, "Kestro Out", 11},
        {kAudioDevicePropertyDeviceName, 4, "Kes", 4},
        {kAudioDevicePropertyDeviceName, 1, "", 1},
        {kAudioDevicePropertyDeviceManufacturer, 64, "Kestro Test Maker", 18},
        {kAudioDevicePropertyDeviceManufacturer, 7, "Kestro", 7},
    };
    for (const Case& theCase : theCases) {
        SCOPED_TRACE(Text(theCase.mSelector) + " buffer " + std::to_string(theCase.mBufferSize));
        char theBuffer[65];  // one guard byte beyond the largest buffer
        // Filling with 'x' gives the guard check a known value, and it makes a missing terminator
        // visible because the text would run on.
        std::memset(theBuffer, 'x', sizeof(theBuffer));
        UInt32 theSize = theCase.mBufferSize;
        mDevice.GetPropertyData(HPPropertyAddress(theCase.mSelector, 0, 0), theSize, theBuffer);
        EXPECT_EQ(theSize, theCase.mExpectedSize);
        EXPECT_STREQ(theBuffer, theCase.mExpected);
        // The index is the size offered, so this is the first byte the device may not touch. For
        // the 64-byte rows it is the extra last element.
        EXPECT_EQ(theBuffer[theCase.mBufferSize], 'x') << "wrote past the buffer";
    }
    // The announced size is that of the whole string with its terminator, whatever buffer a later
    // read offers. A caller who allocates this much gets the name uncut.
    EXPECT_EQ(mDevice.GetPropertyDataSize(HPPropertyAddress(kAudioDevicePropertyDeviceName, 0, 0)), 11u);
    EXPECT_EQ(mDevice.GetPropertyDataSize(HPPropertyAddress(kAudioDevicePropertyDeviceManufacturer, 0, 0)), 18u);
}

TEST_F(HPDeviceTest, MissingNameIsAnEmptyString)
{
    // A null name counts as a string of length zero, so the size is 1 for the terminator rather
    // than 0, and reading it is no error.
    mDevice.mName = nullptr;
    EXPECT_EQ(mDevice.GetPropertyDataSize(HPPropertyAddress(kAudioDevicePropertyDeviceName, 0, 0)), 1u);
    // The old text shows that the terminator is really written: if it were not, the buffer would
    // still read "abc".
    char theBuffer[8] = "abc";
    UInt32 theSize = sizeof(theBuffer);
    mDevice.GetPropertyData(HPPropertyAddress(kAudioDevicePropertyDeviceName, 0, 0), theSize, theBuffer);
    EXPECT_EQ(theSize, 1u);
    EXPECT_STREQ(theBuffer, "");
}

// The host must not be able to make the device write through a null pointer.
TEST_F(HPDeviceTest, NullDataWithASizeIsRefused)
{
    // One selector for each way of writing a value: characters, a plain UInt32 and a string
    // reference.
    for (UInt32 theSelector :
         {kAudioDevicePropertyDeviceName, kAudioDevicePropertyTransportType, kAudioDevicePropertyDeviceNameCFString}) {
        SCOPED_TRACE(Text(theSelector));
        HPPropertyAddress theAddress(theSelector, 0, 0);
        // Asks the device for the size, so the size is right for each selector and the null
        // pointer is the one thing left to refuse.
        UInt32 theSize = mDevice.GetPropertyDataSize(theAddress);
        Outcome theOutcome = OutcomeOf([&] { mDevice.GetPropertyData(theAddress, theSize, nullptr); });
        EXPECT_EQ(theOutcome.mStatus, kAudioHardwareIllegalOperationError);
        EXPECT_EQ(theOutcome.mMessage, "HPDevice::GetPropertyData: the data can't be NULL\n");
    }
}

TEST_F(HPDeviceTest, SectionRulesOfLatencySafetyOffsetAndSystemDefault)
{
    struct Case {
        UInt32 mSelector;
        OSStatus mStatus;
        const char* mMessage;
    };
    // The errors differ by selector: latency and safety offset report an unknown property, while
    // the system default reports a bad size even though the size passed below is the right 4
    // bytes. Callers see these codes, so the difference has to be kept.
    const Case theCases[] = {
        {kAudioDevicePropertyLatency, kAudioHardwareUnknownPropertyError,
         "HPDevice::GetPropertyData: kAudioDevicePropertyLatency: device doesn't have given section\n"},
        {kAudioDevicePropertySafetyOffset, kAudioHardwareUnknownPropertyError,
         "HPDevice::GetPropertyData: kAudioDevicePropertySafetyOffset: device doesn't have given section\n"},
        {kAudioDevicePropertyDeviceCanBeDefaultSystemDevice, kAudioHardwareBadPropertySizeError,
         "HPDevice::GetPropertyData: kAudioDevicePropertyDeviceCanBeDefaultSystemDevice only exists for output\n"},
    };
    for (const Case& theCase : theCases) {
        SCOPED_TRACE(Text(theCase.mSelector));
        // The device has no input stream: section 1 is missing.
        for (UInt32 theChannel : {0u, 1u, 7u}) {
            // The answer depends on the section alone: the master channel, a low channel and one
            // beyond any stream are all refused alike.
            EXPECT_FALSE(mDevice.HasProperty(HPPropertyAddress(theCase.mSelector, theChannel, 1)));
        }
        EXPECT_TRUE(mDevice.HasProperty(HPPropertyAddress(theCase.mSelector, 0, 0)));
        UInt32 theValue = 0xDEADBEEF;
        UInt32 theSize = sizeof(theValue);
        Outcome theOutcome =
            OutcomeOf([&] { mDevice.GetPropertyData(HPPropertyAddress(theCase.mSelector, 0, 1), theSize, &theValue); });
        EXPECT_EQ(theOutcome.mStatus, theCase.mStatus);
        EXPECT_EQ(theOutcome.mMessage, theCase.mMessage);
        // The marker must survive, which shows the section is checked before the value is stored.
        EXPECT_EQ(theValue, 0xDEADBEEF);
    }
}

TEST_F(HPDeviceTest, SettableAnswers)
{
    // Asked on section 0, where the device has its stream, so a false answer means read-only and
    // not a missing section.
    for (UInt32 theSelector :
         {kAudioDevicePropertyDeviceName, kAudioDevicePropertyDeviceNameCFString,
          kAudioDevicePropertyDeviceManufacturer, kAudioDevicePropertyDeviceManufacturerCFString,
          kAudioDevicePropertyDeviceUID, kAudioDevicePropertyTransportType, kAudioDevicePropertyDeviceIsAlive,
          kAudioDevicePropertyDeviceIsRunning, kAudioDevicePropertyDeviceIsRunningSomewhere,
          kAudioDevicePropertyDeviceCanBeDefaultDevice, kAudioDevicePropertyDeviceCanBeDefaultSystemDevice,
          kAudioDevicePropertyLatency, kAudioDevicePropertySafetyOffset, kAudioDevicePropertyActualSampleRate}) {
        EXPECT_FALSE(mDevice.PropertyIsSettable(HPPropertyAddress(theSelector, 0, 0))) << Text(theSelector);
    }
    // The stream usage is the one settable property among those tested here. It answers true even
    // for section 1, where this device has no stream, so the answer does not depend on the section
    // having any.
    EXPECT_TRUE(mDevice.PropertyIsSettable(HPPropertyAddress(kAudioDevicePropertyIOProcStreamUsage, 0, 1)));
}

TEST_F(HPDeviceTest, UnknownSelectorGoesToTheEmptyPropertyTable)
{
    // A selector that the device does not handle itself is passed on to the property table. With
    // nothing in that table the size request fails as an unknown property and with an empty
    // message, unlike the device's own refusals, which carry a text.
    HPPropertyAddress theAddress(FourCC("zzzz"), 0, 0);
    EXPECT_FALSE(mDevice.HasProperty(theAddress));
    Outcome theOutcome = OutcomeOf([&] { mDevice.GetPropertyDataSize(theAddress); });
    EXPECT_EQ(theOutcome.mStatus, kAudioHardwareUnknownPropertyError);
    EXPECT_EQ(theOutcome.mMessage, "");
}

// ---------------------------------------------------------------------------
// Sample rates

TEST_F(HPDeviceTest, ActualRateIsTheFirstOutputStreamsRate)
{
    // Asks for section 1 although the single stream is an output: the rate belongs to the whole
    // device, so the section makes no difference. 48000 is what a TestStream built from just a
    // channel count reports.
    HPPropertyAddress theAddress(kAudioDevicePropertyActualSampleRate, 0, 1);
    EXPECT_TRUE(mDevice.HasProperty(theAddress));
    EXPECT_EQ(mDevice.GetPropertyDataSize(theAddress), sizeof(Float64));
    Float64 theRate = 0;
    UInt32 theSize = sizeof(theRate);
    mDevice.GetPropertyData(theAddress, theSize, &theRate);
    EXPECT_EQ(theRate, 48000.0);
}

TEST(HPDeviceSampleRateTest, RateComesFromOutputFirstThenInputAndIsZeroWithoutStreams)
{
    TestDevice theDevice;
    // Without a stream there is nothing to ask, and the answer is 0 rather than an error. Code
    // that divides by the rate has to allow for this.
    EXPECT_EQ(theDevice.GetNominalSampleRate(), 0.0);
    EXPECT_EQ(theDevice.GetActualSampleRate(), 0.0);

    // The input runs at 44100 and the output added later at 48000, so each result tells which
    // stream it came from.
    TestStream theInput(nullptr, &theDevice, 301, true, 1,
                        {{AudioValueRange{44100.0, 44100.0}, TestStream::MakeIntegerFormat(44100.0, 2, 16)}},
                        TestStream::MakeIntegerFormat(44100.0, 2, 16));
    theInput.Initialize();
    theDevice.AddStream(&theInput);
    // With no output stream the device falls back to its first input stream.
    EXPECT_EQ(theDevice.GetNominalSampleRate(), 44100.0);

    TestStream theOutput(nullptr, &theDevice, 302, false, 1, 2);
    theOutput.Initialize();
    theDevice.AddStream(&theOutput);
    // The output now decides, although it was added after the input: direction counts, not the
    // order of arrival.
    EXPECT_EQ(theDevice.GetNominalSampleRate(), 48000.0);
    EXPECT_EQ(theDevice.GetActualSampleRate(), 48000.0);

    // Both streams are locals that die before the device, so they have to be taken off its list
    // first.
    theDevice.RemoveStream(&theOutput);
    theDevice.RemoveStream(&theInput);
    theOutput.Teardown();
    theInput.Teardown();
}

// ---------------------------------------------------------------------------
// 'suse'

class HPDeviceStreamUsageTest : public testing::Test {
protected:
    // The streams carry device channels 1 to 2 and 3 to 4, so mInput1 is flag 0 and mInput3 is
    // flag 1 in each usage record below.
    HPDeviceStreamUsageTest() : mInput1(nullptr, &mDevice, 211, true, 1, 2), mInput3(nullptr, &mDevice, 213, true, 3, 2)
    {
        mInput1.Initialize();
        mInput3.Initialize();
        mDevice.AddStream(&mInput1);
        mDevice.AddStream(&mInput3);
    }
    ~HPDeviceStreamUsageTest() override
    {
        mDevice.RemoveStream(&mInput1);
        mDevice.RemoveStream(&mInput3);
        mInput1.Teardown();
        mInput3.Teardown();
    }

    // The words of a usage record for inIOProc with inFlags.
    static std::vector<UInt32> MakeRecord(AudioDeviceIOProc inIOProc, std::vector<UInt32> inFlags)
    {
        // Converts the record's byte size to whole words; the extra word covers any remainder of
        // the division. With 8-byte pointers and two flags the record is 8 + 4 + 8 = 20 bytes,
        // which gives 5 + 1 = 6 words.
        std::vector<UInt32> theRecord(AudioHardwareIOProcStreamUsageSize(UInt32(inFlags.size())) / 4 + 1, 0);
        auto* theUsage = reinterpret_cast<AudioHardwareIOProcStreamUsage*>(theRecord.data());
        // Copied byte by byte, which avoids a cast between the function pointer and the type of
        // the field.
        std::memcpy(&theUsage->mIOProc, &inIOProc, sizeof(inIOProc));
        theUsage->mNumberStreams = UInt32(inFlags.size());
        for (size_t theIndex = 0; theIndex < inFlags.size(); ++theIndex) {
            theUsage->mStreamIsOn[theIndex] = inFlags[theIndex];
        }
        return theRecord;
    }

    // Reads 'suse' for inIOProc: the stream count and one flag per stream.
    std::vector<UInt32> ReadUsage(AudioDeviceIOProc inIOProc)
    {
        // Makes room for three flags, the most input streams any test here has; a test with more
        // needs a longer list. The fill of 0xEE differs from 0 and 1, so a flag the device did not
        // write stands out in the result.
        std::vector<UInt32> theRecord = MakeRecord(inIOProc, {0xEE, 0xEE, 0xEE});
        auto* theUsage = reinterpret_cast<AudioHardwareIOProcStreamUsage*>(theRecord.data());
        // Replaces the count of 3 set by MakeRecord, so the count that is returned must have come
        // from the device.
        theUsage->mNumberStreams = 0xEE;
        HPPropertyAddress theAddress(kAudioDevicePropertyIOProcStreamUsage, 0, 1);
        // The read demands the exact size for the current number of streams, which can be smaller
        // than the record prepared above.
        UInt32 theSize = mDevice.GetPropertyDataSize(theAddress);
        mDevice.GetPropertyData(theAddress, theSize, theRecord.data());
        AudioDeviceIOProc theIOProc = nullptr;
        std::memcpy(&theIOProc, &theUsage->mIOProc, sizeof(theIOProc));
        EXPECT_EQ(theIOProc, inIOProc) << "the IOProc word is left as given";
        std::vector<UInt32> theResult{theUsage->mNumberStreams};
        // Goes by the device's own stream count, not the count in the record, so a wrong count
        // shows up as a mismatch and can't shorten the list of flags.
        for (UInt32 theIndex = 0; theIndex < mDevice.GetNumberStreams(true); ++theIndex) {
            theResult.push_back(theUsage->mStreamIsOn[theIndex]);
        }
        return theResult;
    }

    // Declared ahead of the streams, which are given its address on construction and must be gone
    // before it is.
    TestDevice mDevice;
    TestStream mInput1;
    TestStream mInput3;
};

TEST_F(HPDeviceStreamUsageTest, SizeIsTheRecordForTheSectionsStreams)
{
    EXPECT_TRUE(mDevice.HasProperty(HPPropertyAddress(kAudioDevicePropertyIOProcStreamUsage, 0, 1)));
    EXPECT_EQ(mDevice.GetPropertyDataSize(HPPropertyAddress(kAudioDevicePropertyIOProcStreamUsage, 0, 1)),
              AudioHardwareIOProcStreamUsageSize(2));
    // A section without streams still has the property; its record is just the IOProc and a count
    // of zero.
    EXPECT_EQ(mDevice.GetPropertyDataSize(HPPropertyAddress(kAudioDevicePropertyIOProcStreamUsage, 0, 0)),
              AudioHardwareIOProcStreamUsageSize(0));
    // The record holds the IOProc in a pointer-wide field.
    EXPECT_EQ(AudioHardwareIOProcStreamUsageSize(2), offsetof(AudioHardwareIOProcStreamUsage, mStreamIsOn) + 8);
}

TEST_F(HPDeviceStreamUsageTest, ReadsUnknownAsNoneUnsetAsAllAndSetAsSet)
{
    // The result is the count followed by the flags. An IOProc the device does not know uses no
    // stream, and one that is registered without a choice uses them all.
    EXPECT_EQ(ReadUsage(IOProcA), (std::vector<UInt32>{2, 0, 0}));
    mDevice.DoAddIOProc(IOProcA, nullptr);
    EXPECT_EQ(ReadUsage(IOProcA), (std::vector<UInt32>{2, 1, 1}));

    // Any nonzero flag means on: the 7 given here is read back as 1.
    std::vector<UInt32> theRecord = MakeRecord(IOProcA, {7, 0});
    mDevice.SetPropertyData(HPPropertyAddress(kAudioDevicePropertyIOProcStreamUsage, 0, 1),
                            AudioHardwareIOProcStreamUsageSize(2), theRecord.data(), nullptr);
    EXPECT_EQ(ReadUsage(IOProcA), (std::vector<UInt32>{2, 1, 0}));
    // The change hook runs once for the accepted set; registering the IOProc and reading the usage
    // do not trigger it.
    EXPECT_EQ(mDevice.mStreamUsageChangedCount.load(), 1u);
}

TEST_F(HPDeviceStreamUsageTest, WrongSizesAreRefusedAndChangeNothing)
{
    mDevice.DoAddIOProc(IOProcA, nullptr);
    // Has three flags although the device has two streams, so the size that is 4 bytes too long
    // still lies within memory the test owns.
    std::vector<UInt32> theRecord = MakeRecord(IOProcA, {0, 0, 0});
    HPPropertyAddress theAddress(kAudioDevicePropertyIOProcStreamUsage, 0, 1);
    UInt32 theRightSize = AudioHardwareIOProcStreamUsageSize(2);
    // One flag too few and one too many. A whole number of flags is not enough; the size must
    // match the stream count.
    for (UInt32 theSize : {theRightSize - 4, theRightSize + 4}) {
        SCOPED_TRACE(theSize);
        Outcome theSetOutcome =
            OutcomeOf([&] { mDevice.SetPropertyData(theAddress, theSize, theRecord.data(), nullptr); });
        EXPECT_EQ(theSetOutcome.mStatus, kAudioHardwareBadPropertySizeError);
        EXPECT_EQ(theSetOutcome.mMessage,
                  "HPDevice::SetPropertyData: wrong data size for kAudioDevicePropertyIOProcStreamUsage\n");
        // The refused record asks for no streams at all, so still reading all ones proves that
        // nothing of it was stored.
        EXPECT_EQ(ReadUsage(IOProcA), (std::vector<UInt32>{2, 1, 1}));
        EXPECT_EQ(mDevice.mStreamUsageChangedCount.load(), 0u);

        UInt32 theIOSize = theSize;
        Outcome theGetOutcome = OutcomeOf([&] { mDevice.GetPropertyData(theAddress, theIOSize, theRecord.data()); });
        EXPECT_EQ(theGetOutcome.mStatus, kAudioHardwareBadPropertySizeError);
        EXPECT_EQ(theGetOutcome.mMessage,
                  "HPDevice::GetPropertyData: wrong data size for kAudioDevicePropertyIOProcStreamUsage\n");
    }
}

TEST_F(HPDeviceStreamUsageTest, SettingForAnUnknownIOProcChangesNothing)
{
    // Setting the usage of an unregistered IOProc is accepted without an error but has no effect:
    // it neither registers the IOProc nor calls the change hook, and a later read still finds no
    // stream in use.
    std::vector<UInt32> theRecord = MakeRecord(IOProcA, {1, 0});
    mDevice.SetPropertyData(HPPropertyAddress(kAudioDevicePropertyIOProcStreamUsage, 0, 1),
                            AudioHardwareIOProcStreamUsageSize(2), theRecord.data(), nullptr);
    EXPECT_FALSE(mDevice.IsIOProcRegistered(IOProcA));
    EXPECT_EQ(mDevice.mStreamUsageChangedCount.load(), 0u);
    EXPECT_EQ(ReadUsage(IOProcA), (std::vector<UInt32>{2, 0, 0}));
}

// A usage array chosen for two streams used to be read with the device's
// current stream count: a third stream read past the end of the array.
TEST_F(HPDeviceStreamUsageTest, UsageChosenBeforeAStreamWasAddedCountsTheNewStreamAsUsed)
{
    mDevice.DoAddIOProc(IOProcA, nullptr);
    // Turns both existing streams off, so a flag of 1 after the third stream arrives can't be left
    // over from this choice.
    std::vector<UInt32> theRecord = MakeRecord(IOProcA, {0, 0});
    mDevice.SetPropertyData(HPPropertyAddress(kAudioDevicePropertyIOProcStreamUsage, 0, 1),
                            AudioHardwareIOProcStreamUsageSize(2), theRecord.data(), nullptr);

    TestStream theInput5(nullptr, &mDevice, 215, true, 5, 2);
    theInput5.Initialize();
    mDevice.AddStream(&theInput5);
    // The first two flags keep the choice. The third stream has index 2, which is not below the
    // stored count of 2, so it has no stored flag and counts as used.
    EXPECT_EQ(ReadUsage(IOProcA), (std::vector<UInt32>{3, 0, 0, 1}));
    const HPIOProcInfo* theInfo = mDevice.GetIOProcInfo(IOProcA);
    ASSERT_NE(theInfo, nullptr);
    // The stored count stays at the size the choice was made with; adding a stream does not
    // enlarge the array, which is why lookups have to check the index against it.
    EXPECT_EQ(theInfo->mInputStreamUsageCount, 2u);
    EXPECT_TRUE(theInfo->IsStreamUsed(true, 2));
    EXPECT_TRUE(theInfo->IsStreamUsed(false, 0)) << "the other direction was never chosen";
    // The stream is a local and dies before the fixture's device, so it must leave the list here.
    mDevice.RemoveStream(&theInput5);
    theInput5.Teardown();
}

TEST_F(HPDeviceStreamUsageTest, SetIsRefusedWhileAnotherProcessHoldsHogMode)
{
    // Overriding this hook plays the part of a device that another process has taken, without
    // needing a second process.
    class HoggedDevice : public TestDevice {
    public:
        bool HogModeOwnedBySelfOrIsFree() override { return false; }
    };
    HoggedDevice theDevice;
    // The device has no streams, so a record without flags has exactly the right size and the
    // hog-mode check is what refuses the call.
    std::vector<UInt32> theRecord = MakeRecord(IOProcA, {});
    Outcome theOutcome = OutcomeOf([&] {
        theDevice.SetPropertyData(HPPropertyAddress(kAudioDevicePropertyIOProcStreamUsage, 0, 0),
                                  AudioHardwareIOProcStreamUsageSize(0), theRecord.data(), nullptr);
    });
    EXPECT_EQ(theOutcome.mStatus, kAudioDevicePermissionsError);
    EXPECT_EQ(theOutcome.mMessage,
              "HPDevice::SetPropertyData: can't set property because hog mode is owned by another process\n");
    // The refusal comes before the device begins to execute a command, so there is nothing to
    // undo.
    EXPECT_EQ(theDevice.mStartCommandExecutionCount.load(), 0u);
}

// ---------------------------------------------------------------------------
// Streams

class HPDeviceStreamOrderTest : public testing::Test {
protected:
    HPDeviceStreamOrderTest()
        : mStream5(nullptr, &mDevice, 205, false, 5, 2),
          mStream1(nullptr, &mDevice, 201, false, 1, 2),
          mStream3(nullptr, &mDevice, 203, false, 3, 2)
    {
        // Adds the streams as 5, 1, 3, so neither the order of adding nor its reverse equals the
        // channel order the tests expect.
        for (TestStream* theStream : {&mStream5, &mStream1, &mStream3}) {
            theStream->Initialize();
            mDevice.AddStream(theStream);
        }
    }
    ~HPDeviceStreamOrderTest() override
    {
        for (TestStream* theStream : {&mStream5, &mStream1, &mStream3}) {
            mDevice.RemoveStream(theStream);
            theStream->Teardown();
        }
    }

    // Comes first because each stream is constructed with its address; the streams follow in the
    // order of the initializer list.
    TestDevice mDevice;
    TestStream mStream5;
    TestStream mStream1;
    TestStream mStream3;
};

TEST_F(HPDeviceStreamOrderTest, StreamsAreKeptInStartingChannelOrder)
{
    EXPECT_EQ(mDevice.GetNumberStreams(false), 3u);
    EXPECT_EQ(mDevice.GetNumberStreams(true), 0u);
    EXPECT_TRUE(mDevice.HasSection(false));
    EXPECT_FALSE(mDevice.HasSection(true));
    // The index follows the starting channel, not the order of adding. An index past the end, or
    // any index in a direction without streams, gives null and not an error.
    EXPECT_EQ(mDevice.GetStreamByIndex(false, 0), &mStream1);
    EXPECT_EQ(mDevice.GetStreamByIndex(false, 1), &mStream3);
    EXPECT_EQ(mDevice.GetStreamByIndex(false, 2), &mStream5);
    EXPECT_EQ(mDevice.GetStreamByIndex(false, 3), nullptr);
    EXPECT_EQ(mDevice.GetStreamByIndex(true, 0), nullptr);
    // Three streams of 2 channels each.
    EXPECT_EQ(mDevice.GetTotalNumberChannels(false), 6u);
    EXPECT_EQ(mDevice.GetTotalNumberChannels(true), 0u);
}

TEST_F(HPDeviceStreamOrderTest, DeviceChannelFindsTheStreamCarryingIt)
{
    struct Case {
        bool mIsInput;
        UInt32 mChannel;
        HPStream* mExpected;
    };
    // Each stream carries two channels from its starting channel on, so the stream at 3 answers
    // for 3 and 4. Channel 7 lies past the last stream, which ends at 6, and there is no input
    // stream to carry channel 1.
    const Case theCases[] = {
        {false, 0, &mStream1},  // the check has no lower bound
        {false, 1, &mStream1}, {false, 2, &mStream1}, {false, 3, &mStream3}, {false, 4, &mStream3},
        {false, 5, &mStream5}, {false, 6, &mStream5}, {false, 7, nullptr},   {true, 1, nullptr},
    };
    for (const Case& theCase : theCases) {
        EXPECT_EQ(mDevice.GetStreamByDeviceChannel(theCase.mIsInput, theCase.mChannel), theCase.mExpected)
            << (theCase.mIsInput ? "input" : "output") << " channel " << theCase.mChannel;
    }
}

TEST_F(HPDeviceStreamOrderTest, EqualStartingChannelGoesFirstAndRemovalIgnoresStrangers)
{
    // This stream is not initialized and so needs no teardown; its place in the list depends on
    // the starting channel set by the constructor. On a tie the newcomer goes in front of the
    // stream already there.
    TestStream theOther3(nullptr, &mDevice, 233, false, 3, 2);
    mDevice.AddStream(&theOther3);
    EXPECT_EQ(mDevice.GetStreamByIndex(false, 1), &theOther3);
    EXPECT_EQ(mDevice.GetStreamByIndex(false, 2), &mStream3);
    mDevice.RemoveStream(&theOther3);
    // Removing a stream a second time, or one that was never added, must leave the list as it is.
    // The input stream below checks the same for the other direction.
    mDevice.RemoveStream(&theOther3);
    TestStream theInput(nullptr, &mDevice, 234, true, 1, 2);
    mDevice.RemoveStream(&theInput);
    EXPECT_EQ(mDevice.GetNumberStreams(false), 3u);
    EXPECT_EQ(mDevice.GetStreamByIndex(false, 1), &mStream3);
}

TEST_F(HPDeviceStreamOrderTest, BufferListHasOneBufferPerStreamWithMemoryOnlyWhereUsed)
{
    mDevice.SetIOBufferFrameSize(64);
    // One flag per stream in index order, so the middle stream, the one starting at channel 3,
    // gets no memory.
    const bool theUsage[] = {true, false, true};
    AudioBufferList* theList = mDevice.AllocateAudioBufferList(false, theUsage);
    ASSERT_NE(theList, nullptr);
    ASSERT_EQ(theList->mNumberBuffers, 3u);
    for (UInt32 theIndex = 0; theIndex < 3; ++theIndex) {
        EXPECT_EQ(theList->mBuffers[theIndex].mNumberChannels, 2u);
        // 64 frames of 8 bytes, that is 2 channels of 4 bytes each, make 512 bytes. The unused
        // buffer reports this size too, so code must look at mData, not at the size, to learn
        // whether there is memory.
        EXPECT_EQ(theList->mBuffers[theIndex].mDataByteSize, 64u * 8u);
        EXPECT_EQ(theList->mBuffers[theIndex].mData != nullptr, theUsage[theIndex]);
    }
    // Writes the full announced size, so a memory checker would catch an allocation that is
    // smaller than it claims.
    std::memset(theList->mBuffers[2].mData, 0, theList->mBuffers[2].mDataByteSize);
    mDevice.FreeAudioBufferList(theList);

    // A null usage array means that every stream is used.
    AudioBufferList* theFullList = mDevice.AllocateAudioBufferList(false, nullptr);
    for (UInt32 theIndex = 0; theIndex < 3; ++theIndex) {
        EXPECT_NE(theFullList->mBuffers[theIndex].mData, nullptr);
    }
    mDevice.FreeAudioBufferList(theFullList);
    // Freeing a null list is allowed and does nothing, so callers need no check of their own.
    mDevice.FreeAudioBufferList(nullptr);
}

// ---------------------------------------------------------------------------
// Controls

class HPDeviceControlTest : public testing::Test {
protected:
    // The stream starts at device channel 3 so that device and stream channels differ: the device
    // channel is the stream channel plus 2. Starting at 1 would hide a missing conversion.
    HPDeviceControlTest() : mInput(nullptr, &mDevice, 221, true, 3, 2)
    {
        mInput.Initialize();
        mDevice.AddStream(&mInput);
    }
    ~HPDeviceControlTest() override
    {
        mDevice.RemoveStream(&mInput);
        mInput.Teardown();
    }

    template <typename Control>
    Control* AddDeviceControl(UInt32 inClassID, UInt32 inChannel, UInt8 inSection)
    {
        // Sets the device as the control's owner and adds it to the device itself, not to a
        // stream. The returned pointer is for comparing and passing on; the tests do not delete
        // it.
        auto* theControl = new Control(inClassID, inChannel, inSection, &mDevice);
        theControl->Initialize();
        mDevice.AddControl(theControl);
        return theControl;
    }

    // Reduces each address to its selector text with the direction, paired with the channel, so a
    // failed comparison prints something readable. Any section other than 0 is shown as input.
    static std::vector<std::pair<std::string, UInt32>> Describe(const std::vector<HPPropertyAddress>& inAddresses)
    {
        std::vector<std::pair<std::string, UInt32>> theResult;
        for (const HPPropertyAddress& theAddress : inAddresses) {
            theResult.emplace_back(Text(theAddress.mSelector) + (theAddress.mSection != 0 ? " in" : " out"),
                                   theAddress.mChannel);
        }
        return theResult;
    }

    TestDevice mDevice;
    TestStream mInput;  // device channels 3 and 4
};

TEST_F(HPDeviceControlTest, LookupFallsBackToTheStreamOnlyForAChannelOfOneSection)
{
    HPControl* theMaster = AddDeviceControl<TestLevelControl>(kAudioDevicePropertyVolumeScalar, 0, 1);
    // Channel 2 counts within the stream, whose channels start at 1.
    auto* theStreamControl = new TestBooleanControl(kAudioDevicePropertyMute, 2, 1, &mInput);
    mInput.AddControl(theStreamControl);

    EXPECT_EQ(mDevice.GetControl(kAudioDevicePropertyVolumeScalar, 0, 1), theMaster);
    // Device channel 4 is the stream's channel 2.
    EXPECT_EQ(mDevice.GetControl(kAudioDevicePropertyMute, 4, 1), theStreamControl);
    // Device channel 3 maps to the stream's channel 1, which has no mute control. The lookup does
    // not settle for a control on a neighbouring channel.
    EXPECT_EQ(mDevice.GetControl(kAudioDevicePropertyMute, 3, 1), nullptr);
    EXPECT_EQ(mDevice.GetControl(kAudioDevicePropertyMute, 4, 0), nullptr) << "no output stream";
    // Asking for all sections names no single direction, so there is no stream to search, and the
    // device has no such control of its own.
    EXPECT_EQ(mDevice.GetControl(kAudioDevicePropertyMute, 4, HPControl::kAllSections), nullptr);
    // Channel 1 lies below the stream's first channel: no stream channel.
    EXPECT_EQ(mDevice.GetControl(kAudioDevicePropertyMute, 1, 1), nullptr);
    // The master channel never reaches the streams.
    auto* theStreamMaster = new TestBooleanControl(kAudioDevicePropertyMute, 0, 1, &mInput);
    mInput.AddControl(theStreamMaster);
    EXPECT_EQ(mDevice.GetControl(kAudioDevicePropertyMute, 0, 1), nullptr);
}

TEST_F(HPDeviceControlTest, ValueAndRangeChangesNotifyByControlClass)
{
    struct Case {
        UInt32 mClassID;
        std::vector<std::string> mValueSelectors;
        std::vector<std::string> mRangeSelectors;
    };
    // Which selectors are announced depends on the control's class. A volume announces two for a
    // new value and one for a new range; mute and play-through have no range to announce; an
    // unfamiliar class such as 'gain' announces nothing.
    const Case theCases[] = {
        {kAudioDevicePropertyVolumeScalar, {"volm", "vold"}, {"vdb#"}},
        {kAudioDevicePropertyMute, {"mute"}, {}},
        {kAudioDevicePropertyPlayThru, {"thru"}, {}},
        {kAudioDevicePropertyDataSource, {"ssrc"}, {"ssc#"}},
        {kAudioDevicePropertyClockSource, {"csrc"}, {"csc#"}},
        {FourCC("gain"), {}, {}},
    };
    // Gives each control its own channel, which keeps the controls apart on the device and shows
    // that the notification carries the channel of the control concerned.
    UInt32 theChannel = 1;
    for (const Case& theCase : theCases) {
        SCOPED_TRACE(Text(theCase.mClassID));
        // Every class is built as a TestBooleanControl, even volume and the sources: the choice of
        // notifications rests on the class ID, not on the C++ type.
        HPControl* theControl = AddDeviceControl<TestBooleanControl>(theCase.mClassID, theChannel, 0);
        for (bool isValue : {true, false}) {
            // Each pass compares the whole list, so what the previous pass recorded has to go
            // first.
            mDevice.ClearNotifications();
            if (isValue) {
                mDevice.ControlValueChanged(theControl);
            } else {
                mDevice.ControlRangeChanged(theControl);
            }
            std::vector<std::pair<std::string, UInt32>> theExpected;
            for (const std::string& theSelector : isValue ? theCase.mValueSelectors : theCase.mRangeSelectors) {
                theExpected.emplace_back(theSelector + " out", theChannel);
            }
            EXPECT_EQ(Describe(mDevice.GetNotifications()), theExpected) << (isValue ? "value" : "range");
        }
        ++theChannel;
    }
}

TEST_F(HPDeviceControlTest, AllSectionsVolumeNotifiesInputThenOutput)
{
    HPControl* theControl =
        AddDeviceControl<TestLevelControl>(kAudioDevicePropertyVolumeScalar, 0, HPControl::kAllSections);
    // A control for all sections is announced once per direction. All input selectors come before
    // the output ones, so the order is volm, vold for input and then volm, vold for output, not
    // each selector in both directions.
    mDevice.ControlValueChanged(theControl);
    EXPECT_EQ(Describe(mDevice.GetNotifications()),
              (std::vector<std::pair<std::string, UInt32>>{
                  {"volm in", 0}, {"vold in", 0}, {"volm out", 0}, {"vold out", 0}}));
    mDevice.ClearNotifications();
    mDevice.ControlRangeChanged(theControl);
    EXPECT_EQ(Describe(mDevice.GetNotifications()),
              (std::vector<std::pair<std::string, UInt32>>{{"vdb# in", 0}, {"vdb# out", 0}}));
}

TEST_F(HPDeviceControlTest, StreamControlNotifiesOnItsDeviceChannelAndStrangersAreIgnored)
{
    auto* theStreamControl = new TestBooleanControl(kAudioDevicePropertyMute, 2, 1, &mInput);
    mInput.AddControl(theStreamControl);
    // A marker that shows whether the lookup writes the channel.
    UInt32 theChannel = 99;
    // Finds the stream that owns the control and converts the channel: stream channel 2 on a
    // stream starting at 3 gives 3 + 2 - 1 = 4. The notification below must use this device
    // channel.
    EXPECT_EQ(mDevice.GetControlOwnerIfStream(theStreamControl, theChannel), &mInput);
    EXPECT_EQ(theChannel, 4u);
    mDevice.ControlValueChanged(theStreamControl);
    EXPECT_EQ(Describe(mDevice.GetNotifications()), (std::vector<std::pair<std::string, UInt32>>{{"mute in", 4}}));

    mDevice.ClearNotifications();
    // An owner that is neither the device nor one of its streams.
    HPControlOwner theStranger;
    auto* theStrangeControl = new TestBooleanControl(kAudioDevicePropertyMute, 1, 1, &theStranger);
    theStranger.AddControl(theStrangeControl);
    theChannel = 99;
    EXPECT_EQ(mDevice.GetControlOwnerIfStream(theStrangeControl, theChannel), nullptr);
    // When no stream owns the control the channel is left alone, so a caller must look at the
    // returned pointer before using it.
    EXPECT_EQ(theChannel, 99u);
    // Changes of a control the device can't place are dropped without an error and without a
    // notification.
    mDevice.ControlValueChanged(theStrangeControl);
    mDevice.ControlRangeChanged(theStrangeControl);
    EXPECT_TRUE(mDevice.GetNotifications().empty());
}

// ---------------------------------------------------------------------------
// Notifications and hog mode

TEST(HPDevicePropertyChangedTest, HostErrorIsPrintedAndSwallowed)
{
    // No plug-in: the host refuses the notification (or takes it quietly).
    OSStatus theHostError = AudioHardwareDevicePropertyChanged(nullptr, TestDevice::kDefaultDeviceID, 0, false,
                                                               kAudioDevicePropertyDeviceIsRunning);
    TestDevice theDevice;
    // Makes the test device pass the notification on to the host, so the error handling around the
    // host call is what gets tested.
    theDevice.mForwardNotifications = true;
    Outcome theOutcome =
        OutcomeOf([&] { theDevice.PropertyChanged(HPPropertyAddress(kAudioDevicePropertyDeviceIsRunning, 0, 0)); });
    // The status stays 0 whatever the host answers: a failed notification must not fail the
    // operation that caused it.
    EXPECT_EQ(theOutcome.mStatus, 0);
    // The host's answer depends on the machine, so the same call made directly above decides which
    // output to expect.
    if (theHostError != 0) {
        EXPECT_EQ(theOutcome.mMessage,
                  "HPDevice::PropertyChanged: got an error from AudioHardwareDevicePropertyChanged, Error: " +
                      std::to_string(long(theHostError)) + "\n");
    } else {
        EXPECT_EQ(theOutcome.mMessage, "");
    }
}

TEST(HPDeviceHogModeTest, HooksNotifyEachSectionTheDeviceHasAndTakenByOtherStopsAll)
{
    TestDevice theDevice;
    EXPECT_TRUE(theDevice.HogModeOwnedBySelfOrIsFree());
    // Hog mode is announced once for each section that has a stream, so a device without streams
    // announces nothing.
    theDevice.HogModeTakenBySelf();
    EXPECT_TRUE(theDevice.GetNotifications().empty()) << "a device without streams has no section";

    TestStream theInput(nullptr, &theDevice, 241, true, 1, 2);
    TestStream theOutput(nullptr, &theDevice, 242, false, 1, 2);
    theInput.Initialize();
    theOutput.Initialize();
    // The output is added first, while the checks below expect the input section first: the order
    // of the notifications is fixed and does not follow the order of adding.
    theDevice.AddStream(&theOutput);
    theDevice.AddStream(&theInput);

    theDevice.DoAddIOProc(IOProcA, nullptr);
    theDevice.DoStartIOProc(IOProcA);
    // Starting a null IOProc counts as a start by the host itself. With it and IOProcA both
    // started, the last hook has two kinds of start to clear.
    theDevice.DoStartIOProc(nullptr);
    ASSERT_TRUE(theDevice.IsEngineRunning());

    using Hook = void (HPDevice::*)();
    // HogModeTakenByOther has to come last because it stops the engine. All four hooks send the
    // same two notifications, which is why one loop can check them.
    for (Hook theHook : {&HPDevice::HogModeTakenBySelf, &HPDevice::HogModeReleasedBySelf,
                         &HPDevice::HogModeReleasedByOther, &HPDevice::HogModeTakenByOther}) {
        theDevice.ClearNotifications();
        (theDevice.*theHook)();
        std::vector<HPPropertyAddress> theNotifications = theDevice.GetNotifications();
        // Fatal, because the lines below index both elements.
        ASSERT_EQ(theNotifications.size(), 2u);
        EXPECT_EQ(theNotifications[0].mSelector, kAudioDevicePropertyHogMode);
        EXPECT_EQ(theNotifications[0].mSection, 1);
        EXPECT_EQ(theNotifications[1].mSelector, kAudioDevicePropertyHogMode);
        EXPECT_EQ(theNotifications[1].mSection, 0);
        EXPECT_EQ(theNotifications[1].mChannel, 0u);
    }
    // Taken by another process: every start was stopped.
    EXPECT_FALSE(theDevice.IsEngineRunning());
    EXPECT_EQ(theDevice.GetHostStartCount(), 0u);
    EXPECT_EQ(theDevice.GetNumberStartedIOProcs(), 0u);
    // The IOProc is stopped but still registered, which is why its info can be read here and why
    // it is removed explicitly afterwards.
    EXPECT_FALSE(theDevice.GetIOProcInfo(IOProcA)->mIsStarted);

    theDevice.DoRemoveIOProc(IOProcA);
    theDevice.RemoveStream(&theInput);
    theDevice.RemoveStream(&theOutput);
    theInput.Teardown();
    theOutput.Teardown();
}

}  // namespace
