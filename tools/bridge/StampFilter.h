// Finds the times at which a device's frames pass, from the times its I/O
// cycles run: a line of frame counter against host time at the device's
// measured rate, laid along the earliest of the last cycles.
//
// A cycle's wake-up is never early: it runs when its packet has arrived and
// the scheduler has let its thread run, so each wake-up is the frame's true
// time plus a lateness of zero or more (tens of microseconds on a quiet
// machine, milliseconds now and then on a loaded one). The line through the
// earliest wake-up of the window, each projected to the newest counter at the
// measured rate, is the floor of that lateness: a late cycle, however late,
// moves it not at all, and a lasting load (every wake-up later) moves it only
// once the whole window has been late.
//
// The device's own time stamps are no base: they are computed from the
// measured rate around the engine's start, so each update of that rate moves
// the time of every frame (by 24 frames five seconds after the start, for a
// 100 ppm update). A linear filter of the wake-ups is no base either: a
// second-order loop at 0.1 Hz moved its line by 3% of a late cycle's lateness
// and its period by w^2 * e / T (40 ppm for a cycle 3 ms late), and on a
// loaded machine the bridge's fill wandered by +-5 frames over seconds, which
// the drift loops chased by tens of ppm.
//
// The rate is the device's measured rate (the driver measures it from the
// unit's packet times, to a small fraction of a ppm); until it is known the
// nominal rate stands in over a short window (kGuessWindowSeconds). A wrong
// rate bends the floor by up to the error over the window: over the full
// window 200 us for 100 ppm, by which the line jumped when the measured rate
// came (ten frames of fill, which the drift loops, seeded from that rate at
// the same moment, chased by tens of ppm); over the short one 25 us, about a
// frame. The window grows to its full length as cycles come in at the
// measured rate. A counter that stays far
// behind the line (a stream that lost frames, a restarted server) starts the
// line over after kOffLineCycles cycles; a stall, after which the cycles
// catch up, does not.
//
// The bridge times both sides with it: each device's cycles (at the rate the
// driver measures) and JACK's process cycles (at JACK's rate measured
// against the host clock). One thread (the one whose cycles it times); no
// allocation.
#pragma once

#include <array>
#include <cstdint>

class StampFilter {
public:
    static constexpr double kWindowSeconds = 2.0;
    static constexpr double kGuessWindowSeconds = 0.25;  // while the rate is the nominal one
    // Cycles kept: 2 s of the unit's 33 ms packets, 0.7 s of 256-frame cycles.
    static constexpr unsigned kCapacity = 192;
    static constexpr double kRestartSeconds = 0.05;
    static constexpr unsigned kOffLineCycles = 8;

    // inNominalRate stands in until a measured rate is given.
    explicit StampFilter(double inNominalRate) : mPeriod(1.0 / inNominalRate) {}

    // Forgets the cycles (the next one starts the line over).
    void Reset() { mSize = mOffLine = 0; }
    // The measured rate, frames per second of host time (0: not known yet,
    // the last rate stays).
    void SetRate(double inRate);
    // A cycle that started with frame inCounter ran at inSeconds (host
    // time); returns the time of that frame on the line.
    double Update(uint32_t inCounter, double inSeconds);
    // Seconds per frame as the filter uses them.
    double GetFramePeriod() const { return mPeriod; }

private:
    struct Cycle {
        uint32_t counter;
        double seconds;
    };

    double mPeriod;
    bool mRateKnown = false;                 // SetRate has given a measured rate
    std::array<Cycle, kCapacity> mCycles{};  // a ring, oldest at mHead
    unsigned mHead = 0;
    unsigned mSize = 0;
    unsigned mOffLine = 0;  // cycles in a row far behind the line
};
