/*
 * Answers reads and writes of a stream's format and rate properties from sorted lists and one
 * stored physical format. Reads go through the virtual accessors, which derive the virtual format
 * and nominal rate on demand. Writes take two stages: SetData validates the request and hands a
 * command to the device, and the SetCurrent methods later ask the stream, store the new format and
 * propagate it. Host notifications are a separate step, taken by
 * BroadcastFormatChangedNotifications with the old and new formats. Format comparisons use an
 * equality in which zero fields act as wildcards, so a partly filled format can count as
 * supported.
 */
#include "framework/HPFormatList.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "framework/HPChangeFormatCommand.h"
#include "framework/HPDevice.h"
#include "framework/HPStream.h"
#include "platform/AudioHardware.h"
#include "support/CAException.h"

namespace {

// Derived from the array, so adding a selector to kSelectors also extends the index range that
// GetImplementedAddressByIndex accepts.
constexpr UInt32 kNumberImplementedSelectors = UInt32(std::size(HPFormatList::kSelectors));

// Sizes of one element in a client buffer. GetDataSize multiplies them by a count, and GetData
// divides the buffer size by them to see how many whole elements fit.
constexpr UInt32 kFormatSize = sizeof(AudioStreamBasicDescription);
constexpr UInt32 kRateSize = sizeof(Float64);
constexpr UInt32 kRangeSize = sizeof(AudioValueRange);

// Copies a format with its reserved word cleared, so that no stored or
// returned format carries whatever a caller left there.
void CopyFormat(AudioStreamBasicDescription& outFormat, const AudioStreamBasicDescription& inFormat)
{
    outFormat = inFormat;
    outFormat.mReserved = 0;
}

// Property data arrives as untyped bytes with no promise of alignment, so the format is copied out
// rather than read through a cast pointer.
AudioStreamBasicDescription ReadFormat(const void* inData)
{
    AudioStreamBasicDescription format;
    std::memcpy(&format, inData, kFormatSize);
    return format;
}

// Works on a copy, so the physical format passed in keeps its own sample layout.
AudioStreamBasicDescription Normalized(const AudioStreamBasicDescription& inFormat)
{
    AudioStreamBasicDescription format = inFormat;
    CAAudioStreamBasicDescription::NormalizeLinearPCMFormat(format);
    return format;
}

}  // namespace

HPFormatList::HPFormatList(HPStream* inOwningStream) : HPProperty(), mOwningStream(inOwningStream)
{
    CAAudioStreamBasicDescription::ResetFormat(mCurrentPhysicalFormat);
    // The reserved word is cleared separately, so that it is zero from the start, as CopyFormat
    // keeps it afterwards.
    mCurrentPhysicalFormat.mReserved = 0;
}

HPFormatList::~HPFormatList() = default;

bool HPFormatList::IsSettable(const HPPropertyAddress& inAddress) const
{
    // Only the selector decides; channel and section are ignored. The three settable selectors are
    // the same ones SetData has a case for, so the two switches must change together.
    switch (inAddress.mSelector) {
    case kAudioDevicePropertyNominalSampleRate:
    case kAudioDevicePropertyStreamFormat:
    case kAudioStreamPropertyPhysicalFormat: return true;
    default: return false;
    }
}

// The list selectors report the room needed for every current element, which is zero while a list
// is empty. The "supported" and "match" selectors report one format, because the client passes a
// format in through the same buffer.
UInt32 HPFormatList::GetDataSize(const HPPropertyAddress& inAddress) const
{
    switch (inAddress.mSelector) {
    case kAudioDevicePropertyNominalSampleRate: return kRateSize;
    case kAudioDevicePropertyAvailableNominalSampleRates: return kRangeSize * GetNumberNominalSampleRateRanges();
    case kAudioDevicePropertyStreamFormat:
    case kAudioDevicePropertyStreamFormatSupported:
    case kAudioDevicePropertyStreamFormatMatch:
    case kAudioStreamPropertyPhysicalFormat:
    case kAudioStreamPropertyPhysicalFormatSupported:
    case kAudioStreamPropertyPhysicalFormatMatch: return kFormatSize;
    case kAudioDevicePropertyStreamFormats: return kFormatSize * GetNumberAvailableVirtualFormats();
    case kAudioStreamPropertyPhysicalFormats: return kFormatSize * GetNumberAvailablePhysicalFormats();
    default: return 0;
    }
}

