// HPFormatList and HPChangeFormatCommand: the sorted lists and their
// duplicate rules, best matches, the ten properties with their sizes and
// messages, format and rate changes applied at once and deferred as
// commands, refusals that change nothing, and the order of the
// notifications a change sends.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "framework/HPChangeFormatCommand.h"
#include "framework/HPFormatList.h"
#include "framework/HPPlugIn.h"
#include "platform/AudioHardware.h"
#include "platform/AudioHardwareServer.h"
#include "support/CAException.h"
#include "tests/framework/TestDevice.h"
#include "tests/framework/TestStream.h"
#include "tests/support/Outcome.h"

namespace {

using Entry = TestStream::PhysicalFormatEntry;

using TestSupport::Outcome;
using TestSupport::OutcomeOf;
using TestSupport::StatusOf;

// These short builders go through TestStream's own makers, so an expected value in a test has the
// same bytes as the format a TestStream declares. For 24-bit stereo that means 6-byte frames.
AudioStreamBasicDescription Int(Float64 inRate, UInt32 inChannels, UInt32 inBits)
{
    return TestStream::MakeIntegerFormat(inRate, inChannels, inBits);
}

AudioStreamBasicDescription Float(Float64 inRate, UInt32 inChannels)
{
    return TestStream::MakeFloatFormat(inRate, inChannels);
}

AudioStreamBasicDescription AC3(Float64 inRate)
{
    // The initializers follow the structure's declared order: rate, format ID, flags, bytes per
    // packet, frames per packet, bytes per frame, channels, bits, reserved. Bytes per frame and
    // bits are zero because a compressed packet has no fixed size per frame or sample.
    return AudioStreamBasicDescription{inRate, FourCC("ac-3"), 0, 6144, 1536, 0, 6, 0, 0};
}

// Every field, mReserved included: what a client receives must be exactly
// the declared format.
bool SameBytes(const AudioStreamBasicDescription& inA, const AudioStreamBasicDescription& inB)
{
    // A byte comparison is meaningful here because the structure is one Float64 followed by eight
    // UInt32 fields: 40 bytes with no padding whose content could differ between equal formats.
    return std::memcmp(&inA, &inB, sizeof(inA)) == 0;
}

// Prints the nine fields in declaration order, so two descriptions placed one above the other show
// which field differs when SameBytes fails. Flags are in decimal: native packed float reads as 9.
std::string Describe(const AudioStreamBasicDescription& inFormat)
{
    return std::to_string(inFormat.mSampleRate) + " " + FourCCText(inFormat.mFormatID).c_str() + " flags " +
           std::to_string(inFormat.mFormatFlags) + " bpp " + std::to_string(inFormat.mBytesPerPacket) + " fpp " +
           std::to_string(inFormat.mFramesPerPacket) + " bpf " + std::to_string(inFormat.mBytesPerFrame) + " ch " +
           std::to_string(inFormat.mChannelsPerFrame) + " bits " + std::to_string(inFormat.mBitsPerChannel) +
           " reserved " + std::to_string(inFormat.mReserved);
}

// A macro rather than a function, so that a failure is reported at the line of the test that used
// it. The arguments are evaluated a second time for the message when the comparison fails, so they
// must have no side effects.
#define EXPECT_FORMAT(actual, expected)                                                                                \
    EXPECT_TRUE(SameBytes((actual), (expected))) << Describe(actual) << "\n vs " << Describe(expected)

// Reads the list back through its count and its by-index getter. The result is in list order, so
// comparing it with a literal vector checks the sorting as well as the content.
std::vector<AudioStreamBasicDescription> PhysicalFormats(const HPFormatList& inList)
{
    std::vector<AudioStreamBasicDescription> formats(inList.GetNumberAvailablePhysicalFormats());
    for (UInt32 index = 0; index < formats.size(); ++index) {
        inList.GetAvailablePhysicalFormatByIndex(index, formats[index]);
    }
    return formats;
}

std::vector<AudioStreamBasicDescription> VirtualFormats(const HPFormatList& inList)
{
    std::vector<AudioStreamBasicDescription> formats(inList.GetNumberAvailableVirtualFormats());
    for (UInt32 index = 0; index < formats.size(); ++index) {
        inList.GetAvailableVirtualFormatByIndex(index, formats[index]);
    }
    return formats;
}

// The bounds are copied into pairs because std::pair already has the equality and the printing
// that EXPECT_EQ needs on whole vectors.
std::vector<std::pair<Float64, Float64>> Ranges(const HPFormatList& inList)
{
    std::vector<std::pair<Float64, Float64>> ranges;
    for (UInt32 index = 0; index < inList.GetNumberNominalSampleRateRanges(); ++index) {
        AudioValueRange range;
        inList.GetAvailableNominalSampleRateRangeByIndex(index, range);
        ranges.emplace_back(range.mMinimum, range.mMaximum);
    }
    return ranges;
}

void ExpectFormats(const std::vector<AudioStreamBasicDescription>& inActual,
                   const std::vector<AudioStreamBasicDescription>& inExpected)
{
    // The size check must be fatal, since the loop indexes inExpected by the length of inActual. A
    // fatal failure in a helper returns from the helper and not from the calling test, which goes
    // on with its next statement.
    ASSERT_EQ(inActual.size(), inExpected.size());
    for (std::size_t index = 0; index < inActual.size(); ++index) {
        SCOPED_TRACE(index);
        EXPECT_FORMAT(inActual[index], inExpected[index]);
    }
}

// (selector, channel, section) of recorded notifications, compared exactly.
using Note = std::tuple<UInt32, UInt32, UInt8>;

// Reduces recorded addresses to plain tuples. HPPropertyAddress may treat some values as wildcards
// when it compares, while tuples match selector, channel and section exactly and in order.
std::vector<Note> Notes(const std::vector<HPPropertyAddress>& inAddresses)
{
    std::vector<Note> notes;
    for (const HPPropertyAddress& address : inAddresses) {
        notes.emplace_back(address.mSelector, address.mChannel, address.mSection);
    }
    return notes;
}

// ---------------------------------------------------------------------------
// The lists, built directly.

class FormatListBuildTest : public testing::Test {
protected:
    FormatListBuildTest() : mStream(nullptr, &mDevice), mList(&mStream) {}

