// JACK's sample clock against the host's, measured by a client of the
// test's own: each process callback notes the host's CLOCK_MONOTONIC (the
// clock the unit is paced on) and JACK's frame counter, and the rate is the
// least-squares slope through the earliest of each quarter second's
// callbacks (a callback is never early, often late by hundreds of
// microseconds, now and then by milliseconds: a line through all of them
// tilts by a few ppm on a loaded machine). JACK's dummy backend need not count on
// the host clock, so the drift the bridge must find is the unit's against
// this rate, not the unit's against the nominal rate.
//
// An xrun sets JACK's frame counter back against the host clock by however
// late the cycle was (the server starts its schedule over from the late
// cycle), so the run is cut into stretches at each xrun the server reports,
// and at any jump of the earliest callbacks past kStepSeconds (a frame
// count that jumped without a report); the stretches share one slope and
// each has its own offset. The callbacks around a cut are left out.
#pragma once

#include <jack/jack.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <vector>

class JackClockProbe {
public:
    JackClockProbe() : mPoints(kMaxPoints)
    {
        jack_status_t status{};
        mClient = jack_client_open("kestro-test-clock", JackNoStartServer, &status);
        if (mClient != nullptr) {
            mNominalRate = jack_get_sample_rate(mClient);
            jack_set_process_callback(mClient, &JackClockProbe::Process, this);
            jack_set_xrun_callback(mClient, &JackClockProbe::XRun, this);
            jack_activate(mClient);
        }
    }
    ~JackClockProbe()
    {
        if (mClient != nullptr) {
            jack_deactivate(mClient);
            jack_client_close(mClient);
        }
    }
    bool IsOpen() const { return mClient != nullptr; }

    // Frames per host second over the cycles seen so far (0 until a few).
    double Rate() const
    {
        size_t count = mCount.load(std::memory_order_acquire);
        if (count < 16) {
            return 0;
        }
        std::vector<double> cuts = XRunTimes();
        auto nearCut = [&](double inSeconds) {
            return std::any_of(cuts.begin(), cuts.end(),
                               [&](double inCut) { return std::fabs(inSeconds - inCut) < kCutMarginSeconds; });
        };
        // Each bin's earliest callback: the one whose count came soonest
        // after the first callback's, at the nominal rate.
        auto lead = [&](const Point& inPoint) {
            return jack_nframes_t(inPoint.frames - mPoints[0].frames) / mNominalRate -
                   (inPoint.seconds - mPoints[0].seconds);
        };
        struct Bin {
            Point earliest;
            bool afterCut;
        };
        std::vector<Bin> bins;
        bool cut = false;
        double binStart = 0;
        for (size_t i = 0; i < count; ++i) {
            const Point& point = mPoints[i];
            if (nearCut(point.seconds)) {
                cut = true;
            } else if (bins.empty() || cut || point.seconds - binStart >= kBinSeconds) {
                bins.push_back({point, cut});
                binStart = point.seconds;
                cut = false;
            } else if (lead(point) > lead(bins.back().earliest)) {
                bins.back().earliest = point;
            }
        }
        std::vector<std::vector<Point>> stretches;
        for (size_t i = 0; i < bins.size(); ++i) {
            if (i == 0 || bins[i].afterCut ||
                std::fabs(lead(bins[i].earliest) - lead(bins[i - 1].earliest)) > kStepSeconds) {
                stretches.emplace_back();
            }
            stretches.back().push_back(bins[i].earliest);
        }
        // One slope through every stretch, each about its own mean.
        double sxx = 0, sxy = 0;
        for (const std::vector<Point>& earliest : stretches) {
            if (earliest.size() < 4) {
                continue;
            }
            double mx = 0, my = 0;
            for (const Point& point : earliest) {
                mx += point.seconds - earliest[0].seconds;
                my += double(jack_nframes_t(point.frames - earliest[0].frames));
            }
            mx /= double(earliest.size());
            my /= double(earliest.size());
            for (const Point& point : earliest) {
                double x = point.seconds - earliest[0].seconds - mx;
                double y = double(jack_nframes_t(point.frames - earliest[0].frames)) - my;
                sxx += x * x;
                sxy += x * y;
            }
        }
        return sxx > 0 ? sxy / sxx : 0;
    }

    // The host time (CLOCK_MONOTONIC seconds) of the callback that followed
    // each xrun the server reported.
    std::vector<double> XRunTimes() const
    {
        size_t count = mCount.load(std::memory_order_acquire);
        std::vector<double> times;
        for (size_t i = 0, xruns = std::min(mXRunCount.load(std::memory_order_acquire), kMaxXRuns);
             i < xruns && count > 0; ++i) {
            times.push_back(mPoints[std::min(mXRunAt[i], count - 1)].seconds);
        }
        return times;
    }

private:
    static constexpr size_t kMaxPoints = 1 << 16;  // 23 minutes of 1024-frame periods
    static constexpr double kBinSeconds = 0.25;
    static constexpr double kStepSeconds = 0.002;
    static constexpr double kCutMarginSeconds = 0.5;
    static constexpr size_t kMaxXRuns = 4096;
    struct Point {
        double seconds;
        jack_nframes_t frames;
    };

    static int Process(jack_nframes_t, void* inArg)
    {
        auto* self = static_cast<JackClockProbe*>(inArg);
        size_t count = self->mCount.load(std::memory_order_relaxed);
        if (count < kMaxPoints) {
            timespec now{};
            clock_gettime(CLOCK_MONOTONIC, &now);
            self->mPoints[count] = {double(now.tv_sec) + now.tv_nsec * 1e-9, jack_last_frame_time(self->mClient)};
            self->mCount.store(count + 1, std::memory_order_release);
        }
        return 0;
    }
    static int XRun(void* inArg)
    {
        auto* self = static_cast<JackClockProbe*>(inArg);
        size_t index = self->mXRunCount.load(std::memory_order_relaxed);
        if (index < kMaxXRuns) {
            self->mXRunAt[index] = self->mCount.load(std::memory_order_acquire);
        }
        self->mXRunCount.store(index + 1, std::memory_order_release);
        return 0;
    }

    std::vector<Point> mPoints;
    std::vector<size_t> mXRunAt = std::vector<size_t>(kMaxXRuns);
    std::atomic<size_t> mXRunCount{0};
    std::atomic<size_t> mCount{0};
    jack_client_t* mClient = nullptr;
    double mNominalRate = 48000;
};
