// The request logic of the control property handlers (HPControlProperty),
// one family at a time: the volume family on a level control, the mute and
// play-through families on a boolean control, the data-source and
// clock-source families on a selector control. Each family is a small
// description (a LevelFamily, BooleanFamily or SelectorFamily constant
// below) and the same five operations, overloaded on it. A handler finds its
// control, by its owner's lookup, and passes it here with its own class
// name, which starts every message. Every failure writes one line to
// standard error and throws CAException; a failing request writes nothing
// to the caller's buffer and changes no control.
//
// Runs on the host thread of the request; takes no lock.
#pragma once

#include "framework/HPPropertyAddress.h"
#include "platform/CoreAudioTypes.h"

class HPControl;
class HPLevelControl;
class HPBooleanControl;
class HPSelectorControl;

namespace HPControlPropertyOperations {

// "<class>::<operation>: no such control", then 'who?'.
[[noreturn]] void ThrowNoSuchControl(const char* inClassName, const char* inOperation);

// The addresses a family serves, in index order; the first is also the
// class ID of its control.
struct Addresses {
    static constexpr UInt32 kMaxCount = 5;
    UInt32 mSelectors[kMaxCount];
    UInt32 mCount;
};

// Volume family: 'volm', 'vold', 'vdb#', 'v2db', 'db2v'.
struct LevelFamily {
    using Control = HPLevelControl;
    // GetDataSize asks for a control of any kind.
    static constexpr bool kDataSizeNeedsKind = false;
};

// Mute and play-through families: one selector, a UInt32, 0 or 1.
struct BooleanFamily {
    using Control = HPBooleanControl;
    static constexpr bool kDataSizeNeedsKind = false;
    UInt32 mSelector;           // 'mute' / 'thru'
    const char* mPropertyName;  // its name in the size messages
};

// Data-source and clock-source families. mNonLocalizedName is 0 where the
// family has no such selector.
struct SelectorFamily {
    using Control = HPSelectorControl;
    // GetDataSize counts the items of the selector control.
    static constexpr bool kDataSizeNeedsKind = true;
    UInt32 mCurrent;           // 'ssrc' / 'csrc'
    UInt32 mList;              // 'ssc#' / 'csc#'
    UInt32 mName;              // 'sscn' / 'cscn'
    UInt32 mNonLocalizedName;  // 'scnr' / 0
    UInt32 mCFName;            // 'lscn' / 'lcsn'
    const char* mCurrentText;
    const char* mNameText;
    const char* mNonLocalizedNameText;
    const char* mCFNameText;
    // Follows "wrong data size for " in the CF name's output-size message.
    const char* mCFNameOutputText;
};

// The families. The data source as a device serves it ('ssrc', 'ssc#',
// 'sscn', 'scnr', 'lscn') and as a stream serves it (no 'scnr').
extern const LevelFamily kVolume;
extern const BooleanFamily kMute;
extern const BooleanFamily kPlayThru;
extern const SelectorFamily kDeviceDataSource;
extern const SelectorFamily kStreamDataSource;
extern const SelectorFamily kClockSource;

Addresses AddressesOf(const LevelFamily& inFamily);
Addresses AddressesOf(const BooleanFamily& inFamily);
Addresses AddressesOf(const SelectorFamily& inFamily);

// Volume: 'volm' and 'vold' follow the control; the range and the
// conversions cannot be set (and setting them does nothing).
bool IsSettable(const LevelFamily& inFamily, const HPPropertyAddress& inAddress, const HPControl& inControl);
UInt32 GetDataSize(const LevelFamily& inFamily, const HPPropertyAddress& inAddress);
void GetData(const LevelFamily& inFamily, const char* inClassName, const HPPropertyAddress& inAddress,
             const HPLevelControl& inControl, UInt32& ioDataSize, void* outData);
void SetData(const LevelFamily& inFamily, const char* inClassName, const HPPropertyAddress& inAddress,
             HPLevelControl& inControl, UInt32 inDataSize, const void* inData);

bool IsSettable(const BooleanFamily& inFamily, const HPPropertyAddress& inAddress, const HPControl& inControl);
UInt32 GetDataSize(const BooleanFamily& inFamily, const HPPropertyAddress& inAddress);
void GetData(const BooleanFamily& inFamily, const char* inClassName, const HPPropertyAddress& inAddress,
             const HPBooleanControl& inControl, UInt32& ioDataSize, void* outData);
void SetData(const BooleanFamily& inFamily, const char* inClassName, const HPPropertyAddress& inAddress,
             HPBooleanControl& inControl, UInt32 inDataSize, const void* inData);

// Selector: only the current item can be set (the list and the names are
// accepted and do nothing).
bool IsSettable(const SelectorFamily& inFamily, const HPPropertyAddress& inAddress, const HPControl& inControl);
UInt32 GetDataSize(const SelectorFamily& inFamily, const HPPropertyAddress& inAddress,
                   const HPSelectorControl& inControl);
void GetData(const SelectorFamily& inFamily, const char* inClassName, const HPPropertyAddress& inAddress,
             const HPSelectorControl& inControl, UInt32& ioDataSize, void* outData);
void SetData(const SelectorFamily& inFamily, const char* inClassName, const HPPropertyAddress& inAddress,
             HPSelectorControl& inControl, UInt32 inDataSize, const void* inData);

}  // namespace HPControlPropertyOperations
