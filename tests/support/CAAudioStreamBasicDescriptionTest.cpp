/*
 * Pins down how stream formats are created, reset, normalized, completed, compared, named and
 * logged. Most formats come from a small builder that derives the byte counts from bit depth and
 * channels; those with padding or deliberately odd sizes call the constructor directly. A zero
 * field means "not specified" in several of these operations: filling out replaces it, equality
 * lets it match anything, and ordering does not decide on it. The comparison tests run tables of
 * pairs in both directions, so that an operator that favours one side is caught.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/CAAudioStreamBasicDescription.h"
#include "tests/support/OutputCapture.h"

namespace {

constexpr UInt32 kLPCM = kAudioFormatLinearPCM;
constexpr UInt32 kAC3 = FourCC("ac-3");
// Signed integer is 4 and packed is 8, which gives the 0xC expected in the log test; float is 1,
// so kFloat is 9.
constexpr UInt32 kInt = kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked;
constexpr UInt32 kFloat = kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked;

// rate, ID, bits, channels, flags; bytes follow from them.
CAAudioStreamBasicDescription F(Float64 rate, UInt32 id, UInt32 bits, UInt32 channels, UInt32 flags = 0)
{
    // Whole bytes per sample, then times channels: 24 bits in stereo is 3 * 2 = 6. Samples stored
    // in wider containers, such as 20 bits in 4 bytes, cannot be expressed this way.
    const UInt32 bytes = bits / 8 * channels;
    // One frame per packet makes packet and frame sizes equal. With no bit depth, as for AC-3
    // here, the byte and frame counts are all left at zero.
    return CAAudioStreamBasicDescription(rate, id, bytes, bits ? 1 : 0, bytes, channels, bits, flags);
}

// Every byte is non-zero, mReserved included, so a field that was not cleared stands out. As a
// Float64 the pattern is an ordinary finite number, not a NaN.
AudioStreamBasicDescription Garbage()
{
    AudioStreamBasicDescription format;
    std::memset(&format, 0xEE, sizeof format);
    return format;
}

}  // namespace

TEST(CAAudioStreamBasicDescription, EveryFormatMadeResetOrCopiedHasReservedZero)
{
    const AudioStreamBasicDescription dirty = Garbage();
    const CAAudioStreamBasicDescription copied(dirty);
    EXPECT_EQ(0u, copied.mReserved);
    EXPECT_EQ(dirty.mBitsPerChannel, copied.mBitsPerChannel);
    // mReserved is the last field, so this compares everything before it: a copy may change
    // nothing else.
    EXPECT_EQ(0, std::memcmp(&dirty, &copied, offsetof(AudioStreamBasicDescription, mReserved)));

    CAAudioStreamBasicDescription assigned;
    EXPECT_EQ(0u, assigned.mReserved);
    EXPECT_EQ(0.0, assigned.mSampleRate);
    assigned = dirty;
    EXPECT_EQ(0u, assigned.mReserved);
    EXPECT_EQ(dirty.mFormatFlags, assigned.mFormatFlags);

    EXPECT_EQ(0u, F(48000, kLPCM, 24, 2, kInt).mReserved);

    AudioStreamBasicDescription reset = dirty;
    // Works on the plain struct, where no constructor has cleared anything beforehand.
    CAAudioStreamBasicDescription::ResetFormat(reset);
    const AudioStreamBasicDescription zero = {};
    EXPECT_EQ(0, std::memcmp(&zero, &reset, sizeof reset));
    // The class may add no data or virtual functions, so that it has the same size as the plain
    // struct it stands in for.
    static_assert(sizeof(CAAudioStreamBasicDescription) == sizeof(AudioStreamBasicDescription));
}

TEST(CAAudioStreamBasicDescription, NormalizeGivesNativePackedFloat)
{
    AudioStreamBasicDescription format = F(48000, kLPCM, 24, 2, kInt);
    // Set after the conversion to the plain struct, because the constructor would have cleared it.
    format.mReserved = 7;
    CAAudioStreamBasicDescription::NormalizeLinearPCMFormat(format);
    EXPECT_EQ(32u, format.mBitsPerChannel);
    // The sizes are worked out anew: 32 / 8 * 2 channels = 8 bytes, where the 24-bit input had 6.
    EXPECT_EQ(8u, format.mBytesPerFrame);
    EXPECT_EQ(1u, format.mFramesPerPacket);
    EXPECT_EQ(8u, format.mBytesPerPacket);
    EXPECT_EQ(48000.0, format.mSampleRate);
    EXPECT_EQ(2u, format.mChannelsPerFrame);
    EXPECT_EQ(0u, format.mReserved);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    EXPECT_EQ(9u, format.mFormatFlags);  // float | packed: the host's own byte order
#else
    // Float 1, big endian 2 and packed 8.
    EXPECT_EQ(11u, format.mFormatFlags);
#endif
    EXPECT_EQ(UInt32(kAudioFormatFlagsNativeFloatPacked), format.mFormatFlags);

    // Anything but linear PCM must pass through unchanged, byte for byte.
    AudioStreamBasicDescription ac3 = F(48000, kAC3, 0, 2);
    const AudioStreamBasicDescription before = ac3;
    CAAudioStreamBasicDescription::NormalizeLinearPCMFormat(ac3);
    EXPECT_EQ(0, std::memcmp(&before, &ac3, sizeof ac3));
}

TEST(CAAudioStreamBasicDescription, FillOutTakesOnlyTheZeroFields)
{
    // ID, frames per packet and channels are set; the other five fields are zero and open to be
    // filled.
    AudioStreamBasicDescription format = CAAudioStreamBasicDescription(0, kLPCM, 0, 1, 0, 2, 0, 0);
    const AudioStreamBasicDescription from = CAAudioStreamBasicDescription(44100, kAC3, 16, 4, 8, 6, 32, 11);
    // Fields are taken one by one, with no attempt to make the result consistent: it ends up with
    // 16 bytes per packet, yet one frame per packet of 8 bytes.
    CAAudioStreamBasicDescription::FillOutFormat(format, from);
    EXPECT_EQ(44100.0, format.mSampleRate);
    EXPECT_EQ(11u, format.mFormatFlags);
    EXPECT_EQ(kLPCM, format.mFormatID);  // already set
    EXPECT_EQ(16u, format.mBytesPerPacket);
    EXPECT_EQ(1u, format.mFramesPerPacket);  // already set
    EXPECT_EQ(8u, format.mBytesPerFrame);
    EXPECT_EQ(2u, format.mChannelsPerFrame);  // already set
    EXPECT_EQ(32u, format.mBitsPerChannel);
}

// Such equality is not transitive: a zero rate equals both 48000 and 44100, which differ from each
// other. It therefore cannot serve for grouping or removing duplicates where fields may be zero.
TEST(CAAudioStreamBasicDescription, EqualityTreatsZeroFieldsAsWildcards)
{
    struct Case {
        AudioStreamBasicDescription x, y;
        bool equal;
        const char* what;
    };
    // Takes the format by value, so the flags change in a copy. Flags are weighed only when both
    // IDs are known, as their meaning depends on the format.
    auto withFlags = [](CAAudioStreamBasicDescription f, UInt32 flags) {
        f.mFormatFlags = flags;
        return f;
    };
    const Case cases[] = {
        {F(48000, kLPCM, 0, 2), F(0, kLPCM, 0, 2), true, "zero rate matches any rate"},
        {F(48000, kLPCM, 0, 2), F(44100, kLPCM, 0, 2), false, "rates differ"},
        {F(48000, kLPCM, 16, 2, kInt), F(48000, kLPCM, 16, 2, kInt), true, "identical"},
        {F(48000, kLPCM, 16, 2, kInt), F(48000, kLPCM, 16, 2, kFloat), false, "flags differ"},
        {F(48000, kLPCM, 16, 2, kInt), F(48000, kLPCM, 16, 2, 0), true, "zero flags match"},
        {withFlags(F(48000, 0, 16, 2), kInt), withFlags(F(48000, kLPCM, 16, 2), kFloat), true,
         "flags ignored without both IDs"},
        {F(48000, kLPCM, 16, 2), F(48000, kAC3, 16, 2), false, "IDs differ"},
        {F(48000, kLPCM, 16, 2), F(48000, kLPCM, 24, 2), false, "bits differ"},
        {F(48000, kLPCM, 16, 2), F(48000, kLPCM, 16, 8), false, "channels differ"},
        {F(48000, kLPCM, 16, 2), F(48000, kLPCM, 0, 0), true, "zero bits and channels match"},
        {CAAudioStreamBasicDescription(), F(96000, kAC3, 32, 6, kFloat), true, "all zero matches all"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.equal, c.x == c.y) << c.what;
        EXPECT_EQ(c.equal, c.y == c.x) << c.what;
    }
    AudioStreamBasicDescription reserved = F(48000, kLPCM, 16, 2, kInt);
    reserved.mReserved = 99;
    EXPECT_TRUE(reserved == F(48000, kLPCM, 16, 2, kInt)) << "mReserved is never compared";
}

// The keys are tried in the order the name gives, and the first that differs decides. Rows set a
// later key against an earlier one: 16 bits at 48000 sorts before 24 bits at 44100, since depth
// comes before rate.
TEST(CAAudioStreamBasicDescription, OrderingPutsLinearPCMFirstThenIntegerThenBitsRateChannels)
{
    struct Case {
        AudioStreamBasicDescription x, y;
        const char* what;
    };
    // Each x is less than its y, and y is not less than x.
    const Case less[] = {
        {F(96000, kLPCM, 32, 8, kFloat), F(8000, kAC3, 16, 2), "linear PCM before AC-3 whatever the rate"},
        {F(48000, kAC3, 16, 2), F(48000, FourCC("cac3"), 16, 2), "other IDs by value"},
        {F(48000, kLPCM, 16, 2, kInt), F(48000, kLPCM, 32, 2, kFloat), "integer before float"},
        {F(48000, kLPCM, 32, 2, kInt), F(44100, kLPCM, 16, 2, kFloat), "float bit before depth and rate"},
        {F(48000, kLPCM, 16, 2, kInt), F(44100, kLPCM, 24, 2, kInt), "bit depth before rate"},
        {F(44100, kLPCM, 16, 2, kInt), F(48000, kLPCM, 16, 2, kInt), "rate"},
        {F(44100, kLPCM, 16, 8, kInt), F(48000, kLPCM, 16, 2, kInt), "rate before channels"},
        {F(48000, kLPCM, 16, 2, kInt), F(48000, kLPCM, 16, 8, kInt), "channels"},
    };
    for (const Case& c : less) {
        EXPECT_TRUE(c.x < c.y) << c.what;
        // A sort needs a strict order, so a pair may not be less in both directions.
        EXPECT_FALSE(c.y < c.x) << c.what;
    }
    // Neither side coming first does not mean the formats are the same: the second pair differs in
    // packet size, frame size and byte order. A zero ID also keeps the linear PCM rule from
    // applying.
    const Case neither[] = {
        {F(48000, kLPCM, 16, 2, kInt), F(0, kLPCM, 0, 2, kInt), "equal under wildcards"},
        {F(48000, kLPCM, 16, 2, kInt),
         CAAudioStreamBasicDescription(48000, kLPCM, 8, 2, 4, 2, 16, kInt | kAudioFormatFlagIsBigEndian),
         "differ only in fields not inspected"},
        {F(48000, 0, 16, 2), F(48000, kAC3, 16, 2), "a zero ID"},
    };
    for (const Case& c : neither) {
        EXPECT_FALSE(c.x < c.y) << c.what;
        EXPECT_FALSE(c.y < c.x) << c.what;
    }
}

TEST(CAAudioStreamBasicDescription, SimpleNames)
{
    struct Case {
        AudioStreamBasicDescription format;
        const char* abbreviated;
        const char* full;
    };
    const UInt32 bigEndian = kAudioFormatFlagIsBigEndian;
    // The container width is bytes per frame / channels * 8: 8 / 2 * 8 = 32 bits, so 24-bit
    // samples there are named with their alignment and the 32. Packed 24-bit stereo fills its 3
    // bytes and gets no such suffix. The last row has no channels, which must give a width of 0
    // and not a division by zero.
    const Case cases[] = {
        {F(48000, kAC3, 0, 2), "AC-3", "AC-3"},
        {F(48000, FourCC("cac3"), 0, 2), "AC-3 for SPDIF", "AC-3 for SPDIF"},
        {F(48000, FourCC("mp3 "), 0, 2), "mp3 ", "mp3 "},
        {F(48000, kLPCM, 24, 2, kInt), "2 Ch Little Endian SInt24", "2 Channel 24 Bit Little Endian Signed Integer"},
        {F(48000, kLPCM, 32, 8, kFloat | bigEndian), "8 Ch Float32", "8 Channel 32 Bit Floating Point"},
        {CAAudioStreamBasicDescription(48000, kLPCM, 8, 1, 8, 2, 24, kAudioFormatFlagIsSignedInteger),
         "2 Ch Little Endian Low SInt24/SInt32",
         "2 Channel 24 Bit Little Endian Signed Integer Aligned Low in 32 Bits"},
        {CAAudioStreamBasicDescription(48000, kLPCM, 4, 1, 4, 1, 20, kAudioFormatFlagIsAlignedHigh | bigEndian),
         "1 Ch High UInt20/UInt32", "1 Channel 20 Bit Unsigned Integer Aligned High in 32 Bits"},
        {CAAudioStreamBasicDescription(48000, kLPCM, 0, 1, 0, 0, 16, kAudioFormatFlagIsSignedInteger),
         "0 Ch Little Endian Low SInt16/SInt0", "0 Channel 16 Bit Little Endian Signed Integer Aligned Low in 0 Bits"},
    };
    for (const Case& c : cases) {
        // One buffer serves both calls, so the full name must overwrite the abbreviated one and
        // end it properly.
        char name[CAAudioStreamBasicDescription::kSimpleNameSize];
        CAAudioStreamBasicDescription::GetSimpleName(c.format, name, true);
        EXPECT_STREQ(c.abbreviated, name);
        CAAudioStreamBasicDescription::GetSimpleName(c.format, name, false);
        EXPECT_STREQ(c.full, name);
    }
    // A short buffer gets a cut, terminated name and nothing beyond it.
    char small[8 + 4];
    std::memset(small, 'X', sizeof small);
    // The size passed is 8 of the 12 bytes: seven characters and the terminator fit, and the X
    // after them must survive.
    CAAudioStreamBasicDescription::GetSimpleName(F(48000, kLPCM, 24, 2, kInt), small, 8, false);
    EXPECT_STREQ("2 Chann", small);
    EXPECT_EQ('X', small[8]);
}

TEST(CAAudioStreamBasicDescription, PrintToLogWritesOneFieldALine)
{
    TestSupport::CaptureStderr();
    // Eight channels of 3 bytes make 24 bytes per frame, and one frame per packet makes the packet
    // the same. The 24 bits per channel are equal only by coincidence.
    CAAudioStreamBasicDescription::PrintToLog(F(48000, kLPCM, 24, 8, kInt));
    EXPECT_EQ("  Sample Rate:        48000.000000\n"
              "  Format ID:          'lpcm'\n"
              "  Format Flags:       0xC\n"
              "  Bytes per Packet:   24\n"
              "  Frames per Packet:  1\n"
              "  Bytes per Frame:    24\n"
              "  Channels per Frame: 8\n"
              "  Bits per Channel:   24\n",
              TestSupport::GetCapturedStderr());
}
