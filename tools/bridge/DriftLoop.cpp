#include "tools/bridge/DriftLoop.h"

#include <algorithm>
#include <cmath>
#include <numbers>

DriftLoop::DriftLoop(Side inSide, double inDeviceRate, double inBandwidthHz, double inDamping)
    : mSense(inSide == Side::kProducer ? -1.0 : 1.0),
      mDeviceRate(inDeviceRate),
      mDamping(inDamping),
      mWideBandwidth(inBandwidthHz)
{
    SetBandwidth(inBandwidthHz);
}

void DriftLoop::SetBandwidth(double inBandwidthHz)
{
    double wn = 2.0 * std::numbers::pi * inBandwidthHz;
    mBandwidth = inBandwidthHz;
    mKp = 2.0 * mDamping * wn / mDeviceRate;
    mKi = wn * wn / mDeviceRate;
    mSmoothingHz = kSmoothingFactor * inBandwidthHz;
}

void DriftLoop::Seed(double inRatio)
{
    mPhase = 0.0;
    mSmoothed[0] = mSmoothed[1] = 0.0;
    Refine(inRatio);
    SetBandwidth(mWideBandwidth);
    mSettledSeconds = 0;
    mNarrowingSeconds = -1;
}

void DriftLoop::Refine(double inRatio)
{
    mSeed = std::clamp(inRatio, 1.0 - kMaxDeviation, 1.0 + kMaxDeviation);
    mIntegral = 0.0;
    SetPhase(std::clamp(mPhase + mSmoothed[1], -kSettledFrames, kSettledFrames));
    mRatio = mSeed;
    mHasLast = mHolding = false;
}

void DriftLoop::Recentre() { SetPhase(0.0); }

void DriftLoop::SetPhase(double inPhase)
{
    // The low-passed errors stay where they were against the target.
    for (double& smoothed : mSmoothed) {
        smoothed += mPhase - inPhase;
    }
    mPhase = inPhase;
}

void DriftLoop::Narrow(double inSeconds)
{
    if (mNarrowingSeconds < 0) {
        const bool settled = std::fabs(mSmoothed[1]) <= kSettledFrames;
        mSettledSeconds = settled ? mSettledSeconds + inSeconds : 0;
        if (mSettledSeconds < kAcquireSeconds) {
            return;
        }
        mNarrowingSeconds = 0;
    }
    if (mBandwidth > kNarrowBandwidthHz) {
        mNarrowingSeconds += inSeconds;
        SetBandwidth(
            std::max(kNarrowBandwidthHz, mWideBandwidth * kAcquireSeconds / (kAcquireSeconds + 2 * mNarrowingSeconds)));
    }
}

double DriftLoop::Update(double inError, double inSeconds)
{
    if (!std::isfinite(inError) || !(inSeconds > 0)) {
        return mRatio;
    }
    const bool jumped = mHasLast && std::fabs(inError - mLastError) > kMaxError;
    mLastError = inError;
    mHasLast = true;
    if (std::fabs(inError) <= kMaxError) {
        mHolding = false;
    } else if (jumped) {
        mHolding = true;
    }
    if (mHolding) {
        return mRatio;
    }
    // An outlier (a thread that woke very late) pulls no harder than this.
    // Two one-pole low-passes take the wake-ups' noise out of the error
    // before it steers: each step of the ratio moves the resampler's phase,
    // and per-cycle jitter in the ratio is heard as noise around the signal.
    double smoothing = 1.0 - std::exp(-2.0 * std::numbers::pi * mSmoothingHz * inSeconds);
    mSmoothed[0] += smoothing * (std::clamp(inError - mPhase, -kMaxError, kMaxError) - mSmoothed[0]);
    mSmoothed[1] += smoothing * (mSmoothed[0] - mSmoothed[1]);
    double error = mSmoothed[1];
    mIntegral += mKi * error * inSeconds;
    // Anti-windup: the frequency estimate stays inside the range.
    mIntegral = std::clamp(mIntegral, -2.0 * kMaxDeviation, 2.0 * kMaxDeviation);
    double ratio = mSeed + mSense * (mKp * error + mIntegral);
    mRatio = std::clamp(ratio, 1.0 - kMaxDeviation, 1.0 + kMaxDeviation);
    Narrow(inSeconds);
    return mRatio;
}

double DriftLoop::GetFrequencyRatio() const { return mSeed + mSense * mIntegral; }
