/*
 * Answers a stream's property requests and turns changes of its controls into host notifications.
 * Requests go through kStreamPropertyTable, which falls back to the handlers attached in
 * Initialize; a set must first pass the hog mode test. A control change is announced for the
 * stream if the stream finds that same control under its class and channel, and is then offered to
 * the owning device under a channel rule. The format operations are inert defaults, but the buffer
 * size, channel count and frame size are computed through them, so overriding those changes these
 * results too.
 */
#include "framework/HPStream.h"

#include <cstdio>

#include "framework/HPDevice.h"
#include "framework/HPPlugIn.h"
#include "framework/HPPropertyRow.h"
#include "framework/HPPropertyTable.h"
#include "framework/controls/HPControl.h"
#include "framework/controls/HPStreamClockSourceProperty.h"
#include "framework/controls/HPStreamDataSourceProperty.h"
#include "framework/controls/HPStreamMuteProperty.h"
#include "framework/controls/HPStreamPlayThruProperty.h"
#include "framework/controls/HPStreamVolumeProperty.h"
#include "support/CAException.h"

namespace {

// The format ID of AC-3 framed for an IEC 60958 (S/PDIF) link; every frame of
// it occupies four bytes.
constexpr UInt32 kIEC60958AC3FormatID = FourCC("cac3");

using Row = HPPropertyRow<HPStream>;

// The stream-level properties: present on every channel, none settable.
constexpr Row kStreamProperties[] = {
    {.mSelector = kAudioDevicePropertyDeviceName,
     .mName = "kAudioDevicePropertyDeviceName",
     .mCString = [](const HPStream& inStream) { return inStream.CopyStreamName(); }},
    {.mSelector = kAudioDevicePropertyDeviceNameCFString,
     .mName = "kAudioDevicePropertyDeviceNameCFString",
     .mCFString = [](const HPStream& inStream) { return inStream.CopyStreamName(); }},
    {.mSelector = kAudioStreamPropertyStartingChannel,
     .mName = "kAudioStreamPropertyStartingChannel",
     .mUInt32 = [](const HPStream& inStream, const HPPropertyAddress&) { return inStream.GetStartingChannel(); }},
    {.mSelector = kAudioStreamPropertyDirection,
     .mName = "kAudioStreamPropertyDirection",
     .mUInt32 = [](const HPStream& inStream, const HPPropertyAddress&) { return UInt32(inStream.IsInput()); }},
    {.mSelector = kAudioStreamPropertyOwningDevice,
     .mName = "kAudioStreamPropertyOwningDevice",
     .mUInt32 = [](const HPStream& inStream,
                   const HPPropertyAddress&) { return inStream.GetOwningDevice()->GetObjectID(); }},
    {.mSelector = kAudioStreamPropertyTerminalType,
     .mName = "kAudioStreamPropertyTerminalType",
     .mUInt32 = [](const HPStream& inStream, const HPPropertyAddress&) { return inStream.GetTerminalType(); }},
};

// No row has an mSet, so a set of one of these selectors goes on to
// HPPropertyObject::SetPropertyData as if it had no row.
constexpr HPPropertyTable<HPStream> kStreamPropertyTable("HPStream", kStreamProperties);

}  // namespace

// The handlers are left null here and made in Initialize, when the object is complete and virtual
// calls reach a concrete stream's overrides.
HPStream::HPStream(HPPlugIn* inPlugIn, HPDevice* inOwningDevice, AudioStreamID inStreamID, bool inIsInput,
                   UInt32 inStartingChannel)
    : HPPropertyObject(inStreamID),
      HPControlOwner(),
      mPlugIn(inPlugIn),
      mOwningDevice(inOwningDevice),
      mIsInput(inIsInput),
      mStartingChannel(inStartingChannel),
      mVolumeProperty(nullptr),
      mMuteProperty(nullptr),
      mPlayThruProperty(nullptr),
      mDataSourceProperty(nullptr),
      mClockSourceProperty(nullptr)
{
}

