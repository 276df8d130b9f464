/*
 * Connects a device's IOProc to one side of a SampleRing, for playback or recording. Start
 * registers the object itself as the IOProc's client data, and from then on the device's I/O
 * thread calls Play or Record, depending on the direction. Those two move at most the frames still
 * wanted, count what the ring couldn't give or take, and publish progress and peaks through
 * atomics. Stop, or else the destructor, undoes Start in reverse order.
 */
#include "tools/IOProcTransfer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/AudioHardwareHost.h"
#include "tools/KestroSession.h"
#include "tools/SampleRing.h"
#include "tools/ToolError.h"

IOProcTransfer::IOProcTransfer(AudioDeviceID inDevice, bool inIsInput, SampleRing& inRing, UInt64 inFrames)
    : mDevice(inDevice), mIsInput(inIsInput), mRing(&inRing), mChannels(inRing.GetChannels()), mFramesWanted(inFrames)
{
    for (auto& peak : mPeaks) {
        peak.store(0.0f, std::memory_order_relaxed);
    }
}

IOProcTransfer IOProcTransfer::ForOutput(AudioDeviceID inDevice, SampleRing& inRing, UInt64 inFrames)
{
    return IOProcTransfer(inDevice, false, inRing, inFrames);
}

IOProcTransfer IOProcTransfer::ForInput(AudioDeviceID inDevice, SampleRing& inRing, UInt64 inFrames)
{
    return IOProcTransfer(inDevice, true, inRing, inFrames);
}

// Takes over the settings only; progress, missed frames, peaks and the started flags begin afresh.
IOProcTransfer::IOProcTransfer(IOProcTransfer&& inOther) noexcept
    : mDevice(inOther.mDevice),
      mIsInput(inOther.mIsInput),
      mRing(inOther.mRing),
      mChannels(inOther.mChannels),
      mFramesWanted(inOther.GetFramesWanted())
{
    // Only a transfer that hasn't started is moved: the IOProc holds its address.
    for (auto& peak : mPeaks) {
        peak.store(0.0f, std::memory_order_relaxed);
    }
}

IOProcTransfer::~IOProcTransfer()
{
    // Reached with the flags still set when Stop wasn't called or threw. Results are ignored here,
    // since a destructor must not throw.
    if (mStarted) {
        AudioDeviceStop(mDevice, &IOProcTransfer::IOProc);
    }
    if (mAdded) {
        AudioDeviceRemoveIOProc(mDevice, &IOProcTransfer::IOProc);
    }
}

void IOProcTransfer::Start()
{
    std::string device = KestroSession::GetDeviceName(mDevice);
    ToolError::Check(AudioDeviceAddIOProc(mDevice, &IOProcTransfer::IOProc, this),
                     "couldn't add an IOProc to " + device);
    // Set between the two calls, so that if the start is refused the destructor still removes the
    // IOProc.
    mAdded = true;
    ToolError::Check(AudioDeviceStart(mDevice, &IOProcTransfer::IOProc), "couldn't start " + device);
    mStarted = true;
}

void IOProcTransfer::Stop()
{
    std::string device = KestroSession::GetDeviceName(mDevice);
    if (mStarted) {
        // Cleared before the check: if the stop is refused and throws, the destructor won't try it
        // again, but mAdded is still set and the IOProc gets removed there.
        mStarted = false;
        ToolError::Check(AudioDeviceStop(mDevice, &IOProcTransfer::IOProc), "couldn't stop " + device);
    }
    if (mAdded) {
        mAdded = false;
        ToolError::Check(AudioDeviceRemoveIOProc(mDevice, &IOProcTransfer::IOProc),
                         "couldn't remove the IOProc of " + device);
    }
}

std::vector<float> IOProcTransfer::TakePeaks()
{
    std::vector<float> peaks(mChannels);
    for (UInt32 c = 0; c < mChannels && c < kMaxChannels; ++c) {
        // The exchange reads and resets in one step. Channels from kMaxChannels up aren't metered
        // and stay 0 in the result.
        peaks[c] = mPeaks[c].exchange(0.0f, std::memory_order_relaxed);
    }
    return peaks;
}