    // The declaration order matters: the stream is constructed with the device's address and the
    // list with the stream's, so each owner has to exist first. Destruction runs the other way
    // round.
    TestDevice mDevice;
    TestStream mStream;  // not initialized: only the owner of mList
    HPFormatList mList;
};

// Follows one format through the three lists. A physical format brings a virtual image with the
// same rate and channels in 32-bit float: 8 channels of 4 bytes give 32 bytes per frame, and with
// one frame per packet also 32 bytes per packet.
TEST_F(FormatListBuildTest, OneFormatGivesOneOfEachAndTheNativeFloatImage)
{
    const AudioStreamBasicDescription physical = Int(48000.0, 8, 24);
    mList.AddPhysicalFormat(AudioValueRange{48000.0, 48000.0}, physical);
    // Setting the current physical format is enough to set the other two current values as well:
    // the virtual format and the nominal rate read below both follow from it.
    mList.DirectSetCurrentPhysicalFormat(physical);

    EXPECT_EQ(mList.GetNumberAvailablePhysicalFormats(), 1u);
    EXPECT_EQ(mList.GetNumberAvailableVirtualFormats(), 1u);
    EXPECT_EQ(mList.GetNumberNominalSampleRateRanges(), 1u);

    // Native packed float: flags 9 on this little-endian host.
    AudioStreamBasicDescription expectedVirtual{48000.0, kAudioFormatLinearPCM, 9, 32, 1, 32, 8, 32, 0};
    // Ties the literal 9 above to the platform constant: the float bit (1) plus the packed bit
    // (8), with the big-endian bit clear.
    ASSERT_EQ(UInt32(kAudioFormatFlagsNativeFloatPacked), 9u);
    AudioStreamBasicDescription format;
    mList.GetAvailableVirtualFormatByIndex(0, format);
    EXPECT_FORMAT(format, expectedVirtual);
    mList.GetCurrentVirtualFormat(format);
    EXPECT_FORMAT(format, expectedVirtual);
    mList.GetCurrentPhysicalFormat(format);
    EXPECT_FORMAT(format, physical);

    Float64 rate = 0.0;
    // The size is passed by reference: it goes in as the room in the buffer and comes out as the
    // number of bytes written.
    UInt32 size = sizeof(rate);
    mList.GetData(HPPropertyAddress(kAudioDevicePropertyNominalSampleRate, 0, 0), size, &rate);
    EXPECT_EQ(rate, 48000.0);
    EXPECT_EQ(size, 8u);
}

TEST_F(FormatListBuildTest, NewListHasAZeroCurrentFormat)
{
    AudioStreamBasicDescription format;
    // Filled with ones first, so the comparison with an all-zero format passes only if the getter
    // writes all 40 bytes. A getter that did nothing would leave the 0xFF bytes and fail.
    std::memset(&format, 0xFF, sizeof(format));
    mList.GetCurrentPhysicalFormat(format);
    EXPECT_FORMAT(format, AudioStreamBasicDescription{});
    EXPECT_EQ(mList.GetCurrentNominalSampleRate(), 0.0);
}

// Nine additions become seven physical formats, because the 48000 Hz 24-bit stereo and the 44100
// Hz 16-bit stereo formats are each given twice. The seven then share four virtual images: 16-bit,
// 24-bit and float stereo at 44100 Hz, for example, have the same one.
TEST_F(FormatListBuildTest, FormatsAreKeptInOrderWithoutDuplicates)
{
    // Added out of order, with repeats and with images that coincide.
    const AudioStreamBasicDescription added[] = {
        AC3(48000.0),        Int(48000.0, 2, 24), Int(44100.0, 2, 16), Float(44100.0, 2),   Int(48000.0, 2, 16),
        Int(44100.0, 2, 24), Int(48000.0, 2, 24), Int(44100.0, 8, 16), Int(44100.0, 2, 16),
    };
    for (const AudioStreamBasicDescription& format : added) {
        // Equal bounds describe a single rate. Three rows at 48000 Hz and six at 44100 Hz
        // therefore leave just two ranges.
        mList.AddPhysicalFormat(AudioValueRange{format.mSampleRate, format.mSampleRate}, format);
    }
    // Linear PCM before other formats, integer before float, then bits,
    // rate, channels.
    ExpectFormats(PhysicalFormats(mList), {Int(44100.0, 2, 16), Int(44100.0, 8, 16), Int(48000.0, 2, 16),
                                           Int(44100.0, 2, 24), Int(48000.0, 2, 24), Float(44100.0, 2), AC3(48000.0)});
    // One image per rate and channel count; AC-3 is its own image.
    ExpectFormats(VirtualFormats(mList), {Float(44100.0, 2), Float(44100.0, 8), Float(48000.0, 2), AC3(48000.0)});
    EXPECT_EQ(Ranges(mList), (std::vector<std::pair<Float64, Float64>>{{44100.0, 44100.0}, {48000.0, 48000.0}}));
}

// Adds one format six times with differing ranges. Ranges count as duplicates only when both
// bounds agree, so {44100, 48000} and {44100, 44100} are both kept although they start at the same
// rate and overlap.
TEST_F(FormatListBuildTest, RangesAreOrderedByMinimumAndKeptOncePerBounds)
{
    const AudioStreamBasicDescription format = Int(48000.0, 2, 24);
    const AudioValueRange added[] = {{48000.0, 48000.0}, {44100.0, 44100.0}, {48000.0, 48000.0},
                                     {44100.0, 48000.0}, {96000.0, 96000.0}, {44100.0, 44100.0}};
    for (const AudioValueRange& range : added) {
        mList.AddPhysicalFormat(range, format);
    }
    // A new range goes before the first whose minimum is not less than its
    // own, so {44100, 48000} lands before the earlier {44100, 44100}.
    EXPECT_EQ(Ranges(mList), (std::vector<std::pair<Float64, Float64>>{
                                 {44100.0, 48000.0}, {44100.0, 44100.0}, {48000.0, 48000.0}, {96000.0, 96000.0}}));
    // Ranges and formats drop duplicates independently: six additions gave four ranges but a
    // single physical format.
    EXPECT_EQ(mList.GetNumberAvailablePhysicalFormats(), 1u);
    // 46000 lies inside {44100, 48000} and in no other range, and 96000 sits exactly on both
    // bounds of its range, so the bounds are inclusive. 50000 falls in the gap between 48000 and
    // 96000.
    EXPECT_TRUE(mList.SupportsNominalSampleRate(46000.0));
    EXPECT_TRUE(mList.SupportsNominalSampleRate(96000.0));
    EXPECT_FALSE(mList.SupportsNominalSampleRate(50000.0));
    EXPECT_FALSE(mList.SupportsNominalSampleRate(0.0));
}

// The match walks the sorted list and takes the first entry that agrees with the request, where a
// zero field in the request agrees with anything. If no entry agrees, the last and therefore
// greatest entry is returned, so a match always comes back from a list that has entries.
TEST_F(FormatListBuildTest, BestMatchIsTheFirstEqualElseTheGreatest)
{
    // Sorted, the physical list is 44100/16, 48000/16, 44100/24, 48000/24, with 8 channels
    // throughout. The virtual list has two entries, float at 44100 Hz and at 48000 Hz. The
    // expected values below are positions in these two lists.
    for (const AudioStreamBasicDescription& format :
         {Int(44100.0, 8, 16), Int(48000.0, 8, 16), Int(44100.0, 8, 24), Int(48000.0, 8, 24)}) {
        mList.AddPhysicalFormat(AudioValueRange{format.mSampleRate, format.mSampleRate}, format);
    }
    // A request starts as all zeros, and the fields then set are its conditions. With the rate
    // alone, 44100/16 is passed over and 48000/16 is the first that agrees. With two channels no
    // entry agrees, and 48000/24 is returned as the greatest.
    AudioStreamBasicDescription rate48000{};
    rate48000.mSampleRate = 48000.0;
    AudioStreamBasicDescription twoChannels{};
    twoChannels.mChannelsPerFrame = 2;
    AudioStreamBasicDescription bits24{};
    bits24.mFormatID = kAudioFormatLinearPCM;
    bits24.mBitsPerChannel = 24;

    struct Case {
        const char* mName;
        AudioStreamBasicDescription mRequest;
        AudioStreamBasicDescription mPhysical;
        AudioStreamBasicDescription mVirtual;
    };
    const Case cases[] = {
        // An integer format is no virtual format: the greatest virtual one.
        {"exact", Int(44100.0, 8, 24), Int(44100.0, 8, 24), Float(48000.0, 8)},
        {"rate only", rate48000, Int(48000.0, 8, 16), Float(48000.0, 8)},
        {"all zero", AudioStreamBasicDescription{}, Int(44100.0, 8, 16), Float(44100.0, 8)},
        {"24 bits", bits24, Int(44100.0, 8, 24), Float(48000.0, 8)},  // no 24-bit virtual format: the greatest
        {"two channels", twoChannels, Int(48000.0, 8, 24), Float(48000.0, 8)},
        {"other format", AC3(48000.0), Int(48000.0, 8, 24), Float(48000.0, 8)},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.mName);
        AudioStreamBasicDescription format = testCase.mRequest;
        UInt32 size = sizeof(format);
        // The match properties use one buffer both ways: it carries the request in and the chosen
        // format out.
        mList.GetData(HPPropertyAddress(kAudioStreamPropertyPhysicalFormatMatch, 0, 0), size, &format);
        EXPECT_FORMAT(format, testCase.mPhysical);
        EXPECT_EQ(size, 40u);
        // The physical match has just overwritten the request, so it must be restored before the
        // virtual list is asked. Otherwise the second query would be for the answer to the first.
        format = testCase.mRequest;
        mList.GetData(HPPropertyAddress(kAudioDevicePropertyStreamFormatMatch, 0, 0), size, &format);
        EXPECT_FORMAT(format, testCase.mVirtual);
    }
}

// With no entry there is neither an equal nor a greatest format, so the request is left as it was.
// A caller cannot tell this result from an exact match, and has to check for support if the list
// may be empty.
TEST_F(FormatListBuildTest, BestMatchOnAnEmptyListLeavesTheRequest)
{
    AudioStreamBasicDescription format = Int(48000.0, 2, 24);
    mList.BestMatchForPhysicalFormat(format);
    EXPECT_FORMAT(format, Int(48000.0, 2, 24));
    mList.BestMatchForVirtualFormat(format);
    EXPECT_FORMAT(format, Int(48000.0, 2, 24));
}

