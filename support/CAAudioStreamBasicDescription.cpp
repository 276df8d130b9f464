/*
 * Builds, completes, compares and names audio stream format records. A zero field mostly means
 * "not specified": FillOutFormat takes such fields from another format, operator== lets them match
 * anything, and operator< passes over zero sizes, rates and channel counts to the next criterion.
 * The constructors, assignment and the functions that modify a format also set mReserved to zero.
 * The naming and printing functions only read the format they are given.
 */
#include "support/CAAudioStreamBasicDescription.h"

#include <cstdio>

#include "platform/MacTypes.h"

namespace {

// These two codes get readable names in GetSimpleName; other formats that are not linear PCM are
// shown by their four-character code.
constexpr UInt32 kFormatAC3 = FourCC("ac-3");
constexpr UInt32 kFormatAC3ForSPDIF = FourCC("cac3");

// Copies field by field rather than as a whole record, so that mReserved ends up zero whatever the
// source holds there.
void CopyFields(AudioStreamBasicDescription& to, const AudioStreamBasicDescription& from)
{
    to.mSampleRate = from.mSampleRate;
    to.mFormatID = from.mFormatID;
    to.mFormatFlags = from.mFormatFlags;
    to.mBytesPerPacket = from.mBytesPerPacket;
    to.mFramesPerPacket = from.mFramesPerPacket;
    to.mBytesPerFrame = from.mBytesPerFrame;
    to.mChannelsPerFrame = from.mChannelsPerFrame;
    to.mBitsPerChannel = from.mBitsPerChannel;
    to.mReserved = 0;
}

// Keeps a value that is already set. Zero cannot be told apart from "not given", so flags that are
// deliberately zero are replaced as well.
void FillField(UInt32& field, UInt32 from)
{
    if (field == 0) {
        field = from;
    }
}

// Both non-zero and different: the comparison decides.
bool Differ(UInt32 x, UInt32 y) { return x != 0 && y != 0 && x != y; }

// Both zero-or-equal: the wildcard equality holds for this field.
bool Match(UInt32 x, UInt32 y) { return x == 0 || y == 0 || x == y; }

}  // namespace

// Starts with the fields zero, so a new object equals any format under the wildcard operator==
// until something is filled in.
CAAudioStreamBasicDescription::CAAudioStreamBasicDescription() { ResetFormat(*this); }

CAAudioStreamBasicDescription::CAAudioStreamBasicDescription(const AudioStreamBasicDescription& format)
    : AudioStreamBasicDescription()
{
    CopyFields(*this, format);
}

// Stores the values as given, without checking that the sizes agree with each other. Seven UInt32
// parameters follow one another, with the flags last, so the compiler cannot catch two that are
// swapped.
CAAudioStreamBasicDescription::CAAudioStreamBasicDescription(Float64 sampleRate, UInt32 formatID, UInt32 bytesPerPacket,
                                                             UInt32 framesPerPacket, UInt32 bytesPerFrame,
                                                             UInt32 channelsPerFrame, UInt32 bitsPerChannel,
                                                             UInt32 formatFlags)
    : AudioStreamBasicDescription()
{
    mSampleRate = sampleRate;
    mFormatID = formatID;
    mFormatFlags = formatFlags;
    mBytesPerPacket = bytesPerPacket;
    mFramesPerPacket = framesPerPacket;
    mBytesPerFrame = bytesPerFrame;
    mChannelsPerFrame = channelsPerFrame;
    mBitsPerChannel = bitsPerChannel;
    mReserved = 0;
}

CAAudioStreamBasicDescription& CAAudioStreamBasicDescription::operator=(const AudioStreamBasicDescription& format)
{
    CopyFields(*this, format);
    return *this;
}

