#include "tools/TestSignal.h"

#include <algorithm>
#include <cmath>

TestSignal::TestSignal(UInt64 inFrames, UInt32 inChannels, UInt32 inSampleRate, UInt32 inBits, double inFrequency,
                       double inAmplitude)
    : mFrames(inFrames), mChannels(inChannels), mSampleRate(inSampleRate), mBits(inBits), mFrequency(inFrequency),
      mAmplitude(inAmplitude)
{
}

float TestSignal::Quantize(double inValue, UInt32 inBits)
{
    double scale = double(1u << (inBits - 1));
    double step = std::isnan(inValue) ? 0.0 : std::nearbyint(inValue * scale);
    step = std::clamp(step, -scale, scale - 1);
    return float(step / scale);
}

size_t TestSignal::Read(float* outFrames, size_t inFrames)
{
    size_t frames = size_t(std::min<UInt64>(inFrames, mFrames - mPosition));
    double lsb = 1.0 / double(1u << (mBits - 1));
    for (size_t i = 0; i < frames; ++i) {
        UInt64 f = mPosition + i;
        for (UInt32 c = 0; c < mChannels; ++c) {
            mState = mState * 1664525u + 1013904223u;
            double dither = (double(mState >> 24) - 127.5) * lsb;  // about ±128 LSB
            double phase = 2 * M_PI * mFrequency * double(c + 1) * double(f) / double(mSampleRate);
            outFrames[i * mChannels + c] = Quantize(mAmplitude * std::cos(phase) + dither, mBits);
        }
    }
    mPosition += frames;
    return frames;
}

std::unique_ptr<SignalSource> TestSignal::Reopen() const
{
    return std::make_unique<TestSignal>(mFrames, mChannels, mSampleRate, mBits, mFrequency, mAmplitude);
}