// Reading a list property with a short buffer is not an error. The list writes the whole entries
// that fit and reports their size, unlike the fixed-size properties, which insist on the exact
// size.
TEST_F(FormatListBuildTest, ListReadsReturnAsManyWholeEntriesAsFit)
{
    mList.AddPhysicalFormat(AudioValueRange{44100.0, 44100.0}, Int(44100.0, 2, 16));
    mList.AddPhysicalFormat(AudioValueRange{48000.0, 48000.0}, Int(48000.0, 2, 16));
    mList.AddPhysicalFormat(AudioValueRange{48000.0, 48000.0}, Int(48000.0, 2, 24));

    struct Case {
        UInt32 mSelector;
        UInt32 mBufferSize;
        UInt32 mExpectedSize;
    };
    // A range takes 16 bytes and a format 40. The three additions give two ranges (32 bytes), two
    // virtual formats (80 bytes, since 48000/16 and 48000/24 share an image) and three physical
    // formats (120 bytes). So 20 bytes hold one range, 79 bytes one format, and 39 bytes none.
    const Case cases[] = {
        {kAudioDevicePropertyAvailableNominalSampleRates, 20, 16},
        {kAudioDevicePropertyAvailableNominalSampleRates, 0, 0},
        {kAudioDevicePropertyAvailableNominalSampleRates, 64, 32},
        {kAudioDevicePropertyStreamFormats, 79, 40},
        {kAudioDevicePropertyStreamFormats, 200, 80},
        {kAudioStreamPropertyPhysicalFormats, 39, 0},
        {kAudioStreamPropertyPhysicalFormats, 80, 80},
        {kAudioStreamPropertyPhysicalFormats, 200, 120},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(std::string(FourCCText(testCase.mSelector).c_str()) + " " + std::to_string(testCase.mBufferSize));
        const HPPropertyAddress address(testCase.mSelector, 0, 0);
        // The buffer is larger than the largest size offered, 200, and holds a known pattern.
        // Checking the pattern from the returned size onward catches half an entry written into
        // the remainder, and also a write past the size the caller gave.
        std::vector<unsigned char> buffer(256, 0xAB);
        UInt32 size = testCase.mBufferSize;
        mList.GetData(address, size, buffer.data());
        EXPECT_EQ(size, testCase.mExpectedSize);
        for (std::size_t index = size; index < buffer.size(); ++index) {
            ASSERT_EQ(buffer[index], 0xAB) << "byte " << index;
        }
    }
    // The data size is that of the complete list, whatever buffer an earlier read used, so a
    // client can ask for it first and allocate to fit.
    EXPECT_EQ(mList.GetDataSize(HPPropertyAddress(kAudioDevicePropertyAvailableNominalSampleRates, 0, 0)), 32u);
    EXPECT_EQ(mList.GetDataSize(HPPropertyAddress(kAudioDevicePropertyStreamFormats, 0, 0)), 80u);
    EXPECT_EQ(mList.GetDataSize(HPPropertyAddress(kAudioStreamPropertyPhysicalFormats, 0, 0)), 120u);

    // The entries come out in index order.
    AudioStreamBasicDescription formats[3];
    UInt32 size = sizeof(formats);
    mList.GetData(HPPropertyAddress(kAudioStreamPropertyPhysicalFormats, 0, 0), size, formats);
    EXPECT_FORMAT(formats[0], Int(44100.0, 2, 16));
    EXPECT_FORMAT(formats[2], Int(48000.0, 2, 24));
}

// With one entry in each list, index 1 is the first invalid one. The three getters refuse it with
// a status and a message of their own, and leave the caller's structure alone.
TEST_F(FormatListBuildTest, IndexPastTheEndIsRefused)
{
    mList.AddPhysicalFormat(AudioValueRange{48000.0, 48000.0}, Int(48000.0, 2, 24));
    // Recognizable values that no list holds, so the checks at the end can tell an untouched
    // output from one that was cleared or partly filled.
    AudioValueRange range{1.0, 2.0};
    AudioStreamBasicDescription format = AC3(1.0);
    // One capture spans the three calls, so the expected text also checks that each call writes
    // exactly one line and that nothing else is written between them.
    TestSupport::CaptureStderr();
    EXPECT_EQ(StatusOf([&] { mList.GetAvailableNominalSampleRateRangeByIndex(1, range); }),
              kAudioHardwareIllegalOperationError);
    EXPECT_EQ(StatusOf([&] { mList.GetAvailableVirtualFormatByIndex(1, format); }),
              kAudioHardwareIllegalOperationError);
    EXPECT_EQ(StatusOf([&] { mList.GetAvailablePhysicalFormatByIndex(1, format); }),
              kAudioHardwareIllegalOperationError);
    EXPECT_EQ(TestSupport::GetCapturedStderr(),
              "HPFormatList::GetAvailableNominalSampleRateRangeByIndex: index out of range\n"
              "HPFormatList::GetAvailableVirtualFormatByIndex: index out of range\n"
              "HPFormatList::GetAvailablePhysicalFormatByIndex: index out of range\n");
    EXPECT_EQ(range.mMinimum, 1.0);
    EXPECT_FORMAT(format, AC3(1.0));
}

// The list answers for ten selectors, and reports each with all-ones wildcards for channel and
// section. Callers with any concrete address can then be routed here by the selector.
TEST_F(FormatListBuildTest, ImplementsTheTenSelectorsOnEveryChannelAndSection)
{
    const UInt32 expected[] = {
        kAudioDevicePropertyNominalSampleRate,
        kAudioDevicePropertyAvailableNominalSampleRates,
        kAudioDevicePropertyStreamFormat,
        kAudioDevicePropertyStreamFormats,
        kAudioDevicePropertyStreamFormatSupported,
        kAudioDevicePropertyStreamFormatMatch,
        kAudioStreamPropertyPhysicalFormat,
        kAudioStreamPropertyPhysicalFormats,
        kAudioStreamPropertyPhysicalFormatSupported,
        kAudioStreamPropertyPhysicalFormatMatch,
    };
    // Fatal on a mismatch, because the loop below reads ten addresses and compares them by
    // position with the table: the reporting order is part of what is tested.
    ASSERT_EQ(mList.GetNumberAddressesImplemented(), 10u);
    for (UInt32 index = 0; index < 10; ++index) {
        HPPropertyAddress address;
        mList.GetImplementedAddressByIndex(index, address);
        EXPECT_EQ(address.mSelector, expected[index]);
        EXPECT_EQ(address.mChannel, 0xFFFFFFFFu);
        EXPECT_EQ(address.mSection, 0xFF);
        const bool settable = expected[index] == kAudioDevicePropertyNominalSampleRate ||
                              expected[index] == kAudioDevicePropertyStreamFormat ||
                              expected[index] == kAudioStreamPropertyPhysicalFormat;
        // Asked with an ordinary address, channel 3 on section 1, to show that the answer depends
        // on the selector alone. Three of the ten can be set: the nominal rate and the current
        // virtual and physical formats.
        EXPECT_EQ(mList.IsSettable(HPPropertyAddress(expected[index], 3, 1)), settable);
        EXPECT_TRUE(mList.IsActive(HPPropertyAddress(expected[index], 3, 1)));
    }
    // An index past the end leaves the address as it was and fails nothing, which differs from the
    // by-index getters for ranges and formats. The values 1, 2, 3 make an accidental write
    // visible.
    HPPropertyAddress untouched(1, 2, 3);
    mList.GetImplementedAddressByIndex(10, untouched);
    EXPECT_EQ(untouched.mSelector, 1u);
    EXPECT_EQ(untouched.mChannel, 2u);
    EXPECT_EQ(untouched.mSection, 3);
    EXPECT_EQ(mList.GetDataSize(HPPropertyAddress(FourCC("zzzz"), 0, 0)), 0u);
    EXPECT_EQ(mList.GetDataSize(HPPropertyAddress(kAudioDevicePropertyNominalSampleRate, 0, 0)), 8u);
    EXPECT_EQ(mList.GetDataSize(HPPropertyAddress(kAudioStreamPropertyPhysicalFormatMatch, 0, 0)), 40u);
}

// ---------------------------------------------------------------------------
// A stream with the default formats on an output-only device: reads and
// changes through the stream's property calls.

class FormatListStreamTest : public testing::Test {
protected:
    // The stream is an output (false) that starts at device channel 1 and has 2 channels. Its
    // default formats are 16-bit and 24-bit integer at 44100 and 48000 Hz, and it begins at
    // 48000/24, the state the tests below start from. It is initialized before the device gets to
    // know it.
    FormatListStreamTest() : mStream(nullptr, &mDevice, 201, false, 1, 2)
    {
        mStream.Initialize();
        mDevice.AddStream(&mStream);
    }
    ~FormatListStreamTest() override
    {
        // The order is the reverse of dependence. Queued format commands keep a pointer to the
        // stream's format list, so they are discarded while the stream still has one; then the
        // device lets go of the stream, and the stream is torn down last.
        mDevice.ClearIOThread();
        mDevice.ClearAllCommands();
        mDevice.RemoveStream(&mStream);
        mStream.Teardown();
    }

