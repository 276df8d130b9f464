#include "tools/bridge/StampFilter.h"

#include <algorithm>

void StampFilter::SetRate(double inRate)
{
    if (inRate > 0) {
        mPeriod = 1.0 / inRate;
        mRateKnown = true;
    }
}

double StampFilter::Update(uint32_t inCounter, double inSeconds)
{
    if (mSize > 0) {
        const Cycle& newest = mCycles[(mHead + mSize - 1) % kCapacity];
        if (int32_t(inCounter - newest.counter) <= 0) {
            mSize = 0;  // a counter that went back (a reset): start over
            mOffLine = 0;
        }
    }
    // The window: the cycles of the last kWindowSeconds (kGuessWindowSeconds
    // until the rate is known), as many as it holds.
    const double window = mRateKnown ? kWindowSeconds : kGuessWindowSeconds;
    while (mSize > 0 && (inSeconds - mCycles[mHead].seconds > window || mSize == kCapacity)) {
        mHead = (mHead + 1) % kCapacity;
        --mSize;
    }
    mCycles[(mHead + mSize) % kCapacity] = {inCounter, inSeconds};
    ++mSize;
    // Each cycle's wake-up projected to this counter; the earliest is the line.
    double earliest = inSeconds;
    for (unsigned i = 0; i < mSize; ++i) {
        const Cycle& cycle = mCycles[(mHead + i) % kCapacity];
        earliest = std::min(earliest, cycle.seconds + int32_t(inCounter - cycle.counter) * mPeriod);
    }
    mOffLine = (inSeconds - earliest > kRestartSeconds) ? mOffLine + 1 : 0;
    if (mOffLine >= kOffLineCycles) {
        // The counter has stayed off the line: it starts over from this cycle.
        mCycles[mHead] = {inCounter, inSeconds};
        mSize = 1;
        mOffLine = 0;
        return inSeconds;
    }
    return earliest;
}
