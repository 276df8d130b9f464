// The control loop that steers one direction's resampler: a second-order
// delay-locked loop on the ring's fill. Each JACK cycle it takes the fill
// error (frames, at the device's rate, positive when the ring holds too
// much) and answers the ratio of the device's clock to JACK's clock that the
// resampler should assume. The integrator holds the frequency estimate, the
// proportional path pulls the fill back to its target.
//
// Loop algebra (continuous time, fill error e in frames, device rate F):
//   the fill moves as  de/dt = F * s * (q_true - q)      (s: +1 producing, -1 consuming)
//   the loop answers   q = q0 + s * (Kp * e + Ki * integral(e dt))
// which makes the closed loop  e'' + F Kp e' + F Ki e = 0, so with the
// natural frequency wn and damping z:  Kp = 2 z wn / F,  Ki = wn^2 / F.
// The loop starts wide (0.08 Hz, z = 1, critically damped), which settles a
// start-up error by e^-(z wn t): 100 ppm to 1 ppm in about 9 s. Once the
// fill has held near its target for a while the loop narrows itself, its
// bandwidth falling as 1/t down to 0.01 Hz: the fill's noise (JACK's and
// the device's wake-ups, a few frames, tens on a loaded machine) moves the
// frequency estimate by about wn * noise / F, eight times less than when
// wide, and the ratio's slow wander (a phase modulation of everything the
// resampler passes) far less: at 0.02 Hz a frame of fill noise left the
// phase of a 1 kHz tone about -103 dB off a straight line over a quarter
// second, at 0.01 Hz -118 dB, while the time to settle within 1 ppm stays
// the same (the wide loop finds the drift; the narrowing only holds it).
// The gradual fall lets the wide loop finish what it was finding: a loop cut
// to the narrow bandwidth at once carried the few ppm left at that moment
// for tens of seconds more (for a constant frequency in white noise the best
// estimate's gain falls as 1/t, as a least-squares line's over a growing
// window does).
//
// One thread (the JACK process thread); no allocation.
#pragma once

class DriftLoop {
public:
    enum class Side {
        kProducer,  // the JACK side writes into the ring (Kestro Out)
        kConsumer,  // the JACK side reads out of the ring (Kestro In)
    };

    static constexpr double kDefaultBandwidthHz = 0.08;
    static constexpr double kNarrowBandwidthHz = 0.01;
    static constexpr double kDefaultDamping = 1.0;
    // Narrowing: once the smoothed fill error has held within kSettledFrames
    // for kAcquireSeconds, the bandwidth is wide * A / (A + 2 t) for the t
    // seconds since, down to the narrow bandwidth (at t = 3.5 A). (Falling
    // half as fast held the loop wide for longer on a machine whose stalls
    // make the fill wander; twice as fast lost most of the gain.) It is not widened
    // again when the fill strays: on a loaded machine that is mostly the
    // measurement (a stall's late wake-ups), which the wide loop would chase
    // by tens of ppm; a real jump is the bridge's to resync.
    static constexpr double kSettledFrames = 4;
    static constexpr double kAcquireSeconds = 10;
    // Fill errors beyond this many frames count as this many: the loop
    // steers, it doesn't chase a late wake-up. An error that jumps past it
    // in one step (an xrun's lost periods, a stalled device) steers nothing
    // until it is back inside: the bridge sets such a jump right within a
    // second, and integrated meanwhile it wound the frequency estimate up by
    // as much as Ki * 32 frames * 1 s (170 ppm while wide), which took the
    // loop tens of seconds to unwind.
    static constexpr double kMaxError = 32;
    // The corner of the two low-passes on the fill error, as a multiple of
    // the bandwidth: they take about 23 degrees of the loop's phase margin
    // (76 without them, critically damped; the open loop crosses unity near
    // 2 wn).
    static constexpr double kSmoothingFactor = 10.0;
    // The ratio never leaves 1 +- this, whatever the fill does.
    static constexpr double kMaxDeviation = 0.01;

    DriftLoop(Side inSide, double inDeviceRate, double inBandwidthHz = kDefaultBandwidthHz,
              double inDamping = kDefaultDamping);

    double GetBandwidth() const { return mBandwidth; }
    // Starts over from the ratio q0 (the measured device rate over JACK's),
    // wide, forgetting the integrator and the fill errors.
    void Seed(double inRatio);
    // A better q0 for the same clocks (the device has measured its rate, or
    // measured it anew): the frequency starts again from it, the integrator
    // forgotten, while the bandwidth and the time the fill has held stay (a
    // better seed is no reason to acquire again). The fill error the loop
    // had reached is a phase, not a frequency: up to kSettledFrames of it
    // becomes the fill the loop holds (pulled back through the new
    // frequency, the few frames a loop running before the device's rate was
    // known had left swung the estimate by tens of ppm for ten seconds).
    void Refine(double inRatio);
    // The fill is at its target again (the bridge primed the ring anew): the
    // phase a seed left is dropped.
    void Recentre();
    // One step of inSeconds with fill error inError (frames); returns the
    // ratio to use now.
    double Update(double inError, double inSeconds);

    // The frequency estimate (without the proportional pull), and the last
    // ratio answered.
    double GetFrequencyRatio() const;
    double GetRatio() const { return mRatio; }

private:
    // Changes the bandwidth, keeping the frequency estimate.
    void SetBandwidth(double inBandwidthHz);
    // The narrowing after one step of inSeconds.
    void Narrow(double inSeconds);
    // Holds the fill at inPhase frames off its target from now on.
    void SetPhase(double inPhase);

    double mSense;
    double mDeviceRate;
    double mDamping;
    double mBandwidth = 0;
    double mKp;
    double mKi;
    double mSeed = 1.0;
    double mIntegral = 0.0;
    double mSmoothingHz = 0;
    double mSmoothed[2] = {0.0, 0.0};  // the fill error, low-passed twice (less mPhase)
    double mPhase = 0.0;               // the fill error held instead of zero (see Refine)
    double mRatio = 1.0;
    double mLastError = 0;
    bool mHasLast = false;  // mLastError holds the last step's error
    bool mHolding = false;  // an error that jumped past the clip
    double mWideBandwidth;
    double mSettledSeconds = 0;     // the fill held, while wide
    double mNarrowingSeconds = -1;  // since the narrowing began; < 0 before
};