void CAAudioStreamBasicDescription::ResetFormat(AudioStreamBasicDescription& format)
{
    format.mSampleRate = 0.0;
    format.mFormatID = 0;
    format.mFormatFlags = 0;
    format.mBytesPerPacket = 0;
    format.mFramesPerPacket = 0;
    format.mBytesPerFrame = 0;
    format.mChannelsPerFrame = 0;
    format.mBitsPerChannel = 0;
    format.mReserved = 0;
}

// A request for 2 channels with no sample rate, completed from a 48000 Hz format of 6 channels,
// becomes 48000 Hz with 2 channels. Each field is filled on its own and nothing is recomputed, so
// a given channel count can end up beside a frame size taken from the other format.
void CAAudioStreamBasicDescription::FillOutFormat(AudioStreamBasicDescription& ioFormat,
                                                  const AudioStreamBasicDescription& inFromFormat)
{
    if (ioFormat.mSampleRate == 0.0) {
        ioFormat.mSampleRate = inFromFormat.mSampleRate;
    }
    FillField(ioFormat.mFormatID, inFromFormat.mFormatID);
    FillField(ioFormat.mFormatFlags, inFromFormat.mFormatFlags);
    FillField(ioFormat.mBytesPerPacket, inFromFormat.mBytesPerPacket);
    FillField(ioFormat.mFramesPerPacket, inFromFormat.mFramesPerPacket);
    FillField(ioFormat.mBytesPerFrame, inFromFormat.mBytesPerFrame);
    FillField(ioFormat.mChannelsPerFrame, inFromFormat.mChannelsPerFrame);
    FillField(ioFormat.mBitsPerChannel, inFromFormat.mBitsPerChannel);
    ioFormat.mReserved = 0;
}

// Turns a linear PCM format into packed 32-bit native float, keeping its sample rate and channel
// count. Other formats, including one whose ID is still zero, are left untouched.
void CAAudioStreamBasicDescription::NormalizeLinearPCMFormat(AudioStreamBasicDescription& ioFormat)
{
    if (ioFormat.mFormatID != kAudioFormatLinearPCM) {
        return;
    }
    ioFormat.mBitsPerChannel = 32;
    // The order matters: the packet size below is derived from this frame size. Two channels give
    // 8 bytes per frame and, with one frame per packet, 8 bytes per packet.
    ioFormat.mBytesPerFrame = 4 * ioFormat.mChannelsPerFrame;
    ioFormat.mFramesPerPacket = 1;
    ioFormat.mBytesPerPacket = ioFormat.mFramesPerPacket * ioFormat.mBytesPerFrame;
    // The host's own float: clients read exactly the declared format, so the
    // byte order is the native one (big-endian only on a big-endian host).
    ioFormat.mFormatFlags = kAudioFormatFlagsNativeFloatPacked;
    ioFormat.mReserved = 0;
}

