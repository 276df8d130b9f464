#include "tools/bridge/StampFilter.h"

#include <cmath>
#include <numbers>

double StampFilter::Update(uint32_t inCounter, double inSeconds)
{
    int32_t frames = int32_t(inCounter - mCounter);
    if (!mStarted || frames <= 0) {
        // The first cycle, or a counter that went back (a reset): start over.
        mStarted = true;
        mCounter = inCounter;
        mTime = inSeconds;
        if (mPeriod == 0) {
            mPeriod = 1.0 / mNominalRate;
        }
        return mTime;
    }
    double predicted = mTime + frames * mPeriod;
    double error = inSeconds - predicted;
    // A cycle far off the line (the thread stalled for a long while) restarts it.
    if (std::fabs(error) > kRestartSeconds) {
        mCounter = inCounter;
        mTime = inSeconds;
        return mTime;
    }
    double w = 2.0 * std::numbers::pi * kBandwidthHz * frames * mPeriod;
    mTime = predicted + std::numbers::sqrt2 * w * error;
    mPeriod += w * w * error / frames;
    mCounter = inCounter;
    return mTime;
}
