// One IOProc on one Kestro device, moving audio between the device and the
// bridge's ring: on Kestro Out it takes frames out of the ring (silence for
// what is missing), on Kestro In it puts the published stream's frames in
// (channels beyond the stream's count silent, whatever the stream's count is
// at that cycle, so a data-source change is followed as it happens). Each
// cycle it stamps the ring with its counter and the cycle's time, laid on a
// line at the device's measured rate by a StampFilter, which the JACK side
// turns into the fill it steers: the counter advances by every frame the
// device's clock moves, even a frame the ring could not give (that one is
// skipped when it comes).
//
// Attach and Detach on the main thread; the IOProc on the device's I/O
// thread, where it allocates nothing, takes no lock and makes no call that
// may block.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/AudioHardware.h"
#include "tools/bridge/BridgeRing.h"
#include "tools/bridge/StampFilter.h"

class DeviceLink {
public:
    // inRate: the device's nominal sample rate.
    DeviceLink(BridgeRing& ioRing, bool inIsInput, double inRate);
    ~DeviceLink();
    DeviceLink(const DeviceLink&) = delete;
    DeviceLink& operator=(const DeviceLink&) = delete;

    // Adds the IOProc to inDevice (inName, for messages) and starts it;
    // throws ToolError.
    void Attach(AudioDeviceID inDevice, const std::string& inName);
    // Stops and removes it; a device that has already gone is no error.
    void Detach();
    bool IsAttached() const { return mDevice != 0; }
    AudioDeviceID GetDevice() const { return mDevice; }

    UInt64 GetCycles() const { return mCycles.load(std::memory_order_relaxed); }
    // Frames the ring could not serve (Kestro Out) or take (Kestro In).
    UInt64 GetShortFrames() const { return mShortFrames.load(std::memory_order_relaxed); }
    // The longest time between two cycles since the last call, in seconds
    // (a late packet shows here), and resets it.
    double TakeLongestGap() { return mLongestGap.exchange(0, std::memory_order_relaxed) * 1e-6; }
    // The channel count of the device's stream at the last cycle.
    UInt32 GetStreamChannels() const { return mStreamChannels.load(std::memory_order_relaxed); }
    // Main thread: the device's measured rate ('asrt'), for the stamps' line.
    void SetMeasuredRate(double inRate) { mMeasuredRate.store(inRate, std::memory_order_relaxed); }

private:
    static OSStatus IOProc(AudioDeviceID inDevice, const AudioTimeStamp* inNow, const AudioBufferList* inInputData,
                           const AudioTimeStamp* inInputTime, AudioBufferList* outOutputData,
                           const AudioTimeStamp* inOutputTime, void* inClientData);
    void Output(AudioBufferList* ioData);
    void Input(const AudioBufferList* inData);
    void Stamp(uint32_t inCounter);

    static constexpr unsigned kChunkFrames = 256;

    BridgeRing& mRing;
    bool mIsInput;
    AudioDeviceID mDevice = 0;
    bool mStarted = false;
    std::atomic<UInt64> mCycles{0};
    std::atomic<UInt64> mShortFrames{0};
    std::atomic<UInt32> mStreamChannels{0};
    std::atomic<double> mMeasuredRate{0};
    std::atomic<uint32_t> mLongestGap{0};                // microseconds
    double mLastCycle = 0;                               // I/O thread only
    float mChunk[kChunkFrames * BridgeRing::kChannels];  // I/O thread only
    // Kestro Out: frames the device played as silence because the ring had
    // none; they are skipped when they arrive, so the device's counter keeps
    // pace with its clock. I/O thread only.
    uint32_t mOwed = 0;
    StampFilter mFilter;  // I/O thread only
};