// Single-value selectors insist on the exact size and throw otherwise. List selectors accept any
// size, write as many whole elements as fit and report the bytes written in ioDataSize. An unknown
// selector leaves both the size and the buffer untouched.
void HPFormatList::GetData(const HPPropertyAddress& inAddress, UInt32& ioDataSize, void* outData) const
{
    switch (inAddress.mSelector) {
    case kAudioDevicePropertyNominalSampleRate: {
        if (ioDataSize != kRateSize) {
            CAThrowWithMessage("HPFormatList::GetData: wrong data size for kAudioDevicePropertyNominalSampleRate",
                               kAudioHardwareBadPropertySizeError);
        }
        const Float64 rate = GetCurrentNominalSampleRate();
        std::memcpy(outData, &rate, kRateSize);
        break;
    }
    case kAudioDevicePropertyAvailableNominalSampleRates: {
        // Integer division drops a partial element. With 16-byte ranges, a 40-byte buffer has room
        // for two, so a list of three yields two ranges and ioDataSize becomes 32.
        const UInt32 count = std::min(GetNumberNominalSampleRateRanges(), ioDataSize / kRangeSize);
        auto* out = static_cast<char*>(outData);
        for (UInt32 index = 0; index < count; ++index) {
            AudioValueRange range;
            // The index stays below the count, so the accessor's out-of-range throw is not reached
            // here.
            GetAvailableNominalSampleRateRangeByIndex(index, range);
            std::memcpy(out + index * kRangeSize, &range, kRangeSize);
        }
        ioDataSize = count * kRangeSize;
        break;
    }
    case kAudioDevicePropertyStreamFormat: {
        if (ioDataSize != kFormatSize) {
            CAThrowWithMessage("HPFormatList::GetData: wrong data size for kAudioDevicePropertyStreamFormat",
                               kAudioHardwareBadPropertySizeError);
        }
        AudioStreamBasicDescription format;
        // Computed from the physical format at the moment of the read, so it follows each change
        // without being stored.
        GetCurrentVirtualFormat(format);
        std::memcpy(outData, &format, kFormatSize);
        break;
    }
    case kAudioDevicePropertyStreamFormats: {
        // The same clipping as for the rate ranges: with 40-byte formats, a 100-byte buffer
        // receives at most two and ioDataSize becomes 80.
        const UInt32 count = std::min(GetNumberAvailableVirtualFormats(), ioDataSize / kFormatSize);
        auto* out = static_cast<char*>(outData);
        for (UInt32 index = 0; index < count; ++index) {
            AudioStreamBasicDescription format;
            GetAvailableVirtualFormatByIndex(index, format);
            std::memcpy(out + index * kFormatSize, &format, kFormatSize);
        }
        ioDataSize = count * kFormatSize;
        break;
    }
    // A question rather than a read: the candidate format is taken from outData. Returning
    // normally means yes, the exception means no, and the buffer is not written in either case.
    case kAudioDevicePropertyStreamFormatSupported:
        if (ioDataSize != kFormatSize) {
            CAThrowWithMessage("HPFormatList::GetData: wrong data size for kAudioDevicePropertyStreamFormatSupported",
                               kAudioHardwareBadPropertySizeError);
        }
        if (!SupportsVirtualFormat(ReadFormat(outData))) {
            CAThrowWithMessage("HPFormatList::GetData: kAudioDevicePropertyStreamFormatSupported: format not supported",
                               kAudioDeviceUnsupportedFormatError);
        }
        break;
    case kAudioDevicePropertyStreamFormatMatch: {
        if (ioDataSize != kFormatSize) {
            CAThrowWithMessage("HPFormatList::GetData: wrong data size for kAudioDevicePropertyStreamFormatMatch",
                               kAudioHardwareBadPropertySizeError);
        }
        // The buffer serves as both input and output: the request is read first and then
        // overwritten with the match. With no virtual formats in the list, the client gets its own
        // request back.
        AudioStreamBasicDescription format = ReadFormat(outData);
        BestMatchForVirtualFormat(format);
        std::memcpy(outData, &format, kFormatSize);
        break;
    }
    case kAudioStreamPropertyPhysicalFormat: {
        if (ioDataSize != kFormatSize) {
            CAThrowWithMessage("HPFormatList::GetData: wrong data size for kAudioStreamPropertyPhysicalFormat",
                               kAudioHardwareBadPropertySizeError);
        }
        AudioStreamBasicDescription format;
        GetCurrentPhysicalFormat(format);
        std::memcpy(outData, &format, kFormatSize);
        break;
    }
    case kAudioStreamPropertyPhysicalFormats: {
        const UInt32 count = std::min(GetNumberAvailablePhysicalFormats(), ioDataSize / kFormatSize);
        auto* out = static_cast<char*>(outData);
        for (UInt32 index = 0; index < count; ++index) {
            AudioStreamBasicDescription format;
            GetAvailablePhysicalFormatByIndex(index, format);
            std::memcpy(out + index * kFormatSize, &format, kFormatSize);
        }
        ioDataSize = count * kFormatSize;
        break;
    }
    // The physical counterpart of the virtual question above; again the answer is whether the call
    // throws.
    case kAudioStreamPropertyPhysicalFormatSupported:
        if (ioDataSize != kFormatSize) {
            CAThrowWithMessage("HPFormatList::GetData: wrong data size for kAudioStreamPropertyPhysicalFormatSupported",
                               kAudioHardwareBadPropertySizeError);
        }
        if (!SupportsPhysicalFormat(ReadFormat(outData))) {
            CAThrowWithMessage(
                "HPFormatList::GetData: kAudioStreamPropertyPhysicalFormatSupported: format not supported",
                kAudioDeviceUnsupportedFormatError);
        }
        break;
    case kAudioStreamPropertyPhysicalFormatMatch: {
        if (ioDataSize != kFormatSize) {
            CAThrowWithMessage("HPFormatList::GetData: wrong data size for kAudioStreamPropertyPhysicalFormatMatch",
                               kAudioHardwareBadPropertySizeError);
        }
        AudioStreamBasicDescription format = ReadFormat(outData);
        BestMatchForPhysicalFormat(format);
        std::memcpy(outData, &format, kFormatSize);
        break;
    }
    default: break;
    }
}

