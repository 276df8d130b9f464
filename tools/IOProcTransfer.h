// Moves audio between one device's IOProc and a SampleRing: on the output
// device it plays the ring's frames (silence once the take's frames are
// played), on the input device it fills the ring. A disk thread is on the
// ring's other side. The IOProc allocates nothing, locks nothing and makes
// no file or stdio call; a ring that runs dry while frames are still to
// come (underrun) or that is full when frames arrive (overrun) is counted,
// and the take reports it.
//
// Progress, counts and peaks are atomics the main thread reads.
#pragma once

#include <atomic>
#include <vector>

#include "platform/AudioHardware.h"

class SampleRing;

class IOProcTransfer {
public:
    static constexpr unsigned kMaxChannels = 8;

    // Plays inFrames frames from inRing (laid out in the device's channels).
    static IOProcTransfer ForOutput(AudioDeviceID inDevice, SampleRing& inRing, UInt64 inFrames);
    // Puts up to inFrames frames into inRing (laid out in the device's channels).
    static IOProcTransfer ForInput(AudioDeviceID inDevice, SampleRing& inRing, UInt64 inFrames);

    IOProcTransfer(IOProcTransfer&& inOther) noexcept;
    IOProcTransfer(const IOProcTransfer&) = delete;
    IOProcTransfer& operator=(const IOProcTransfer&) = delete;
    // Stops and removes the IOProc if it still runs.
    ~IOProcTransfer();

    // Adds the IOProc and starts it; throws ToolError when refused.
    void Start();
    // Stops and removes it; throws ToolError when refused.
    void Stop();

    // Output: frames played from the ring. Input: frames put into the ring.
    UInt64 GetFramesDone() const { return mFramesDone.load(std::memory_order_acquire); }
    UInt64 GetFramesWanted() const { return mFramesWanted.load(std::memory_order_acquire); }
    // Fewer frames than first said (a source that ended early, or a
    // consumer that has all it needs). Any thread.
    void SetFramesWanted(UInt64 inFrames) { mFramesWanted.store(inFrames, std::memory_order_release); }
    bool IsDone() const { return GetFramesDone() >= GetFramesWanted(); }
    // Frames the device asked for that the ring didn't have yet (output), or
    // frames that found the ring full and were lost (input).
    UInt64 GetMissedFrames() const { return mMissed.load(std::memory_order_acquire); }
    // Peaks since the last call, per channel, and resets them.
    std::vector<float> TakePeaks();
    UInt32 GetChannels() const { return mChannels; }

private:
    IOProcTransfer(AudioDeviceID inDevice, bool inIsInput, SampleRing& inRing, UInt64 inFrames);

    static OSStatus IOProc(AudioDeviceID inDevice, const AudioTimeStamp* inNow, const AudioBufferList* inInputData,
                           const AudioTimeStamp* inInputTime, AudioBufferList* outOutputData,
                           const AudioTimeStamp* inOutputTime, void* inClientData);
    void Play(AudioBufferList* ioData);
    void Record(const AudioBufferList* inData);
    void NotePeaks(const float* inFrames, UInt64 inCount);

    AudioDeviceID mDevice;
    bool mIsInput;
    SampleRing* mRing;
    UInt32 mChannels;
    std::atomic<UInt64> mFramesWanted;
    std::atomic<UInt64> mFramesDone{0};
    std::atomic<UInt64> mMissed{0};
    std::atomic<float> mPeaks[kMaxChannels];
    bool mAdded = false;
    bool mStarted = false;
};