void CAAudioStreamBasicDescription::GetSimpleName(const AudioStreamBasicDescription& format, char* outName,
                                                  std::size_t outNameSize, bool abbreviate)
{
    // With no room even for a terminating zero, nothing is written. Otherwise snprintf cuts a long
    // name to fit and still terminates it.
    if (outName == nullptr || outNameSize == 0) {
        return;
    }
    if (format.mFormatID == kFormatAC3) {
        std::snprintf(outName, outNameSize, "%s", "AC-3");
        return;
    }
    if (format.mFormatID == kFormatAC3ForSPDIF) {
        std::snprintf(outName, outNameSize, "%s", "AC-3 for SPDIF");
        return;
    }
    // The text returned by FourCCText lives until the end of the statement, long enough for
    // snprintf to copy it.
    if (format.mFormatID != kAudioFormatLinearPCM) {
        std::snprintf(outName, outNameSize, "%s", FourCCText(format.mFormatID).c_str());
        return;
    }

    const UInt32 flags = format.mFormatFlags;
    // Null means the name leaves the byte order out, which is how big-endian formats are shown.
    const char* endianness = (flags & kAudioFormatFlagIsBigEndian) ? nullptr : "Little Endian";
    const char* kind;
    // Float is tested first, so it wins if the signed-integer flag is set as well.
    if (flags & kAudioFormatFlagIsFloat) {
        kind = abbreviate ? "Float" : "Floating Point";
    } else if (flags & kAudioFormatFlagIsSignedInteger) {
        kind = abbreviate ? "SInt" : "Signed Integer";
    } else {
        kind = abbreviate ? "UInt" : "Unsigned Integer";
    }
    const char* alignment = nullptr;
    // Packed samples fill their container, so alignment stays null and the name mentions neither
    // alignment nor container size.
    if (!(flags & kAudioFormatFlagIsPacked)) {
        alignment = (flags & kAudioFormatFlagIsAlignedHigh) ? "High" : "Low";
    }
    // A format without channels has no container size to speak of.
    const int containerBits =
        format.mChannelsPerFrame == 0 ? 0 : int(format.mBytesPerFrame / format.mChannelsPerFrame * 8);
    const int channels = int(format.mChannelsPerFrame);
    const int bits = int(format.mBitsPerChannel);

    // The four branches in each half cover the optional parts, byte order and alignment, being
    // present or absent. The two halves must keep the same cases.
    if (abbreviate) {
        if (endianness != nullptr && alignment != nullptr) {
            // Two channels of 24-bit signed integers, aligned high in 8-byte frames, have
            // containers of 8 / 2 * 8 = 32 bits and read "2 Ch Little Endian High SInt24/SInt32".
            std::snprintf(outName, outNameSize, "%d Ch %s %s %s%d/%s%d", channels, endianness, alignment, kind, bits,
                          kind, containerBits);
        } else if (endianness != nullptr) {
            std::snprintf(outName, outNameSize, "%d Ch %s %s%d", channels, endianness, kind, bits);
        } else if (alignment != nullptr) {
            std::snprintf(outName, outNameSize, "%d Ch %s %s%d/%s%d", channels, alignment, kind, bits, kind,
                          containerBits);
        } else {
            std::snprintf(outName, outNameSize, "%d Ch %s%d", channels, kind, bits);
        }
    } else {
        if (endianness != nullptr && alignment != nullptr) {
            // The same format in full reads "2 Channel 24 Bit Little Endian Signed Integer Aligned
            // High in 32 Bits".
            std::snprintf(outName, outNameSize, "%d Channel %d Bit %s %s Aligned %s in %d Bits", channels, bits,
                          endianness, kind, alignment, containerBits);
        } else if (endianness != nullptr) {
            // Packed stereo float in little-endian order reads "2 Channel 32 Bit Little Endian
            // Floating Point".
            std::snprintf(outName, outNameSize, "%d Channel %d Bit %s %s", channels, bits, endianness, kind);
        } else if (alignment != nullptr) {
            std::snprintf(outName, outNameSize, "%d Channel %d Bit %s Aligned %s in %d Bits", channels, bits, kind,
                          alignment, containerBits);
        } else {
            std::snprintf(outName, outNameSize, "%d Channel %d Bit %s", channels, bits, kind);
        }
    }
}

// Takes no buffer size, so outName must have room for at least kSimpleNameSize bytes.
void CAAudioStreamBasicDescription::GetSimpleName(const AudioStreamBasicDescription& format, char* outName,
                                                  bool abbreviate)
{
    GetSimpleName(format, outName, kSimpleNameSize, abbreviate);
}

