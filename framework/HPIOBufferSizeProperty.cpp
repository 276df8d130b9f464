/*
 * Answers four buffer-size selectors for a device: the size in bytes, the size in frames, and the
 * allowed range of each. Each selector is a row in kRows, whose small functions do the arithmetic,
 * and the class methods pass each request to kTable together with the device. Byte values are
 * frame values multiplied by the bytes per frame of the stream that carries the requested channel,
 * so the byte rows need such a stream and the frame rows don't. Both setters end in
 * ChangeFrameSize, which works in frames, checks the limits and issues the command.
 */
#include "framework/HPIOBufferSizeProperty.h"

#include <cstring>

#include "framework/HPChangeBufferSizeCommand.h"
#include "framework/HPDevice.h"
#include "framework/HPPropertyRow.h"
#include "framework/HPPropertyTable.h"
#include "framework/HPStream.h"
#include "support/CAException.h"

namespace {

using Row = HPPropertyRow<HPDevice>;

// The stream carrying the requested channel; a channel without one is a
// silent '!str'.
HPStream& GetStreamOrThrow(const HPDevice& inDevice, const HPPropertyAddress& inAddress)
{
    // The section is the is-input flag, so 0 looks among the output streams and anything else
    // among the input streams.
    HPStream* theStream = inDevice.GetStreamByDeviceChannel(inAddress.mSection != 0, inAddress.mChannel);
    if (theStream == nullptr) {
        CAThrow(kAudioHardwareBadStreamError);
    }
    return *theStream;
}

// Run only for the exception it may throw; the stream itself is dropped. The unnamed string is
// there to fit the row's mCheck signature.
void RequireStream(const HPDevice& inDevice, const HPPropertyAddress& inAddress, const char*)
{
    GetStreamOrThrow(inDevice, inAddress);
}

void WriteRange(void* outData, Float64 inMinimum, Float64 inMaximum)
{
    AudioValueRange theRange;
    theRange.mMinimum = inMinimum;
    theRange.mMaximum = inMaximum;
    Row::Write(outData, theRange);
}

// inMessages: the "too small" and "too large" lines.
void ChangeFrameSize(HPDevice& ioDevice, UInt32 inFrames, const char* const (&inMessages)[2])
{
    // Both limits are inclusive: with limits of 64 and 4096, a request for 4096 passes and 4097 is
    // refused.
    if (inFrames < ioDevice.GetMinimumIOBufferFrameSize()) {
        CAThrowWithMessage(inMessages[0], kAudioHardwareIllegalOperationError);
    }
    if (inFrames > ioDevice.GetMaximumIOBufferFrameSize()) {
        CAThrowWithMessage(inMessages[1], kAudioHardwareIllegalOperationError);
    }
    // Asking for the size already in use succeeds without issuing a command, so the device isn't
    // disturbed for nothing.
    if (inFrames != ioDevice.GetIOBufferFrameSize()) {
        ioDevice.ExecuteCommand(new HPChangeBufferSizeCommand(&ioDevice, inFrames));
    }
}

// Copies the bytes instead of casting the pointer, so inData may have any alignment. It must hold
// at least four bytes, since no size is passed in.
UInt32 ReadUInt32(const void* inData)
{
    UInt32 theValue = 0;
    std::memcpy(&theValue, inData, sizeof(theValue));
    return theValue;
}

constexpr Row kRows[] = {
    {.mSelector = kAudioDevicePropertyBufferSize,
     .mName = "kAudioDevicePropertyBufferSize",
     .mCheck = RequireStream,
     .mUInt32 =
         [](const HPDevice& inDevice, const HPPropertyAddress& inAddress) {
             UInt32 theBytesPerFrame = GetStreamOrThrow(inDevice, inAddress).GetCurrentVirtualBytesPerFrame();
             return inDevice.GetIOBufferFrameSize() * theBytesPerFrame;
         },
     .mSet =
         [](HPDevice& ioDevice, const HPPropertyAddress& inAddress, const void* inData) {
             UInt32 theBytesPerFrame = GetStreamOrThrow(ioDevice, inAddress).GetCurrentVirtualBytesPerFrame();
             if (theBytesPerFrame == 0) {
                 // A stream without a format has no frame size to divide by.
                 CAThrowWithMessage("HPIOBufferSizeProperty::SetData: kAudioDevicePropertyBufferSize: the stream "
                                    "has no bytes per frame",
                                    kAudioHardwareIllegalOperationError);
             }
             // The division rounds down to whole frames, and the limits are tested on the result.
             // At 8 bytes per frame, a request for 4100 bytes becomes 512 frames, and the size
             // then reads back as 4096 bytes.
             ChangeFrameSize(ioDevice, ReadUInt32(inData) / theBytesPerFrame,
                             {"HPIOBufferSizeProperty::SetData: kAudioDevicePropertyBufferSize: requested size is "
                              "too small",
                              "HPIOBufferSizeProperty::SetData: kAudioDevicePropertyBufferSize: requested size is "
                              "too large"});
         }},
    {.mSelector = kAudioDevicePropertyBufferFrameSize,
     .mName = "kAudioDevicePropertyBufferFrameSize",
     .mUInt32 = [](const HPDevice& inDevice, const HPPropertyAddress&) { return inDevice.GetIOBufferFrameSize(); },
     .mSet =
         [](HPDevice& ioDevice, const HPPropertyAddress&, const void* inData) {
             ChangeFrameSize(ioDevice, ReadUInt32(inData),
                             {"HPIOBufferSizeProperty::SetData: kAudioDevicePropertyBufferFrameSize: requested size "
                              "is too small",
                              "HPIOBufferSizeProperty::SetData: kAudioDevicePropertyBufferFrameSize: requested size "
                              "is too large"});
         }},
    // Each product is taken as a UInt32 before it becomes a Float64.
    {.mSelector = kAudioDevicePropertyBufferSizeRange,
     .mName = "kAudioDevicePropertyBufferSizeRange",
     .mCheck = RequireStream,
     .mSize = Row::SizeOf<AudioValueRange>,
     .mGet =
         [](const HPDevice& inDevice, const HPPropertyAddress& inAddress, void* outData) {
             // With limits of 64 and 4096 frames and 8 bytes per frame, the range is 512 to 32768
             // bytes. Zero bytes per frame isn't an error here, as it is in the setter: the range
             // is then 0 to 0.
             UInt32 theBytesPerFrame = GetStreamOrThrow(inDevice, inAddress).GetCurrentVirtualBytesPerFrame();
             UInt32 theMinimum = inDevice.GetMinimumIOBufferFrameSize() * theBytesPerFrame;
             UInt32 theMaximum = inDevice.GetMaximumIOBufferFrameSize() * theBytesPerFrame;
             WriteRange(outData, theMinimum, theMaximum);
         }},
    {.mSelector = kAudioDevicePropertyBufferFrameSizeRange,
     .mName = "kAudioDevicePropertyBufferFrameSizeRange",
     .mSize = Row::SizeOf<AudioValueRange>,
     .mGet =
         [](const HPDevice& inDevice, const HPPropertyAddress&, void* outData) {
             WriteRange(outData, inDevice.GetMinimumIOBufferFrameSize(), inDevice.GetMaximumIOBufferFrameSize());
         }},
};

// Built at compile time and shared by all instances. It holds no device, which is why most calls
// below pass *mDevice.
constexpr HPPropertyTable<HPDevice> kTable("HPIOBufferSizeProperty", kRows, "GetData", "SetData");

}  // namespace

