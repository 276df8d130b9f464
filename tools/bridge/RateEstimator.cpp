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

void RateEstimator::AddPoint(double inSeconds, uint32_t inCounter)
{
    if (mStarted) {
        double x = inSeconds - mOriginSeconds;
        double y = mY + double(int32_t(inCounter - mLastCounter));
        double rate = GetRate(0);
        // Where the line puts this count, against where it came.
        bool onTheLine = rate <= 0 || std::fabs((y - mSy / mS0) / rate - (x - mSx / mS0)) < kOffLineSeconds;
        if (onTheLine && x > mLastX) {
            double forget = std::exp(-(x - mLastX) / kTimeConstantSeconds);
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
            return;
        }
        // A late wake-up is passed over; a counter that stays off the line
        // (a stall, a restarted server) starts it over.
        if (onTheLine || ++mOffLine < kOffLinePoints) {
            return;
        }
    }
    mStarted = true;
    mOriginSeconds = inSeconds;
    mLastCounter = inCounter;
    mLastX = mY = mSpan = 0;
    mS0 = 1;
    mSx = mSy = mSxx = mSxy = 0;
    mOffLine = 0;
}

double RateEstimator::GetRate(double inMinSpan) const
{
    if (!mStarted || mSpan < inMinSpan) {
        return 0;
    }
    double denominator = mS0 * mSxx - mSx * mSx;
    if (!(denominator > 0)) {
        return 0;
    }
    return (mS0 * mSxy - mSx * mSy) / denominator;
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
