// A lock-free ring of interleaved float frames between exactly one producer
// thread and one consumer thread: an IOProc on one side, a disk thread on
// the other. Neither side allocates, locks or waits; a side that finds too
// little room or too few frames moves what it can and says how much.
//
// The capacity is a power of two of frames, fixed at construction.
#pragma once

#include <atomic>
#include <cstddef>
#include <vector>

#include "platform/MacTypes.h"

class SampleRing {
public:
    // At least inFrames frames of inChannels channels.
    SampleRing(size_t inFrames, UInt32 inChannels);

    SampleRing(const SampleRing&) = delete;
    SampleRing& operator=(const SampleRing&) = delete;

    UInt32 GetChannels() const { return mChannels; }
    size_t GetCapacity() const { return mCapacity; }

    // Producer: frames that fit now, and writes up to inFrames of them.
    size_t GetWritableFrames() const;
    size_t Write(const float* inFrames, size_t inCount);
    // Consumer: frames waiting now, and reads up to inFrames of them.
    size_t GetReadableFrames() const;
    size_t Read(float* outFrames, size_t inCount);

private:
    // Copies inCount frames between the ring at frame index inAt and inOther.
    void CopyIn(size_t inAt, const float* inFrames, size_t inCount);
    void CopyOut(size_t inAt, float* outFrames, size_t inCount) const;

    UInt32 mChannels;
    size_t mCapacity;  // frames, a power of two
    std::vector<float> mSamples;
    // Frames ever written and read; their difference is the fill.
    alignas(64) std::atomic<size_t> mWritten{0};
    alignas(64) std::atomic<size_t> mRead{0};
};
