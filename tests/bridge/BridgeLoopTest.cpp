// The bridge's parts on their own: the ring between two real threads (run
// under ThreadSanitizer in build-tsan), and the drift loop and the stamp
// filter closed around a simulated ring whose device runs off by a drift,
// the estimate of JACK's rate from late wake-ups, and the device's measured
// rate taken once it holds steady.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <random>
#include <thread>
#include <vector>

#include "tools/bridge/BridgeRing.h"
#include "tools/bridge/DriftLoop.h"
#include "tools/bridge/RateEstimator.h"
#include "tools/bridge/StampFilter.h"
#include "tools/bridge/SteadyRate.h"

namespace {

// A writer and a reader on their own threads, in chunks of different sizes:
// every frame arrives once, in order, and the counters and stamp agree.
TEST(BridgeRingTest, FramesCrossBetweenThreadsInOrderAndOnce)
{
    BridgeRing ring(1024);
    constexpr unsigned kFrames = 200000;
    std::thread writer([&] {
        std::vector<float> chunk(37 * BridgeRing::kChannels);
        unsigned next = 0;
        while (next < kFrames) {
            unsigned count = std::min(37u, kFrames - next);
            for (unsigned f = 0; f < count; ++f) {
                for (unsigned c = 0; c < BridgeRing::kChannels; ++c) {
                    chunk[f * BridgeRing::kChannels + c] = float(next + f) + c * 0.125f;
                }
            }
            next += ring.Write(chunk.data(), count);
            ring.SetStamp(ring.GetWritten(), next);
        }
    });
    std::vector<float> chunk(53 * BridgeRing::kChannels);
    unsigned expected = 0;
    bool inOrder = true;
    while (expected < kFrames) {
        unsigned got = ring.Read(chunk.data(), 53);
        for (unsigned f = 0; f < got; ++f) {
            for (unsigned c = 0; c < BridgeRing::kChannels; ++c) {
                inOrder = inOrder && chunk[f * BridgeRing::kChannels + c] == float(expected + f) + c * 0.125f;
            }
        }
        expected += got;
        BridgeRing::Stamp stamp = ring.GetStamp();
        inOrder = inOrder && (!stamp.valid || stamp.frames == stamp.micros);
    }
    writer.join();
    EXPECT_TRUE(inOrder);
    EXPECT_EQ(ring.GetWritten(), kFrames);
    EXPECT_EQ(ring.GetRead(), kFrames);
    EXPECT_EQ(ring.GetFill(), 0u);
}

TEST(BridgeRingTest, FullRingTakesWhatFitsAndSilenceWritesZeros)
{
    BridgeRing ring(64);
    unsigned capacity = ring.GetCapacity();
    ASSERT_EQ(capacity, 64u);
    EXPECT_EQ(ring.Write(nullptr, capacity + 10), capacity);
    EXPECT_EQ(ring.GetSpace(), 0u);
    std::vector<float> frames(4 * BridgeRing::kChannels, 1.0f);
    ring.Read(frames.data(), 4);
    for (float sample : frames) {
        EXPECT_EQ(sample, 0.0f);
    }
    ring.Reset();
    EXPECT_EQ(ring.GetFill(), 0u);
    EXPECT_FALSE(ring.GetStamp().valid);
}

// The loop closed around a simulated fill: each JACK period the device
// moves F * (1 + drift) * dt frames, the JACK side P * q (producer) or takes
// them away (consumer). Started 0 ppm off (a seed from a nominal rate), it
// must find the drift and hold the fill, for both sides and both signs, and
// keep the fill's noise out of the ratio: each step of the ratio moves the
// resampler's phase, so a ratio that jumps with every noisy period is heard
// as noise around the signal (unfiltered, a frame of noise moves it by
// about 30 ppm per period here).
TEST(DriftLoopTest, FindsTheDriftAndHoldsTheFill)
{
    struct Case {
        DriftLoop::Side side;
        double driftPPM;
    };
    const Case kCases[] = {{DriftLoop::Side::kProducer, 100}, {DriftLoop::Side::kProducer, -100},
                           {DriftLoop::Side::kConsumer, 100}, {DriftLoop::Side::kConsumer, -100},
                           {DriftLoop::Side::kProducer, 0.5}, {DriftLoop::Side::kConsumer, -999}};
    constexpr double kRate = 48000;
    constexpr double kPeriod = 256;
    const double dt = kPeriod / kRate;
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::to_string(c.driftPPM) + (c.side == DriftLoop::Side::kProducer ? " producer" : " consumer"));
        DriftLoop loop(c.side, kRate);
        loop.Seed(1.0);
        double truth = 1.0 + c.driftPPM * 1e-6;
        double error = 0;  // fill minus target
        double worstLate = 0;
        double lastQ = 0, stepSquares = 0;
        int steps = 0;
        std::mt19937 random(7);
        std::normal_distribution<double> noise(0.0, 1.0);  // a frame of timing noise
        for (int cycle = 0; cycle < int(40 / dt); ++cycle) {
            double q = loop.Update(error + noise(random), dt);
            double jack = kRate * q * dt;
            double device = kRate * truth * dt;
            error += c.side == DriftLoop::Side::kProducer ? jack - device : device - jack;
            if (cycle * dt > 20) {
                worstLate = std::max(worstLate, std::fabs(error));
                stepSquares += (q - lastQ) * (q - lastQ);
                ++steps;
            }
            lastQ = q;
        }
        EXPECT_NEAR((loop.GetFrequencyRatio() - 1.0) * 1e6, c.driftPPM, 1.0);
        EXPECT_LT(worstLate, 8.0);
        EXPECT_LT(std::sqrt(stepSquares / steps) * 1e6, 3.0) << "ppm per period, rms";
    }
}