// The handler pointers are raw and nothing is deleted here, so Teardown has to run first.
HPStream::~HPStream() = default;

void HPStream::Initialize()
{
    // Each handler is initialized before it is attached, so the property object is never given one
    // that is not ready.
    mVolumeProperty = new HPStreamVolumeProperty(this);
    mVolumeProperty->Initialize();
    AddProperty(mVolumeProperty);

    mMuteProperty = new HPStreamMuteProperty(this);
    mMuteProperty->Initialize();
    AddProperty(mMuteProperty);

    mPlayThruProperty = new HPStreamPlayThruProperty(this);
    mPlayThruProperty->Initialize();
    AddProperty(mPlayThruProperty);

    mDataSourceProperty = new HPStreamDataSourceProperty(this);
    mDataSourceProperty->Initialize();
    AddProperty(mDataSourceProperty);

    mClockSourceProperty = new HPStreamClockSourceProperty(this);
    mClockSourceProperty->Initialize();
    AddProperty(mClockSourceProperty);
}

void HPStream::Teardown()
{
    // Each handler is detached before it is torn down and deleted, so that the property object
    // does not keep a pointer to freed memory. The pointers are used without a null test, hence
    // Initialize must have run before.
    RemoveProperty(mClockSourceProperty);
    mClockSourceProperty->Teardown();
    delete mClockSourceProperty;
    mClockSourceProperty = nullptr;

    RemoveProperty(mDataSourceProperty);
    mDataSourceProperty->Teardown();
    delete mDataSourceProperty;
    mDataSourceProperty = nullptr;

    RemoveProperty(mPlayThruProperty);
    mPlayThruProperty->Teardown();
    delete mPlayThruProperty;
    mPlayThruProperty = nullptr;

    RemoveProperty(mMuteProperty);
    mMuteProperty->Teardown();
    delete mMuteProperty;
    mMuteProperty = nullptr;

    RemoveProperty(mVolumeProperty);
    mVolumeProperty->Teardown();
    delete mVolumeProperty;
    mVolumeProperty = nullptr;
}

// The stream's own rows answer first, the attached handlers the rest.

bool HPStream::HasProperty(const HPPropertyAddress& inAddress) const
{
    return kStreamPropertyTable.HasProperty(*this, inAddress);
}

bool HPStream::PropertyIsSettable(const HPPropertyAddress& inAddress) const
{
    return kStreamPropertyTable.PropertyIsSettable(*this, inAddress);
}

UInt32 HPStream::GetPropertyDataSize(const HPPropertyAddress& inAddress) const
{
    // The size of the C string name is found by converting the name into a local buffer, so asking
    // for the size already calls CopyStreamName.
    return kStreamPropertyTable.GetPropertyDataSize(*this, inAddress);
}

void HPStream::GetPropertyData(const HPPropertyAddress& inAddress, UInt32& ioDataSize, void* outData) const
{
    // For the CFString row the reference from CopyStreamName is written out without a release, so
    // it passes to whoever asked.
    kStreamPropertyTable.GetPropertyData(*this, inAddress, ioDataSize, outData);
}

void HPStream::SetPropertyData(const HPPropertyAddress& inAddress, UInt32 inDataSize, const void* inData,
                               const AudioTimeStamp* inWhen)
{
    // Tested before the table is consulted, so neither a row nor a handler sees the data of a
    // refused set. Gets make no such test and still answer.
    if (!mOwningDevice->HogModeOwnedBySelfOrIsFree()) {
        CAThrowWithMessage("HPStream::SetPropertyData: can't set property because hog mode is owned by another process",
                           kAudioDevicePermissionsError);
    }
    kStreamPropertyTable.SetPropertyData(*this, inAddress, inDataSize, inData, inWhen);
}