// Prints the stored values without interpreting them; the flags are in hexadecimal so that single
// bits can be made out.
void CAAudioStreamBasicDescription::PrintToLog(const AudioStreamBasicDescription& format)
{
    std::fprintf(stderr, "%s%.6f\n", "  Sample Rate:        ", format.mSampleRate);
    std::fprintf(stderr, "%s'%s'\n", "  Format ID:          ", FourCCText(format.mFormatID).c_str());
    std::fprintf(stderr, "%s0x%lX\n", "  Format Flags:       ", static_cast<unsigned long>(format.mFormatFlags));
    std::fprintf(stderr, "%s%ld\n", "  Bytes per Packet:   ", long(format.mBytesPerPacket));
    std::fprintf(stderr, "%s%ld\n", "  Frames per Packet:  ", long(format.mFramesPerPacket));
    std::fprintf(stderr, "%s%ld\n", "  Bytes per Frame:    ", long(format.mBytesPerFrame));
    std::fprintf(stderr, "%s%ld\n", "  Channels per Frame: ", long(format.mChannelsPerFrame));
    std::fprintf(stderr, "%s%ld\n", "  Bits per Channel:   ", long(format.mBitsPerChannel));
}

// Equality with wildcards, and therefore not transitive: rates of 44100 and 48000 both match a
// rate of 0 but not each other. Do not rely on it to group formats that have unspecified fields.
bool operator==(const AudioStreamBasicDescription& x, const AudioStreamBasicDescription& y)
{
    // Written out because Match takes UInt32 and would cut off the fraction of a rate. The
    // comparison is exact, with no tolerance.
    if (x.mSampleRate != 0.0 && y.mSampleRate != 0.0 && x.mSampleRate != y.mSampleRate) {
        return false;
    }
    if (!Match(x.mFormatID, y.mFormatID)) {
        return false;
    }
    // Flags only mean something once both formats say what they are.
    if (x.mFormatID != 0 && y.mFormatID != 0 && !Match(x.mFormatFlags, y.mFormatFlags)) {
        return false;
    }
    return Match(x.mBytesPerPacket, y.mBytesPerPacket) && Match(x.mFramesPerPacket, y.mFramesPerPacket) &&
           Match(x.mBytesPerFrame, y.mBytesPerFrame) && Match(x.mChannelsPerFrame, y.mChannelsPerFrame) &&
           Match(x.mBitsPerChannel, y.mBitsPerChannel);
}

// Compares format ID, then integer against float for linear PCM, then bits, sample rate and
// channels; the first criterion that differs decides. So 16 bits at 48000 Hz comes before 24 bits
// at 44100 Hz. Sort only formats with these fields filled in: a zero hands the decision to a later
// field, and such answers can form a cycle.
bool operator<(const AudioStreamBasicDescription& x, const AudioStreamBasicDescription& y)
{
    if (Differ(x.mFormatID, y.mFormatID)) {
        // Linear PCM comes before every other format whatever its numeric ID; only two other
        // formats are ordered by their codes.
        if (x.mFormatID == kAudioFormatLinearPCM) {
            return true;
        }
        if (y.mFormatID == kAudioFormatLinearPCM) {
            return false;
        }
        return x.mFormatID < y.mFormatID;
    }
    if (x.mFormatID == kAudioFormatLinearPCM && y.mFormatID == kAudioFormatLinearPCM &&
        (x.mFormatFlags & kAudioFormatFlagIsFloat) != (y.mFormatFlags & kAudioFormatFlagIsFloat)) {
        // Exactly one of the two is float here, so x is less when y is the float one: integer
        // sorts before float. Flags of zero count as integer, not as a wildcard.
        return (y.mFormatFlags & kAudioFormatFlagIsFloat) != 0;
    }
    if (Differ(x.mBitsPerChannel, y.mBitsPerChannel)) {
        return x.mBitsPerChannel < y.mBitsPerChannel;
    }
    if (x.mSampleRate != 0.0 && y.mSampleRate != 0.0 && x.mSampleRate != y.mSampleRate) {
        return x.mSampleRate < y.mSampleRate;
    }
    if (Differ(x.mChannelsPerFrame, y.mChannelsPerFrame)) {
        return x.mChannelsPerFrame < y.mChannelsPerFrame;
    }
    // Reached by equal formats and by those that differ only in fields not compared here, such as
    // the packet size; neither is less than the other.
    return false;
}