// Seeded off by what the device's measured rate can't know (JACK's clock
// against the host's: tens of ppm), with a frame of noise on the fill at
// JACK's usual period: the loop narrows itself and its frequency estimate is
// within 1 ppm of the truth from 20 s on. (Cut to the narrow bandwidth at
// once after 10 s of settled fill, the few ppm the wide loop had left took
// it to about 26 s.)
// A jump of the fill while the loop is still wide (an xrun's lost periods),
// which the bridge sets right after a second: the frequency estimate comes
// out of it where a loop that never saw it is. A drift far off the seed
// moves the fill past the clip gradually, and that is steered as ever
// (FindsTheDriftAndHoldsTheFill, -999 ppm).
TEST(DriftLoopTest, AJumpOfTheFillLeavesTheFrequencyEstimateAlone)
{
    constexpr double kRate = 48000;
    const double dt = 1024 / kRate;
    for (DriftLoop::Side side : {DriftLoop::Side::kProducer, DriftLoop::Side::kConsumer}) {
        for (double jump : {300.0, -100.0}) {
            SCOPED_TRACE(std::to_string(jump) + (side == DriftLoop::Side::kProducer ? " producer" : " consumer"));
            DriftLoop jumped(side, kRate), calm(side, kRate);
            jumped.Seed(1.0 + 90e-6);
            calm.Seed(1.0 + 90e-6);
            const double truth = 1.0 + 100e-6;
            double error = 0;
            for (int cycle = 0; cycle < int(12 / dt); ++cycle) {
                double t = cycle * dt;
                bool during = t >= 6 && t < 7;  // then the bridge resyncs
                jumped.Update(error + (during ? jump : 0.0), dt);
                double q = calm.Update(error, dt);
                double moved = kRate * (q - truth) * dt;
                error += side == DriftLoop::Side::kProducer ? moved : -moved;
            }
            EXPECT_NEAR(jumped.GetFrequencyRatio(), calm.GetFrequencyRatio(), 1e-6);
        }
    }
}

