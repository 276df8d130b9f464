/*
 * Answers property requests for volume, boolean and selector controls, each family through its own
 * overloads of the same five operations. A handler passes in the control it has already found, and
 * the selector in the address picks the case. Reads and writes test the caller's buffer and sizes
 * first and only then touch the control or copy a value, so a request refused by these tests
 * leaves both as they were. The helpers in the first unnamed namespace build the error messages
 * and move values in and out of untyped buffers. Name requests go one level deeper: the caller's
 * buffer holds an AudioValueTranslation whose own pointers lead to the item ID and to the place
 * for the name.
 */
#include "framework/controls/HPControlPropertyOperations.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "framework/controls/HPBooleanControl.h"
#include "framework/controls/HPControl.h"
#include "framework/controls/HPLevelControl.h"
#include "framework/controls/HPSelectorControl.h"
#include "platform/AudioHardware.h"
#include "support/CACFString.h"
#include "support/CAException.h"

namespace HPControlPropertyOperations {

namespace {

// "<class>::<text>" on standard error, then the status.
[[noreturn]] void ThrowWithClassName(const char* inClassName, const char* inText, OSStatus inStatus)
{
    // snprintf cuts a longer message at 255 characters plus the NUL. The callers' text buffers
    // hold at most 199 characters, so a class name of up to 54 characters still fits whole with
    // the two colons.
    char message[256];
    std::snprintf(message, sizeof(message), "%s::%s", inClassName, inText);
    CAThrowWithMessage(message, inStatus);
}

// "<class>::<operation>: wrong data size for <what>", then '!siz'.
[[noreturn]] void ThrowWrongSize(const char* inClassName, const char* inOperation, const char* inWhat)
{
    // Only the part after the class name is built here; ThrowWithClassName adds the prefix, so
    // inClassName must not appear in this text as well.
    char text[200];
    std::snprintf(text, sizeof(text), "%s: wrong data size for %s", inOperation, inWhat);
    ThrowWithClassName(inClassName, text, kAudioHardwareBadPropertySizeError);
}

// The size must match exactly: for a UInt32 property both 2 and 8 bytes are refused. It also
// catches what CheckBuffer lets through, a null buffer of size 0, because the sizes expected here
// are not zero.
void CheckSize(UInt32 inGiven, UInt32 inExpected, const char* inClassName, const char* inOperation, const char* inWhat)
{
    if (inGiven != inExpected) {
        ThrowWrongSize(inClassName, inOperation, inWhat);
    }
}

// A null buffer with a non-zero size would be written or read through; the
// host layer already refuses it, this keeps a direct caller safe too.
void CheckBuffer(const void* inData, UInt32 inDataSize, const char* inClassName, const char* inOperation)
{
    // Null with size 0 passes on purpose. An item list request may come that way and gets zero
    // items; fixed-size properties then fail in CheckSize with the size error instead of this one.
    if (inData == nullptr && inDataSize != 0) {
        char text[200];
        std::snprintf(text, sizeof(text), "%s: no data buffer", inOperation);
        ThrowWithClassName(inClassName, text, kAudioHardwareIllegalOperationError);
    }
}

// Copies the bytes instead of casting the pointer, so the client's buffer needs no particular
// alignment. The caller must have checked that sizeof(T) bytes are there, and T must be a type
// that may be copied byte by byte.
template <typename T>
T ReadValue(const void* inData)
{
    T value;
    std::memcpy(&value, inData, sizeof(T));
    return value;
}

// The counterpart of ReadValue, with the same conditions. Call sites that name T explicitly fix
// the number of bytes written, whatever type the control's getter returns.
template <typename T>
void WriteValue(void* outData, const T& inValue)
{
    std::memcpy(outData, &inValue, sizeof(T));
}

constexpr UInt32 kUInt32Size = sizeof(UInt32);
constexpr UInt32 kFloat32Size = sizeof(Float32);
constexpr UInt32 kRangeSize = sizeof(AudioValueRange);
constexpr UInt32 kTranslationSize = sizeof(AudioValueTranslation);
// The name is handed over as a reference, so this is the size of a pointer and not of any text: 8
// bytes in a 64-bit process.
constexpr UInt32 kCFStringSize = sizeof(CFStringRef);

// Releases the copied name however the conversion ends.
class NameReference {
public:
    // Takes over a reference that the caller already owns and does not retain it again.
    explicit NameReference(CFStringRef inName) : mName(inName) {}
    ~NameReference()
    {
        // CFRelease must not be given null, so an item without a name has to be skipped here.
        if (mName != nullptr) {
            CFRelease(mName);
        }
    }
    // A copy would release the same reference a second time, so copying is ruled out.
    NameReference(const NameReference&) = delete;
    NameReference& operator=(const NameReference&) = delete;
    CFStringRef Get() const { return mName; }

private:
    CFStringRef mName;
};

}  // namespace

// Stands outside the unnamed namespace because the handlers call it when their lookup finds
// nothing. A mute handler's read, for example, gives "HPDeviceMuteProperty::GetData: no such
// control".
void ThrowNoSuchControl(const char* inClassName, const char* inOperation)
{
    char text[200];
    std::snprintf(text, sizeof(text), "%s: no such control", inOperation);
    ThrowWithClassName(inClassName, text, kAudioHardwareUnknownPropertyError);
}

// ---- Volume ----

constexpr LevelFamily kVolume = {};

// Five selectors fill Addresses completely; a sixth needs a larger kMaxCount. The scalar volume
// has to stay first, since the first entry doubles as the control's class ID.
Addresses AddressesOf(const LevelFamily& /*inFamily*/)
{
    return {{kAudioDevicePropertyVolumeScalar, kAudioDevicePropertyVolumeDecibels,
             kAudioDevicePropertyVolumeRangeDecibels, kAudioDevicePropertyVolumeScalarToDecibels,
             kAudioDevicePropertyVolumeDecibelsToScalar},
            5};
}

// The two volume values need a control that is both active and settable. The other selectors
// answer false without asking the control.
bool IsSettable(const LevelFamily& /*inFamily*/, const HPPropertyAddress& inAddress, const HPControl& inControl)
{
    switch (inAddress.mSelector) {
    case kAudioDevicePropertyVolumeScalar:
    case kAudioDevicePropertyVolumeDecibels: return inControl.IsActive() && inControl.IsSettable();
    default: return false;
    }
}

// A conversion has the size of a single Float32 because its input and its result share one buffer.
// A selector outside the family gives 0.
UInt32 GetDataSize(const LevelFamily& /*inFamily*/, const HPPropertyAddress& inAddress)
{
    switch (inAddress.mSelector) {
    case kAudioDevicePropertyVolumeScalar:
    case kAudioDevicePropertyVolumeDecibels:
    case kAudioDevicePropertyVolumeScalarToDecibels:
    case kAudioDevicePropertyVolumeDecibelsToScalar: return kFloat32Size;
    case kAudioDevicePropertyVolumeRangeDecibels: return kRangeSize;
    default: return 0;
    }
}

// Each case checks the size under its own property name before it asks the control for anything. A
// selector outside the family leaves the buffer and ioDataSize as they are.
void GetData(const LevelFamily& /*inFamily*/, const char* inClassName, const HPPropertyAddress& inAddress,
             const HPLevelControl& inControl, UInt32& ioDataSize, void* outData)
{
    CheckBuffer(outData, ioDataSize, inClassName, "GetData");
    switch (inAddress.mSelector) {
    case kAudioDevicePropertyVolumeScalar:
        CheckSize(ioDataSize, kFloat32Size, inClassName, "GetData", "kAudioDevicePropertyVolumeScalar");
        WriteValue<Float32>(outData, inControl.GetScalarValue());
        break;
    case kAudioDevicePropertyVolumeDecibels:
        CheckSize(ioDataSize, kFloat32Size, inClassName, "GetData", "kAudioDevicePropertyVolumeDecibels");
        WriteValue<Float32>(outData, inControl.GetDBValue());
        break;
    case kAudioDevicePropertyVolumeRangeDecibels: {
        CheckSize(ioDataSize, kRangeSize, inClassName, "GetData", "kAudioDevicePropertyVolumeRangeDecibels");
        // Built as a local and copied out in one piece, so the caller's buffer need not be aligned
        // for the Float64 members.
        AudioValueRange range;
        range.mMinimum = static_cast<Float64>(inControl.GetMinimumDBValue());
        range.mMaximum = static_cast<Float64>(inControl.GetMaximumDBValue());
        WriteValue(outData, range);
        break;
    }
    // The buffer is input and output at once: the caller puts a scalar in, and the decibel value
    // replaces it. The read is an argument of the conversion, so it is finished before the write
    // begins.
    case kAudioDevicePropertyVolumeScalarToDecibels:
        CheckSize(ioDataSize, kFloat32Size, inClassName, "GetData", "kAudioDevicePropertyVolumeScalarToDecibels");
        WriteValue<Float32>(outData, inControl.ConverScalarValueToDBValue(ReadValue<Float32>(outData)));
        break;
    // The same exchange in the other direction, decibels in and scalar out.
    case kAudioDevicePropertyVolumeDecibelsToScalar:
        CheckSize(ioDataSize, kFloat32Size, inClassName, "GetData", "kAudioDevicePropertyVolumeDecibelsToScalar");
        WriteValue<Float32>(outData, inControl.ConverDBValueToScalarValue(ReadValue<Float32>(outData)));
        break;
    default: break;
    }
}

void SetData(const LevelFamily& /*inFamily*/, const char* inClassName, const HPPropertyAddress& inAddress,
             HPLevelControl& inControl, UInt32 inDataSize, const void* inData)
{
    // The buffer and size checks sit inside the two settable cases, not ahead of the switch. Moved
    // up, they would turn the accepted requests that do nothing into errors.
    switch (inAddress.mSelector) {
    case kAudioDevicePropertyVolumeScalar:
        CheckBuffer(inData, inDataSize, inClassName, "SetData");
        CheckSize(inDataSize, kFloat32Size, inClassName, "SetData", "kAudioDevicePropertyVolumeScalar");
        inControl.SetScalarValue(ReadValue<Float32>(inData));
        break;
    case kAudioDevicePropertyVolumeDecibels:
        CheckBuffer(inData, inDataSize, inClassName, "SetData");
        CheckSize(inDataSize, kFloat32Size, inClassName, "SetData", "kAudioDevicePropertyVolumeDecibels");
        inControl.SetDBValue(ReadValue<Float32>(inData));
        break;
    default:
        // The range and the conversions cannot be set; the request is
        // accepted and does nothing.
        break;
    }
}

// ---- Boolean ----

constexpr BooleanFamily kMute = {kAudioDevicePropertyMute, "kAudioDevicePropertyMute"};
// A constexpr variable has internal linkage by default. The extern declaration in the header,
// included above, gives these constants external linkage, so handlers in other source files can
// refer to them.
constexpr BooleanFamily kPlayThru = {kAudioDevicePropertyPlayThru, "kAudioDevicePropertyPlayThru"};

// A boolean family has a single selector, so the other operations of the family do not look at the
// address at all.
Addresses AddressesOf(const BooleanFamily& inFamily) { return {{inFamily.mSelector}, 1}; }

bool IsSettable(const BooleanFamily& /*inFamily*/, const HPPropertyAddress& /*inAddress*/, const HPControl& inControl)
{
    return inControl.IsActive() && inControl.IsSettable();
}

UInt32 GetDataSize(const BooleanFamily& /*inFamily*/, const HPPropertyAddress& /*inAddress*/) { return kUInt32Size; }

// The size message takes the property name from the family, which is how mute and play-through
// share this code. The value goes out as a full UInt32 of 1 or 0, not as a one-byte bool.
void GetData(const BooleanFamily& inFamily, const char* inClassName, const HPPropertyAddress& /*inAddress*/,
             const HPBooleanControl& inControl, UInt32& ioDataSize, void* outData)
{
    CheckBuffer(outData, ioDataSize, inClassName, "GetData");
    CheckSize(ioDataSize, kUInt32Size, inClassName, "GetData", inFamily.mPropertyName);
    WriteValue<UInt32>(outData, inControl.GetValue() ? 1 : 0);
}

void SetData(const BooleanFamily& inFamily, const char* inClassName, const HPPropertyAddress& /*inAddress*/,
             HPBooleanControl& inControl, UInt32 inDataSize, const void* inData)
{
    CheckBuffer(inData, inDataSize, inClassName, "SetData");
    CheckSize(inDataSize, kUInt32Size, inClassName, "SetData", inFamily.mPropertyName);
    // Every non-zero value means on, so 2 sets the same state as 1.
    inControl.SetValue(ReadValue<UInt32>(inData) != 0);
}

// ---- Selector ----

constexpr SelectorFamily kDeviceDataSource = {
    kAudioDevicePropertyDataSource,
    kAudioDevicePropertyDataSources,
    kAudioDevicePropertyDataSourceNameForID,
    kAudioDevicePropertyDataSourceNameForIDNonLocalized,
    kAudioDevicePropertyDataSourceNameForIDCFString,
    "kAudioDevicePropertyDataSource",
    "kAudioDevicePropertyDataSourceNameForID",
    "kAudioDevicePropertyDataSourceNameForIDNonLocalized",
    "kAudioDevicePropertyDataSourceNameForIDCFString",
    "output frm kAudioDevicePropertyDataSourceNameForIDCFString",
};

// Copied from the device's family at compile time and then stripped of the non-localized name, so
// that the other selectors and texts cannot drift apart. It has to follow kDeviceDataSource. The 0
// leaves a stream with four addresses where a device has five.
constexpr SelectorFamily kStreamDataSource = [] {
    SelectorFamily family = kDeviceDataSource;
    family.mNonLocalizedName = 0;
    family.mNonLocalizedNameText = nullptr;
    return family;
}();

// The 0 and the nullptr belong together: IsNameSelector tests for 0 before it hands out the text,
// so the null text does not reach a message. The initializers are positional and must keep the
// field order of SelectorFamily.
constexpr SelectorFamily kClockSource = {
    kAudioDevicePropertyClockSource,
    kAudioDevicePropertyClockSources,
    kAudioDevicePropertyClockSourceNameForID,
    0,
    kAudioDevicePropertyClockSourceNameForIDCFString,
    "kAudioDevicePropertyClockSource",
    "kAudioDevicePropertyClockSourceNameForID",
    nullptr,
    "kAudioDevicePropertyClockSourceNameForIDCFString",
    "output from kAudioDevicePropertyClockSourceNameForIDCFString",
};

namespace {

// Tells whether the selector asks for a name as a C string and, if so, which property name its
// messages use; outText is untouched when the answer is false. The CFString name is left out
// because its output is checked and written differently.
bool IsNameSelector(const SelectorFamily& inFamily, UInt32 inSelector, const char*& outText)
{
    if (inSelector == inFamily.mName) {
        outText = inFamily.mNameText;
        return true;
    }
    // Without the test for 0, a selector of 0 would match a family that has no non-localized name
    // and would return a null text.
    if (inFamily.mNonLocalizedName != 0 && inSelector == inFamily.mNonLocalizedName) {
        outText = inFamily.mNonLocalizedNameText;
        return true;
    }
    return false;
}

// "input to <what>".
void CheckInputSize(const AudioValueTranslation& inTranslation, const char* inClassName, const char* inWhat)
{
    // The input is an item ID, read later as a UInt32, so its size has to be exactly that.
    if (inTranslation.mInputDataSize != kUInt32Size) {
        char what[160];
        std::snprintf(what, sizeof(what), "input to %s", inWhat);
        ThrowWrongSize(inClassName, "GetData", what);
    }
}

// A translation's pointers are checked before anything is read or written
// through them: the host hands them over from a client unchecked.
void CheckTranslationPointers(const AudioValueTranslation& inTranslation, const char* inClassName, const char* inWhat)
{
    // The input pointer is needed in every case, as the item ID is read through it. A null output
    // pointer passes only with an output size of 0, when no name is written.
    char text[200];
    if (inTranslation.mInputData == nullptr) {
        std::snprintf(text, sizeof(text), "GetData: no input data for %s", inWhat);
        ThrowWithClassName(inClassName, text, kAudioHardwareIllegalOperationError);
    }
    if (inTranslation.mOutputData == nullptr && inTranslation.mOutputDataSize != 0) {
        std::snprintf(text, sizeof(text), "GetData: no output buffer for %s", inWhat);
        ThrowWithClassName(inClassName, text, kAudioHardwareIllegalOperationError);
    }
}

// Overwrites the one size field inside the caller's translation and leaves its pointers and input
// size alone. The offset and memcpy avoid treating the buffer as an aligned struct.
void WriteOutputSize(void* outTranslation, UInt32 inOutputSize)
{
    std::memcpy(static_cast<char*>(outTranslation) + offsetof(AudioValueTranslation, mOutputDataSize), &inOutputSize,
                sizeof(inOutputSize));
}

}  // namespace

Addresses AddressesOf(const SelectorFamily& inFamily)
{
    // The two optional places start as zero and are filled through mCount, so there is no gap when
    // the non-localized name is absent. The CFString name therefore has index 4 for a device's
    // data source but index 3 for a clock source.
    Addresses addresses = {{inFamily.mCurrent, inFamily.mList, inFamily.mName}, 3};
    if (inFamily.mNonLocalizedName != 0) {
        addresses.mSelectors[addresses.mCount++] = inFamily.mNonLocalizedName;
    }
    addresses.mSelectors[addresses.mCount++] = inFamily.mCFName;
    return addresses;
}

// Only the current item follows the control; the list and the names are read-only whatever the
// control says.
bool IsSettable(const SelectorFamily& inFamily, const HPPropertyAddress& inAddress, const HPControl& inControl)
{
    if (inAddress.mSelector == inFamily.mCurrent) {
        return inControl.IsActive() && inControl.IsSettable();
    }
    return false;
}

// Needs the selector control itself, unlike the other families, because the list grows with the
// items: three items give 12 bytes. The name properties report the size of the translation struct,
// not the length of a name.
UInt32 GetDataSize(const SelectorFamily& inFamily, const HPPropertyAddress& inAddress,
                   const HPSelectorControl& inControl)
{
    // IsNameSelector requires a place for the text; it is not used here.
    const char* text = nullptr;
    if (inAddress.mSelector == inFamily.mCurrent) {
        return kUInt32Size;
    }
    if (inAddress.mSelector == inFamily.mList) {
        return kUInt32Size * inControl.GetNumberItems();
    }
    if (IsNameSelector(inFamily, inAddress.mSelector, text) || inAddress.mSelector == inFamily.mCFName) {
        return kTranslationSize;
    }
    return 0;
}

void GetData(const SelectorFamily& inFamily, const char* inClassName, const HPPropertyAddress& inAddress,
             const HPSelectorControl& inControl, UInt32& ioDataSize, void* outData)
{
    CheckBuffer(outData, ioDataSize, inClassName, "GetData");
    const char* nameText = nullptr;

    if (inAddress.mSelector == inFamily.mCurrent) {
        CheckSize(ioDataSize, kUInt32Size, inClassName, "GetData", inFamily.mCurrentText);
        WriteValue<UInt32>(outData, inControl.GetCurrentItemID());

    } else if (inAddress.mSelector == inFamily.mList) {
        // A short buffer is not an error: it gets the lowest IDs.
        UInt32 count = ioDataSize / kUInt32Size;
        // The smaller of buffer and list decides. With 10 bytes and five items, 10 / 4 gives 2, so
        // two IDs are written and ioDataSize comes back as 8. With 40 bytes the count drops to
        // five, which keeps the index within the control's items.
        if (count > inControl.GetNumberItems()) {
            count = inControl.GetNumberItems();
        }
        for (UInt32 index = 0; index < count; ++index) {
            WriteValue<UInt32>(static_cast<char*>(outData) + index * kUInt32Size, inControl.GetItemIDForIndex(index));
        }
        ioDataSize = count * kUInt32Size;

    } else if (IsNameSelector(inFamily, inAddress.mSelector, nameText)) {
        CheckSize(ioDataSize, kTranslationSize, inClassName, "GetData", nameText);
        // Works on a local copy, so the sizes and pointers that are checked are the same ones used
        // afterwards.
        AudioValueTranslation translation = ReadValue<AudioValueTranslation>(outData);
        CheckInputSize(translation, inClassName, nameText);
        CheckTranslationPointers(translation, inClassName, nameText);

        // The copied name is owned here and is released at the end of this branch, also when the
        // conversion throws.
        NameReference name(inControl.CopyItemNameByID(ReadValue<UInt32>(translation.mInputData)));
        // At most output size - 1 bytes and a NUL, as ASCII up to the first
        // character without an ASCII form; an output size of 0 gets nothing
        // and reports 0.
        UInt32 outputSize = translation.mOutputDataSize;
        if (outputSize != 0) {
            CACFString::GetCString(name.Get(), static_cast<char*>(translation.mOutputData), outputSize);
        }
        // Tells the caller the size of the result through the translation; ioDataSize stays the
        // size of the struct.
        WriteOutputSize(outData, outputSize);

    } else if (inAddress.mSelector == inFamily.mCFName) {
        CheckSize(ioDataSize, kTranslationSize, inClassName, "GetData", inFamily.mCFNameText);
        AudioValueTranslation translation = ReadValue<AudioValueTranslation>(outData);
        CheckInputSize(translation, inClassName, inFamily.mCFNameText);
        // This makes the output size non-zero, so the pointer check that follows refuses every
        // null output pointer in this branch. The order of the two decides which error a request
        // with both faults receives.
        if (translation.mOutputDataSize != kCFStringSize) {
            ThrowWrongSize(inClassName, "GetData", inFamily.mCFNameOutputText);
        }
        CheckTranslationPointers(translation, inClassName, inFamily.mCFNameText);

        // The caller receives the reference and releases it.
        CFStringRef name = inControl.CopyItemNameByID(ReadValue<UInt32>(translation.mInputData));
        // All checks come before the copy, so no throw of theirs can leak the reference.
        // NameReference must not be used here: it would release the name that the caller now owns.
        // The translation needs no update, since its output size is already right.
        WriteValue(translation.mOutputData, name);
    }
}

void SetData(const SelectorFamily& inFamily, const char* inClassName, const HPPropertyAddress& inAddress,
             HPSelectorControl& inControl, UInt32 inDataSize, const void* inData)
{
    // As with volume, the checks apply only to the settable selector, so a null or odd-sized
    // buffer for the list or a name is no error.
    if (inAddress.mSelector == inFamily.mCurrent) {
        CheckBuffer(inData, inDataSize, inClassName, "SetData");
        CheckSize(inDataSize, kUInt32Size, inClassName, "SetData", inFamily.mCurrentText);
        inControl.SetCurrentItemByID(ReadValue<UInt32>(inData));
    }
    // The list and the names cannot be set; the request is accepted and does
    // nothing.
}

}  // namespace HPControlPropertyOperations
