#include "tools/bridge/RateEstimator.h"

#include <cmath>

void RateEstimator::Add(double inSeconds, uint32_t inCounter)
{
    if (mBinOpen && inSeconds - mBinStart >= kBinSeconds) {
        AddPoint(mBestSeconds, mBestCounter);
        mBinOpen = false;
    }
    if (!mBinOpen) {
        mBinOpen = true;
        mBinStart = mBestSeconds = inSeconds;
        mBinCounter = mBestCounter = inCounter;
        mBestLead = 0;
        return;
    }
    // Against the first point of the bin, at the rate found so far: how much
    // earlier this point's count came than the first one's would say.
    double rate = GetRate(0);
    double frames = double(int32_t(inCounter - mBinCounter));
    double lead = frames / (rate > 0 ? rate : mNominalRate) - (inSeconds - mBinStart);
    if (lead > mBestLead) {
        mBestLead = lead;
        mBestSeconds = inSeconds;
        mBestCounter = inCounter;
    }
}

void RateEstimator::Cut()
{
    mCut = true;
    mBinOpen = false;
}

void RateEstimator::AddPoint(double inSeconds, uint32_t inCounter)
{
    if (!mStarted) {
        mStarted = true;
        mOriginSeconds = inSeconds;
        mLastX = mSpan = mKxx = mKxy = 0;
        mS0 = 0;
        mCut = false;
        StartStretch(0, inCounter);
        return;
    }
    double x = inSeconds - mOriginSeconds;
    if (!(x > mLastX)) {
        return;
    }
    if (mCut) {
        mCut = false;
        StartStretch(x, inCounter);
        return;
    }
    double y = mY + double(int32_t(inCounter - mLastCounter));
    double rate = GetRate(0);
    // Where the line puts this count, against where it came.
    bool onTheLine = rate <= 0 || std::fabs((y - mSy / mS0) / rate - (x - mSx / mS0)) < kOffLineSeconds;
    if (!onTheLine) {
        // A late wake-up is passed over; a counter that stays off the line
        // has stepped.
        if (++mOffLine >= kOffLinePoints) {
            StartStretch(x, inCounter);
        }
        return;
    }
    double forget = std::exp(-(x - mLastX) / kTimeConstantSeconds);
    mKxx *= forget;
    mKxy *= forget;
    mS0 = mS0 * forget + 1;
    mSx = mSx * forget + x;
    mSy = mSy * forget + y;
    mSxx = mSxx * forget + x * x;
    mSxy = mSxy * forget + x * y;
    mSpan += x - mLastX;
    mLastX = x;
    mY = y;
    mLastCounter = inCounter;
    mOffLine = 0;
    if (mLastX > 4 * kTimeConstantSeconds) {
        Recentre();
    }
}

void RateEstimator::StartStretch(double inX, uint32_t inCounter)
{
    double forget = std::exp(-(inX - mLastX) / kTimeConstantSeconds);
    if (mS0 > 0) {
        mKxx += mSxx - mSx * mSx / mS0;
        mKxy += mSxy - mSx * mSy / mS0;
    }
    mKxx *= forget;
    mKxy *= forget;
    // The new stretch counts from its first point.
    mS0 = 1;
    mSx = inX;
    mSy = 0;
    mSxx = inX * inX;
    mSxy = 0;
    mSpan += inX - mLastX;
    mLastX = inX;
    mY = 0;
    mLastCounter = inCounter;
    mOffLine = 0;
}

double RateEstimator::GetRate(double inMinSpan) const
{
    if (!mStarted || mSpan < inMinSpan) {
        return 0;
    }
    double xx = mKxx + mSxx - mSx * mSx / mS0;
    double xy = mKxy + mSxy - mSx * mSy / mS0;
    if (!(xx > 0)) {
        return 0;
    }
    return xy / xx;
}

void RateEstimator::Recentre()
{
    // Moves the origin to the last point, so the sums stay small numbers
    // for a bridge that runs for days.
    double dx = mLastX, dy = mY;
    mSxy -= dx * mSy + dy * mSx - dx * dy * mS0;
    mSxx -= 2 * dx * mSx - dx * dx * mS0;
    mSx -= dx * mS0;
    mSy -= dy * mS0;
    mOriginSeconds += dx;
    mLastX = mY = 0;
}
