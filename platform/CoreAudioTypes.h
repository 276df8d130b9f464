// The host's audio records: stream formats, time stamps, buffer lists,
// value ranges and translations. Layouts are those of a 64-bit host; records
// that hold no pointer keep the sizes every peer expects.
#pragma once

#include <cstddef>

#include "platform/MacTypes.h"

typedef UInt32 AudioFormatID;
typedef UInt32 AudioFormatFlags;

// For interleaved PCM a frame covers all channels; with the non-interleaved flag, the byte sizes
// describe one channel's buffer. Stereo 32-bit float has 8 bytes per frame interleaved, 4
// non-interleaved.
struct AudioStreamBasicDescription {
    Float64 mSampleRate;
    AudioFormatID mFormatID;
    AudioFormatFlags mFormatFlags;
    UInt32 mBytesPerPacket;
    UInt32 mFramesPerPacket;
    UInt32 mBytesPerFrame;
    UInt32 mChannelsPerFrame;
    UInt32 mBitsPerChannel;
    UInt32 mReserved;
};
// One 8-byte float and eight 4-byte fields: 8 + 32 = 40, with no padding.
static_assert(sizeof(AudioStreamBasicDescription) == 40);

enum : AudioFormatID {
    kAudioFormatLinearPCM = FourCC("lpcm"),
};

enum : AudioFormatFlags {
    kAudioFormatFlagIsFloat = 1u << 0,
    kAudioFormatFlagIsBigEndian = 1u << 1,
    kAudioFormatFlagIsSignedInteger = 1u << 2,
    kAudioFormatFlagIsPacked = 1u << 3,
    kAudioFormatFlagIsAlignedHigh = 1u << 4,
    kAudioFormatFlagIsNonInterleaved = 1u << 5,
    kAudioFormatFlagIsNonMixable = 1u << 6,
#if defined(__BIG_ENDIAN__) || (defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__)
    kAudioFormatFlagsNativeEndian = kAudioFormatFlagIsBigEndian,
#else
    kAudioFormatFlagsNativeEndian = 0,
#endif
    // The value depends on the host: 1 | 0 | 8 = 9 on a little-endian one, 1 | 2 | 8 = 11 on a
    // big-endian one.
    kAudioFormatFlagsNativeFloatPacked =
        kAudioFormatFlagIsFloat | kAudioFormatFlagsNativeEndian | kAudioFormatFlagIsPacked,
};

struct SMPTETime {
    SInt16 mSubframes;
    SInt16 mSubframeDivisor;
    UInt32 mCounter;
    UInt32 mType;
    UInt32 mFlags;
    SInt16 mHours;
    SInt16 mMinutes;
    SInt16 mSeconds;
    SInt16 mFrames;
};
static_assert(sizeof(SMPTETime) == 24);

// The mFlags bits tell which of the time fields hold a value; a reader must test the bit before
// using the field.
struct AudioTimeStamp {
    Float64 mSampleTime;
    UInt64 mHostTime;
    Float64 mRateScalar;
    UInt64 mWordClockTime;
    SMPTETime mSMPTETime;
    UInt32 mFlags;
    UInt32 mReserved;
};
// Four 8-byte fields, the 24-byte SMPTE time and two 4-byte fields: 32 + 24 + 8 = 64.
static_assert(sizeof(AudioTimeStamp) == 64);

enum : UInt32 {
    kAudioTimeStampSampleTimeValid = 1u << 0,
    kAudioTimeStampHostTimeValid = 1u << 1,
    kAudioTimeStampRateScalarValid = 1u << 2,
    kAudioTimeStampWordClockTimeValid = 1u << 3,
    kAudioTimeStampSMPTETimeValid = 1u << 4,
    kAudioTimeStampSampleHostTimeValid = kAudioTimeStampSampleTimeValid | kAudioTimeStampHostTimeValid,
};

struct AudioBuffer {
    UInt32 mNumberChannels;
    UInt32 mDataByteSize;
    void* mData;
};

// mBuffers holds mNumberBuffers entries; the size of a list of n buffers is
// offsetof(AudioBufferList, mBuffers) + n * sizeof(AudioBuffer).
struct AudioBufferList {
    UInt32 mNumberBuffers;
    AudioBuffer mBuffers[1];
};

// On a 64-bit host the pointer's alignment puts mBuffers at offset 8 and each buffer takes 16
// bytes, so two buffers need 40 bytes. Zero buffers give 8, less than sizeof(AudioBufferList),
// which includes one buffer.
inline constexpr UInt32 AudioBufferListSize(UInt32 numberBuffers)
{
    return UInt32(offsetof(AudioBufferList, mBuffers) + numberBuffers * sizeof(AudioBuffer));
}

struct AudioValueRange {
    Float64 mMinimum;
    Float64 mMaximum;
};
static_assert(sizeof(AudioValueRange) == 16);

// The sizes count the bytes behind each pointer. The pointers have meaning only within one address
// space.
struct AudioValueTranslation {
    void* mInputData;
    UInt32 mInputDataSize;
    void* mOutputData;
    UInt32 mOutputDataSize;
};
