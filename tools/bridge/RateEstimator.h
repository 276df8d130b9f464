// Measures the rate of a frame counter against host time: a least-squares
// line through the earliest (host time, frame count) point of each quarter
// second over the last tens of seconds, older points forgotten
// exponentially.
//
// The bridge uses it for JACK's clock, with the host time of each process
// callback's wake-up. The unit runs on the host clock, but a JACK server
// need not: the dummy backend, for one, may count its periods on
// CLOCK_MONOTONIC_RAW, which runs apart from the host's NTP-slewed clock by
// tens of ppm on some machines. The ratio the resamplers find is then the
// device's measured rate over this one, and the figures show both.
//
// A wake-up is never early, so the earliest of a quarter second's wake-ups
// (earliest against the line so far) lies within tens of microseconds of
// the counter's true time, where a wake-up taken at random may be hundreds
// late. With points of jitter sigma every T seconds, the slope's noise is
// about sigma * sqrt(12 T) / tau^1.5: for sigma = 20 us, T = 0.25 s and
// tau = 10 s, well under a ppm. (With every wake-up fitted as it came, the
// figure swung by 10-15 ppm over tens of seconds on a loaded machine.)
//
// The counter can move against host time for good: after an xrun a JACK
// server starts its schedule over from the late cycle, so its count falls
// behind by however late that was; a restarted server counts from anywhere.
// The points then start a new stretch (at `Cut`, or once they stay off the
// line): every stretch keeps its own offset and all share the slope, so the
// rate carries on across the step instead of tilting by the step over the
// time constant or starting over from nothing.
//
// One thread (the JACK process thread); no allocation.
#pragma once

#include <cstdint>

class RateEstimator {
public:
    static constexpr double kTimeConstantSeconds = 10;
    // Each bin of this many seconds gives the line its earliest point.
    static constexpr double kBinSeconds = 0.25;
    // A bin's point this far from the line is passed over; this many in a
    // row (a step of the counter) start a new stretch.
    static constexpr double kOffLineSeconds = 0.005;
    static constexpr unsigned kOffLinePoints = 4;

    // inNominalRate: counts per second assumed until some are measured.
    explicit RateEstimator(double inNominalRate) : mNominalRate(inNominalRate) {}

    // Forgets every point.
    void Reset() { mStarted = mBinOpen = false; }
    // The counter may have stepped against host time (an xrun): the next
    // points start a new stretch.
    void Cut();
    // The counter read inCounter at inSeconds of host time.
    void Add(double inSeconds, uint32_t inCounter);
    // Counts per second, or 0 until the points span inMinSpan seconds.
    double GetRate(double inMinSpan) const;

private:
    // One bin's earliest point into the line.
    void AddPoint(double inSeconds, uint32_t inCounter);
    // Closes the stretch and starts the next with this point.
    void StartStretch(double inX, uint32_t inCounter);
    void Recentre();

    double mNominalRate;
    bool mBinOpen = false;
    double mBinStart = 0;  // the bin's first point: its time and count
    uint32_t mBinCounter = 0;
    double mBestSeconds = 0;  // its earliest point so far
    uint32_t mBestCounter = 0;
    double mBestLead = 0;  // how much earlier than the first point, on the line
    bool mStarted = false;
    uint32_t mLastCounter = 0;
    unsigned mOffLine = 0;      // points off the line in a row
    double mOriginSeconds = 0;  // the points are kept relative to an origin
    double mLastX = 0;          // seconds since the origin
    double mY = 0;              // counts since the stretch's origin (its first point, until recentred)
    double mSpan = 0;           // seconds since the first point
    double mS0 = 0, mSx = 0, mSy = 0, mSxx = 0, mSxy = 0;  // the stretch's weighted sums
    double mKxx = 0, mKxy = 0;  // the earlier stretches': about their own means, weighted alike
    bool mCut = false;
};
