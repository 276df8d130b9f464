/*
 * Tells a settled rate from a wandering one by the spread of the latest readings.
 */
#include "tools/bridge/SteadyRate.h"

#include <algorithm>

double SteadyRate::Add(double inReading)
{
    // Negated so that NaN is turned away too.
    if (!(inReading > 0) || inReading == mNominalRate) {
        mCount = 0;  // nothing measured yet (or measuring again)
        return mSteady;
    }
    mReadings[mNext] = inReading;
    mNext = (mNext + 1) % kReadings;
    mCount = std::min(mCount + 1, kReadings);
    if (mCount == kReadings) {
        const auto [lowest, highest] = std::minmax_element(mReadings.begin(), mReadings.end());
        // At 48000 Hz the spread allowed is 0.024 Hz.
        if (*highest - *lowest <= kTolerancePPM * 1e-6 * mNominalRate) {
            mSteady = inReading;
        }
    }
    return mSteady;
}
