/*
 * Keeps an audio buffer list whose records all point into one block, so a single allocation or a
 * single borrowed pointer serves every buffer. The constructor makes the records without memory;
 * AllocateBuffers or UseExternalBuffer then supplies it, and DeallocateBuffers returns the list to
 * that empty state. The block pointer, the capacity per buffer and the borrowing flag change
 * together, since the flag decides whether the block may be freed here.
 */
#include "support/CABufferList.h"

#include <cstdlib>
#include <cstring>

#include "platform/AudioHardware.h"
#include "support/CAAudioBufferList.h"
#include "support/CAException.h"

CABufferList::CABufferList(const char* name, UInt32 numberBuffers, UInt32 channelsPerBuffer)
    : mName(name), mList(CAAudioBufferList::Create(numberBuffers)), mChannelsPerBuffer(channelsPerBuffer)
{
    if (mList == nullptr) {
        CAThrowWithMessage("CABufferList::CABufferList: out of memory", kAudioHardwareUnspecifiedError);
    }
    for (UInt32 i = 0; i < numberBuffers; ++i) {
        mList->mBuffers[i].mNumberChannels = channelsPerBuffer;
    }
}

CABufferList::~CABufferList()
{
    DeallocateBuffers();
    CAAudioBufferList::Destroy(mList);
}

void CABufferList::AllocateBuffers(UInt32 numberBytes)
{
    // A new list has capacity 0, so a request for 0 bytes passes the size test; the second test
    // still sends it on to get a block.
    if (numberBytes <= mCapacity && (mBlock != nullptr || mBorrowing)) {
        return;
    }
    const UInt32 count = mList->mNumberBuffers;
    std::size_t sliceSize = numberBytes;
    // With two buffers, 100 bytes become 96 + 16 = 112, or 7 times 16. For 112 bytes the sum is
    // 128, an even multiple, and setting bit 16 makes it 144, or 9 times 16.
    if (count >= 2) {
        // An odd multiple of 16: consecutive slices never start a multiple of
        // 32 bytes apart, so they do not compete for the same cache sets.
        sliceSize = ((sliceSize & ~std::size_t(0xF)) + 16) | 16;
    }
    if (sliceSize > 0xFFFFFFFFu) {
        // A buffer's size must fit its 32-bit record.
        CAThrowWithMessage("CABufferList::AllocateBuffers: buffer too large", kAudioHardwareUnspecifiedError);
    }
    const std::size_t total = sliceSize * count;
    // calloc may return null for a size of 0, which would look like a lack of memory, so at least
    // one byte is requested.
    auto* block = static_cast<UInt8*>(std::calloc(total == 0 ? 1 : total, 1));
    if (block == nullptr) {
        CAThrowWithMessage("CABufferList::AllocateBuffers: out of memory", kAudioHardwareUnspecifiedError);
    }
    for (UInt32 i = 0; i < count; ++i) {
        AudioBuffer& buffer = mList->mBuffers[i];
        UInt8* slice = block + std::size_t(i) * sliceSize;
        // The old data is still readable because the old block is freed only after this loop. The
        // copy stops at the smaller size, and the rest of the slice keeps calloc's zeros.
        if (buffer.mData != nullptr) {
            const std::size_t keep = buffer.mDataByteSize < sliceSize ? buffer.mDataByteSize : sliceSize;
            std::memcpy(slice, buffer.mData, keep);
        }
        buffer.mNumberChannels = mChannelsPerBuffer;
        buffer.mDataByteSize = UInt32(sliceSize);
        buffer.mData = slice;
    }
    if (!mBorrowing) {
        std::free(mBlock);
    }
    mBlock = block;
    mCapacity = UInt32(sliceSize);
    mBorrowing = false;
}

void CABufferList::DeallocateBuffers()
{
    for (UInt32 i = 0; i < mList->mNumberBuffers; ++i) {
        mList->mBuffers[i].mDataByteSize = 0;
        mList->mBuffers[i].mData = nullptr;
    }
    // A borrowed block belongs to the caller, so freeing it here would corrupt the caller's
    // memory.
    if (!mBorrowing) {
        std::free(mBlock);
    }
    mBlock = nullptr;
    mCapacity = 0;
    mBorrowing = false;
}

void CABufferList::UseExternalBuffer(void* data, UInt32 numberBytes)
{
    // Drops the previous memory first, so a null pointer or a list without buffers leaves the list
    // empty.
    DeallocateBuffers();
    const UInt32 count = mList->mNumberBuffers;
    if (data == nullptr || count == 0) {
        return;
    }
    // The division rounds down: 1000 bytes over 3 buffers give slices of 333 at offsets 0, 333 and
    // 666, and the last byte goes unused.
    const UInt32 sliceSize = numberBytes / count;
    for (UInt32 i = 0; i < count; ++i) {
        AudioBuffer& buffer = mList->mBuffers[i];
        buffer.mNumberChannels = mChannelsPerBuffer;
        buffer.mDataByteSize = sliceSize;
        buffer.mData = static_cast<UInt8*>(data) + std::size_t(i) * sliceSize;
    }
    mBlock = data;
    mCapacity = sliceSize;
    mBorrowing = true;
}