void HPStream::PropertyChanged(const HPPropertyAddress& inAddress) const
{
    // The section of inAddress is not passed on: the host is told the device, stream, channel and
    // selector only.
    OSStatus error = AudioHardwareStreamPropertyChanged(mPlugIn->GetInterface(), mOwningDevice->GetObjectID(),
                                                        GetObjectID(), inAddress.mChannel, inAddress.mSelector);
    // Not thrown, because ControlValueChanged may have a second notification to send and the
    // device to tell after this one.
    if (error != 0) {
        std::fprintf(stderr,
                     "HPStream::PropertyChanged: got an error from AudioHardwareStreamPropertyChanged, Error: %ld\n",
                     static_cast<long>(error));
    }
}

CFStringRef HPStream::CopyStreamName() const { return nullptr; }

UInt32 HPStream::GetTerminalType() const { return 0; }

UInt32 HPStream::CalculateIOBufferByteSize(UInt32 inFrames) const
{
    // Zeroed because the base GetCurrentVirtualFormat writes nothing. The format ID is then 0 and
    // the default case compares with 0 frames per packet: 512 frames throw, 0 frames give 0 bytes.
    AudioStreamBasicDescription format{};
    GetCurrentVirtualFormat(format);
    switch (format.mFormatID) {
    // With 8 bytes per frame, 512 frames take 4096 bytes.
    case kAudioFormatLinearPCM: return inFrames * format.mBytesPerFrame;
    // 512 frames take 2048 bytes, whatever mBytesPerFrame says.
    case kIEC60958AC3FormatID: return inFrames * 4;
    default:
        // Any other format is sized as exactly one packet: if a packet holds 1536 frames, asking
        // for 1536 gives mBytesPerPacket and asking for 512 throws.
        if (inFrames != format.mFramesPerPacket) {
            CAThrowWithMessage("HPStream::GetBufferByteSize: illegal buffer size", kAudioDeviceUnsupportedFormatError);
        }
        return format.mBytesPerPacket;
    }
}

UInt8 HPStream::GetControlSection() const { return mIsInput ? HPControl::kInputSection : HPControl::kOutputSection; }

void HPStream::SendStreamNotification(UInt32 inSelector, UInt32 inChannel) const
{
    // The section can be a plain 0, as PropertyChanged does not forward it.
    PropertyChanged(HPPropertyAddress(inSelector, inChannel, 0));
}

void HPStream::ControlValueChanged(HPControl* inControl)
{
    const UInt32 classID = inControl->GetClassID();
    const UInt32 channel = inControl->GetChannel();
    // Another control of the same class and channel that is not the one found here announces
    // nothing for the stream, but may still reach the device below.
    if (GetControl(classID, channel, GetControlSection()) == inControl) {
        switch (classID) {
        case kAudioDevicePropertyVolumeScalar:
            // One control stands behind both the scalar and the decibel value, so listeners of
            // either selector have to be told.
            SendStreamNotification(kAudioDevicePropertyVolumeScalar, channel);
            SendStreamNotification(kAudioDevicePropertyVolumeDecibels, channel);
            break;
        case kAudioDevicePropertyMute:
        case kAudioDevicePropertyPlayThru:
        case kAudioDevicePropertyDataSource:
        // For these classes the class ID is also the selector of the value, so it is sent
        // unchanged.
        case kAudioDevicePropertyClockSource: SendStreamNotification(classID, channel); break;
        default: break;
        }
    }
    // A master-channel change concerns the device only when this stream is
    // the device's only one in its direction.
    if (channel != 0 || mOwningDevice->GetNumberStreams(mIsInput) == 1) {
        // With two output streams, a change on channel 0 of one stops here and a change on channel
        // 1 goes on; with a single output stream both go on.
        mOwningDevice->ControlValueChanged(inControl);
    }
}