// The device's measured rate comes a few seconds after the start, while the
// loop, seeded from the nominal rate, is still finding the drift with the
// fill a few frames off its target. Refined from the measured rate, the loop
// holds the fill where it is and its frequency estimate stays within a ppm
// of the truth; started over from it (Seed), it pulls those frames back
// through the new frequency and swings by 5 ppm (by 30 to 40 on the bridge,
// where the device's stamps moved by ten frames at the same moment).
TEST(DriftLoopTest, ARefinedSeedHoldsTheFillWhereItIs)
{
    constexpr double kRate = 48000;
    const double dt = 1024 / kRate;
    for (DriftLoop::Side side : {DriftLoop::Side::kProducer, DriftLoop::Side::kConsumer}) {
        for (double drift : {100.0, -100.0}) {
            SCOPED_TRACE(std::to_string(drift) + (side == DriftLoop::Side::kProducer ? " producer" : " consumer"));
            double worst[2] = {0, 0};  // ppm after the measured rate: refined, started over
            for (bool refine : {true, false}) {
                DriftLoop loop(side, kRate);
                loop.Seed(1.0);
                const double truth = 1.0 + drift * 1e-6;
                double error = 0;
                std::mt19937 random(5);
                std::normal_distribution<double> noise(0.0, 0.3);
                for (int cycle = 0; cycle < int(20 / dt); ++cycle) {
                    if (cycle == int(6 / dt)) {
                        double bandwidth = loop.GetBandwidth();
                        refine ? loop.Refine(truth) : loop.Seed(truth);
                        if (refine) {
                            EXPECT_EQ(loop.GetBandwidth(), bandwidth);
                        }
                    }
                    double q = loop.Update(error + noise(random), dt);
                    double moved = kRate * (q - truth) * dt;
                    error += side == DriftLoop::Side::kProducer ? moved : -moved;
                    if (cycle >= int(6 / dt)) {
                        worst[refine ? 0 : 1] =
                            std::max(worst[refine ? 0 : 1], std::fabs(loop.GetFrequencyRatio() - truth) * 1e6);
                    }
                }
            }
            EXPECT_LT(worst[0], 1.5);
            EXPECT_GT(worst[1], 3.0);
        }
    }
}

TEST(DriftLoopTest, NarrowsWhileItConvergesWithin20Seconds)
{
    struct Case {
        DriftLoop::Side side;
        double offsetPPM;
    };
    const Case kCases[] = {{DriftLoop::Side::kProducer, 70},   {DriftLoop::Side::kConsumer, 70},
                           {DriftLoop::Side::kProducer, -100}, {DriftLoop::Side::kConsumer, 100},
                           {DriftLoop::Side::kConsumer, -8},   {DriftLoop::Side::kProducer, 0}};
    constexpr double kRate = 48000;
    const double dt = 1024 / kRate;
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::to_string(c.offsetPPM) + (c.side == DriftLoop::Side::kProducer ? " producer" : " consumer"));
        for (unsigned seed = 1; seed <= 4; ++seed) {
            DriftLoop loop(c.side, kRate);
            loop.Seed(1.0);
            const double truth = 1.0 + c.offsetPPM * 1e-6;
            double error = 0;
            double lastOff = 0;  // the last time the estimate was more than 1 ppm off
            std::mt19937 random(seed);
            std::normal_distribution<double> noise(0.0, 1.0);
            for (int cycle = 0; cycle < int(60 / dt); ++cycle) {
                double q = loop.Update(error + noise(random), dt);
                double moved = kRate * (q - truth) * dt;
                error += c.side == DriftLoop::Side::kProducer ? moved : -moved;
                if (std::fabs(loop.GetFrequencyRatio() - truth) > 1e-6) {
                    lastOff = cycle * dt;
                }
            }
            EXPECT_LT(lastOff, 20.0) << "seed " << seed;
            EXPECT_EQ(loop.GetBandwidth(), DriftLoop::kNarrowBandwidthHz);
        }
    }
}

