// A source as the unit carries it: its channels laid onto a device's
// channels (the first kept, extra device channels silent) and every sample
// rounded and saturated to the unit's word size the way the unit converts
// (NaN gives 0). A file of floats or with overs is played, compared and
// saved as exactly what a unit of that word size holds, and the samples
// changed on the way are counted so the tool can say what it converted.
//
// One thread at a time (a take's disk thread, then the main thread after
// that thread has been joined).
#pragma once

#include <memory>
#include <vector>

#include "tools/SignalSource.h"

class UnitSignal {
public:
    struct Conversions {
        UInt64 clipped = 0;     // beyond full scale, saturated
        UInt64 rounded = 0;     // between two steps of the word size
        UInt64 notANumber = 0;  // NaN, carried as 0
        bool Any() const { return clipped + rounded + notANumber != 0; }
    };

    UnitSignal(std::unique_ptr<SignalSource> inSource, UInt32 inDeviceChannels, UInt32 inBits);

    UInt32 GetChannels() const { return mDeviceChannels; }
    UInt64 GetFrames() const { return mSource->GetFrames(); }
    const SignalSource& GetSource() const { return *mSource; }
    // Reads up to inFrames frames of GetChannels() channels; 0 at the end.
    size_t Read(float* outFrames, size_t inFrames);
    // Reads and drops inFrames frames.
    void Skip(UInt64 inFrames);
    const Conversions& GetConversions() const { return mConversions; }

    // The first frame of inSource (read afresh) that is not silent on its
    // first inChannels channels once carried at inBits; the source's length
    // when there is none.
    static UInt64 FindFirstSound(const SignalSource& inSource, UInt32 inChannels, UInt32 inBits);

private:
    // Rounds one sample to the word size, counting what changed.
    float Carry(float inSample);

    std::unique_ptr<SignalSource> mSource;
    UInt32 mDeviceChannels;
    double mScale;
    std::vector<float> mScratch;  // one block of the source's own channels
    Conversions mConversions;
};