// All checks happen here, before the command is built, so a bad size or an unsupported value
// reaches the caller as an exception even when the device defers the change. The stored format is
// not touched by this method itself.
void HPFormatList::SetData(const HPPropertyAddress& inAddress, UInt32 inDataSize, const void* inData,
                           const AudioTimeStamp* /*inWhen*/)
{
    AudioStreamBasicDescription requested;
    // Passed on to the command to tell it which kind of format the request holds. The rate case
    // keeps it true because it builds its request from the current physical format.
    bool isPhysical = true;
    switch (inAddress.mSelector) {
    case kAudioDevicePropertyNominalSampleRate: {
        if (inDataSize != kRateSize) {
            CAThrowWithMessage("HPFormatList::SetData: wrong data size for kAudioDevicePropertyNominalSampleRate",
                               kAudioHardwareBadPropertySizeError);
        }
        Float64 rate;
        std::memcpy(&rate, inData, kRateSize);
        if (!SupportsNominalSampleRate(rate)) {
            CAThrow(kAudioDeviceUnsupportedFormatError);
        }
        // A rate change is expressed as a complete physical format with one field replaced. If
        // 44100 Hz, 2 channels, 24 bits is current and the client asks for 48000, the request
        // becomes 48000 Hz, 2 channels, 24 bits.
        GetCurrentPhysicalFormat(requested);
        requested.mSampleRate = rate;
        break;
    }
    case kAudioDevicePropertyStreamFormat:
        if (inDataSize != kFormatSize) {
            CAThrowWithMessage("HPFormatList::SetData: wrong data size for kAudioDevicePropertyStreamFormat",
                               kAudioHardwareBadPropertySizeError);
        }
        requested = ReadFormat(inData);
        // Zero fields pass this test as wildcards and stay zero in the command;
        // SetCurrentVirtualFormat is where they are completed.
        if (!SupportsVirtualFormat(requested)) {
            CAThrowWithMessage("HPFormatList::SetData: kAudioDevicePropertyStreamFormat: format not supported",
                               kAudioDeviceUnsupportedFormatError);
        }
        isPhysical = false;
        break;
    case kAudioStreamPropertyPhysicalFormat:
        if (inDataSize != kFormatSize) {
            CAThrow(kAudioHardwareBadPropertySizeError);
        }
        requested = ReadFormat(inData);
        if (!SupportsPhysicalFormat(requested)) {
            CAThrow(kAudioDeviceUnsupportedFormatError);
        }
        break;
    // An unknown or read-only selector is ignored without an error, and no command is created.
    default: return;
    }
    // The device owns the command from here on, whether it runs it now or
    // after the current I/O cycle.
    mOwningStream->GetOwningDevice()->ExecuteCommand(new HPChangeFormatCommand(this, requested, isPhysical));
}

