// The device handlers every HPDevice registers: I/O buffer size, stream list
// and the device format relay, reached through the device's property
// operations as the host reaches them.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "framework/HPDevice.h"
#include "framework/HPDeviceFormatProperty.h"
#include "framework/HPIOBufferSizeProperty.h"
#include "framework/HPPropertyAddress.h"
#include "framework/HPStreamListProperty.h"
#include "platform/AudioHardware.h"
#include "support/CAException.h"
#include "tests/framework/TestDevice.h"
#include "tests/framework/TestStream.h"
#include "tests/support/Outcome.h"

namespace {

using TestSupport::Outcome;
using TestSupport::OutcomeOf;

// Returns a std::string so that codes compare by content with string literals and can be joined
// into trace messages.
std::string Text(UInt32 inCode) { return std::string(FourCCText(inCode).c_str()); }

// A stream that remembers the last address a format request reached it with.
class RecordingStream : public TestStream {
public:
    using TestStream::TestStream;

    // Records the address before passing the request on, so it is kept even if the base class
    // throws. Other operations, such as size queries and sets, are not recorded here.
    void GetPropertyData(const HPPropertyAddress& inAddress, UInt32& ioDataSize, void* outData) const override
    {
        mLastAddress = inAddress;
        TestStream::GetPropertyData(inAddress, ioDataSize, outData);
    }

    // Mutable because GetPropertyData is const. Tests reset it to a default address before a
    // request, so that an old value cannot satisfy a check.
    mutable HPPropertyAddress mLastAddress;
};

// An initialized device with two output streams of 2 channels each (device
// channels 1-2 and 3-4, 8 bytes per virtual frame) and no input stream.
class HPDeviceHandlersTest : public testing::Test {
protected:
    // The streams receive the device's address while they are built. Members are built in
    // declaration order, so mDevice already exists at that point.
    HPDeviceHandlersTest()
        : mOutput1(nullptr, &mDevice, 261, false, 1, 2), mOutput3(nullptr, &mDevice, 263, false, 3, 2)
    {
        mDevice.Initialize();
        mOutput1.Initialize();
        mOutput3.Initialize();
        // Added against channel order, the stream of channels 3-4 first, so a list that comes out
        // as 261, 263 was ordered by channel and not by arrival.
        mDevice.AddStream(&mOutput3);
        mDevice.AddStream(&mOutput1);
    }
    // Streams leave the device before they are torn down, and the device is torn down last, so it
    // does not list a stream that is already gone.
    ~HPDeviceHandlersTest() override
    {
        mDevice.RemoveStream(&mOutput1);
        mDevice.RemoveStream(&mOutput3);
        mOutput1.Teardown();
        mOutput3.Teardown();
        mDevice.Teardown();
    }

    // Reads the size through the property path, so a check after a change covers the get handler
    // as well.
    UInt32 GetFrames()
    {
        UInt32 theFrames = 0;
        UInt32 theSize = sizeof(theFrames);
        mDevice.GetPropertyData(HPPropertyAddress(kAudioDevicePropertyBufferFrameSize, 0, 0), theSize, &theFrames);
        return theFrames;
    }

    // inValue holds four bytes, so an inSize above that would claim data that is not there.
    // Failures come back as an Outcome with status and message instead of leaving as an exception.
    Outcome Set(UInt32 inSelector, UInt32 inChannel, UInt8 inSection, UInt32 inValue, UInt32 inSize = sizeof(UInt32))
    {
        return OutcomeOf([&] {
            mDevice.SetPropertyData(HPPropertyAddress(inSelector, inChannel, inSection), inSize, &inValue, nullptr);
        });
    }

