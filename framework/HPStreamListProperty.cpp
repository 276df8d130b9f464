/*
 * Answers stream list and stream configuration requests from a constant table that holds one row
 * of captureless callbacks per selector. The public methods pass the request on to that table,
 * adding the device where stream data is needed. The callbacks read the device afresh on every
 * call and nothing is cached here, so a size obtained earlier can differ from what a later data
 * request finds.
 */
#include "framework/HPStreamListProperty.h"

#include <algorithm>

#include "framework/HPDevice.h"
#include "framework/HPPropertyRow.h"
#include "framework/HPPropertyTable.h"
#include "framework/HPStream.h"
#include "support/CAAudioBufferList.h"

namespace {

using Row = HPPropertyRow<HPDevice>;

// Any nonzero section selects the same side, so the all-sections value 0xFF is treated like
// section 1 and never adds the two sides together.
UInt32 NumberStreams(const HPDevice& inDevice, const HPPropertyAddress& inAddress)
{
    return inDevice.GetNumberStreams(inAddress.mSection != 0);
}

constexpr Row kRows[] = {
    // A short buffer gets the first streams; it is not an error.
    {.mSelector = kAudioDevicePropertyStreams,
     .mName = "kAudioDevicePropertyStreams",
     .mSize =
         [](const HPDevice& inDevice, const HPPropertyAddress& inAddress) {
             return UInt32(sizeof(AudioStreamID)) * NumberStreams(inDevice, inAddress);
         },
     .mFill =
         [](const HPDevice& inDevice, const HPPropertyAddress& inAddress, UInt32& ioDataSize, void* outData) {
             // The division drops a partial trailing ID. With 4-byte IDs, a 10-byte buffer and 3
             // streams, min(2, 3) gives 2 IDs, and ioDataSize comes back as 8.
             UInt32 theCount = std::min(UInt32(ioDataSize / sizeof(AudioStreamID)), NumberStreams(inDevice, inAddress));
             for (UInt32 theIndex = 0; theIndex < theCount; ++theIndex) {
                 AudioStreamID theID = inDevice.GetStreamByIndex(inAddress.mSection != 0, theIndex)->GetObjectID();
                 Row::Write(static_cast<char*>(outData) + theIndex * sizeof(AudioStreamID), theID);
             }
             ioDataSize = UInt32(theCount * sizeof(AudioStreamID));
         }},
    {.mSelector = kAudioDevicePropertyStreamConfiguration,
     .mName = "kAudioDevicePropertyStreamConfiguration",
     .mSize =
         [](const HPDevice& inDevice, const HPPropertyAddress& inAddress) {
             // AudioBufferList declares mBuffers with a single element, so the size has to be
             // computed from the stream count; sizeof alone would be too small for two or more
             // streams.
             return CAAudioBufferList::CalculateByteSize(NumberStreams(inDevice, inAddress));
         },
     .mGet =
         [](const HPDevice& inDevice, const HPPropertyAddress& inAddress, void* outData) {
             // The count is read once so that mNumberBuffers and the loop agree. This callback is
             // given no buffer size, so outData must have room for that many entries.
             UInt32 theNumberStreams = NumberStreams(inDevice, inAddress);
             AudioBufferList* theList = static_cast<AudioBufferList*>(outData);
             theList->mNumberBuffers = theNumberStreams;
             for (UInt32 theIndex = 0; theIndex < theNumberStreams; ++theIndex) {
                 HPStream* theStream = inDevice.GetStreamByIndex(inAddress.mSection != 0, theIndex);
                 AudioBuffer& theBuffer = theList->mBuffers[theIndex];
                 theBuffer.mNumberChannels = theStream->GetCurrentNumberChannels();
                 // Bytes for one I/O buffer of this stream: 512 frames at 8 bytes per frame give
                 // 4096.
                 theBuffer.mDataByteSize =
                     inDevice.GetIOBufferFrameSize() * theStream->GetCurrentVirtualBytesPerFrame();
                 // The list describes a layout and carries no samples, so there is no memory to
                 // point to.
                 theBuffer.mData = nullptr;
             }
         }},
};

constexpr HPPropertyTable<HPDevice> kTable("HPStreamListProperty", kRows, "GetData", "SetData");

}  // namespace

HPStreamListProperty::HPStreamListProperty(HPDevice* inDevice) : HPDeviceProperty(inDevice) {}

HPStreamListProperty::~HPStreamListProperty() = default;

bool HPStreamListProperty::IsSettable(const HPPropertyAddress& inAddress) const { return kTable.IsSettable(inAddress); }

UInt32 HPStreamListProperty::GetDataSize(const HPPropertyAddress& inAddress) const
{
    return kTable.GetDataSize(*mDevice, inAddress);
}

void HPStreamListProperty::GetData(const HPPropertyAddress& inAddress, UInt32& ioDataSize, void* outData) const
{
    kTable.GetData(*mDevice, inAddress, ioDataSize, outData);
}

// Returns without consulting the table or raising an error; neither row supplies a callback for
// setting.
void HPStreamListProperty::SetData(const HPPropertyAddress&, UInt32, const void*, const AudioTimeStamp*) {}

UInt32 HPStreamListProperty::GetNumberAddressesImplemented() const { return kTable.GetNumberAddressesImplemented(); }

void HPStreamListProperty::GetImplementedAddressByIndex(UInt32 inIndex, HPPropertyAddress& outAddress) const
{
    kTable.GetImplementedAddressByIndex(inIndex, outAddress);
}