    // A set through the stream, as the host would make it: its status and
    // what it wrote to standard error.
    std::pair<OSStatus, std::string> Set(UInt32 inSelector, UInt32 inSize, const void* inData)
    {
        // Channel 0 and section 0 address the stream as a whole. Status and message are returned
        // together because some refusals write a message and others are silent, and the tests tell
        // them apart.
        const Outcome outcome =
            OutcomeOf([&] { mStream.SetPropertyData(HPPropertyAddress(inSelector, 0, 0), inSize, inData, nullptr); });
        return {outcome.mStatus, outcome.mMessage};
    }

    AudioStreamBasicDescription CurrentPhysical() const
    {
        AudioStreamBasicDescription format;
        mStream.GetCurrentPhysicalFormat(format);
        return format;
    }

    // Nothing happened: the format, the hooks, the queue, the notifications.
    void ExpectUnchanged()
    {
        // Compares with the format the fixture starts from, so this helper suits tests in which
        // nothing should have moved from 48000/24.
        EXPECT_FORMAT(CurrentPhysical(), Int(48000.0, 2, 24));
        // The counters run from construction and are not reset here. A test in which the stream
        // was asked and declined or failed must set this one to zero before calling the helper.
        EXPECT_EQ(mStream.mChangePhysicalFormatCount, 0u);
        EXPECT_EQ(mDevice.mPhysicalFormatChangedCount, 0u);
        EXPECT_EQ(mDevice.GetNumberQueuedCommands(), 0u);
        EXPECT_TRUE(mStream.GetNotifications().empty());
        EXPECT_TRUE(mDevice.GetNotifications().empty());
    }

    TestDevice mDevice;
    TestStream mStream;
};

// Seven of the ten properties have a single value and take exactly one size. Too small and too
// large are both refused before anything is written, and the size variable keeps what the caller
// put in.
TEST_F(FormatListStreamTest, FixedSizeReadsRefuseAnyOtherSize)
{
    struct Case {
        UInt32 mSelector;
        const char* mMessage;
    };
    const Case cases[] = {
        {kAudioDevicePropertyNominalSampleRate,
         "HPFormatList::GetData: wrong data size for kAudioDevicePropertyNominalSampleRate\n"},
        {kAudioDevicePropertyStreamFormat,
         "HPFormatList::GetData: wrong data size for kAudioDevicePropertyStreamFormat\n"},
        {kAudioDevicePropertyStreamFormatSupported,
         "HPFormatList::GetData: wrong data size for kAudioDevicePropertyStreamFormatSupported\n"},
        {kAudioDevicePropertyStreamFormatMatch,
         "HPFormatList::GetData: wrong data size for kAudioDevicePropertyStreamFormatMatch\n"},
        {kAudioStreamPropertyPhysicalFormat,
         "HPFormatList::GetData: wrong data size for kAudioStreamPropertyPhysicalFormat\n"},
        {kAudioStreamPropertyPhysicalFormatSupported,
         "HPFormatList::GetData: wrong data size for kAudioStreamPropertyPhysicalFormatSupported\n"},
        {kAudioStreamPropertyPhysicalFormatMatch,
         "HPFormatList::GetData: wrong data size for kAudioStreamPropertyPhysicalFormatMatch\n"},
    };
    for (const Case& testCase : cases) {
        const UInt32 rightSize = (testCase.mSelector == kAudioDevicePropertyNominalSampleRate) ? 8 : 40;
        // For the rate the wrong sizes are 0, 7, 9 and 40, for a format 0, 39, 41 and 8. The last
        // one is the right size of the other kind, which catches a check that accepts either.
        for (UInt32 size : {0u, rightSize - 1, rightSize + 1, rightSize == 8 ? 40u : 8u}) {
            SCOPED_TRACE(std::string(FourCCText(testCase.mSelector).c_str()) + " " + std::to_string(size));
            // 64 bytes leave room for the largest size tried, so a read that wrongly succeeded
            // would show up as a changed pattern and not as a write past the end.
            std::vector<unsigned char> buffer(64, 0xAB);
            UInt32 ioSize = size;
            const Outcome outcome = OutcomeOf(
                [&] { mStream.GetPropertyData(HPPropertyAddress(testCase.mSelector, 0, 0), ioSize, buffer.data()); });
            EXPECT_EQ(outcome.mMessage, testCase.mMessage);
            EXPECT_EQ(outcome.mStatus, kAudioHardwareBadPropertySizeError);
            EXPECT_EQ(ioSize, size);
            for (unsigned char byte : buffer) {
                ASSERT_EQ(byte, 0xAB);
            }
        }
    }
}

// The format to test is passed in the read buffer and the answer is the status: 0 for supported,
// the unsupported-format error otherwise. The buffer keeps its content either way. An integer
// format is refused as virtual and a float format as physical, although the same stream offers
// both kinds.
TEST_F(FormatListStreamTest, SupportedQueriesWriteNothingOrFail)
{
    struct Case {
        UInt32 mSelector;
        AudioStreamBasicDescription mFormat;
        OSStatus mStatus;
        const char* mMessage;
    };
    const Case cases[] = {
        {kAudioDevicePropertyStreamFormatSupported, Float(44100.0, 2), 0, ""},
        {kAudioDevicePropertyStreamFormatSupported, Float(44100.0, 4), kAudioDeviceUnsupportedFormatError,
         "HPFormatList::GetData: kAudioDevicePropertyStreamFormatSupported: format not supported\n"},
        {kAudioDevicePropertyStreamFormatSupported, Int(44100.0, 2, 16), kAudioDeviceUnsupportedFormatError,
         "HPFormatList::GetData: kAudioDevicePropertyStreamFormatSupported: format not supported\n"},
        {kAudioStreamPropertyPhysicalFormatSupported, Int(44100.0, 2, 16), 0, ""},
        {kAudioStreamPropertyPhysicalFormatSupported, Int(96000.0, 2, 16), kAudioDeviceUnsupportedFormatError,
         "HPFormatList::GetData: kAudioStreamPropertyPhysicalFormatSupported: format not supported\n"},
        {kAudioStreamPropertyPhysicalFormatSupported, Float(48000.0, 2), kAudioDeviceUnsupportedFormatError,
         "HPFormatList::GetData: kAudioStreamPropertyPhysicalFormatSupported: format not supported\n"},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(Describe(testCase.mFormat));
        AudioStreamBasicDescription format = testCase.mFormat;
        UInt32 size = sizeof(format);
        const Outcome outcome =
            OutcomeOf([&] { mStream.GetPropertyData(HPPropertyAddress(testCase.mSelector, 0, 0), size, &format); });
        EXPECT_EQ(outcome.mMessage, testCase.mMessage);
        EXPECT_EQ(outcome.mStatus, testCase.mStatus);
        EXPECT_FORMAT(format, testCase.mFormat);
        EXPECT_EQ(size, 40u);
    }
}