// Once narrow, the ratio's wander is a slow phase modulation of everything
// the resampler passes. With a frame of noise on the fill, the phase of a
// 1 kHz tone carried at the loop's ratio strays from a straight line (the
// best frequency and phase over each quarter second, as a THD+N analyser
// fits them) by less than -110 dB relative to the tone from 60 s on (a
// narrow end at 0.02 Hz gave about -103 dB).
TEST(DriftLoopTest, OnceNarrowTheRatioBarelyModulatesTheSignal)
{
    constexpr double kRate = 48000;
    constexpr double kToneHz = 1000;
    const double dt = 1024 / kRate;
    const int window = int(0.25 / dt);
    for (DriftLoop::Side side : {DriftLoop::Side::kProducer, DriftLoop::Side::kConsumer}) {
        DriftLoop loop(side, kRate);
        loop.Seed(1.0);
        const double truth = 1.0 + 70e-6;
        double error = 0;
        double phase = 0;  // radians
        std::vector<double> phases;
        std::mt19937 random(3);
        std::normal_distribution<double> noise(0.0, 1.0);
        for (int cycle = 0; cycle < int(120 / dt); ++cycle) {
            double q = loop.Update(error + noise(random), dt);
            double moved = kRate * (q - truth) * dt;
            error += side == DriftLoop::Side::kProducer ? moved : -moved;
            phase += 2 * std::numbers::pi * kToneHz * dt * q / truth;
            if (cycle * dt >= 60) {
                phases.push_back(phase);
            }
        }
        double squares = 0;
        size_t count = 0;
        for (size_t start = 0; start + window <= phases.size(); start += window) {
            double sx = 0, sy = 0, sxx = 0, sxy = 0;
            for (int i = 0; i < window; ++i) {
                sx += i;
                sy += phases[start + i];
                sxx += double(i) * i;
                sxy += i * phases[start + i];
            }
            double slope = (window * sxy - sx * sy) / (window * sxx - sx * sx);
            double offset = (sy - slope * sx) / window;
            for (int i = 0; i < window; ++i) {
                double off = phases[start + i] - offset - slope * i;
                squares += off * off;
                ++count;
            }
        }
        EXPECT_LT(10 * std::log10(squares / double(count)), -110.0)
            << (side == DriftLoop::Side::kProducer ? "producer" : "consumer");
    }
}

TEST(DriftLoopTest, TheRatioStaysInsideItsRangeWhateverTheError)
{
    DriftLoop loop(DriftLoop::Side::kConsumer, 48000);
    loop.Seed(1.5);
    EXPECT_DOUBLE_EQ(loop.GetRatio(), 1.0 + DriftLoop::kMaxDeviation);
    for (int i = 0; i < 100000; ++i) {
        double q = loop.Update(i % 2 == 0 ? 1e9 : -1e9, 0.005);
        ASSERT_LE(std::fabs(q - 1.0), DriftLoop::kMaxDeviation + 1e-12);
    }
    EXPECT_EQ(loop.Update(NAN, 0.005), loop.GetRatio());
}

