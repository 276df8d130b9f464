// One property an object answers itself (see HPPropertyTable): its
// selector, the constant's name its size message prints, where it exists,
// and one rule for its data. A row is a constant; its functions receive the
// object and call its public operations.
//
// The data rules, of which a row gives one:
//   mUInt32    one UInt32 (4 bytes);
//   mCFString  a string reference the caller receives and releases;
//   mCString   the same string as NUL-terminated ASCII, cut to the caller's
//              buffer (no size check; the size becomes what was written);
//   mSize and mFill: up to mSize bytes, as many as fit the caller's buffer
//              (no size check; mFill sets the size to what it wrote);
//   mSize and mGet, with mSet if settable: anything else, exactly mSize bytes.
// A row with no data rule decides presence only: the handler registered for
// the selector answers the other operations.
#pragma once

#include <cstring>

#include "framework/HPPropertyAddress.h"
#include "platform/CoreAudioTypes.h"
#include "platform/CoreFoundation.h"

template <class TObject>
struct HPPropertyRow {
    using HasRule = bool (*)(const TObject& inObject, const HPPropertyAddress& inAddress);
    using Check = void (*)(const TObject& inObject, const HPPropertyAddress& inAddress, const char* inName);
    using UInt32Rule = UInt32 (*)(const TObject& inObject, const HPPropertyAddress& inAddress);
    using StringRule = CFStringRef (*)(const TObject& inObject);
    using SizeRule = UInt32 (*)(const TObject& inObject, const HPPropertyAddress& inAddress);
    using Filler = void (*)(const TObject& inObject, const HPPropertyAddress& inAddress, UInt32& ioDataSize,
                            void* outData);
    using Getter = void (*)(const TObject& inObject, const HPPropertyAddress& inAddress, void* outData);
    using Setter = void (*)(TObject& ioObject, const HPPropertyAddress& inAddress, const void* inData);

    UInt32 mSelector = 0;
    // The selector's constant, as "wrong data size for ..." names it.
    const char* mName = nullptr;
    // Where the property exists; null: on every channel and section.
    HasRule mHas = nullptr;
    // Refuses a request the size alone does not rule out, with its own
    // message (given the row's mName); runs after the size check, before the
    // data pointer is looked at.
    Check mCheck = nullptr;

    UInt32Rule mUInt32 = nullptr;
    StringRule mCFString = nullptr;
    StringRule mCString = nullptr;
    SizeRule mSize = nullptr;
    Filler mFill = nullptr;
    Getter mGet = nullptr;
    // Null: not settable here; a set goes on to the handlers.
    Setter mSet = nullptr;

    // The size rule of a fixed-size value.
    template <class TValue>
    static UInt32 SizeOf(const TObject&, const HPPropertyAddress&)
    {
        return sizeof(TValue);
    }

    // Writes a value into property data that may lie anywhere in memory.
    template <class TValue>
    static void Write(void* outData, TValue inValue)
    {
        std::memcpy(outData, &inValue, sizeof(inValue));
    }

    // Whether the caller's size must equal the data size exactly.
    bool ChecksSize() const { return (mCString == nullptr) && (mFill == nullptr); }

    bool HasData() const
    {
        return (mUInt32 != nullptr) || (mCFString != nullptr) || (mCString != nullptr) || (mFill != nullptr) ||
               (mGet != nullptr);
    }
};