// SetData checks size and support before it builds a command, so a refusal leaves no trace in the
// queue or in the device's command brackets. The silent refusals are expected as such: an empty
// message here is a result and not a gap.
TEST_F(FormatListStreamTest, RefusedSetsChangeNothingAndBuildNoCommand)
{
    // The table stores pointers to these values, so they are named locals that outlive the loop.
    // The 4-byte case points at a supported rate, which leaves the size as the sole reason for its
    // refusal.
    const Float64 unsupportedRate = 96000.0;
    const Float64 rate = 44100.0;
    const AudioStreamBasicDescription unsupportedPhysical = Int(48000.0, 2, 32);
    const AudioStreamBasicDescription otherChannels = Float(48000.0, 4);
    const AudioStreamBasicDescription physicalAsVirtual = Int(44100.0, 2, 16);
    struct Case {
        const char* mName;
        UInt32 mSelector;
        UInt32 mSize;
        const void* mData;
        OSStatus mStatus;
        const char* mMessage;
    };
    const Case cases[] = {
        {"rate outside every range", kAudioDevicePropertyNominalSampleRate, 8, &unsupportedRate,
         kAudioDeviceUnsupportedFormatError, ""},
        {"rate of 4 bytes", kAudioDevicePropertyNominalSampleRate, 4, &rate, kAudioHardwareBadPropertySizeError,
         "HPFormatList::SetData: wrong data size for kAudioDevicePropertyNominalSampleRate\n"},
        {"virtual with other channel count", kAudioDevicePropertyStreamFormat, 40, &otherChannels,
         kAudioDeviceUnsupportedFormatError,
         "HPFormatList::SetData: kAudioDevicePropertyStreamFormat: format not supported\n"},
        {"integer as virtual", kAudioDevicePropertyStreamFormat, 40, &physicalAsVirtual,
         kAudioDeviceUnsupportedFormatError,
         "HPFormatList::SetData: kAudioDevicePropertyStreamFormat: format not supported\n"},
        {"virtual of 39 bytes", kAudioDevicePropertyStreamFormat, 39, &otherChannels,
         kAudioHardwareBadPropertySizeError,
         "HPFormatList::SetData: wrong data size for kAudioDevicePropertyStreamFormat\n"},
        {"unsupported physical", kAudioStreamPropertyPhysicalFormat, 40, &unsupportedPhysical,
         kAudioDeviceUnsupportedFormatError, ""},
        {"physical of 8 bytes", kAudioStreamPropertyPhysicalFormat, 8, &unsupportedPhysical,
         kAudioHardwareBadPropertySizeError, ""},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.mName);
        // The count is compared with its value before the call, so the check does not depend on
        // what the fixture or the earlier rows executed. An equal count means that no command ran.
        const UInt32 bracketsBefore = mDevice.mStartCommandExecutionCount;
        const auto [status, message] = Set(testCase.mSelector, testCase.mSize, testCase.mData);
        EXPECT_EQ(status, testCase.mStatus);
        EXPECT_EQ(message, testCase.mMessage);
        EXPECT_EQ(mDevice.mStartCommandExecutionCount, bracketsBefore);
        ExpectUnchanged();
    }
}

// Calls the setters that a command would use, without SetData's checks in front. They verify
// support again themselves, with their own messages, because a request can pass the first check
// and still fail here.
TEST_F(FormatListStreamTest, DirectSetsRefuseUnsupportedFormatsWithTheirMessages)
{
    // The AC-3 format has 6 channels on a stream with 2, so it is wrong in two ways. The expected
    // message names the format ID, which shows that the ID is examined before the channel count.
    AudioStreamBasicDescription ac3 = AC3(48000.0);
    struct Case {
        const char* mName;
        // std::function is needed because one of the operations captures a value; a plain function
        // pointer could hold just the others.
        std::function<void(TestStream&)> mOperation;
        const char* mMessage;
    };
    const Case cases[] = {
        {"rate", [](TestStream& stream) { stream.SetCurrentNominalSampleRate(96000.0); },
         "HPFormatList::SetCurrentNominalSampleRate: sample rate not supported\n"},
        {"physical", [](TestStream& stream) { stream.SetCurrentPhysicalFormat(Int(48000.0, 2, 32)); },
         "HPFormatList::SetCurrentPhysicalFormat: format not supported\n"},
        {"virtual, channels", [](TestStream& stream) { stream.SetCurrentVirtualFormat(Float(48000.0, 4)); },
         "HPFormatList::SetCurrentVirtualFormat: format not supported (number channels)\n"},
        {"virtual, format ID", [ac3](TestStream& stream) { stream.SetCurrentVirtualFormat(ac3); },
         "HPFormatList::SetCurrentVirtualFormat: format not supported (format ID)\n"},
        {"virtual, rate", [](TestStream& stream) { stream.SetCurrentVirtualFormat(Float(96000.0, 2)); },
         "HPFormatList::SetCurrentVirtualFormat: format not supported (sample rate)\n"},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.mName);
        const Outcome outcome = OutcomeOf([&] { testCase.mOperation(mStream); });
        EXPECT_EQ(outcome.mMessage, testCase.mMessage);
        EXPECT_EQ(outcome.mStatus, kAudioDeviceUnsupportedFormatError);
        ExpectUnchanged();
    }
}

// Checks what a successful change sends, and in which order. The stream reports first the physical
// format, then the virtual format if it differs, then the rate if it differs. The device repeats
// the formats for the stream's starting channel and adds its own notes.
TEST_F(FormatListStreamTest, ChangesAppliedAtOnceSendTheirNotificationsInOrder)
{
    const Float64 rate = 44100.0;
    const AudioStreamBasicDescription physical16 = Int(48000.0, 2, 16);
    const AudioStreamBasicDescription virtual44100 = Float(44100.0, 2);
    constexpr UInt32 pft = kAudioStreamPropertyPhysicalFormat;
    constexpr UInt32 sfmt = kAudioDevicePropertyStreamFormat;
    constexpr UInt32 nsrt = kAudioDevicePropertyNominalSampleRate;
    // The device reports the two formats at channel 1, where the stream starts, and again at
    // channel 0, the master channel, because the stream starts at 1. The rate, latency and safety
    // offset follow once. Section 0 is the output side.
    const std::vector<Note> rateChangeOnDevice = {{pft, 1, 0},
                                                  {sfmt, 1, 0},
                                                  {pft, 0, 0},
                                                  {sfmt, 0, 0},
                                                  {nsrt, 0, 0},
                                                  {kAudioDevicePropertyLatency, 0, 0},
                                                  {kAudioDevicePropertySafetyOffset, 0, 0}};
    struct Case {
        const char* mName;
        UInt32 mSelector;
        UInt32 mSize;
        const void* mData;
        AudioStreamBasicDescription mExpectedPhysical;
        std::vector<Note> mStreamNotes;
        std::vector<Note> mDeviceNotes;
    };
    // Going from 48000/24 to 48000/16 leaves the virtual image, stereo float at 48000 Hz, as it
    // was, so neither the virtual format nor the rate is reported. The other two rows change the
    // rate, and with it all three values.
    const Case cases[] = {
        // Same rate and channels: only the physical format changed.
        {"physical bit depth", pft, 40, &physical16, physical16, {{pft, 0, 0}}, {{pft, 1, 0}, {pft, 0, 0}}},
        // The rate keeps the bit depth.
        {"nominal rate",
         nsrt,
         8,
         &rate,
         Int(44100.0, 2, 24),
         {{pft, 0, 0}, {sfmt, 0, 0}, {nsrt, 0, 0}},
         rateChangeOnDevice},
        // A virtual format selects the first physical format serving it.
        {"virtual format",
         sfmt,
         40,
         &virtual44100,
         Int(44100.0, 2, 16),
         {{pft, 0, 0}, {sfmt, 0, 0}, {nsrt, 0, 0}},
         rateChangeOnDevice},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.mName);
        // Each row starts again from 48000/24. The records and counters are cleared after the
        // format is put back, so that nothing left by the previous row or by the reset itself is
        // counted.
        mStream.GetFormatList()->DirectSetCurrentPhysicalFormat(Int(48000.0, 2, 24));
        mStream.ClearNotifications();
        mDevice.ClearNotifications();
        mStream.mChangePhysicalFormatCount = 0;
        mDevice.mPhysicalFormatChangedCount = 0;

        const auto [status, message] = Set(testCase.mSelector, testCase.mSize, testCase.mData);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(message, "");
        EXPECT_FORMAT(CurrentPhysical(), testCase.mExpectedPhysical);
        EXPECT_EQ(mStream.mChangePhysicalFormatCount, 1u);
        // The hook is given both formats in physical terms. For the virtual row the new one is
        // 44100/16, which the list chose, and not the float format the client asked for.
        EXPECT_FORMAT(mStream.mLastChangeOldFormat, Int(48000.0, 2, 24));
        EXPECT_FORMAT(mStream.mLastChangeNewFormat, testCase.mExpectedPhysical);
        EXPECT_EQ(mDevice.mPhysicalFormatChangedCount, 1u);
        EXPECT_EQ(Notes(mStream.GetNotifications()), testCase.mStreamNotes);
        EXPECT_EQ(Notes(mDevice.GetNotifications()), testCase.mDeviceNotes);
        EXPECT_EQ(mDevice.GetNumberQueuedCommands(), 0u);
    }
}

