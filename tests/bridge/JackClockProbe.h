// JACK's sample clock against the host's, measured by a client of the
// test's own: each process callback notes the host's CLOCK_MONOTONIC (the
// clock the unit is paced on) and JACK's frame counter, and the rate is the
// least-squares slope through them. JACK's dummy backend need not count on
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
        double sx = 0, sy = 0, sxx = 0, sxy = 0;
        for (size_t i = 0; i < count; ++i) {
            double x = mPoints[i].seconds - mPoints[0].seconds;
            double y = double(jack_nframes_t(mPoints[i].frames - mPoints[0].frames));
            sx += x;
            sy += y;
            sxx += x * x;
            sxy += x * y;
        }
        double n = double(count);
        return (n * sxy - sx * sy) / (n * sxx - sx * sx);
    }

private:
    static constexpr size_t kMaxPoints = 1 << 16;  // 23 minutes of 1024-frame periods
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
};
