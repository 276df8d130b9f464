/*
 * Passes interleaved frames from one thread to another through two counters that only grow: their
 * difference is the fill, their low bits the place in the buffer. Each side publishes its own
 * counter with release after copying and loads the other's with acquire, so samples are in place
 * before they are counted, and a slot is free before it is reused.
 */
#include "tools/SampleRing.h"

#include <algorithm>
#include <bit>
#include <cstring>

SampleRing::SampleRing(size_t inFrames, UInt32 inChannels)
    : mChannels(inChannels),
      mCapacity(std::bit_ceil(std::max<size_t>(inFrames, 1))),
      mSamples(mCapacity * inChannels, 0.0f)
{
}

size_t SampleRing::GetWritableFrames() const
{
    return mCapacity - (mWritten.load(std::memory_order_relaxed) - mRead.load(std::memory_order_acquire));
}

size_t SampleRing::GetReadableFrames() const
{
    return mWritten.load(std::memory_order_acquire) - mRead.load(std::memory_order_relaxed);
}

size_t SampleRing::Write(const float* inFrames, size_t inCount)
{
    size_t count = std::min(inCount, GetWritableFrames());
    size_t at = mWritten.load(std::memory_order_relaxed);
    CopyIn(at, inFrames, count);
    mWritten.store(at + count, std::memory_order_release);
    return count;
}

size_t SampleRing::Read(float* outFrames, size_t inCount)
{
    size_t count = std::min(inCount, GetReadableFrames());
    size_t at = mRead.load(std::memory_order_relaxed);
    CopyOut(at, outFrames, count);
    mRead.store(at + count, std::memory_order_release);
    return count;
}

void SampleRing::CopyIn(size_t inAt, const float* inFrames, size_t inCount)
{
    // The mask stands in for a modulo because the capacity is a power of two. With capacity 8,
    // inAt 14 and 5 frames, start is 6: 2 frames go to the end and 3 to the front.
    size_t start = inAt & (mCapacity - 1);
    size_t first = std::min(inCount, mCapacity - start);
    std::memcpy(&mSamples[start * mChannels], inFrames, first * mChannels * sizeof(float));
    std::memcpy(mSamples.data(), inFrames + first * mChannels, (inCount - first) * mChannels * sizeof(float));
}

void SampleRing::CopyOut(size_t inAt, float* outFrames, size_t inCount) const
{
    size_t start = inAt & (mCapacity - 1);
    size_t first = std::min(inCount, mCapacity - start);
    std::memcpy(outFrames, &mSamples[start * mChannels], first * mChannels * sizeof(float));
    std::memcpy(outFrames + first * mChannels, mSamples.data(), (inCount - first) * mChannels * sizeof(float));
}
