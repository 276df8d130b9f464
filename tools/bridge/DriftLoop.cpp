#include "tools/bridge/DriftLoop.h"

#include <algorithm>
#include <cmath>
#include <numbers>

DriftLoop::DriftLoop(Side inSide, double inDeviceRate, double inBandwidthHz, double inDamping)
    : mSense(inSide == Side::kProducer ? -1.0 : 1.0), mDeviceRate(inDeviceRate), mDamping(inDamping)
{
    SetBandwidth(inBandwidthHz);
}

void DriftLoop::SetBandwidth(double inBandwidthHz)
{
    double wn = 2.0 * std::numbers::pi * inBandwidthHz;
    mBandwidth = inBandwidthHz;
    mKp = 2.0 * mDamping * wn / mDeviceRate;
    mKi = wn * wn / mDeviceRate;
}

void DriftLoop::Seed(double inRatio)
{
    mSeed = std::clamp(inRatio, 1.0 - kMaxDeviation, 1.0 + kMaxDeviation);
    mIntegral = 0.0;
    mRatio = mSeed;
}

double DriftLoop::Update(double inError, double inSeconds)
{
    if (!std::isfinite(inError) || !(inSeconds > 0)) {
        return mRatio;
    }
    // An outlier (a thread that woke very late) pulls no harder than this.
    double error = std::clamp(inError, -kMaxError, kMaxError);
    mIntegral += mKi * error * inSeconds;
    // Anti-windup: the frequency estimate stays inside the range.
    mIntegral = std::clamp(mIntegral, -2.0 * kMaxDeviation, 2.0 * kMaxDeviation);
    double ratio = mSeed + mSense * (mKp * error + mIntegral);
    mRatio = std::clamp(ratio, 1.0 - kMaxDeviation, 1.0 + kMaxDeviation);
    return mRatio;
}

double DriftLoop::GetFrequencyRatio() const { return mSeed + mSense * mIntegral; }
