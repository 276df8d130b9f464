// Packed integer samples as tests write and check them: little-endian signed
// words of one to four bytes (the layout of the unit's packets and of packed
// linear PCM on this host), and the float a 24- or 16-bit word stands for.
#pragma once

#include "platform/MacTypes.h"

namespace TestSupport {

// Writes the low inBytesPerSample bytes of inValue, least significant first.
inline void WritePackedSample(UInt8* outBytes, SInt32 inValue, UInt32 inBytesPerSample)
{
    for (UInt32 index = 0; index < inBytesPerSample; ++index) {
        outBytes[index] = UInt8(UInt32(inValue) >> (8 * index));
    }
}

// Reads inBytesPerSample bytes, least significant first, sign-extended.
inline SInt32 ReadPackedSample(const UInt8* inBytes, UInt32 inBytesPerSample)
{
    UInt32 value = 0;
    for (UInt32 index = 0; index < inBytesPerSample; ++index) {
        value |= UInt32(inBytes[index]) << (8 * index);
    }
    const UInt32 shift = 32 - 8 * inBytesPerSample;
    return SInt32(value << shift) >> shift;
}

// Full scale is 2^23 and 2^15.
inline float Sample24(SInt32 inValue) { return float(inValue) / 8388608.0f; }
inline float Sample16(SInt32 inValue) { return float(inValue) / 32768.0f; }

}  // namespace TestSupport
