/*
 * Reads a held number as an integer or, through that same integer, as fixed point, and releases it
 * at the end if it owns a reference.
 */
#include "support/CACFNumber.h"

CACFNumber::CACFNumber(CFNumberRef inNumber, bool inWillRelease) : mCFNumber(inNumber), mWillRelease(inWillRelease) {}

CACFNumber::~CACFNumber()
{
    if (mWillRelease && mCFNumber != nullptr) {
        CFRelease(mCFNumber);
    }
}

SInt32 CACFNumber::GetSInt32() const
{
    SInt32 value = 0;
    if (mCFNumber != nullptr) {
        CFNumberGetValue(mCFNumber, kCFNumberSInt32Type, &value);
    }
    return value;
}

Float32 CACFNumber::GetFixed32() const
{
    const SInt32 value = GetSInt32();
    const Float32 sign = value < 0 ? -1.0f : 1.0f;
    // The magnitude in unsigned arithmetic, so the most negative value does
    // not overflow.
    const UInt32 magnitude = value < 0 ? UInt32(0) - UInt32(value) : UInt32(value);
    // The high half is the whole part and the low half counts 65536ths: 98304 is 0x18000, giving 1
    // + 32768 / 65536 = 1.5. The sign goes on last, so -98304 gives -1.5.
    const Float32 whole = Float32((magnitude >> 16) & 0x7FFF);
    const Float32 fraction = Float32(magnitude & 0xFFFF) / 65536.0f;
    return (whole + fraction) * sign;
}
