// One second of the bridge as `kestro bridge --stats` shows it: per
// direction the ring's fill and its wander, the resampling ratio, the
// device's measured rate and what went wrong; JACK's xruns and the bridge's
// CPU load. As a line of text or as one JSON object on one line.
#pragma once

#include <cstdint>
#include <string>

struct BridgeStats {
    struct Direction {
        double fill = 0;     // frames at the device's rate (mean over the second)
        double target = 0;   // the fill the loop holds
        double fillMin = 0;  // the wander over the second
        double fillMax = 0;
        double ratioPPM = 0;       // the loop's estimate of the device clock against JACK's
        double deviceRate = 0;     // the device's measured actual sample rate
        uint64_t shortFrames = 0;  // frames the ring could not serve or take
        uint64_t resyncs = 0;      // times the fill was set back to its target by a jump
        uint32_t streamChannels = 0;
        double stampAge = 0;    // seconds from the device's last cycle to the last JACK cycle
        double longestGap = 0;  // seconds between two device cycles, at most (late packets)
    };

    double seconds = 0;  // since the bridge started
    bool unitPresent = false;
    bool locked = false;    // both directions running
    Direction out;          // JACK -> Kestro Out
    Direction in;           // Kestro In -> JACK
    uint64_t xruns = 0;     // JACK's xrun reports while the bridge ran
    double cpuPercent = 0;  // the process callback's share of one core
    double jackLoad = 0;    // the server's DSP load
    double jackRate = 0;    // JACK's measured rate against the host clock (0 until known)

    std::string ToText() const;
    std::string ToJson() const;
};
