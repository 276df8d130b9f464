// Smooths the times at which a device's I/O cycles run into a straight line
// of frame counter against host time: a second-order delay-locked loop per
// cycle (the filter JACK itself uses for its cycle times).
//
// The device's own time stamps are no base for the bridge's fill: they are
// computed from the device's measured rate around the engine's start, so
// each update of that rate moves the time of every frame (by 24 frames five
// seconds after the start, for a 100 ppm update). The cycles' wake-up times
// have no such steps, only the noise of two threads' wake-ups, which this
// filter takes out (JACK's cycle times come filtered the same way by JACK).
//
// Per cycle, with the cycle's length T and the bandwidth B:
//   w = 2 pi B T,  e = t - predicted,  time += sqrt(2) w e,  period += w^2 e / frames
// At 0.1 Hz a late cycle moves the line by sqrt(2) w of its lateness: 3%
// for the unit's 33 ms cycles (120 us, 6 frames, for a 4 ms late one). The
// filter is linear on purpose: clipping the (always late) outliers would
// bias the line under a lasting load and leave it to drift back after. An
// error beyond kRestartSeconds (a stall, a restart) starts the line over.
// One thread (the device's I/O thread); no allocation.
#pragma once

#include <cstdint>

class StampFilter {
public:
    static constexpr double kBandwidthHz = 0.1;
    static constexpr double kRestartSeconds = 0.1;

    explicit StampFilter(double inNominalRate) : mNominalRate(inNominalRate) {}

    // Forgets the line (the next cycle starts it over).
    void Reset() { mStarted = false; }
    // A cycle that started with frame inCounter ran at inSeconds (host
    // time); returns the smoothed time of that frame.
    double Update(uint32_t inCounter, double inSeconds);
    // Seconds per frame as the filter sees them.
    double GetFramePeriod() const { return mPeriod; }

private:
    double mNominalRate;
    bool mStarted = false;
    uint32_t mCounter = 0;
    double mTime = 0;
    double mPeriod = 0;
};