UInt32 HPFormatList::GetNumberAddressesImplemented() const { return kNumberImplementedSelectors; }

// An index past the end leaves outAddress as it was, unlike the format and range accessors, which
// throw.
void HPFormatList::GetImplementedAddressByIndex(UInt32 inIndex, HPPropertyAddress& outAddress) const
{
    if (inIndex < kNumberImplementedSelectors) {
        outAddress = HPPropertyAddress::AllChannelsAndSections(kSelectors[inIndex]);
    }
}

Float64 HPFormatList::GetCurrentNominalSampleRate() const { return mCurrentPhysicalFormat.mSampleRate; }

void HPFormatList::SetCurrentNominalSampleRate(Float64 inSampleRate)
{
    // Returning before the support check means that asking for the current rate succeeds even if
    // no range lists it.
    if (inSampleRate == mCurrentPhysicalFormat.mSampleRate) {
        return;
    }
    if (!SupportsNominalSampleRate(inSampleRate)) {
        CAThrowWithMessage("HPFormatList::SetCurrentNominalSampleRate: sample rate not supported",
                           kAudioDeviceUnsupportedFormatError);
    }
    // A copy is needed because mCurrentPhysicalFormat is overwritten before the change is
    // propagated, and the propagation compares old with new.
    const AudioStreamBasicDescription oldFormat = mCurrentPhysicalFormat;
    AudioStreamBasicDescription newFormat = oldFormat;
    newFormat.mSampleRate = inSampleRate;
    // The stream is asked before anything is stored. When it returns false the list keeps its
    // format and no other stream is told; the caller sees a normal return, not an exception.
    if (!mOwningStream->ChangePhysicalFormat(oldFormat, newFormat)) {
        return;
    }
    // Stored before propagating, so that code called from the propagation and reading this list
    // back already sees the new format.
    CopyFormat(mCurrentPhysicalFormat, newFormat);
    PropagatePhysicalFormatChanged(oldFormat, mCurrentPhysicalFormat);
}

UInt32 HPFormatList::GetNumberNominalSampleRateRanges() const
{
    return static_cast<UInt32>(mNominalSampleRateRanges.size());
}

void HPFormatList::GetAvailableNominalSampleRateRangeByIndex(UInt32 inIndex, AudioValueRange& outRange) const
{
    if (inIndex >= mNominalSampleRateRanges.size()) {
        CAThrowWithMessage("HPFormatList::GetAvailableNominalSampleRateRangeByIndex: index out of range",
                           kAudioHardwareIllegalOperationError);
    }
    outRange = mNominalSampleRateRanges[inIndex];
}

bool HPFormatList::SupportsNominalSampleRate(Float64 inSampleRate) const
{
    return std::any_of(mNominalSampleRateRanges.begin(), mNominalSampleRateRanges.end(),
                       [inSampleRate](const AudioValueRange& range) {
                           // Both bounds are included, so a fixed rate is a range with equal ends:
                           // 44100 to 44100 accepts exactly 44100. A NaN rate fails both
                           // comparisons and is unsupported.
                           return range.mMinimum <= inSampleRate && inSampleRate <= range.mMaximum;
                       });
}

void HPFormatList::GetCurrentVirtualFormat(AudioStreamBasicDescription& outFormat) const
{
    // Nothing is cached, so the virtual format cannot drift away from the physical one.
    CopyFormat(outFormat, Normalized(mCurrentPhysicalFormat));
}

