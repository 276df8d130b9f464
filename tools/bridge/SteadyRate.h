// A device's measured rate ('asrt'), taken only once it holds steady.
//
// The driver measures its rate over the last five seconds of the unit's
// packet time stamps. Exact stamps give a figure good to far below a ppm,
// which then holds to the last digit; stamps with jitter J give one off by
// up to 2J/5 s that moves with every packet (80 ppm for J = 200 us). The
// bridge seeds its loops from the rate and lays the device's cycles at it,
// so a figure that wanders would steer the resamplers by tens of ppm (each
// new figure restarts a loop's frequency) and bend the device's time line.
// A reading counts only when the last kReadings readings, taken
// kIntervalSeconds apart, agree within kTolerancePPM: exact stamps pass a
// second after the first measurement, jittered ones practically never (each
// reading's endpoints are other packets), and the loops then find the drift
// from the nominal rate by themselves.
//
// One thread (the bridge's main thread, made anew at each link); no
// allocation.
#pragma once

#include <array>

class SteadyRate {
public:
    static constexpr unsigned kReadings = 5;
    static constexpr double kIntervalSeconds = 0.25;
    static constexpr double kTolerancePPM = 0.5;

    // The device's nominal rate, which it reads until it has measured one.
    explicit SteadyRate(double inNominalRate) : mNominalRate(inNominalRate) {}

    // One reading of the device's rate (its nominal rate, or 0, while it has
    // measured none); returns the steady rate, the last one found when the
    // readings have stopped agreeing, or 0 when none has been found.
    double Add(double inReading);

private:
    double mNominalRate;
    std::array<double, kReadings> mReadings{};  // a ring, the newest at mNext - 1
    unsigned mNext = 0;
    unsigned mCount = 0;  // measured readings in a row, up to kReadings
    double mSteady = 0;
};
