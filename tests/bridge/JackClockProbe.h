// JACK's sample clock against the host's, measured by a client of the
// test's own: each process callback notes the host's CLOCK_MONOTONIC (the
// clock the unit is paced on) and JACK's frame counter, and the rate is the
// least-squares slope through the earliest of each quarter second's
// callbacks (a callback is never early, often late by hundreds of
// microseconds, now and then by milliseconds: a line through all of them
// tilts by a few ppm on a loaded machine). JACK's dummy backend need not count on
// the host clock, so the drift the bridge must find is the unit's against
// this rate, not the unit's against the nominal rate.
#pragma once

#include <jack/jack.h>
#include <time.h>

#include <atomic>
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
        // Each bin's earliest callback: the one whose count came soonest
        // after the first callback's, at the nominal rate.
        auto lead = [&](const Point& inPoint) {
            return jack_nframes_t(inPoint.frames - mPoints[0].frames) / mNominalRate -
                   (inPoint.seconds - mPoints[0].seconds);
        };
        std::vector<Point> earliest;
        double binStart = 0;
        for (size_t i = 0; i < count; ++i) {
            const Point& point = mPoints[i];
            if (earliest.empty() || point.seconds - binStart >= kBinSeconds) {
                earliest.push_back(point);
                binStart = point.seconds;
            } else if (lead(point) > lead(earliest.back())) {
                earliest.back() = point;
            }
        }
        if (earliest.size() < 2) {
            return 0;
        }
        double sx = 0, sy = 0, sxx = 0, sxy = 0;
        for (const Point& point : earliest) {
            double x = point.seconds - mPoints[0].seconds;
            double y = double(jack_nframes_t(point.frames - mPoints[0].frames));
            sx += x;
            sy += y;
            sxx += x * x;
            sxy += x * y;
        }
        double n = double(earliest.size());
        return (n * sxy - sx * sy) / (n * sxx - sx * sx);
    }

private:
    static constexpr size_t kMaxPoints = 1 << 16;  // 23 minutes of 1024-frame periods
    static constexpr double kBinSeconds = 0.25;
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

    std::vector<Point> mPoints;
    std::atomic<size_t> mCount{0};
    jack_client_t* mClient = nullptr;
    double mNominalRate = 48000;
};