// Cycles of 1601/1602 frames at a drifted rate, woken with noise, now and
// then 4 ms late, and for half a second every one of them late: the line
// stays on the frames' true times (the earliest wake-ups), within a frame
// with the measured rate and within the short window's bend without it
// (whose half second of load, longer than that window, moves the line: the
// drift loop holds through such a jump). When the measured rate comes, the
// line moves by about a frame (over the full window it moved by ten). A
// stall moves it not at all; a counter that stays behind, or goes back,
// starts it over.
TEST(StampFilterTest, LaysTheLineAlongTheEarliestWakeUps)
{
    constexpr double kRate = 48000 * (1 - 100e-6);
    const double bend = 100e-6 * StampFilter::kGuessWindowSeconds * kRate + 1.0;
    for (double measured : {kRate, 0.0}) {
        SCOPED_TRACE("measured rate " + std::to_string(measured));
        StampFilter filter(48000);
        filter.SetRate(measured);
        std::mt19937 random(3);
        std::normal_distribution<double> jitter(0.0, 50e-6);
        uint32_t counter = 0;
        double worst = 0;
        double last = 0;  // the line's error at the last cycle, frames
        for (int cycle = 0; cycle < 3000; ++cycle) {
            double truth = 10.0 + counter / kRate;
            bool loaded = cycle >= 1000 && cycle < 1015;
            double late = (cycle % 97 == 50) ? 4e-3 : std::fabs(jitter(random)) + (loaded ? 2e-3 : 0.0);
            double line = filter.Update(counter, truth + late);
            last = (line - truth) * kRate;
            if (measured > 0 || cycle < 1000 || cycle >= 1015) {
                worst = std::max(worst, std::fabs(last));
            }
            counter += (cycle % 5 == 0) ? 1601 : 1602;
        }
        EXPECT_LT(worst, measured > 0 ? 1.0 : bend);
        if (measured == 0) {
            filter.SetRate(kRate);
            double truth = 10.0 + counter / kRate;
            double moved = (filter.Update(counter, truth + std::fabs(jitter(random))) - truth) * kRate - last;
            EXPECT_LT(std::fabs(moved), 2.0) << "frames the line moved when the rate came";
        }
    }

    // Exact cycles of 1602 frames at 48 kHz, then a stall of 200 ms after
    // which they catch up, then a counter that falls 100 ms behind and stays.
    StampFilter filter(48000);
    constexpr double kCycle = 1602 / 48000.0;
    uint32_t counter = 0;
    double seconds = 1.0;
    for (int cycle = 0; cycle < 60; ++cycle, counter += 1602, seconds += kCycle) {
        double late = (cycle >= 30 && cycle < 36) ? 0.2 - (cycle - 30) * kCycle : 0.0;
        EXPECT_NEAR(filter.Update(counter, seconds + late), seconds, 1e-9) << "a stall moves nothing";
    }
    // 25 ms of frames lost in each of four cycles: the old cycles hold the
    // line at first, then it starts over on the counter as it now runs.
    double behind = 0;
    for (unsigned cycle = 0; cycle < 20; ++cycle, seconds += kCycle) {
        if (cycle < 4) {
            counter -= 1200;
            behind += 0.025;
        }
        double line = filter.Update(counter, seconds);
        if (cycle < 4) {
            EXPECT_NEAR(line, seconds - behind, 1e-9);
        }
        counter += 1602;
    }
    EXPECT_NEAR(filter.Update(counter, seconds), seconds, 1e-9) << "a counter that stays behind starts it over";
    EXPECT_DOUBLE_EQ(filter.Update(0, 9.0), 9.0) << "a counter that went back starts it over at once";
    EXPECT_NEAR(filter.Update(1602, 9.0 + kCycle + 1e-3), 9.0 + kCycle, 1e-9);
}