    // Has to stay ahead of the streams: they are built with its address, and it is destroyed after
    // them.
    TestDevice mDevice;
    RecordingStream mOutput1;
    RecordingStream mOutput3;
};

// ---------------------------------------------------------------------------
// Buffer size

TEST_F(HPDeviceHandlersTest, BufferSizeSelectorsReportFramesBytesAndRanges)
{
    // The expected byte values below are frame counts times 8, so a different stream format would
    // make them meaningless; the test stops here in that case.
    ASSERT_EQ(mOutput1.GetCurrentVirtualBytesPerFrame(), 8u);
    struct Case {
        UInt32 mSelector;
        bool mSettable;
        UInt32 mSize;
    };
    // The current sizes are single UInt32 values of 4 bytes. The ranges are an AudioValueRange,
    // two Float64 of 8 bytes each, and cannot be set.
    const Case theCases[] = {
        {kAudioDevicePropertyBufferSize, true, 4},
        {kAudioDevicePropertyBufferFrameSize, true, 4},
        {kAudioDevicePropertyBufferSizeRange, false, 16},
        {kAudioDevicePropertyBufferFrameSizeRange, false, 16},
    };
    for (const Case& theCase : theCases) {
        SCOPED_TRACE(Text(theCase.mSelector));
        // Channel 2 is neither the master nor the first channel of a stream, so the handler has to
        // accept it through its wildcard address.
        HPPropertyAddress theAddress(theCase.mSelector, 2, 0);
        EXPECT_TRUE(mDevice.HasProperty(theAddress));
        EXPECT_EQ(mDevice.PropertyIsSettable(theAddress), theCase.mSettable);
        EXPECT_EQ(mDevice.GetPropertyDataSize(theAddress), theCase.mSize);
    }

    EXPECT_EQ(GetFrames(), 512u);
    UInt32 theBytes = 0;
    UInt32 theSize = sizeof(theBytes);
    // The byte size depends on a stream: channel 1 leads to the first output stream, and 512
    // frames of 8 bytes give 4096.
    mDevice.GetPropertyData(HPPropertyAddress(kAudioDevicePropertyBufferSize, 1, 0), theSize, &theBytes);
    EXPECT_EQ(theBytes, 512u * 8u);

    AudioValueRange theRange{};
    // The size is passed by reference and may be changed by the call, so it is set again before
    // each request.
    theSize = sizeof(theRange);
    mDevice.GetPropertyData(HPPropertyAddress(kAudioDevicePropertyBufferFrameSizeRange, 0, 0), theSize, &theRange);
    EXPECT_EQ(theRange.mMinimum, 2.0);
    EXPECT_EQ(theRange.mMaximum, 65536.0);
    theSize = sizeof(theRange);
    // Channel 3 leads to the second stream, also with 8 bytes per frame, so the frame limits 2 and
    // 65536 become 16 and 524288 bytes.
    mDevice.GetPropertyData(HPPropertyAddress(kAudioDevicePropertyBufferSizeRange, 3, 0), theSize, &theRange);
    EXPECT_EQ(theRange.mMinimum, 16.0);
    EXPECT_EQ(theRange.mMaximum, 65536.0 * 8);
}

TEST_F(HPDeviceHandlersTest, BufferSizeChangesWithinTheLimits)
{
    struct Case {
        const char* mName;
        UInt32 mSelector;
        UInt32 mValue;
        OSStatus mStatus;
        const char* mMessage;
        UInt32 mFramesAfter;
    };
    // The rows run in order on one device, so a refused row expects the size its predecessor left:
    // the byte refusals still show 65536. Bytes are divided by 8 and rounded down: 15 gives 1
    // frame, below the minimum of 2; 8 * 65537 gives 65537, one above the maximum; 4100 gives 512
    // with 4 bytes dropped; 16 gives exactly 2.
    const Case theCases[] = {
        {"frames below the minimum", kAudioDevicePropertyBufferFrameSize, 1, kAudioHardwareIllegalOperationError,
         "HPIOBufferSizeProperty::SetData: kAudioDevicePropertyBufferFrameSize: requested size is too small\n", 512},
        {"frames above the maximum", kAudioDevicePropertyBufferFrameSize, 65537, kAudioHardwareIllegalOperationError,
         "HPIOBufferSizeProperty::SetData: kAudioDevicePropertyBufferFrameSize: requested size is too large\n", 512},
        {"frames at the minimum", kAudioDevicePropertyBufferFrameSize, 2, 0, "", 2},
        {"frames at the maximum", kAudioDevicePropertyBufferFrameSize, 65536, 0, "", 65536},
        {"bytes below the minimum", kAudioDevicePropertyBufferSize, 15, kAudioHardwareIllegalOperationError,
         "HPIOBufferSizeProperty::SetData: kAudioDevicePropertyBufferSize: requested size is too small\n", 65536},
        {"bytes above the maximum", kAudioDevicePropertyBufferSize, 8 * 65537, kAudioHardwareIllegalOperationError,
         "HPIOBufferSizeProperty::SetData: kAudioDevicePropertyBufferSize: requested size is too large\n", 65536},
        {"bytes, remainder dropped", kAudioDevicePropertyBufferSize, 4100, 0, "", 512},
        {"bytes at the minimum", kAudioDevicePropertyBufferSize, 16, 0, "", 2},
    };
    for (const Case& theCase : theCases) {
        SCOPED_TRACE(theCase.mName);
        // The counter keeps growing over the rows, so each row compares against its own starting
        // value.
        UInt32 theCommandsBefore = mDevice.mStartCommandExecutionCount.load();
        Outcome theOutcome = Set(theCase.mSelector, 1, 0, theCase.mValue);
        EXPECT_EQ(theOutcome.mStatus, theCase.mStatus);
        EXPECT_EQ(theOutcome.mMessage, theCase.mMessage);
        EXPECT_EQ(GetFrames(), theCase.mFramesAfter);
        // An accepted change opens the command bracket once. A refused one does not open it, so
        // the limits are checked before any command is executed.
        EXPECT_EQ(mDevice.mStartCommandExecutionCount.load(), theCommandsBefore + (theCase.mStatus == 0 ? 1 : 0));
    }
}

TEST_F(HPDeviceHandlersTest, SettingTheCurrentSizeBuildsNoCommand)
{
    EXPECT_EQ(Set(kAudioDevicePropertyBufferFrameSize, 0, 0, 512).mStatus, 0);
    // 4103 bytes divided by 8 round down to 512 frames, the current size. The comparison is
    // therefore made in frames after rounding, not in the bytes the caller sent.
    EXPECT_EQ(Set(kAudioDevicePropertyBufferSize, 1, 0, 512 * 8 + 7).mStatus, 0);
    // The fixture's own setup does not open the bracket either, so the count is still zero.
    EXPECT_EQ(mDevice.mStartCommandExecutionCount.load(), 0u);
    EXPECT_EQ(GetFrames(), 512u);
}

TEST_F(HPDeviceHandlersTest, WrongSizesAndMissingStreamsAreRefused)
{
    struct Case {
        const char* mName;
        bool mIsGet;
        UInt32 mSelector;
        UInt8 mSection;
        UInt32 mSize;
        OSStatus mStatus;
        const char* mMessage;
    };
    // A wrong size is reported with a message, a missing stream by status alone. The rows without
    // a stream use section 1, which is empty in this fixture, and cover byte selectors: converting
    // between bytes and frames needs a stream's frame size.
    const Case theCases[] = {
        {"get bsiz size", true, kAudioDevicePropertyBufferSize, 0, 8, kAudioHardwareBadPropertySizeError,
         "HPIOBufferSizeProperty::GetData: wrong data size for kAudioDevicePropertyBufferSize\n"},
        {"get fsiz size", true, kAudioDevicePropertyBufferFrameSize, 0, 2, kAudioHardwareBadPropertySizeError,
         "HPIOBufferSizeProperty::GetData: wrong data size for kAudioDevicePropertyBufferFrameSize\n"},
        {"get bsz# size", true, kAudioDevicePropertyBufferSizeRange, 0, 8, kAudioHardwareBadPropertySizeError,
         "HPIOBufferSizeProperty::GetData: wrong data size for kAudioDevicePropertyBufferSizeRange\n"},
        {"get fsz# size", true, kAudioDevicePropertyBufferFrameSizeRange, 0, 4, kAudioHardwareBadPropertySizeError,
         "HPIOBufferSizeProperty::GetData: wrong data size for kAudioDevicePropertyBufferFrameSizeRange\n"},
        {"set bsiz size", false, kAudioDevicePropertyBufferSize, 0, 2, kAudioHardwareBadPropertySizeError,
         "HPIOBufferSizeProperty::SetData: wrong data size for kAudioDevicePropertyBufferSize\n"},
        {"set fsiz size", false, kAudioDevicePropertyBufferFrameSize, 0, 8, kAudioHardwareBadPropertySizeError,
         "HPIOBufferSizeProperty::SetData: wrong data size for kAudioDevicePropertyBufferFrameSize\n"},
        {"get bsiz without stream", true, kAudioDevicePropertyBufferSize, 1, 4, kAudioHardwareBadStreamError, ""},
        {"get bsz# without stream", true, kAudioDevicePropertyBufferSizeRange, 1, 16, kAudioHardwareBadStreamError, ""},
        {"set bsiz without stream", false, kAudioDevicePropertyBufferSize, 1, 4, kAudioHardwareBadStreamError, ""},
    };
    for (const Case& theCase : theCases) {
        SCOPED_TRACE(theCase.mName);
        // Larger than the largest size claimed in the table, 16 bytes, so no row describes memory
        // beyond the buffer.
        unsigned char theBuffer[32];
        std::memset(theBuffer, 0xC3, sizeof(theBuffer));
        // A value that would be accepted with the right size: 1024 frames, or 1024 bytes making
        // 128 frames. Both differ from 512, so a set that slipped through would show in GetFrames.
        const UInt32 theValue = 1024;
        std::memcpy(theBuffer, &theValue, sizeof(theValue));
        UInt32 theSize = theCase.mSize;
        HPPropertyAddress theAddress(theCase.mSelector, 1, theCase.mSection);
        Outcome theOutcome = OutcomeOf([&] {
            if (theCase.mIsGet) {
                mDevice.GetPropertyData(theAddress, theSize, theBuffer);
            } else {
                mDevice.SetPropertyData(theAddress, theSize, theBuffer, nullptr);
            }
        });
        EXPECT_EQ(theOutcome.mStatus, theCase.mStatus);
        EXPECT_EQ(theOutcome.mMessage, theCase.mMessage);
        // A failed call leaves the caller's size as it was.
        EXPECT_EQ(theSize, theCase.mSize);
        // The get rows must leave the buffer's first word alone; memcpy reads it without assuming
        // the byte array is aligned for a UInt32.
        UInt32 theWord = 0;
        std::memcpy(&theWord, theBuffer, sizeof(theWord));
        EXPECT_EQ(theWord, theValue) << "nothing written";
        EXPECT_EQ(GetFrames(), 512u);
        EXPECT_EQ(mDevice.mStartCommandExecutionCount.load(), 0u);
    }
}

TEST_F(HPDeviceHandlersTest, ChangeFromTheIOThreadWaitsForTheEndOfTheCycle)
{
    // The thread is marked by hand because the whole cycle, request and drain, happens on it. It
    // is joined before the fixture is read again.
    std::thread theIOThread([&] {
        mDevice.MarkCurrentThreadAsIOThread();
        // Status 0 says that the change was queued; the old size stays in force, as the next check
        // shows.
        EXPECT_EQ(Set(kAudioDevicePropertyBufferFrameSize, 0, 0, 256).mStatus, 0);
        EXPECT_EQ(GetFrames(), 512u);
        EXPECT_EQ(mDevice.GetNumberQueuedCommands(), 1u);
        // Stands for the end of the I/O cycle: the queued change is applied here, still on the I/O
        // thread.
        mDevice.ExecuteAllCommands();
        mDevice.ClearIOThread();
    });
    theIOThread.join();
    EXPECT_EQ(GetFrames(), 256u);
}

// ---------------------------------------------------------------------------
// Stream list

TEST_F(HPDeviceHandlersTest, StreamIDsComeInChannelOrderAndAShortBufferGetsTheFirst)
{
    HPPropertyAddress theOutputAddress(kAudioDevicePropertyStreams, 0, 0);
    EXPECT_TRUE(mDevice.HasProperty(theOutputAddress));
    EXPECT_FALSE(mDevice.PropertyIsSettable(theOutputAddress));
    EXPECT_EQ(mDevice.GetPropertyDataSize(theOutputAddress), 8u);
    // A section without streams has a size of zero and is not an error.
    EXPECT_EQ(mDevice.GetPropertyDataSize(HPPropertyAddress(kAudioDevicePropertyStreams, 0, 1)), 0u);

    struct Case {
        UInt8 mSection;
        UInt32 mBufferSize;
        std::vector<AudioStreamID> mExpected;
    };
    // A buffer receives as many whole IDs as fit. Seven bytes hold one ID of 4 bytes, and the
    // remaining three are not used; sixteen bytes are more than needed and still receive two. Size
    // 0 and the empty section give no IDs and no error.
    const Case theCases[] = {
        {0, 8, {261, 263}}, {0, 4, {261}}, {0, 7, {261}}, {0, 16, {261, 263}}, {0, 0, {}}, {1, 8, {}},
    };
    for (const Case& theCase : theCases) {
        SCOPED_TRACE("section " + std::to_string(theCase.mSection) + " size " + std::to_string(theCase.mBufferSize));
        // Four zeroed slots leave at least one unused behind the longest expected list, which the
        // last check of the loop reads.
        AudioStreamID theIDs[4] = {0, 0, 0, 0};
        UInt32 theSize = theCase.mBufferSize;
        mDevice.GetPropertyData(HPPropertyAddress(kAudioDevicePropertyStreams, 0, theCase.mSection), theSize, theIDs);
        // The size comes back as the number of bytes written, not the room offered: 16 becomes 8,
        // and 7 becomes 4.
        EXPECT_EQ(theSize, 4 * theCase.mExpected.size());
        EXPECT_EQ(std::vector<AudioStreamID>(theIDs, theIDs + theCase.mExpected.size()), theCase.mExpected);
        // The slot after the last expected ID stays zero, so a partly fitting ID is not written in
        // part.
        EXPECT_EQ(theIDs[theCase.mExpected.size()], 0u);
    }
}

TEST_F(HPDeviceHandlersTest, StreamConfigurationDescribesEachStreamsBuffer)
{
    // Sets the frame count on the device directly, without the property. 100 frames of 8 bytes
    // make the 800 bytes expected for each buffer.
    mDevice.SetIOBufferFrameSize(100);
    HPPropertyAddress theAddress(kAudioDevicePropertyStreamConfiguration, 0, 0);
    EXPECT_FALSE(mDevice.PropertyIsSettable(theAddress));
    UInt32 theSize = mDevice.GetPropertyDataSize(theAddress);
    // Stops the test on a wrong size, because the buffer is allocated from it and then read as a
    // list of two.
    ASSERT_EQ(theSize, AudioBufferListSize(2));
    // The filler is not zero, so a null mData can only come from the handler having written it.
    std::vector<unsigned char> theBuffer(theSize, 0xEE);
    mDevice.GetPropertyData(theAddress, theSize, theBuffer.data());
    EXPECT_EQ(theSize, AudioBufferListSize(2));
    const auto* theList = reinterpret_cast<const AudioBufferList*>(theBuffer.data());
    // The loop reads two entries, so it must not start unless the list claims exactly two.
    ASSERT_EQ(theList->mNumberBuffers, 2u);
    for (UInt32 theIndex = 0; theIndex < 2; ++theIndex) {
        EXPECT_EQ(theList->mBuffers[theIndex].mNumberChannels, 2u);
        EXPECT_EQ(theList->mBuffers[theIndex].mDataByteSize, 800u);
        // The list describes layout and sizes; it carries no audio memory, so the data pointers
        // are null.
        EXPECT_EQ(theList->mBuffers[theIndex].mData, nullptr);
    }
}

TEST_F(HPDeviceHandlersTest, StreamConfigurationOfAnEmptySectionIsAListOfNoBuffers)
{
    HPPropertyAddress theAddress(kAudioDevicePropertyStreamConfiguration, 0, 1);
    UInt32 theSize = mDevice.GetPropertyDataSize(theAddress);
    EXPECT_EQ(theSize, AudioBufferListSize(0));
    // AudioBufferList is declared with room for one buffer, so it is large enough for a list of
    // none.
    AudioBufferList theList;
    // Any value other than 0 would do; it shows that the count is really written for an empty
    // section.
    theList.mNumberBuffers = 99;
    mDevice.GetPropertyData(theAddress, theSize, &theList);
    EXPECT_EQ(theList.mNumberBuffers, 0u);
}

TEST_F(HPDeviceHandlersTest, StreamConfigurationRefusesAnyOtherSize)
{
    HPPropertyAddress theAddress(kAudioDevicePropertyStreamConfiguration, 0, 0);
    // One byte short, one buffer too few and one too many. Unlike the stream ID list, which cuts
    // its answer to fit and accepts spare room, this property takes the exact size alone.
    for (UInt32 theSize : {AudioBufferListSize(2) - 1, AudioBufferListSize(1), AudioBufferListSize(3)}) {
        SCOPED_TRACE(theSize);
        // Sized for three buffers, so even the largest size in the loop is backed by real memory.
        std::vector<unsigned char> theBuffer(AudioBufferListSize(3), 0xEE);
        // A separate copy, because the call takes its size by reference.
        UInt32 theIOSize = theSize;
        Outcome theOutcome = OutcomeOf([&] { mDevice.GetPropertyData(theAddress, theIOSize, theBuffer.data()); });
        EXPECT_EQ(theOutcome.mStatus, kAudioHardwareBadPropertySizeError);
        EXPECT_EQ(theOutcome.mMessage,
                  "HPStreamListProperty::GetData: wrong data size for kAudioDevicePropertyStreamConfiguration\n");
        // The whole buffer is compared, so a list written in part before the refusal would be
        // noticed.
        EXPECT_EQ(theBuffer, std::vector<unsigned char>(AudioBufferListSize(3), 0xEE));
    }
}

// ---------------------------------------------------------------------------
// Device format relay

TEST_F(HPDeviceHandlersTest, FormatRequestsReachTheStreamCarryingTheChannel)
{
    struct Case {
        UInt32 mChannel;
        const RecordingStream* mStream;
        UInt32 mStreamChannel;
    };
    // The relay turns a device channel into the stream's own channel by subtracting the stream's
    // first one: 3 becomes 3 - 3 = 0 and 4 becomes 4 - 3 = 1 on mOutput3. Channel 0 is not shifted
    // and goes to mOutput1, so that stream sees 0 for both the master and device channel 1.
    const Case theCases[] = {
        {0, &mOutput1, 0},  // the master channel stays 0
        {1, &mOutput1, 0}, {2, &mOutput1, 1}, {3, &mOutput3, 0}, {4, &mOutput3, 1},
    };
    for (const Case& theCase : theCases) {
        SCOPED_TRACE(theCase.mChannel);
        // Both streams are reset on each pass, since several rows reach the same stream.
        mOutput1.mLastAddress = HPPropertyAddress();
        mOutput3.mLastAddress = HPPropertyAddress();
        AudioStreamBasicDescription theFormat{};
        UInt32 theSize = sizeof(theFormat);
        mDevice.GetPropertyData(HPPropertyAddress(kAudioDevicePropertyStreamFormat, theCase.mChannel, 0), theSize,
                                &theFormat);
        EXPECT_EQ(theSize, sizeof(AudioStreamBasicDescription));
        // The answer is the stream's own format with its 2 channels, not a sum of 4 for the
        // device.
        EXPECT_EQ(theFormat.mChannelsPerFrame, 2u);
        EXPECT_EQ(theCase.mStream->mLastAddress.mSelector, kAudioDevicePropertyStreamFormat);
        EXPECT_EQ(theCase.mStream->mLastAddress.mChannel, theCase.mStreamChannel);
    }
}

TEST_F(HPDeviceHandlersTest, RateOfAMissingSectionIsAnsweredByTheOtherSectionsStream)
{
    for (UInt32 theSelector :
         {kAudioDevicePropertyNominalSampleRate, kAudioDevicePropertyAvailableNominalSampleRates}) {
        SCOPED_TRACE(Text(theSelector));
        // Section 1 has no streams, so channel 3 is looked up in section 0, where mOutput3 carries
        // it.
        HPPropertyAddress theAddress(theSelector, 3, 1);
        EXPECT_TRUE(mDevice.HasProperty(theAddress));
        EXPECT_GT(mDevice.GetPropertyDataSize(theAddress), 0u);
        mOutput3.mLastAddress = HPPropertyAddress();
        // Sized from the device's answer, because one selector returns a single rate and the other
        // a list whose length belongs to the stream.
        std::vector<unsigned char> theBuffer(mDevice.GetPropertyDataSize(theAddress));
        UInt32 theSize = UInt32(theBuffer.size());
        mDevice.GetPropertyData(theAddress, theSize, theBuffer.data());
        // The size query and HasProperty do not touch mLastAddress, so this value comes from the
        // get alone.
        EXPECT_EQ(mOutput3.mLastAddress.mSelector, theSelector);
    }
    Float64 theRate = 0;
    UInt32 theSize = sizeof(theRate);
    // The fallback holds for the master channel too: it is answered by a stream of the other
    // section.
    mDevice.GetPropertyData(HPPropertyAddress(kAudioDevicePropertyNominalSampleRate, 0, 1), theSize, &theRate);
    EXPECT_EQ(theRate, 48000.0);
}

TEST_F(HPDeviceHandlersTest, FormatRequestsWithoutAStreamAreRefused)
{
    struct Case {
        UInt32 mSelector;
        UInt32 mChannel;
        UInt8 mSection;
        OSStatus mStatus;  // what every operation throws
    };
    // Channel 5 lies beyond the four output channels, so a section that has streams can still miss
    // one. For the nominal rate the search also tries the other section, and channel 5 fails in
    // both.
    const Case theCases[] = {
        // 'sfm#' is always present, so a section without streams gives 'nope'.
        {kAudioDevicePropertyStreamFormats, 1, 1, kAudioHardwareIllegalOperationError},
        {kAudioDevicePropertyStreamFormats, 5, 0, kAudioHardwareIllegalOperationError},
        {kAudioDevicePropertyStreamFormat, 1, 1, kAudioHardwareUnknownPropertyError},
        {kAudioStreamPropertyPhysicalFormat, 1, 1, kAudioHardwareUnknownPropertyError},
        {kAudioDevicePropertyNominalSampleRate, 5, 1, kAudioHardwareUnknownPropertyError},
    };
    for (const Case& theCase : theCases) {
        SCOPED_TRACE(Text(theCase.mSelector) + " channel " + std::to_string(theCase.mChannel));
        HPPropertyAddress theAddress(theCase.mSelector, theCase.mChannel, theCase.mSection);
        // The missing stream makes even HasProperty throw; it does not return false, so callers
        // have to expect an exception from a plain presence test.
        Outcome theHas = OutcomeOf([&] { mDevice.HasProperty(theAddress); });
        EXPECT_EQ(theHas.mStatus, theCase.mStatus);
        EXPECT_EQ(theHas.mMessage, "");
        // The other operations ask the relay's IsActive first.
        Outcome theSize = OutcomeOf([&] { mDevice.GetPropertyDataSize(theAddress); });
        EXPECT_EQ(theSize.mStatus, theCase.mStatus);
        EXPECT_EQ(theSize.mMessage, "");
        AudioStreamBasicDescription theFormat{};
        // A whole format is passed for every selector, also for the rate, which is a single
        // Float64. The status is still that of the missing stream, so the stream is looked up
        // before the size is judged.
        UInt32 theIOSize = sizeof(theFormat);
        Outcome theSet = OutcomeOf([&] { mDevice.SetPropertyData(theAddress, theIOSize, &theFormat, nullptr); });
        EXPECT_EQ(theSet.mStatus, theCase.mStatus);
        EXPECT_EQ(theSet.mMessage, "");
    }
}

TEST(HPDeviceFormatPropertyTest, RelayThrowsWhoWithoutAStreamAndNopeForFormatsInIsActive)
{
    TestDevice theDevice;
    // Built on its own and called directly, so the device does not ask IsActive first and each
    // method shows its own error.
    HPDeviceFormatProperty theProperty(&theDevice);
    HPPropertyAddress theFormats(kAudioDevicePropertyStreamFormats, 1, 0);
    HPPropertyAddress theFormat(kAudioDevicePropertyStreamFormat, 1, 0);
    struct Case {
        const char* mName;
        std::function<void()> mCall;
        OSStatus mStatus;
    };
    UInt32 theSize = 0;
    // The formats selector gives the illegal operation error from IsActive alone; its IsSettable
    // gives the unknown property error like the rest. The null data pointers do no harm because
    // the stream lookup fails before any data is touched.
    const Case theCases[] = {
        {"IsActive sfm#", [&] { theProperty.IsActive(theFormats); }, kAudioHardwareIllegalOperationError},
        {"IsActive sfmt", [&] { theProperty.IsActive(theFormat); }, kAudioHardwareUnknownPropertyError},
        {"IsSettable sfm#", [&] { theProperty.IsSettable(theFormats); }, kAudioHardwareUnknownPropertyError},
        {"GetDataSize sfmt", [&] { theProperty.GetDataSize(theFormat); }, kAudioHardwareUnknownPropertyError},
        {"GetData sfmt", [&] { theProperty.GetData(theFormat, theSize, nullptr); }, kAudioHardwareUnknownPropertyError},
        {"SetData sfmt", [&] { theProperty.SetData(theFormat, 0, nullptr, nullptr); },
         kAudioHardwareUnknownPropertyError},
    };
    for (const Case& theCase : theCases) {
        Outcome theOutcome = OutcomeOf(theCase.mCall);
        EXPECT_EQ(theOutcome.mStatus, theCase.mStatus) << theCase.mName;
        EXPECT_EQ(theOutcome.mMessage, "") << theCase.mName;
    }
}

TEST(HPDeviceHandlerAddressTest, HandlersImplementTheirSelectorsInOrderUnderWildcards)
{
    TestDevice theDevice;
    HPIOBufferSizeProperty theBufferSize(&theDevice);
    HPStreamListProperty theStreamList(&theDevice);
    HPDeviceFormatProperty theFormat(&theDevice);
    struct Case {
        const HPProperty* mProperty;
        std::vector<const char*> mSelectors;
    };
    // The lists are in index order. Adding, removing or reordering a handler's selectors changes
    // what GetImplementedAddressByIndex returns and has to be repeated here.
    const Case theCases[] = {
        {&theBufferSize, {"bsiz", "fsiz", "bsz#", "fsz#"}},
        {&theStreamList, {"stm#", "slay"}},
        {&theFormat, {"nsrt", "nsr#", "sfmt", "sfm#", "sfm?", "sfmm", "pft ", "pft#", "pft?", "pftm"}},
    };
    for (const Case& theCase : theCases) {
        // Stops on a count mismatch, so the loop does not ask for an index the handler does not
        // have.
        ASSERT_EQ(theCase.mProperty->GetNumberAddressesImplemented(), theCase.mSelectors.size());
        for (UInt32 theIndex = 0; theIndex < theCase.mSelectors.size(); ++theIndex) {
            HPPropertyAddress theAddress;
            theCase.mProperty->GetImplementedAddressByIndex(theIndex, theAddress);
            EXPECT_EQ(Text(theAddress.mSelector), theCase.mSelectors[theIndex]);
            // With both wildcards a handler is found for any channel and section; whether a stream
            // is there is decided later, by the handler itself.
            EXPECT_EQ(theAddress.mChannel, HPPropertyAddress::kWildcardChannel);
            EXPECT_EQ(theAddress.mSection, HPPropertyAddress::kWildcardSection);
        }
    }
}

TEST(HPDeviceInitializeTest, InitializeRegistersEveryHandlerAndTeardownRemovesThem)
{
    TestDevice theDevice;
    // Volume and mute are included although the test does not look for them after Initialize; the
    // loop after Teardown requires that none of the six is answered.
    const UInt32 theSelectors[] = {kAudioDevicePropertyBufferFrameSize,     kAudioDevicePropertyStreams,
                                   kAudioDevicePropertyStreamConfiguration, kAudioDevicePropertyNominalSampleRate,
                                   kAudioDevicePropertyVolumeScalar,        kAudioDevicePropertyMute};
    // Before Initialize no handler is registered, and HasProperty answers false without throwing.
    EXPECT_FALSE(theDevice.HasProperty(HPPropertyAddress(kAudioDevicePropertyBufferFrameSize, 0, 0)));
    theDevice.Initialize();
    EXPECT_TRUE(theDevice.HasProperty(HPPropertyAddress(kAudioDevicePropertyBufferFrameSize, 0, 0)));
    // True for channel 7 of section 1 on a device without streams: the list property is present
    // even when its list is empty.
    EXPECT_TRUE(theDevice.HasProperty(HPPropertyAddress(kAudioDevicePropertyStreams, 7, 1)));
    theDevice.Teardown();
    for (UInt32 theSelector : theSelectors) {
        // For a selector without a handler the size query throws, which gives a status to compare;
        // HasProperty would just return false.
        Outcome theOutcome = OutcomeOf([&] { theDevice.GetPropertyDataSize(HPPropertyAddress(theSelector, 0, 0)); });
        EXPECT_EQ(theOutcome.mStatus, kAudioHardwareUnknownPropertyError) << Text(theSelector);
    }
    // A second round works: nothing of the first is left behind.
    theDevice.Initialize();
    EXPECT_TRUE(theDevice.HasProperty(HPPropertyAddress(kAudioDevicePropertyBufferFrameSize, 0, 0)));
    // Each Initialize in this test is paired with a Teardown before the device is destroyed.
    theDevice.Teardown();
}

}  // namespace