// Unlike a refused request, one that names the current value is valid: it passes the checks and
// becomes a command. The command compares the format it arrives at with the current one and stops
// before calling the stream's hook.
TEST_F(FormatListStreamTest, RequestsForTheCurrentFormatChangeAndSendNothing)
{
    const Float64 rate = 48000.0;
    const AudioStreamBasicDescription currentVirtual = Float(48000.0, 2);
    const AudioStreamBasicDescription currentPhysical = Int(48000.0, 2, 24);
    struct Case {
        UInt32 mSelector;
        UInt32 mSize;
        const void* mData;
    };
    const Case cases[] = {
        {kAudioDevicePropertyNominalSampleRate, 8, &rate},
        {kAudioDevicePropertyStreamFormat, 40, &currentVirtual},
        {kAudioStreamPropertyPhysicalFormat, 40, &currentPhysical},
    };
    // The stream offers 16 and 24 bits at 48000 Hz. Asking for the current
    // virtual format must keep 24 bits, not fall to the first 48000 Hz
    // format in list order.
    for (const Case& testCase : cases) {
        SCOPED_TRACE(FourCCText(testCase.mSelector).c_str());
        const UInt32 bracketsBefore = mDevice.mStartCommandExecutionCount;
        const auto [status, message] = Set(testCase.mSelector, testCase.mSize, testCase.mData);
        EXPECT_EQ(status, 0);
        // A command was built and run; it found nothing to do.
        EXPECT_EQ(mDevice.mStartCommandExecutionCount, bracketsBefore + 1);
        ExpectUnchanged();
    }
}

TEST_F(FormatListStreamTest, StreamThatDeclinesKeepsItsFormatAndNothingIsSent)
{
    // Makes the stream's hook answer that the change is not taking place now. The hook is still
    // called once for each request, and the caller still gets status 0, so success does not mean
    // that the new format is already in force.
    mStream.mAllowFormatChange = false;
    const Float64 rate = 44100.0;
    const AudioStreamBasicDescription physical16 = Int(48000.0, 2, 16);
    const AudioStreamBasicDescription virtual44100 = Float(44100.0, 2);
    EXPECT_EQ(Set(kAudioDevicePropertyNominalSampleRate, 8, &rate).first, 0);
    EXPECT_EQ(Set(kAudioStreamPropertyPhysicalFormat, 40, &physical16).first, 0);
    EXPECT_EQ(Set(kAudioDevicePropertyStreamFormat, 40, &virtual44100).first, 0);
    EXPECT_EQ(mStream.mChangePhysicalFormatCount, 3u);
    // Cleared because the hook was called on purpose; ExpectUnchanged would otherwise fail on the
    // count alone. The same is done after the direct call, which takes the path without a command.
    mStream.mChangePhysicalFormatCount = 0;
    mStream.SetCurrentNominalSampleRate(44100.0);
    EXPECT_EQ(mStream.mChangePhysicalFormatCount, 1u);
    mStream.mChangePhysicalFormatCount = 0;
    ExpectUnchanged();
}

TEST_F(FormatListStreamTest, StreamHookFailureReachesTheCallerAndChangesNothing)
{
    // The hook fails with this code instead of declining. Commands that run at once pass the
    // failure on, so the code reaches the client unchanged through all three settable properties,
    // and the current format is not replaced.
    mStream.mChangeFormatError = FourCC("what");
    const Float64 rate = 44100.0;
    const AudioStreamBasicDescription physical16 = Int(48000.0, 2, 16);
    const AudioStreamBasicDescription virtual44100 = Float(44100.0, 2);
    EXPECT_EQ(Set(kAudioDevicePropertyNominalSampleRate, 8, &rate).first, OSStatus(FourCC("what")));
    EXPECT_EQ(Set(kAudioStreamPropertyPhysicalFormat, 40, &physical16).first, OSStatus(FourCC("what")));
    EXPECT_EQ(Set(kAudioDevicePropertyStreamFormat, 40, &virtual44100).first, OSStatus(FourCC("what")));
    // The hook counts its calls before it fails, so three requests give 3. This shows that the
    // codes above came from the hook and not from an earlier check.
    EXPECT_EQ(mStream.mChangePhysicalFormatCount, 3u);
    mStream.mChangePhysicalFormatCount = 0;
    ExpectUnchanged();
}

// A client may fill in just the fields it cares about and leave the rest zero. The list completes
// such a request before applying it, and what it arrives at must be one of the stream's own
// formats.
TEST_F(FormatListStreamTest, PartialPhysicalRequestIsCompletedIntoASupportedFormat)
{
    // Only the rate: the rest comes from the current format (24 bits kept).
    AudioStreamBasicDescription rateOnly{};
    rateOnly.mSampleRate = 44100.0;
    // Only the bit depth: completing it from the current 24-bit format
    // would give 16 bits in 6-byte frames, a format nothing can run; it is
    // completed from the 16-bit format it names instead.
    AudioStreamBasicDescription bitsOnly{};
    bitsOnly.mFormatID = kAudioFormatLinearPCM;
    bitsOnly.mBitsPerChannel = 16;
    struct Case {
        const char* mName;
        AudioStreamBasicDescription mRequest;
        AudioStreamBasicDescription mExpected;
    };
    const Case cases[] = {
        {"rate only", rateOnly, Int(44100.0, 2, 24)},
        {"bits only", bitsOnly, Int(48000.0, 2, 16)},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.mName);
        // Puts both rows on the same footing. Without it the second row would start from the 44100
        // Hz format that the first one leaves, while its expected result has 48000 Hz.
        mStream.GetFormatList()->DirectSetCurrentPhysicalFormat(Int(48000.0, 2, 24));
        const auto [status, message] = Set(kAudioStreamPropertyPhysicalFormat, 40, &testCase.mRequest);
        EXPECT_EQ(status, 0);
        EXPECT_FORMAT(CurrentPhysical(), testCase.mExpected);
        // Checked separately from the exact value, as this is the rule that matters: the current
        // format is one that the stream declares, with consistent frame and packet sizes.
        EXPECT_TRUE(mStream.SupportsPhysicalFormat(CurrentPhysical()));
    }
}

TEST_F(FormatListStreamTest, ChangesFromTheIOThreadWaitForTheQueue)
{
    const Float64 rate = 44100.0;
    const AudioStreamBasicDescription physical16 = Int(48000.0, 2, 16);
    // A real second thread plays the I/O thread; its requests succeed at
    // once and change nothing yet.
    std::thread ioThread([&] {
        // The device records the calling thread, so the mark has to be made from inside the new
        // thread. From then on, changes requested on it are queued and not executed at once.
        mDevice.MarkCurrentThreadAsIOThread();
        EXPECT_EQ(Set(kAudioDevicePropertyNominalSampleRate, 8, &rate).first, 0);
        EXPECT_EQ(Set(kAudioStreamPropertyPhysicalFormat, 40, &physical16).first, 0);
    });
    // Joined before anything is inspected, so both requests have been queued and the reads below
    // do not race with them.
    ioThread.join();
    // The marked thread has ended. The mark is removed before the test thread runs the queue by
    // hand.
    mDevice.ClearIOThread();
    EXPECT_EQ(mDevice.GetNumberQueuedCommands(), 2u);
    EXPECT_FORMAT(CurrentPhysical(), Int(48000.0, 2, 24));
    EXPECT_EQ(mStream.mChangePhysicalFormatCount, 0u);
    EXPECT_TRUE(mStream.GetNotifications().empty());
    EXPECT_TRUE(mDevice.GetNotifications().empty());

    // The queue runs in arrival order: the rate first, then the physical
    // request, which names 48000 Hz again.
    mDevice.ExecuteAllCommands();
    EXPECT_EQ(mDevice.GetNumberQueuedCommands(), 0u);
    EXPECT_FORMAT(CurrentPhysical(), Int(48000.0, 2, 16));
    EXPECT_EQ(mStream.mChangePhysicalFormatCount, 2u);
    // The old format given to the second change is the result of the first, 44100/24. That proves
    // the two commands ran one after the other in arrival order, and that the first was complete
    // before the second began.
    EXPECT_FORMAT(mStream.mLastChangeOldFormat, Int(44100.0, 2, 24));
    const std::vector<Note> streamNotes = {
        {kAudioStreamPropertyPhysicalFormat, 0, 0},    {kAudioDevicePropertyStreamFormat, 0, 0},
        {kAudioDevicePropertyNominalSampleRate, 0, 0},  // 48000 -> 44100
        {kAudioStreamPropertyPhysicalFormat, 0, 0},    {kAudioDevicePropertyStreamFormat, 0, 0},
        {kAudioDevicePropertyNominalSampleRate, 0, 0}};  // 44100/24 -> 48000/16
    EXPECT_EQ(Notes(mStream.GetNotifications()), streamNotes);
}