// JACK's counter against wake-ups up to 400 us late and one in five 1-4 ms
// late, 1024-frame periods: the rate is told only once the span is reached,
// comes within a ppm, passes over one very late wake-up, carries on across
// steps of the counter (one cut at an xrun, one found because the counter
// stays off the line; a wrapped 32-bit counter is no such thing), and stays
// right over a day of recentring.
TEST(RateEstimatorTest, FindsTheRateThroughLateWakeUpsAndCarriesItAcrossSteps)
{
    constexpr double kRate = 48000.0 * (1 + 37e-6);
    std::mt19937 random(7);
    std::uniform_real_distribution<double> late(0, 400e-6);
    std::uniform_real_distribution<double> later(1e-3, 4e-3);
    std::bernoulli_distribution loaded(0.2);
    RateEstimator estimator(48000);
    double seconds = 1000;
    uint32_t counter = 0xFFF00000u;  // wraps in the first half minute
    double worst = 0;                // ppm, over the stretch of a run
    auto run = [&](double inFor) {
        worst = 0;
        for (double end = seconds + inFor; seconds < end; seconds += 1024 / kRate) {
            estimator.Add(seconds + late(random) + (loaded(random) ? later(random) : 0.0), counter);
            counter += 1024;
            double rate = estimator.GetRate(4);
            worst = std::max(worst, rate > 0 ? std::fabs(rate / kRate - 1) * 1e6 : INFINITY);
        }
    };
    run(3.9);
    EXPECT_EQ(estimator.GetRate(4), 0);
    run(60);
    EXPECT_NEAR(estimator.GetRate(4), kRate, kRate * 1e-6);

    estimator.Add(seconds + 0.02, counter);  // one wake-up 20 ms late: passed over
    run(1);
    EXPECT_LT(worst, 1.5);

    // An xrun: the counter falls 3 ms behind (within the line's tolerance,
    // so only the cut tells it from late wake-ups). The estimate's own noise
    // here is about a ppm; without the cut it tilts by 111 ppm and is still
    // 45 ppm off half a minute later.
    estimator.Cut();
    counter -= 144;
    run(30);
    EXPECT_LT(worst, 1.5);

    counter -= 4800;  // the counter falls 100 ms behind and stays there
    run(30);
    EXPECT_LT(worst, 1.5) << "the off-line points are passed over, then start a new stretch";

    run(24 * 3600);
    EXPECT_NEAR(estimator.GetRate(4), kRate, kRate * 1e-6);
}

// The device's figure as the driver gives it, read every quarter second: the
// nominal rate until it has measured one, then its rate over the last five
// seconds of time stamps. Exact stamps hold the figure; jittered ones (up to
// 2J/5 s off, a new error each reading) never count, and a steady rate found
// before stays.
TEST(SteadyRateTest, TakesTheMeasuredRateOnlyOnceItHolds)
{
    constexpr double kNominal = 48000;
    constexpr double kMeasured = 48000 * (1 + 100e-6);
    std::mt19937 random(7);
    std::uniform_real_distribution<double> jitter(-80e-6, 80e-6);  // J = 200 us
    struct Case {
        const char* name;
        std::function<double(unsigned)> reading;  // the reading at a quarter second
        double steadyFrom;                        // the first reading that gives kMeasured, or -1
        double expectedAtEnd;
    };
    const Case kCases[] = {
        {"exact stamps", [&](unsigned i) { return i < 24 ? kNominal : kMeasured; }, 28, kMeasured},
        {"no rate yet", [&](unsigned i) { return i < 20 ? 0.0 : kNominal; }, -1, 0},
        {"jittered stamps", [&](unsigned i) { return i < 24 ? kNominal : kMeasured * (1 + jitter(random)); }, -1, 0},
        {"jitter after a steady rate",
         [&](unsigned i) { return i < 24 ? kMeasured : kMeasured * (1 + 1e-6 + jitter(random)); }, 4, kMeasured},
        {"within the tolerance", [&](unsigned i) { return kMeasured * (1 + (i % 2 == 0 ? 0.2e-6 : -0.2e-6)); }, 4, -1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        SteadyRate steady(kNominal);
        double first = -1;
        double last = 0;
        for (unsigned i = 0; i < 80; ++i) {
            last = steady.Add(c.reading(i));
            if (first < 0 && last != 0) {
                first = i;
            }
        }
        EXPECT_EQ(first, c.steadyFrom);
        if (c.expectedAtEnd >= 0) {
            EXPECT_EQ(last, c.expectedAtEnd);
        } else {
            EXPECT_NEAR(last, kMeasured, 0.3e-6 * kMeasured);
        }
    }
}

}  // namespace
