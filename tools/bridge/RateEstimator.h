// Measures the rate of a frame counter against host time: a least-squares
// line through the (host time, frame count) points of the last tens of
// seconds, older points forgotten exponentially.
//
// The bridge uses it for JACK's clock, with the host time of each process
// callback's wake-up. The unit runs on the host clock, but a JACK server
// need not: the dummy backend, for one, may count its periods on
// CLOCK_MONOTONIC_RAW, which runs apart from the host's NTP-slewed clock by
// tens of ppm on some machines. The ratio the resamplers find is then the
// device's measured rate over this one, and the figures show both.
//
// With points of jitter sigma every T seconds, the slope's noise is about
// sigma * sqrt(12 T) / tau^1.5: for wake-ups late by up to a few hundred
// microseconds and tau = 10 s, a few ppm.
//
// One thread (the JACK process thread); no allocation.
#pragma once

#include <cstdint>

class RateEstimator {
public:
    static constexpr double kTimeConstantSeconds = 10;
    // A point this far from the line is a late wake-up and passed over;
    // this many in a row (a stall, a restarted server) start the line over.
    static constexpr double kOffLineSeconds = 0.005;
    static constexpr unsigned kOffLinePoints = 8;

    // Forgets every point.
    void Reset() { mStarted = false; }
    // The counter read inCounter at inSeconds of host time.
    void Add(double inSeconds, uint32_t inCounter);
    // Counts per second, or 0 until the points span inMinSpan seconds.
    double GetRate(double inMinSpan) const;

private:
    void Recentre();

    bool mStarted = false;
    uint32_t mLastCounter = 0;
    unsigned mOffLine = 0;                                 // points off the line in a row
    double mOriginSeconds = 0;                             // the points are kept relative to an origin
    double mLastX = 0;                                     // seconds since the origin
    double mY = 0;                                         // counts since the origin
    double mSpan = 0;                                      // seconds since the first point
    double mS0 = 0, mSx = 0, mSy = 0, mSxx = 0, mSxy = 0;  // weighted sums
};