// The rate check looks at the ranges and the later change at the formats, and the two can
// disagree. 44100 lies inside {44100, 48000}, so the request is accepted and a command is built,
// but the completed format 44100/24 is not in the list.
TEST_F(FormatListStreamTest, RateInARangeButWithoutAFormatFailsWhenTheCommandRuns)
{
    // A format stored at 48000 Hz serves only that rate, whatever range was
    // added with it.
    TestStream stream(nullptr, &mDevice, 301, false, 1, {Entry{AudioValueRange{44100.0, 48000.0}, Int(48000.0, 2, 24)}},
                      Int(48000.0, 2, 24));
    // This stream is not added to the device, but it was constructed with the device's address, so
    // its commands still go through the device's queue.
    stream.Initialize();
    const Float64 rate = 44100.0;
    const HPPropertyAddress address(kAudioDevicePropertyNominalSampleRate, 0, 0);

    // At once: the failure reaches the caller.
    TestSupport::CaptureStderr();
    EXPECT_EQ(StatusOf([&] { stream.SetPropertyData(address, 8, &rate, nullptr); }),
              kAudioDeviceUnsupportedFormatError);
    EXPECT_EQ(TestSupport::GetCapturedStderr(), "HPFormatList::SetCurrentPhysicalFormat: format not supported\n");
    EXPECT_EQ(stream.GetCurrentNominalSampleRate(), 48000.0);

    // Queued: the request succeeds, the later failure is dropped.
    std::thread ioThread([&] {
        mDevice.MarkCurrentThreadAsIOThread();
        EXPECT_EQ(StatusOf([&] { stream.SetPropertyData(address, 8, &rate, nullptr); }), 0);
    });
    ioThread.join();
    mDevice.ClearIOThread();
    TestSupport::CaptureStderr();
    // The failing command must neither throw out of the queue run nor alter the stream. Its client
    // was told 0 long before, so there is nobody left to receive the error.
    mDevice.ExecuteAllCommands();
    // Called to end the capture. The text is discarded, since this part of the test makes no claim
    // about what is written.
    TestSupport::GetCapturedStderr();
    EXPECT_EQ(stream.GetCurrentNominalSampleRate(), 48000.0);
    EXPECT_EQ(stream.mChangePhysicalFormatCount, 0u);
    EXPECT_TRUE(stream.GetNotifications().empty());
    // By now the queue has been run, so no command refers to this local stream any more when it is
    // torn down and goes out of scope.
    stream.Teardown();
}

TEST_F(FormatListStreamTest, ChannelCountChangeAndStartingChannelDecideTheDeviceNotes)
{
    // Two channel counts at one rate, on a stream that starts at channel 3.
    TestStream stream(nullptr, &mDevice, 302, false, 3,
                      {Entry{AudioValueRange{48000.0, 48000.0}, Int(48000.0, 2, 24)},
                       Entry{AudioValueRange{48000.0, 48000.0}, Int(48000.0, 8, 24)}},
                      Int(48000.0, 2, 24));
    stream.Initialize();
    const AudioStreamBasicDescription eight = Int(48000.0, 8, 24);
    // Going from 2 to 8 channels at 48000 Hz changes the physical format and its virtual image but
    // not the rate. So the rate, latency and safety offset are not reported, and the device
    // reports its stream configuration instead.
    stream.SetPropertyData(HPPropertyAddress(kAudioStreamPropertyPhysicalFormat, 0, 0), 40, &eight, nullptr);
    EXPECT_EQ(Notes(stream.GetNotifications()), (std::vector<Note>{{kAudioStreamPropertyPhysicalFormat, 0, 0},
                                                                   {kAudioDevicePropertyStreamFormat, 0, 0}}));
    // No master-channel notes (the stream does not start at channel 1); the
    // layout changed on the output side, the device's only section.
    EXPECT_EQ(Notes(mDevice.GetNotifications()), (std::vector<Note>{{kAudioStreamPropertyPhysicalFormat, 3, 0},
                                                                    {kAudioDevicePropertyStreamFormat, 3, 0},
                                                                    {kAudioDevicePropertyStreamConfiguration, 0, 0}}));
    stream.Teardown();
}

TEST(HPChangeFormatCommandTest, CarriesItsFormatForTheStreamsDevice)
{
    TestDevice device;
    TestStream stream(nullptr, &device);
    stream.Initialize();
    const AudioStreamBasicDescription format = Int(44100.0, 2, 16);
    // The last argument says whether the format is physical. An integer format is no valid virtual
    // format, but this command is never executed: it shows that the constructor stores what it is
    // given without checking it.
    HPChangeFormatCommand command(stream.GetFormatList(), format, false);
    EXPECT_EQ(command.GetCommandID(), FourCC("fmat"));
    EXPECT_EQ(command.GetDevice(), &device);
    EXPECT_EQ(command.GetFormatList(), stream.GetFormatList());
    EXPECT_FALSE(command.IsPhysical());
    EXPECT_TRUE(SameBytes(command.GetRequestedFormat(), format));

    // Executed directly, a physical command applies and notifies.
    HPChangeFormatCommand physical(stream.GetFormatList(), format, true);
    // Runs the command without handing it to the device, to show that the change and its
    // notifications come from the command and the format list themselves.
    physical.Execute();
    AudioStreamBasicDescription current;
    stream.GetCurrentPhysicalFormat(current);
    EXPECT_TRUE(SameBytes(current, format));
    EXPECT_FALSE(stream.GetNotifications().empty());
    stream.Teardown();
}

// ---------------------------------------------------------------------------
// The order of every notification of a rate change, across the device and
// both of its streams.

struct LoggedNote {
    char mKind;  // 'd' device, 's' stream
    AudioObjectID mObject;
    Note mNote;
    // Compares kind, object and the whole tuple, which is what lets EXPECT_EQ compare two vectors
    // of these entries.
    bool operator==(const LoggedNote&) const = default;
};

// One log shared by a device and its streams. Their own records keep each object's notes in order
// but cannot show how notes of different objects interleave, and that is what the order test is
// about.
class NotificationLog {
public:
    void Add(char inKind, AudioObjectID inObject, const HPPropertyAddress& inAddress)
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mNotes.push_back({inKind, inObject, {inAddress.mSelector, inAddress.mChannel, inAddress.mSection}});
    }
    std::vector<LoggedNote> Get() const
    {
        // Returns a copy made under the lock, so the caller can compare it while further notes may
        // still be added. The mutex is mutable because this method is const.
        std::lock_guard<std::mutex> lock(mMutex);
        return mNotes;
    }

private:
    mutable std::mutex mMutex;
    std::vector<LoggedNote> mNotes;
};

// GoogleTest finds this by argument-dependent lookup, so it must be in the same namespace as
// LoggedNote. A failure then prints entries such as s202 'nsrt' 0 1. The section is converted to
// int because a UInt8 would be streamed as a character.
void PrintTo(const LoggedNote& inNote, std::ostream* outStream)
{
    *outStream << inNote.mKind << inNote.mObject << " '" << FourCCText(std::get<0>(inNote.mNote)).c_str() << "' "
               << std::get<1>(inNote.mNote) << " " << int(std::get<2>(inNote.mNote));
}

class LoggingDevice : public TestDevice {
public:
    explicit LoggingDevice(NotificationLog& inLog) : mLog(inLog) {}
    void PropertyChanged(const HPPropertyAddress& inAddress) const override
    {
        // Logged before the base class is called, so the position in the log is that of the call
        // itself, whatever the base class does afterwards.
        mLog.Add('d', GetObjectID(), inAddress);
        TestDevice::PropertyChanged(inAddress);
    }

private:
    NotificationLog& mLog;
};

class LoggingStream : public TestStream {
public:
    // Starts at channel 1 with 2 channels for both directions, so the input and the output stream
    // each cover their section's first channels. The log is held by reference and must outlive the
    // stream.
    LoggingStream(NotificationLog& inLog, HPDevice* inDevice, AudioStreamID inID, bool inIsInput)
        : TestStream(nullptr, inDevice, inID, inIsInput, 1, 2), mLog(inLog)
    {
    }
    void PropertyChanged(const HPPropertyAddress& inAddress) const override
    {
        mLog.Add('s', GetObjectID(), inAddress);
        TestStream::PropertyChanged(inAddress);
    }

private:
    NotificationLog& mLog;
};

