/*
 * Serves a device's format and sample-rate properties from its streams, keeping no format data
 * here. Each request looks up its stream afresh through the device, rewrites the address for that
 * stream and forwards it, so changes to the stream list take effect on the next request. The
 * selectors it announces come from the table in HPFormatList.
 */
#include "framework/HPDeviceFormatProperty.h"

#include <iterator>

#include "framework/HPDevice.h"
#include "framework/HPFormatList.h"
#include "framework/HPStream.h"
#include "support/CAException.h"

namespace {

bool IsRateSelector(UInt32 inSelector)
{
    return (inSelector == kAudioDevicePropertyNominalSampleRate) ||
           (inSelector == kAudioDevicePropertyAvailableNominalSampleRates);
}

}  // namespace

HPDeviceFormatProperty::HPDeviceFormatProperty(HPDevice* inDevice) : HPDeviceProperty(inDevice) {}

HPDeviceFormatProperty::~HPDeviceFormatProperty() = default;

HPStream* HPDeviceFormatProperty::FindStream(const HPPropertyAddress& inAddress) const
{
    // Section 0 means output; every other section value is looked up among the input streams.
    bool isInput = inAddress.mSection != 0;
    // Channel 0 matches the direction's first stream, since no stream's channels all lie below 0.
    HPStream* theStream = mDevice->GetStreamByDeviceChannel(isInput, inAddress.mChannel);
    // The rate is the device's, whichever side carries the channel.
    if ((theStream == nullptr) && IsRateSelector(inAddress.mSelector)) {
        // On an input-only device, for example, an output-section rate request finds no output
        // stream and is answered by an input stream.
        theStream = mDevice->GetStreamByDeviceChannel(!isInput, inAddress.mChannel);
    }
    return theStream;
}

HPStream* HPDeviceFormatProperty::FindStreamOrThrow(const HPPropertyAddress& inAddress) const
{
    HPStream* theStream = FindStream(inAddress);
    if (theStream == nullptr) {
        CAThrow(kAudioHardwareUnknownPropertyError);
    }
    return theStream;
}

HPPropertyAddress HPDeviceFormatProperty::MakeStreamAddress(const HPPropertyAddress& inAddress,
                                                            const HPStream* inStream)
{
    HPPropertyAddress theAddress = inAddress;
    // Channel 0 passes through unchanged; subtracting from it would wrap the unsigned value. The
    // section is also kept, even when the stream came from the other side.
    if (theAddress.mChannel != 0) {
        theAddress.mChannel = inAddress.mChannel - inStream->GetStartingChannel();
    }
    return theAddress;
}

bool HPDeviceFormatProperty::IsActive(const HPPropertyAddress& inAddress) const
{
    HPStream* theStream = FindStream(inAddress);
    if (theStream == nullptr) {
        // A missing stream is reported by exception, so a false result comes only from the stream
        // itself.
        CAThrow((inAddress.mSelector == kAudioDevicePropertyStreamFormats) ? kAudioHardwareIllegalOperationError
                                                                           : kAudioHardwareUnknownPropertyError);
    }
    return theStream->HasProperty(MakeStreamAddress(inAddress, theStream));
}

bool HPDeviceFormatProperty::IsSettable(const HPPropertyAddress& inAddress) const
{
    HPStream* theStream = FindStreamOrThrow(inAddress);
    return theStream->PropertyIsSettable(MakeStreamAddress(inAddress, theStream));
}

UInt32 HPDeviceFormatProperty::GetDataSize(const HPPropertyAddress& inAddress) const
{
    HPStream* theStream = FindStreamOrThrow(inAddress);
    return theStream->GetPropertyDataSize(MakeStreamAddress(inAddress, theStream));
}

void HPDeviceFormatProperty::GetData(const HPPropertyAddress& inAddress, UInt32& ioDataSize, void* outData) const
{
    HPStream* theStream = FindStreamOrThrow(inAddress);
    theStream->GetPropertyData(MakeStreamAddress(inAddress, theStream), ioDataSize, outData);
}

void HPDeviceFormatProperty::SetData(const HPPropertyAddress& inAddress, UInt32 inDataSize, const void* inData,
                                     const AudioTimeStamp* inWhen)
{
    HPStream* theStream = FindStreamOrThrow(inAddress);
    // With the rate fallback, a set addressed to one section can land on a stream of the other.
    theStream->SetPropertyData(MakeStreamAddress(inAddress, theStream), inDataSize, inData, inWhen);
}

UInt32 HPDeviceFormatProperty::GetNumberAddressesImplemented() const
{
    return UInt32(std::size(HPFormatList::kSelectors));
}

void HPDeviceFormatProperty::GetImplementedAddressByIndex(UInt32 inIndex, HPPropertyAddress& outAddress) const
{
    // An index past the table leaves outAddress untouched.
    if (inIndex < std::size(HPFormatList::kSelectors)) {
        outAddress = HPPropertyAddress::AllChannelsAndSections(HPFormatList::kSelectors[inIndex]);
    }
}