// Turns a virtual request into a physical format in four steps: fill the open fields, drop the
// sample layout, pick a physical format, then verify the pick, because the matching can return an
// unrelated entry.
void HPFormatList::SetCurrentVirtualFormat(const AudioStreamBasicDescription& inFormat)
{
    AudioStreamBasicDescription currentVirtual;
    GetCurrentVirtualFormat(currentVirtual);
    AudioStreamBasicDescription filled = inFormat;
    // Open fields come from the current virtual format. A request giving just 48000 Hz while 2
    // channels are current therefore becomes a request for 48000 Hz with 2 channels.
    CAAudioStreamBasicDescription::FillOutFormat(filled, currentVirtual);

    // A linear PCM request names a rate and a channel count; the sample
    // layout is the physical format's business.
    AudioStreamBasicDescription match = filled;
    if (match.mFormatID == kAudioFormatLinearPCM) {
        // Zeroed fields match anything. A request for 48000 Hz, 2 channels, 32-bit float thus
        // matches a 16-bit or 24-bit physical format with that rate and channel count; left in
        // place, the float layout would rule both out.
        match.mFormatFlags = 0;
        match.mBytesPerPacket = 0;
        match.mBytesPerFrame = 0;
        match.mBitsPerChannel = 0;
        match.mFramesPerPacket = 1;
    }
    if (match == mCurrentPhysicalFormat) {
        // The current physical format already serves the request: keep it
        // rather than switch to the first format in list order (which
        // could silently lower the bit depth).
        CopyFormat(match, mCurrentPhysicalFormat);
    } else {
        // Takes the first equal format in ascending order, or the last one in the list if none is
        // equal.
        BestMatchForPhysicalFormat(match);
    }

    // These three checks catch the fallback of BestMatch. If 96000 Hz is requested and no entry
    // fits, match may hold the last entry at 48000; 48000 differs from 96000, so the call throws
    // instead of switching. The fields are compared exactly, without wildcards, against the filled
    // request.
    if (match.mFormatID != filled.mFormatID) {
        CAThrowWithMessage("HPFormatList::SetCurrentVirtualFormat: format not supported (format ID)",
                           kAudioDeviceUnsupportedFormatError);
    }
    if (match.mSampleRate != filled.mSampleRate) {
        CAThrowWithMessage("HPFormatList::SetCurrentVirtualFormat: format not supported (sample rate)",
                           kAudioDeviceUnsupportedFormatError);
    }
    if (match.mChannelsPerFrame != filled.mChannelsPerFrame) {
        CAThrowWithMessage("HPFormatList::SetCurrentVirtualFormat: format not supported (number channels)",
                           kAudioDeviceUnsupportedFormatError);
    }
    // Reached when the current format was kept above or when the search led back to it; the stream
    // is then not asked to change anything.
    if (match == mCurrentPhysicalFormat) {
        return;
    }
    const AudioStreamBasicDescription oldFormat = mCurrentPhysicalFormat;
    if (!mOwningStream->ChangePhysicalFormat(oldFormat, match)) {
        return;
    }
    // Same order as in SetCurrentNominalSampleRate: stream first, then store, then propagate with
    // the saved old format.
    CopyFormat(mCurrentPhysicalFormat, match);
    PropagatePhysicalFormatChanged(oldFormat, mCurrentPhysicalFormat);
}

UInt32 HPFormatList::GetNumberAvailableVirtualFormats() const { return static_cast<UInt32>(mVirtualFormats.size()); }

void HPFormatList::GetAvailableVirtualFormatByIndex(UInt32 inIndex, AudioStreamBasicDescription& outFormat) const
{
    if (inIndex >= mVirtualFormats.size()) {
        CAThrowWithMessage("HPFormatList::GetAvailableVirtualFormatByIndex: index out of range",
                           kAudioHardwareIllegalOperationError);
    }
    CopyFormat(outFormat, mVirtualFormats[inIndex]);
}

// Because zero fields are wildcards, true means that some virtual format fits the request, not
// that every field was given.
bool HPFormatList::SupportsVirtualFormat(const AudioStreamBasicDescription& inFormat) const
{
    return ContainsFormat(mVirtualFormats, inFormat);
}

void HPFormatList::BestMatchForVirtualFormat(AudioStreamBasicDescription& ioFormat) const
{
    BestMatch(mVirtualFormats, ioFormat);
}

void HPFormatList::GetCurrentPhysicalFormat(AudioStreamBasicDescription& outFormat) const
{
    CopyFormat(outFormat, mCurrentPhysicalFormat);
}

