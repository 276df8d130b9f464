#include "tools/UnitSignal.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr size_t kBlockFrames = 4096;

}  // namespace

UnitSignal::UnitSignal(std::unique_ptr<SignalSource> inSource, UInt32 inDeviceChannels, UInt32 inBits)
    : mSource(std::move(inSource)),
      mDeviceChannels(inDeviceChannels),
      mScale(double(1u << (inBits - 1))),
      mScratch(kBlockFrames * mSource->GetChannels())
{
}

float UnitSignal::Carry(float inSample)
{
    if (std::isnan(inSample)) {
        ++mConversions.notANumber;
        return 0.0f;
    }
    double step = std::nearbyint(double(inSample) * mScale);
    double carried = std::clamp(step, -mScale, mScale - 1);
    if (carried != step) {
        ++mConversions.clipped;
    } else if (step != double(inSample) * mScale) {
        ++mConversions.rounded;
    }
    return float(carried / mScale);
}

size_t UnitSignal::Read(float* outFrames, size_t inFrames)
{
    const UInt32 sourceChannels = mSource->GetChannels();
    const UInt32 kept = std::min(sourceChannels, mDeviceChannels);
    size_t done = 0;
    while (done < inFrames) {
        size_t frames = mSource->Read(mScratch.data(), std::min(kBlockFrames, inFrames - done));
        if (frames == 0) {
            break;
        }
        for (size_t f = 0; f < frames; ++f) {
            float* out = outFrames + (done + f) * mDeviceChannels;
            const float* in = &mScratch[f * sourceChannels];
            for (UInt32 c = 0; c < kept; ++c) {
                out[c] = Carry(in[c]);
            }
            std::fill(out + kept, out + mDeviceChannels, 0.0f);
        }
        done += frames;
    }
    return done;
}

void UnitSignal::Skip(UInt64 inFrames)
{
    std::vector<float> block(kBlockFrames * mDeviceChannels);
    while (inFrames > 0) {
        size_t frames = Read(block.data(), size_t(std::min<UInt64>(inFrames, kBlockFrames)));
        if (frames == 0) {
            return;
        }
        inFrames -= frames;
    }
}

UInt64 UnitSignal::FindFirstSound(const SignalSource& inSource, UInt32 inChannels, UInt32 inBits)
{
    UnitSignal carried(inSource.Reopen(), inSource.GetChannels(), inBits);
    const UInt32 channels = inSource.GetChannels();
    const UInt32 checked = std::min(inChannels, channels);
    std::vector<float> block(kBlockFrames * channels);
    UInt64 position = 0;
    while (size_t frames = carried.Read(block.data(), kBlockFrames)) {
        for (size_t f = 0; f < frames; ++f) {
            for (UInt32 c = 0; c < checked; ++c) {
                if (block[f * channels + c] != 0.0f) {
                    return position + f;
                }
            }
        }
        position += frames;
    }
    return position;
}