void HPStream::ControlRangeChanged(HPControl* inControl)
{
    const UInt32 classID = inControl->GetClassID();
    const UInt32 channel = inControl->GetChannel();
    if (GetControl(classID, channel, GetControlSection()) == inControl) {
        switch (classID) {
        case kAudioDevicePropertyVolumeScalar:
            // Only the decibel range is announced; the volume value is left to
            // ControlValueChanged.
            SendStreamNotification(kAudioDevicePropertyVolumeRangeDecibels, channel);
            break;
        // What changed is the list of choices, so the plural selector is sent, not the one of the
        // current source.
        case kAudioDevicePropertyDataSource: SendStreamNotification(kAudioDevicePropertyDataSources, channel); break;
        case kAudioDevicePropertyClockSource: SendStreamNotification(kAudioDevicePropertyClockSources, channel); break;
        default: break;
        }
    }
    // A master-channel range change stays at the stream.
    if (channel != 0) {
        // Unlike in ControlValueChanged, the number of streams does not matter: channel 0 stops
        // here even for a device's only stream.
        mOwningDevice->ControlRangeChanged(inControl);
    }
}

UInt32 HPStream::GetCurrentNumberChannels() const
{
    // Read from the physical format, while buffer sizes follow the virtual one. Zeroed so that the
    // count is 0 if no override fills it in.
    AudioStreamBasicDescription format{};
    GetCurrentPhysicalFormat(format);
    return format.mChannelsPerFrame;
}

bool HPStream::ChangePhysicalFormat(const AudioStreamBasicDescription&, const AudioStreamBasicDescription&)
{
    return true;
}

void HPStream::PhysicalFormatChanged(const AudioStreamBasicDescription&, const AudioStreamBasicDescription&) {}

// The rate, the range count and the support test agree in the base that there is no rate;
// overrides need to keep them in step.
Float64 HPStream::GetCurrentNominalSampleRate() const { return 0.0; }

void HPStream::SetCurrentNominalSampleRate(Float64) {}

UInt32 HPStream::GetNumberNominalSampleRateRanges() const { return 0; }

void HPStream::GetAvailableNominalSampleRateRangeByIndex(UInt32, AudioValueRange&) const {}

bool HPStream::SupportsNominalSampleRate(Float64) const { return false; }

// Leaves the structure as it was, so a caller must zero it first, as CalculateIOBufferByteSize
// does.
void HPStream::GetCurrentVirtualFormat(AudioStreamBasicDescription&) const {}

UInt32 HPStream::GetCurrentVirtualBytesPerFrame() const
{
    AudioStreamBasicDescription format{};
    GetCurrentVirtualFormat(format);
    return format.mBytesPerFrame;
}

void HPStream::SetCurrentVirtualFormat(const AudioStreamBasicDescription&) {}

UInt32 HPStream::GetNumberAvailableVirtualFormats() const { return 0; }

// Writes nothing; with a count of 0, a loop up to the count never asks for an index.
void HPStream::GetAvailableVirtualFormatByIndex(UInt32, AudioStreamBasicDescription&) const {}

bool HPStream::SupportsVirtualFormat(const AudioStreamBasicDescription&) const { return false; }

// The proposed format comes back unchanged, which does not mean it is supported.
void HPStream::BestMatchForVirtualFormat(AudioStreamBasicDescription&) const {}

// GetCurrentNumberChannels depends on this, so a stream that does not override it reports 0
// channels.
void HPStream::GetCurrentPhysicalFormat(AudioStreamBasicDescription&) const {}

void HPStream::SetCurrentPhysicalFormat(const AudioStreamBasicDescription&) {}

UInt32 HPStream::GetNumberAvailablePhysicalFormats() const { return 0; }

void HPStream::GetAvailablePhysicalFormatByIndex(UInt32, AudioStreamBasicDescription&) const {}

bool HPStream::SupportsPhysicalFormat(const AudioStreamBasicDescription&) const { return false; }

void HPStream::BestMatchForPhysicalFormat(AudioStreamBasicDescription&) const {}
