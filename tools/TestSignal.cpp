/*
 * Computes cosines plus dither on demand and rounds them to the unit's steps. The position, the
 * dither state and the phasors carry over from one Read() to the next, so the samples don't depend
 * on how the reads are split up. Reopen() passes on only the constructor's arguments, and the copy
 * therefore starts at frame 0 with the initial dither state.
 */
#include "tools/TestSignal.h"

#include <algorithm>
#include <cmath>

TestSignal::TestSignal(UInt64 inFrames, UInt32 inChannels, UInt32 inSampleRate, UInt32 inBits, double inFrequency,
                       double inAmplitude)
    : mFrames(inFrames),
      mChannels(inChannels),
      mSampleRate(inSampleRate),
      mBits(inBits),
      mFrequency(inFrequency),
      mAmplitude(inAmplitude)
{
}

float TestSignal::Quantize(double inValue, UInt32 inBits)
{
    double scale = double(1u << (inBits - 1));
    double step = std::isnan(inValue) ? 0.0 : std::nearbyint(inValue * scale);
    // The range is lopsided, as in two's complement: at 16 bits, 1.0 scales to 32768 and is held
    // at 32767, while -1.0 gives -32768 and stays exact.
    step = std::clamp(step, -scale, scale - 1);
    return float(step / scale);
}

size_t TestSignal::Read(float* outFrames, size_t inFrames)
{
    // Each channel's cosine turns by a fixed rotation per frame; every
    // kExactEvery frames it is computed afresh, so rounding never builds up
    // and a second reader of the signal computes the very same samples.
    constexpr UInt64 kExactEvery = 1024;
    // The position never passes mFrames, so the subtraction can't wrap, and at the end it gives 0.
    size_t frames = size_t(std::min<UInt64>(inFrames, mFrames - mPosition));
    const double lsb = 1.0 / double(1u << (mBits - 1));
    const UInt32 channels = std::min<UInt32>(mChannels, kMaxChannels);
    double step[kMaxChannels][2];
    double(&phasor)[kMaxChannels][2] = mPhasor;
    for (UInt32 c = 0; c < channels; ++c) {
        double omega = 2 * M_PI * mFrequency * double(c + 1) / double(mSampleRate);
        step[c][0] = std::cos(omega);
        step[c][1] = std::sin(omega);
    }
    for (size_t i = 0; i < frames; ++i) {
        UInt64 f = mPosition + i;
        if (f % kExactEvery == 0) {
            for (UInt32 c = 0; c < channels; ++c) {
                double phase = 2 * M_PI * mFrequency * double(c + 1) * double(f) / double(mSampleRate);
                phasor[c][0] = std::cos(phase);
                phasor[c][1] = std::sin(phase);
            }
        }
        for (UInt32 c = 0; c < mChannels; ++c) {
            // Advances once per channel and frame, also for channels without a cosine, with
            // unsigned wraparound; the top 8 bits make the dither.
            mState = mState * 1664525u + 1013904223u;
            double dither = (double(mState >> 24) - 127.5) * lsb;  // about ±128 LSB
            double wave = c < channels ? phasor[c][0] : 0.0;
            outFrames[i * mChannels + c] = Quantize(mAmplitude * wave + dither, mBits);
        }
        for (UInt32 c = 0; c < channels; ++c) {
            // A complex multiplication that turns the phasor by one frame. Both parts are worked
            // out before either is stored, since each needs the old pair.
            double re = phasor[c][0] * step[c][0] - phasor[c][1] * step[c][1];
            double im = phasor[c][0] * step[c][1] + phasor[c][1] * step[c][0];
            phasor[c][0] = re;
            phasor[c][1] = im;
        }
    }
    mPosition += frames;
    return frames;
}

std::unique_ptr<SignalSource> TestSignal::Reopen() const
{
    return std::make_unique<TestSignal>(mFrames, mChannels, mSampleRate, mBits, mFrequency, mAmplitude);
}
