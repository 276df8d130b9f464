/*
 * Implements a stream whose format state lives in an HPFormatList, created in Initialize and
 * deleted in Teardown. The rate and format methods go through GetFormatList, which throws when the
 * list is absent, so they need an initialized stream. Changes take two paths: ChangePhysicalFormat
 * passes a new format to the owning device, while PhysicalFormatChanged records a format directly
 * in the list.
 */
#include "driver/Stream.h"

#include "driver/OrvelDevice.h"
#include "framework/HPFormatList.h"
#include "framework/HPPropertyAddress.h"
#include "support/CAException.h"

namespace Zent {
namespace CA {
namespace HALPlugIn {
namespace Orvel {

namespace {

constexpr UInt32 kTerminalType = 0x0206;
constexpr Float64 kStreamSampleRate = 48000.0;
constexpr UInt32 kStreamBitsPerChannel = 24;
// Signed integer (4) plus packed (8); the big-endian flag (2) is clear, which makes the samples
// little-endian.
constexpr UInt32 kSignedIntegerPackedFlags = 12;

}  // namespace

// The format list stays null until Initialize. The name is stored without a retain, so the string
// must outlive the stream.
Stream::Stream(HPPlugIn* inPlugIn, HPDevice* inOwningDevice, AudioStreamID inStreamID, bool inIsInput,
               UInt32 inStartingChannel, CFStringRef inName, UInt32 inCode)
    : HPStream(inPlugIn, inOwningDevice, inStreamID, inIsInput, inStartingChannel),
      mFormatList(nullptr),
      mName(inName),
      mCode(inCode)
{
}

// Covers a stream destroyed without Teardown; after Teardown the pointer is null and the delete
// does nothing.
Stream::~Stream() { delete mFormatList; }

UInt32 Stream::GetChannelCountForCode(UInt32 inCode)
{
    switch (inCode) {
    case OrvelDevice::kStreamCodeSDI:
    case OrvelDevice::kStreamCodeADAT:
    case OrvelDevice::kStreamCodeOutput: return 8;
    case OrvelDevice::kStreamCodeSPDIF: return 2;
    // The AES and analog codes land here, and so does an unknown code, which is not reported as an
    // error.
    default: return 4;
    }
}

void Stream::Initialize()
{
    HPStream::Initialize();
    mFormatList = new HPFormatList(this);

    const UInt32 theChannels = GetChannelCountForCode(mCode);
    // Packed 24-bit samples take 3 bytes, so 8 channels give 24 bytes per frame, 4 give 12 and 2
    // give 6.
    const UInt32 theBytesPerFrame = (kStreamBitsPerChannel / 8) * theChannels;
    AudioStreamBasicDescription theFormat{};
    theFormat.mSampleRate = kStreamSampleRate;
    theFormat.mFormatID = kAudioFormatLinearPCM;
    theFormat.mFormatFlags = kSignedIntegerPackedFlags;
    theFormat.mBytesPerPacket = theBytesPerFrame;
    // Uncompressed PCM has one frame per packet, which is why the packet and frame byte counts are
    // equal.
    theFormat.mFramesPerPacket = 1;
    theFormat.mBytesPerFrame = theBytesPerFrame;
    theFormat.mChannelsPerFrame = theChannels;
    theFormat.mBitsPerChannel = kStreamBitsPerChannel;

    // Minimum and maximum are the same, so the range holds a single rate.
    const AudioValueRange theRates = {kStreamSampleRate, kStreamSampleRate};
    mFormatList->AddPhysicalFormat(theRates, theFormat);
    mFormatList->DirectSetCurrentPhysicalFormat(theFormat);
    AddProperty(mFormatList);
}

void Stream::Teardown()
{
    // Skipped when Initialize never built a list or Teardown has already run.
    if (mFormatList != nullptr) {
        // The list must be detached before it is deleted, or the stream's properties would still
        // refer to freed memory. Clearing the pointer afterwards keeps the destructor from
        // deleting it again and makes later format calls throw.
        RemoveProperty(mFormatList);
        delete mFormatList;
        mFormatList = nullptr;
    }
    HPStream::Teardown();
}

void Stream::SetPropertyData(const HPPropertyAddress& inAddress, UInt32 inDataSize, const void* inData,
                             const AudioTimeStamp* inWhen)
{
    HPStream::SetPropertyData(inAddress, inDataSize, inData, inWhen);
    // Reached only if the base class did not throw, so a failed set announces nothing.
    PropertyChanged(inAddress);
    if (inAddress.mSelector == kAudioDevicePropertyStreamFormat) {
        // The physical format is announced for the same channel and section as the stream format.
        PropertyChanged(HPPropertyAddress(kAudioStreamPropertyPhysicalFormat, inAddress.mChannel, inAddress.mSection));
    }
}

CFStringRef Stream::CopyStreamName() const
{
    // CFRetain must not be given null, so a stream without a name returns null. Otherwise the
    // caller receives its own reference and has to release it.
    if (mName != nullptr) {
        CFRetain(mName);
    }
    return mName;
}

UInt32 Stream::GetTerminalType() const { return kTerminalType; }

bool Stream::ChangePhysicalFormat(const AudioStreamBasicDescription&, const AudioStreamBasicDescription& inNewFormat)
{
    // The cast is unchecked: the owning device must be an OrvelDevice. The format list is not
    // touched here.
    static_cast<OrvelDevice*>(GetOwningDevice())->SetSettings(inNewFormat);
    return true;
}

void Stream::PhysicalFormatChanged(const AudioStreamBasicDescription& inOldFormat,
                                   const AudioStreamBasicDescription& inNewFormat)
{
    // Equal formats return before GetFormatList is called, so this case does not throw even
    // without a list.
    if (inOldFormat == inNewFormat) {
        return;
    }
    GetFormatList().DirectSetCurrentPhysicalFormat(inNewFormat);
}

HPFormatList& Stream::GetFormatList() const
{
    if (mFormatList == nullptr) {
        CAThrowWithMessage("Stream::GetFormatList: the stream has no format list", kAudioHardwareIllegalOperationError);
    }
    // The method is const but the list it returns is not, which lets the const getters and the
    // setters share this one check.
    return *mFormatList;
}

Float64 Stream::GetCurrentNominalSampleRate() const { return GetFormatList().GetCurrentNominalSampleRate(); }

void Stream::SetCurrentNominalSampleRate(Float64 inSampleRate)
{
    GetFormatList().SetCurrentNominalSampleRate(inSampleRate);
}

UInt32 Stream::GetNumberNominalSampleRateRanges() const { return GetFormatList().GetNumberNominalSampleRateRanges(); }

void Stream::GetAvailableNominalSampleRateRangeByIndex(UInt32 inIndex, AudioValueRange& outRange) const
{
    GetFormatList().GetAvailableNominalSampleRateRangeByIndex(inIndex, outRange);
}

bool Stream::SupportsNominalSampleRate(Float64 inSampleRate) const
{
    return GetFormatList().SupportsNominalSampleRate(inSampleRate);
}

void Stream::GetCurrentVirtualFormat(AudioStreamBasicDescription& outFormat) const
{
    GetFormatList().GetCurrentVirtualFormat(outFormat);
}

void Stream::SetCurrentVirtualFormat(const AudioStreamBasicDescription& inFormat)
{
    GetFormatList().SetCurrentVirtualFormat(inFormat);
}

UInt32 Stream::GetNumberAvailableVirtualFormats() const { return GetFormatList().GetNumberAvailableVirtualFormats(); }

void Stream::GetAvailableVirtualFormatByIndex(UInt32 inIndex, AudioStreamBasicDescription& outFormat) const
{
    GetFormatList().GetAvailableVirtualFormatByIndex(inIndex, outFormat);
}

bool Stream::SupportsVirtualFormat(const AudioStreamBasicDescription& inFormat) const
{
    return GetFormatList().SupportsVirtualFormat(inFormat);
}

// The caller's format is both the request and the result: the list receives it by reference and
// can overwrite it.
void Stream::BestMatchForVirtualFormat(AudioStreamBasicDescription& ioFormat) const
{
    GetFormatList().BestMatchForVirtualFormat(ioFormat);
}

void Stream::GetCurrentPhysicalFormat(AudioStreamBasicDescription& outFormat) const
{
    GetFormatList().GetCurrentPhysicalFormat(outFormat);
}

// Goes through the list's ordinary setter, unlike PhysicalFormatChanged, which uses the direct
// one.
void Stream::SetCurrentPhysicalFormat(const AudioStreamBasicDescription& inFormat)
{
    GetFormatList().SetCurrentPhysicalFormat(inFormat);
}

UInt32 Stream::GetNumberAvailablePhysicalFormats() const { return GetFormatList().GetNumberAvailablePhysicalFormats(); }

void Stream::GetAvailablePhysicalFormatByIndex(UInt32 inIndex, AudioStreamBasicDescription& outFormat) const
{
    GetFormatList().GetAvailablePhysicalFormatByIndex(inIndex, outFormat);
}

bool Stream::SupportsPhysicalFormat(const AudioStreamBasicDescription& inFormat) const
{
    return GetFormatList().SupportsPhysicalFormat(inFormat);
}

void Stream::BestMatchForPhysicalFormat(AudioStreamBasicDescription& ioFormat) const
{
    GetFormatList().BestMatchForPhysicalFormat(ioFormat);
}

}  // namespace Orvel
}  // namespace HALPlugIn
}  // namespace CA
}  // namespace Zent