HPIOBufferSizeProperty::HPIOBufferSizeProperty(HPDevice* inDevice) : HPDeviceProperty(inDevice) {}

HPIOBufferSizeProperty::~HPIOBufferSizeProperty() = default;

bool HPIOBufferSizeProperty::IsSettable(const HPPropertyAddress& inAddress) const
{
    return kTable.IsSettable(inAddress);
}

UInt32 HPIOBufferSizeProperty::GetDataSize(const HPPropertyAddress& inAddress) const
{
    return kTable.GetDataSize(*mDevice, inAddress);
}

void HPIOBufferSizeProperty::GetData(const HPPropertyAddress& inAddress, UInt32& ioDataSize, void* outData) const
{
    kTable.GetData(*mDevice, inAddress, ioDataSize, outData);
}

// The time stamp is unnamed and not passed on, so a change can't be scheduled through it.
void HPIOBufferSizeProperty::SetData(const HPPropertyAddress& inAddress, UInt32 inDataSize, const void* inData,
                                     const AudioTimeStamp*)
{
    kTable.SetData(*mDevice, inAddress, inDataSize, inData);
}

UInt32 HPIOBufferSizeProperty::GetNumberAddressesImplemented() const { return kTable.GetNumberAddressesImplemented(); }

void HPIOBufferSizeProperty::GetImplementedAddressByIndex(UInt32 inIndex, HPPropertyAddress& outAddress) const
{
    kTable.GetImplementedAddressByIndex(inIndex, outAddress);
}