// The device's I/O thread from here on: no allocation, no locks, no files.
OSStatus IOProcTransfer::IOProc(AudioDeviceID, const AudioTimeStamp*, const AudioBufferList* inInputData,
                                const AudioTimeStamp*, AudioBufferList* outOutputData, const AudioTimeStamp*,
                                void* inClientData)
{
    auto* self = static_cast<IOProcTransfer*>(inClientData);
    if (self->mIsInput) {
        if (inInputData != nullptr) {
            self->Record(inInputData);
        }
    } else if (outOutputData != nullptr) {
        self->Play(outOutputData);
    }
    return 0;
}

void IOProcTransfer::NotePeaks(const float* inFrames, UInt64 inCount)
{
    const UInt32 channels = std::min<UInt32>(mChannels, kMaxChannels);
    for (UInt32 c = 0; c < channels; ++c) {
        float peak = mPeaks[c].load(std::memory_order_relaxed);
        for (UInt64 f = 0; f < inCount; ++f) {
            // Samples are interleaved, so the stride is the full channel count even when fewer are
            // metered: with 2 channels, frame 3 of channel 1 is sample 7.
            peak = std::max(peak, std::fabs(inFrames[f * mChannels + c]));
        }
        mPeaks[c].store(peak, std::memory_order_relaxed);
    }
}

void IOProcTransfer::Play(AudioBufferList* ioData)
{
    for (UInt32 b = 0; b < ioData->mNumberBuffers; ++b) {
        AudioBuffer& buffer = ioData->mBuffers[b];
        if (buffer.mData == nullptr) {
            continue;
        }
        // The ring is laid out in the first buffer's channels; any other
        // buffer, or a buffer of another layout, stays silent.
        if (b != 0 || buffer.mNumberChannels != mChannels || mChannels == 0) {
            std::memset(buffer.mData, 0, buffer.mDataByteSize);
            continue;
        }
        auto* out = static_cast<float*>(buffer.mData);
        const UInt64 bufferFrames = buffer.mDataByteSize / (sizeof(float) * mChannels);
        // Relaxed is enough, since only the I/O thread changes this counter.
        const UInt64 done = mFramesDone.load(std::memory_order_relaxed);
        const UInt64 wanted = GetFramesWanted();
        // With 1000 wanted, 900 done and a 512-frame buffer, 100 are due and the other 412 become
        // silence. The comparison keeps the unsigned subtraction from wrapping when
        // SetFramesWanted has lowered the target below what is done.
        const UInt64 due = std::min(bufferFrames, wanted > done ? wanted - done : 0);
        const UInt64 got = mRing->Read(out, due);
        std::memset(out + got * mChannels, 0, (bufferFrames - got) * mChannels * sizeof(float));
        // Only frames that were due count as missed; the silence after the take's end doesn't.
        if (got < due) {
            mMissed.fetch_add(due - got, std::memory_order_relaxed);
        }
        NotePeaks(out, got);
        // Advances by what was really played, so an underrun delays the remaining frames instead
        // of skipping them.
        mFramesDone.store(done + got, std::memory_order_release);
    }
}

void IOProcTransfer::Record(const AudioBufferList* inData)
{
    if (inData->mNumberBuffers == 0) {
        return;
    }
    const AudioBuffer& buffer = inData->mBuffers[0];
    if (buffer.mData == nullptr || buffer.mNumberChannels != mChannels || mChannels == 0) {
        return;
    }
    const auto* in = static_cast<const float*>(buffer.mData);
    const UInt64 bufferFrames = buffer.mDataByteSize / (sizeof(float) * mChannels);
    const UInt64 done = mFramesDone.load(std::memory_order_relaxed);
    const UInt64 wanted = GetFramesWanted();
    const UInt64 due = std::min(bufferFrames, wanted > done ? wanted - done : 0);
    const UInt64 put = mRing->Write(in, due);
    if (put < due) {
        mMissed.fetch_add(due - put, std::memory_order_relaxed);
    }
    // Peaks cover all due frames, including those the full ring turned away, while the progress
    // below counts only the stored ones.
    NotePeaks(in, due);
    mFramesDone.store(done + put, std::memory_order_release);
}
