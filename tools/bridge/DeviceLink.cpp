/*
 * Runs one device's I/O callback and moves its audio to or from the bridge's ring. Attach clears
 * the per-run state, then adds and starts the callback; from then on each cycle goes through
 * IOProc to either Output or Input. Both copy between the stream's channel count and the ring's
 * fixed one, and both hand Stamp a frame counter to publish with a smoothed time. Counts and rates
 * cross between threads as relaxed atomics, while the plain fields belong to the I/O thread once
 * it runs.
 */
#include "tools/bridge/DeviceLink.h"

#include <algorithm>
#include <cstring>

#include "platform/AudioHardwareHost.h"
#include "tools/ToolError.h"

DeviceLink::DeviceLink(BridgeRing& ioRing, bool inIsInput, double inRate)
    : mRing(ioRing), mIsInput(inIsInput), mFilter(inRate)
{
}

DeviceLink::~DeviceLink() { Detach(); }

void DeviceLink::Attach(AudioDeviceID inDevice, const std::string& inName)
{
    // Ends any earlier run first, because the resets below touch plain fields that a running
    // IOProc would also be using.
    Detach();
    mOwed = 0;
    mLastCycle = 0;
    mFilter.Reset();
    ToolError::Check(AudioDeviceAddIOProc(inDevice, &DeviceLink::IOProc, this), "couldn't add an IOProc to " + inName);
    // Set before the start is tried, so that Detach has a device to remove the IOProc from if
    // starting fails; mStarted is still false then, which skips the stop.
    mDevice = inDevice;
    OSStatus status = AudioDeviceStart(inDevice, &DeviceLink::IOProc);
    if (status != 0) {
        Detach();
        ToolError::Check(status, "couldn't start " + inName);
    }
    mStarted = true;
}

void DeviceLink::Detach()
{
    // Makes a repeated call harmless: Attach, its failure path and the destructor all come through
    // here.
    if (mDevice == 0) {
        return;
    }
    // After a departure the device is gone and both calls fail: nothing runs.
    if (mStarted) {
        AudioDeviceStop(mDevice, &DeviceLink::IOProc);
    }
    AudioDeviceRemoveIOProc(mDevice, &DeviceLink::IOProc);
    mStarted = false;
    mDevice = 0;
}

void DeviceLink::Stamp(uint32_t inCounter)
{
    double now = AudioConvertHostTimeToNanos(AudioGetCurrentHostTime()) * 1e-9;
    // Zero marks the first cycle after Attach, which has no predecessor to measure from.
    if (mLastCycle > 0) {
        uint32_t gap = uint32_t((now - mLastCycle) * 1e6);
        if (gap > mLongestGap.load(std::memory_order_relaxed)) {
            mLongestGap.store(gap, std::memory_order_relaxed);
        }
    }
    mLastCycle = now;
    mFilter.SetRate(mMeasuredRate.load(std::memory_order_relaxed));
    double line = mFilter.Update(inCounter, now);
    // The microseconds wrap at 2^32, about every 71.6 minutes: 5000 s is stored as 705032704.
    // Readers must take a signed 32-bit difference, not compare stamps directly. The step through
    // 64 bits matters, as converting an out-of-range double straight to uint32_t is undefined.
    mRing.SetStamp(inCounter, uint32_t(uint64_t(line * 1e6)));
}

OSStatus DeviceLink::IOProc(AudioDeviceID, const AudioTimeStamp*, const AudioBufferList* inInputData,
                            const AudioTimeStamp*, AudioBufferList* outOutputData, const AudioTimeStamp*,
                            void* inClientData)
{
    auto* self = static_cast<DeviceLink*>(inClientData);
    self->mCycles.fetch_add(1, std::memory_order_relaxed);
    if (self->mIsInput) {
        if (inInputData != nullptr) {
            self->Input(inInputData);
        }
    } else if (outOutputData != nullptr) {
        self->Output(outOutputData);
    }
    return 0;
}

