#include "tools/bridge/BridgeRing.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>

BridgeRing::BridgeRing(unsigned inFrames)
{
    mCapacity = 2;
    while (mCapacity < inFrames) {
        mCapacity *= 2;
    }
    mMask = mCapacity - 1;
    mFrames = std::make_unique<float[]>(size_t(mCapacity) * kChannels);
    // Kept in memory, so that the real-time ends never wait for a page. A
    // refusal (no privilege) leaves it pageable, which only costs safety.
    mlock(mFrames.get(), size_t(mCapacity) * kFrameBytes);
}

BridgeRing::~BridgeRing() { munlock(mFrames.get(), size_t(mCapacity) * kFrameBytes); }

unsigned BridgeRing::GetFill() const
{
    return mWritten.load(std::memory_order_acquire) - mRead.load(std::memory_order_acquire);
}

unsigned BridgeRing::GetSpace() const { return mCapacity - GetFill(); }

unsigned BridgeRing::Write(const float* inFrames, unsigned inCount)
{
    uint32_t written = mWritten.load(std::memory_order_relaxed);
    unsigned frames = std::min(inCount, mCapacity - (written - mRead.load(std::memory_order_acquire)));
    unsigned first = std::min(frames, mCapacity - (written & mMask));
    size_t firstBytes = size_t(first) * kFrameBytes;
    size_t restBytes = size_t(frames - first) * kFrameBytes;
    if (inFrames != nullptr) {
        std::memcpy(At(written), inFrames, firstBytes);
        std::memcpy(mFrames.get(), inFrames + size_t(first) * kChannels, restBytes);
    } else {
        std::memset(At(written), 0, firstBytes);
        std::memset(mFrames.get(), 0, restBytes);
    }
    mWritten.store(written + frames, std::memory_order_release);
    return frames;
}

unsigned BridgeRing::Read(float* outFrames, unsigned inCount)
{
    uint32_t read = mRead.load(std::memory_order_relaxed);
    unsigned frames = std::min(inCount, unsigned(mWritten.load(std::memory_order_acquire) - read));
    if (outFrames != nullptr) {
        unsigned first = std::min(frames, mCapacity - (read & mMask));
        std::memcpy(outFrames, At(read), size_t(first) * kFrameBytes);
        std::memcpy(outFrames + size_t(first) * kChannels, mFrames.get(), size_t(frames - first) * kFrameBytes);
    }
    mRead.store(read + frames, std::memory_order_release);
    return frames;
}

void BridgeRing::Peek(Piece outPieces[2]) const
{
    uint32_t read = mRead.load(std::memory_order_relaxed);
    unsigned frames = mWritten.load(std::memory_order_acquire) - read;
    unsigned first = std::min(frames, mCapacity - (read & mMask));
    outPieces[0] = {At(read), first};
    outPieces[1] = {mFrames.get(), frames - first};
}

void BridgeRing::Advance(unsigned inFrames)
{
    uint32_t read = mRead.load(std::memory_order_relaxed);
    unsigned frames = std::min(inFrames, unsigned(mWritten.load(std::memory_order_acquire) - read));
    mRead.store(read + frames, std::memory_order_release);
}

void BridgeRing::SetStamp(uint32_t inFrames, uint32_t inMicros)
{
    uint64_t word = (uint64_t(inFrames) << 32) | inMicros;
    mStamp.store(word == 0 ? 1 : word, std::memory_order_release);
}

BridgeRing::Stamp BridgeRing::GetStamp() const
{
    uint64_t word = mStamp.load(std::memory_order_acquire);
    Stamp stamp;
    stamp.valid = word != 0;
    stamp.frames = uint32_t(word >> 32);
    stamp.micros = uint32_t(word);
    return stamp;
}

void BridgeRing::Reset()
{
    mWritten.store(0, std::memory_order_release);
    mRead.store(0, std::memory_order_release);
    mStamp.store(0, std::memory_order_release);
    mLargestCycle.store(0, std::memory_order_relaxed);
}
