// The loopback's generated test signal: every sample is an exact integer at
// the unit's word size divided by 2^(bits-1), so a bit-exact path gives back
// the very same floats. Channel c is a cosine at the base frequency × (c + 1)
// (the first frame is never zero) at half of full scale, with a small
// pseudo-random dither that exercises the low bits. Generated as it is read,
// so its length costs no memory.
#pragma once

#include "tools/SignalSource.h"

class TestSignal final : public SignalSource {
public:
    TestSignal(UInt64 inFrames, UInt32 inChannels, UInt32 inSampleRate, UInt32 inBits, double inFrequency = 441.0,
               double inAmplitude = 0.5);

    UInt32 GetChannels() const override { return mChannels; }
    UInt32 GetSampleRate() const override { return mSampleRate; }
    UInt64 GetFrames() const override { return mFrames; }
    size_t Read(float* outFrames, size_t inFrames) override;
    std::unique_ptr<SignalSource> Reopen() const override;

    // x rounded to the nearest step of inBits (saturated; NaN gives 0).
    static float Quantize(double inValue, UInt32 inBits);

private:
    static constexpr UInt32 kMaxChannels = 8;  // channels beyond carry only the dither

    UInt64 mFrames;
    UInt32 mChannels;
    UInt32 mSampleRate;
    UInt32 mBits;
    double mFrequency;
    double mAmplitude;
    UInt64 mPosition = 0;
    UInt32 mState = 0x2545F491u;
    double mPhasor[kMaxChannels][2] = {};  // each channel's cos and sin at mPosition
};