TEST(FormatChangeNotificationOrderTest, RateChangeOnTheInputStreamOfADeviceWithOneStreamEachWay)
{
    // Declared first so that it is destroyed last: the device and both streams keep a reference to
    // it and may still notify while they are taken apart.
    NotificationLog log;
    LoggingDevice device(log);
    LoggingStream output(log, &device, 201, false);
    LoggingStream input(log, &device, 202, true);
    output.Initialize();
    input.Initialize();
    device.AddStream(&output);
    device.AddStream(&input);

    const Float64 rate = 44100.0;
    input.SetPropertyData(HPPropertyAddress(kAudioDevicePropertyNominalSampleRate, 0, 0), 8, &rate, nullptr);

    constexpr UInt32 pft = kAudioStreamPropertyPhysicalFormat;
    constexpr UInt32 sfmt = kAudioDevicePropertyStreamFormat;
    constexpr UInt32 nsrt = kAudioDevicePropertyNominalSampleRate;
    constexpr UInt32 ltnc = kAudioDevicePropertyLatency;
    constexpr UInt32 saft = kAudioDevicePropertySafetyOffset;
    const AudioObjectID dev = TestDevice::kDefaultDeviceID;
    // Section 1 is input, 0 output. The input stream reports its three changes, then the output
    // stream its new rate. The device follows with the input formats at channel 1 and at the
    // master channel, and finally with rate, latency and safety offset, for the input side first
    // and then the output side.
    const std::vector<LoggedNote> expected = {
        {'s', 202, {pft, 0, 1}},  {'s', 202, {sfmt, 0, 1}}, {'s', 202, {nsrt, 0, 1}}, {'s', 201, {nsrt, 0, 0}},
        {'d', dev, {pft, 1, 1}},  {'d', dev, {sfmt, 1, 1}}, {'d', dev, {pft, 0, 1}},  {'d', dev, {sfmt, 0, 1}},
        {'d', dev, {nsrt, 0, 1}}, {'d', dev, {ltnc, 0, 1}}, {'d', dev, {saft, 0, 1}}, {'d', dev, {nsrt, 0, 0}},
        {'d', dev, {ltnc, 0, 0}}, {'d', dev, {saft, 0, 0}},
    };
    EXPECT_EQ(log.Get(), expected);

    // The output stream followed the new rate without a change of its own.
    EXPECT_EQ(input.GetCurrentNominalSampleRate(), 44100.0);
    EXPECT_EQ(output.GetCurrentNominalSampleRate(), 44100.0);
    // When one stream changes, the device tells the other one, which takes over the rate. The
    // output therefore counts one such call and no call of its own change hook, while the input,
    // which caused the change, is not told again.
    EXPECT_EQ(output.mPhysicalFormatChangedCount, 1u);
    EXPECT_EQ(output.mChangePhysicalFormatCount, 0u);
    EXPECT_EQ(input.mPhysicalFormatChangedCount, 0u);
    EXPECT_EQ(device.mPhysicalFormatChangedCount, 1u);

    device.RemoveStream(&input);
    device.RemoveStream(&output);
    input.Teardown();
    output.Teardown();
}

// The same change made through the plug-in's interface table, as the host
// makes it, and seen where the host sees it: the server's record of the
// notifications it was sent.
TEST(FormatChangeNotificationOrderTest, HostReceivesTheRateChangeNotificationsInOrder)
{
    // A factory of this test only.
    CFUUIDRef factory = CFUUIDGetConstantUUIDWithBytes(nullptr, 0x4B, 0x45, 0x53, 0x54, 0x52, 0x4F, 0x53, 0x54, 0x52,
                                                       0x45, 0x41, 0x4D, 0x00, 0x00, 0x00, 0x08);
    HPPlugIn plugIn(factory);
    constexpr AudioDeviceID kDeviceID = 150;
    constexpr AudioStreamID kOutputID = 251;
    constexpr AudioStreamID kInputID = 252;
    TestDevice device(&plugIn, kDeviceID);
    TestStream output(&plugIn, &device, kOutputID, false, 1, 2);
    TestStream input(&plugIn, &device, kInputID, true, 1, 2);
    // Turned on in all three objects so that their notifications go on to the server, whose record
    // is what this test reads.
    device.mForwardNotifications = true;
    output.mForwardNotifications = true;
    input.mForwardNotifications = true;
    output.Initialize();
    input.Initialize();
    device.AddStream(&output);
    device.AddStream(&input);
    // The interface table below is given object IDs and not pointers, so the device and both
    // streams have to be registered with the plug-in before the call can find them.
    plugIn.AddDevice(&device);
    plugIn.AddStream(&output);
    plugIn.AddStream(&input);

    // Discards what the setup above may have sent, so that the record begins with the rate change.
    AudioHardwareServerClearEvents();
    const Float64 rate = 44100.0;
    const AudioHardwarePlugInRef self = plugIn.GetInterface();
    // Goes through the function table with the plug-in reference and a stream ID, as the host
    // does. The call names a channel but no section, since the stream ID already settles the
    // direction.
    EXPECT_EQ(HPPlugIn::sInterface.StreamSetProperty(self, kInputID, nullptr, 0, kAudioDevicePropertyNominalSampleRate,
                                                     sizeof(rate), &rate),
              0);

    using Event = AudioHardwareServerEvent;
    // Rows for a stream carry 0 in mIsInput as filler: that field is compared for device rows
    // only. Rows for the device carry 0 as the stream ID, and that one is compared.
    struct Expected {
        Event::Kind mKind;
        AudioStreamID mStream;
        UInt32 mChannel;
        Boolean mIsInput;
        UInt32 mSelector;
    };
    constexpr auto stream = Event::kStreamPropertyChanged;
    constexpr auto dev = Event::kDevicePropertyChanged;
    // The same fourteen notifications in the same order as in the test above, four from the
    // streams and ten from the device, now in the form in which the server records them.
    const Expected expected[] = {
        {stream, kInputID, 0, 0, kAudioStreamPropertyPhysicalFormat},
        {stream, kInputID, 0, 0, kAudioDevicePropertyStreamFormat},
        {stream, kInputID, 0, 0, kAudioDevicePropertyNominalSampleRate},
        {stream, kOutputID, 0, 0, kAudioDevicePropertyNominalSampleRate},
        {dev, 0, 1, 1, kAudioStreamPropertyPhysicalFormat},
        {dev, 0, 1, 1, kAudioDevicePropertyStreamFormat},
        {dev, 0, 0, 1, kAudioStreamPropertyPhysicalFormat},
        {dev, 0, 0, 1, kAudioDevicePropertyStreamFormat},
        {dev, 0, 0, 1, kAudioDevicePropertyNominalSampleRate},
        {dev, 0, 0, 1, kAudioDevicePropertyLatency},
        {dev, 0, 0, 1, kAudioDevicePropertySafetyOffset},
        {dev, 0, 0, 0, kAudioDevicePropertyNominalSampleRate},
        {dev, 0, 0, 0, kAudioDevicePropertyLatency},
        {dev, 0, 0, 0, kAudioDevicePropertySafetyOffset},
    };
    std::vector<Event> events;
    for (const Event& event : AudioHardwareServerCopyEvents()) {
        // The server's record is not tied to one plug-in, so events are kept only if they carry
        // this plug-in's reference.
        if (event.mPlugIn == self) {
            events.push_back(event);
        }
    }
    // Fatal on a mismatch, because the loop runs to the number of events and uses the same index
    // in the expected table.
    ASSERT_EQ(events.size(), std::size(expected));
    for (std::size_t index = 0; index < events.size(); ++index) {
        SCOPED_TRACE(index);
        EXPECT_EQ(events[index].mKind, expected[index].mKind);
        EXPECT_EQ(events[index].mDevice, kDeviceID);
        EXPECT_EQ(events[index].mStream, expected[index].mStream);
        EXPECT_EQ(events[index].mChannel, expected[index].mChannel);
        if (expected[index].mKind == dev) {
            EXPECT_EQ(events[index].mIsInput, expected[index].mIsInput);
        }
        // Compared as text so that a failure shows four-character codes and not numbers. One side
        // has to be a std::string: two character pointers would be compared by address.
        EXPECT_EQ(FourCCText(events[index].mSelector).c_str(),
                  std::string(FourCCText(expected[index].mSelector).c_str()));
    }
    EXPECT_EQ(output.GetCurrentNominalSampleRate(), 44100.0);

    // Undone from the outside in: the plug-in first forgets the objects, so no call by ID can
    // reach them, then the device lets go of its streams, and the streams are torn down last.
    plugIn.RemoveStream(&input);
    plugIn.RemoveStream(&output);
    plugIn.RemoveDevice(&device);
    device.RemoveStream(&input);
    device.RemoveStream(&output);
    input.Teardown();
    output.Teardown();
}

}  // namespace