// Completes a partial request in up to two attempts and then applies it. Say 44100 Hz, 2 channels,
// 24 bits with 6 bytes per frame is current and the request names just 16 bits. The first attempt
// gives 16 bits with 6 bytes per frame, which is unsupported; the second finds the 16-bit entry
// and takes its 4 bytes per frame.
void HPFormatList::SetCurrentPhysicalFormat(const AudioStreamBasicDescription& inFormat)
{
    AudioStreamBasicDescription filled = inFormat;
    CAAudioStreamBasicDescription::FillOutFormat(filled, mCurrentPhysicalFormat);
    // Compares the raw request, not the filled one: if every field the request names agrees with
    // the current format, there is nothing to change.
    if (inFormat == mCurrentPhysicalFormat) {
        return;
    }
    // Rejects a request that no physical format fits, even with its open fields as wildcards.
    // Later steps rely on this: from here on, inFormat has at least one match.
    if (!SupportsPhysicalFormat(inFormat)) {
        CAThrowWithMessage("HPFormatList::SetCurrentPhysicalFormat: format not supported",
                           kAudioDeviceUnsupportedFormatError);
    }
    if (!SupportsPhysicalFormat(filled)) {
        // Completing a partial request from the current format mixed two
        // formats (say 16 bits with the 24-bit frame size) into one the
        // hardware cannot run. Complete it from the supported format it
        // names instead; fields that one leaves open still come from the
        // current format.
        // The rate, format ID and channel count the request leaves open are
        // kept from the current format when some supported format has them.
        AudioStreamBasicDescription supported = inFormat;
        if (supported.mSampleRate == 0.0) {
            supported.mSampleRate = mCurrentPhysicalFormat.mSampleRate;
        }
        if (supported.mFormatID == 0) {
            supported.mFormatID = mCurrentPhysicalFormat.mFormatID;
        }
        if (supported.mChannelsPerFrame == 0) {
            supported.mChannelsPerFrame = mCurrentPhysicalFormat.mChannelsPerFrame;
        }
        // No supported format combines the request with the kept fields, so the request goes back
        // to its bare form and the match may bring a different rate, format ID or channel count.
        if (!SupportsPhysicalFormat(supported)) {
            supported = inFormat;
        }
        // Both possible values of supported have passed SupportsPhysicalFormat, so this finds an
        // equal entry and does not end in the fallback to the last one.
        BestMatchForPhysicalFormat(supported);
        // Rebuilt from the request, since the first attempt already filled it with current values.
        // The order of the two fills sets the priority: the request's own fields, then the
        // supported format, then the current format for whatever is still zero.
        filled = inFormat;
        CAAudioStreamBasicDescription::FillOutFormat(filled, supported);
        CAAudioStreamBasicDescription::FillOutFormat(filled, mCurrentPhysicalFormat);
    }
    const AudioStreamBasicDescription oldFormat = mCurrentPhysicalFormat;
    if (!mOwningStream->ChangePhysicalFormat(oldFormat, filled)) {
        return;
    }
    // The filled format is stored, not the raw request, so zero fields of the request do not end
    // up in the current format.
    CopyFormat(mCurrentPhysicalFormat, filled);
    PropagatePhysicalFormatChanged(oldFormat, mCurrentPhysicalFormat);
}

UInt32 HPFormatList::GetNumberAvailablePhysicalFormats() const { return static_cast<UInt32>(mPhysicalFormats.size()); }

void HPFormatList::GetAvailablePhysicalFormatByIndex(UInt32 inIndex, AudioStreamBasicDescription& outFormat) const
{
    if (inIndex >= mPhysicalFormats.size()) {
        CAThrowWithMessage("HPFormatList::GetAvailablePhysicalFormatByIndex: index out of range",
                           kAudioHardwareIllegalOperationError);
    }
    CopyFormat(outFormat, mPhysicalFormats[inIndex]);
}

bool HPFormatList::SupportsPhysicalFormat(const AudioStreamBasicDescription& inFormat) const
{
    return ContainsFormat(mPhysicalFormats, inFormat);
}

void HPFormatList::BestMatchForPhysicalFormat(AudioStreamBasicDescription& ioFormat) const
{
    BestMatch(mPhysicalFormats, ioFormat);
}

void HPFormatList::AddPhysicalFormat(const AudioValueRange& inRates, const AudioStreamBasicDescription& inFormat)
{
    // The format and its rate range are tested independently: adding a known format with a new
    // range adds just the range.
    if (!SupportsPhysicalFormat(inFormat)) {
        InsertFormat(mPhysicalFormats, inFormat);
        const AudioStreamBasicDescription image = Normalized(inFormat);
        // Physical formats that differ only in sample layout share one image. 16-bit and 24-bit
        // versions of 44100 Hz, 2 channels normalize to the same float format, so they give two
        // physical entries but one virtual entry.
        if (!SupportsVirtualFormat(image)) {
            InsertFormat(mVirtualFormats, image);
        }
    }
    // Just identical bounds count as a duplicate. Overlapping or nested ranges are kept side by
    // side, which does no harm to SupportsNominalSampleRate, as one containing range is enough.
    const bool rangePresent = std::any_of(
        mNominalSampleRateRanges.begin(), mNominalSampleRateRanges.end(), [&inRates](const AudioValueRange& range) {
            return range.mMinimum == inRates.mMinimum && range.mMaximum == inRates.mMaximum;
        });
    if (!rangePresent) {
        // Keeps the ranges ascending by lower bound: with minimums 44100 and 96000 present, a
        // range starting at 48000 goes between them. Among equal minimums the new range goes in
        // front.
        auto position = std::lower_bound(mNominalSampleRateRanges.begin(), mNominalSampleRateRanges.end(), inRates,
                                         [](const AudioValueRange& element, const AudioValueRange& value) {
                                             return element.mMinimum < value.mMinimum;
                                         });
        mNominalSampleRateRanges.insert(position, inRates);
    }
}