void DeviceLink::Output(AudioBufferList* ioData)
{
    // Late frames the device has already played as silence go first.
    mOwed -= mRing.Read(nullptr, mOwed);
    // The stamp pairs the first frame taken now with the cycle's time.
    Stamp(mRing.GetRead() + mOwed);
    for (UInt32 b = 0; b < ioData->mNumberBuffers; ++b) {
        AudioBuffer& buffer = ioData->mBuffers[b];
        if (buffer.mData == nullptr || buffer.mNumberChannels == 0) {
            continue;
        }
        auto* out = static_cast<float*>(buffer.mData);
        UInt32 channels = buffer.mNumberChannels;
        UInt32 frames = buffer.mDataByteSize / (sizeof(float) * channels);
        // Only the first buffer carries the bridge's channels.
        if (b != 0) {
            std::memset(out, 0, buffer.mDataByteSize);
            continue;
        }
        mStreamChannels.store(channels, std::memory_order_relaxed);
        mRing.NoteCycle(frames);
        UInt32 kept = std::min<UInt32>(channels, BridgeRing::kChannels);
        UInt32 done = 0;
        // Peek is repeated after each Advance, so frames lying in two pieces are taken in turn
        // through pieces[0].
        while (done < frames) {
            BridgeRing::Piece pieces[2];
            mRing.Peek(pieces);
            UInt32 take = std::min(frames - done, pieces[0].frames);
            if (take == 0) {
                break;
            }
            for (UInt32 f = 0; f < take; ++f) {
                const float* from = pieces[0].data + size_t(f) * BridgeRing::kChannels;
                float* to = out + size_t(done + f) * channels;
                std::memcpy(to, from, kept * sizeof(float));
                std::fill(to + kept, to + channels, 0.0f);
            }
            mRing.Advance(take);
            done += take;
        }
        if (done < frames) {
            std::memset(out + size_t(done) * channels, 0, size_t(frames - done) * channels * sizeof(float));
            mShortFrames.fetch_add(frames - done, std::memory_order_relaxed);
            // With 512 frames wanted and 500 there, 12 are owed: the read counter moves 500, and
            // the next stamp adds whatever is still owed to reach 512.
            mOwed += frames - done;
        }
    }
}

void DeviceLink::Input(const AudioBufferList* inData)
{
    // Taken before any write moves the counter, since the stamp at the end must name this cycle's
    // first frame.
    uint32_t first = mRing.GetWritten();
    if (inData->mNumberBuffers == 0) {
        return;
    }
    const AudioBuffer& buffer = inData->mBuffers[0];
    if (buffer.mData == nullptr || buffer.mNumberChannels == 0) {
        return;
    }
    const auto* in = static_cast<const float*>(buffer.mData);
    UInt32 channels = buffer.mNumberChannels;
    UInt32 frames = buffer.mDataByteSize / (sizeof(float) * channels);
    mStreamChannels.store(channels, std::memory_order_relaxed);
    mRing.NoteCycle(frames);
    UInt32 kept = std::min<UInt32>(channels, BridgeRing::kChannels);
    UInt32 done = 0;
    while (done < frames) {
        // A 600-frame cycle passes through mChunk as 256, 256 and 88.
        UInt32 chunk = std::min<UInt32>(frames - done, kChunkFrames);
        for (UInt32 f = 0; f < chunk; ++f) {
            float* to = mChunk + size_t(f) * BridgeRing::kChannels;
            std::memcpy(to, in + size_t(done + f) * channels, kept * sizeof(float));
            std::fill(to + kept, to + BridgeRing::kChannels, 0.0f);
        }
        UInt32 written = mRing.Write(mChunk, chunk);
        if (written < chunk) {
            // Counts the rest of the cycle, not just this chunk: if 100 frames of the second chunk
            // fit out of 600, 600 - 256 - 100 = 244 are dropped.
            mShortFrames.fetch_add(frames - done - written, std::memory_order_relaxed);
            break;
        }
        done += chunk;
    }
    // The stamp pairs this cycle's first frame with the cycle's time.
    Stamp(first);
}