void HPFormatList::DirectSetCurrentPhysicalFormat(const AudioStreamBasicDescription& inFormat)
{
    CopyFormat(mCurrentPhysicalFormat, inFormat);
}

void HPFormatList::BroadcastFormatChangedNotifications(const AudioStreamBasicDescription& inOldFormat,
                                                       const AudioStreamBasicDescription& inNewFormat)
{
    if (inOldFormat == inNewFormat) {
        return;
    }
    const bool rateChanged = inOldFormat.mSampleRate != inNewFormat.mSampleRate;
    const bool channelsChanged = inOldFormat.mChannelsPerFrame != inNewFormat.mChannelsPerFrame;
    // Comparing normalized images hides pure layout changes. Going from 16 to 24 bits at the same
    // rate and channel count sends the physical-format notifications but none for the virtual
    // format.
    const bool virtualChanged = !(Normalized(inOldFormat) == Normalized(inNewFormat));

    HPDevice* device = mOwningStream->GetOwningDevice();
    const bool isInput = mOwningStream->IsInput();
    const UInt8 section = isInput ? HPPropertyAddress::kInputSection : HPPropertyAddress::kOutputSection;
    const UInt32 startingChannel = mOwningStream->GetStartingChannel();

    // The stream's own notifications use channel 0; the device's notifications below use the
    // stream's starting channel to say which stream changed.
    mOwningStream->PropertyChanged(HPPropertyAddress(kAudioStreamPropertyPhysicalFormat, 0, section));
    if (virtualChanged) {
        mOwningStream->PropertyChanged(HPPropertyAddress(kAudioDevicePropertyStreamFormat, 0, section));
    }
    if (rateChanged) {
        mOwningStream->PropertyChanged(HPPropertyAddress(kAudioDevicePropertyNominalSampleRate, 0, section));
        // The rate belongs to the whole device, so streams of both directions hear of it, input
        // before output.
        NotifyOtherStreamsOfRate(true);
        NotifyOtherStreamsOfRate(false);
    }

    device->PropertyChanged(HPPropertyAddress(kAudioStreamPropertyPhysicalFormat, startingChannel, section));
    if (virtualChanged) {
        device->PropertyChanged(HPPropertyAddress(kAudioDevicePropertyStreamFormat, startingChannel, section));
    }
    // The first stream of a direction also speaks for the master channel.
    if (startingChannel == 1) {
        // A stream that starts at channel 3 skips this, so its change is announced on channel 3
        // alone.
        device->PropertyChanged(HPPropertyAddress(kAudioStreamPropertyPhysicalFormat, 0, section));
        if (virtualChanged) {
            device->PropertyChanged(HPPropertyAddress(kAudioDevicePropertyStreamFormat, 0, section));
        }
    }
    if (rateChanged) {
        for (bool input : {true, false}) {
            if (!device->HasSection(input)) {
                continue;
            }
            const UInt8 deviceSection = input ? HPPropertyAddress::kInputSection : HPPropertyAddress::kOutputSection;
            device->PropertyChanged(HPPropertyAddress(kAudioDevicePropertyNominalSampleRate, 0, deviceSection));
            // Latency and safety offset are counted in frames, so their values can change with the
            // rate and clients are told to read them again.
            device->PropertyChanged(HPPropertyAddress(kAudioDevicePropertyLatency, 0, deviceSection));
            device->PropertyChanged(HPPropertyAddress(kAudioDevicePropertySafetyOffset, 0, deviceSection));
        }
    }
    if (channelsChanged) {
        for (bool input : {true, false}) {
            if (device->HasSection(input)) {
                const UInt8 deviceSection =
                    input ? HPPropertyAddress::kInputSection : HPPropertyAddress::kOutputSection;
                // The stream configuration carries the channel counts of a section's streams, so
                // it is announced when the count changes, not when just the rate or sample layout
                // does.
                device->PropertyChanged(HPPropertyAddress(kAudioDevicePropertyStreamConfiguration, 0, deviceSection));
            }
        }
    }
}

void HPFormatList::NotifyOtherStreamsOfRate(bool inIsInput) const
{
    HPDevice* device = mOwningStream->GetOwningDevice();
    if (!device->HasSection(inIsInput)) {
        return;
    }
    const UInt8 section = inIsInput ? HPPropertyAddress::kInputSection : HPPropertyAddress::kOutputSection;
    const UInt32 count = device->GetNumberStreams(inIsInput);
    for (UInt32 index = 0; index < count; ++index) {
        HPStream* stream = device->GetStreamByIndex(inIsInput, index);
        // The owning stream is skipped because the broadcast has already sent it this
        // notification; a null stream is passed over.
        if (stream != nullptr && stream != mOwningStream) {
            stream->PropertyChanged(HPPropertyAddress(kAudioDevicePropertyNominalSampleRate, 0, section));
        }
    }
}

void HPFormatList::PropagatePhysicalFormatChanged(const AudioStreamBasicDescription& inOldFormat,
                                                  const AudioStreamBasicDescription& inNewFormat)
{
    if (inOldFormat == inNewFormat) {
        return;
    }
    HPDevice* device = mOwningStream->GetOwningDevice();
    // Other streams are involved just for a rate change; a new bit depth or channel count concerns
    // the owning stream alone.
    if (inOldFormat.mSampleRate != inNewFormat.mSampleRate) {
        for (bool input : {true, false}) {
            if (!device->HasSection(input)) {
                continue;
            }
            const UInt32 count = device->GetNumberStreams(input);
            for (UInt32 index = 0; index < count; ++index) {
                HPStream* stream = device->GetStreamByIndex(input, index);
                if (stream == nullptr || stream == mOwningStream) {
                    continue;
                }
                AudioStreamBasicDescription current;
                stream->GetCurrentPhysicalFormat(current);
                AudioStreamBasicDescription following = current;
                // Each stream keeps its own format apart from the rate. If this stream moves from
                // 44100 to 48000, a 16-bit mono input stream at 44100 is told of a change to
                // 16-bit mono at 48000.
                following.mSampleRate = inNewFormat.mSampleRate;
                stream->PhysicalFormatChanged(current, following);
            }
        }
    }
    // Comes after the loop, so the device hears of the change once its other streams have been
    // told of the new rate.
    device->PhysicalFormatChanged(mOwningStream, inOldFormat, inNewFormat);
}

// The position matters beyond tidiness: BestMatch returns the first equal entry and falls back to
// the last, so the sort order decides which format a loose request selects. Callers test for
// duplicates beforehand; this function does not.
void HPFormatList::InsertFormat(FormatVector& ioFormats, const AudioStreamBasicDescription& inFormat)
{
    CAAudioStreamBasicDescription format(inFormat);
    format.mReserved = 0;
    auto position =
        std::lower_bound(ioFormats.begin(), ioFormats.end(), format,
                         [](const CAAudioStreamBasicDescription& element, const CAAudioStreamBasicDescription& value) {
                             // The casts make the comparison use the operator defined for the
                             // plain struct; ContainsFormat and BestMatch do the same for
                             // equality.
                             return static_cast<const AudioStreamBasicDescription&>(element) <
                                    static_cast<const AudioStreamBasicDescription&>(value);
                         });
    ioFormats.insert(position, format);
}

bool HPFormatList::ContainsFormat(const FormatVector& inFormats, const AudioStreamBasicDescription& inFormat)
{
    return std::any_of(inFormats.begin(), inFormats.end(), [&inFormat](const CAAudioStreamBasicDescription& element) {
        return static_cast<const AudioStreamBasicDescription&>(element) == inFormat;
    });
}

void HPFormatList::BestMatch(const FormatVector& inFormats, AudioStreamBasicDescription& ioFormat)
{
    // Needed before the fallback below, since calling back() on an empty vector is undefined.
    if (inFormats.empty()) {
        return;
    }
    for (const CAAudioStreamBasicDescription& element : inFormats) {
        if (static_cast<const AudioStreamBasicDescription&>(element) == ioFormat) {
            // Replaces the request with the stored entry, which also fills in the fields that were
            // left zero as wildcards.
            CopyFormat(ioFormat, element);
            return;
        }
    }
    // The fallback is the greatest entry, not the nearest one, and nothing signals that it was
    // used. A caller that needs a true match must test support first or compare the result, as the
    // two SetCurrent format methods do.
    CopyFormat(ioFormat, inFormats.back());
}
