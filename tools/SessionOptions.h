// The options every subcommand shares: how the simulated unit is set up and
// paced. Filled by CLI11 in KestroApp, read by KestroSession.
#pragma once

#include <string>
#include <vector>

#include "platform/MacTypes.h"

struct SessionOptions {
    bool realtime = false;            // pace by the host clock (default: as fast as the machine goes)
    std::string frameRate = "29.97";  // video frame rate: 29.97 or 25
    UInt32 sampleRate = 48000;        // the unit's sample rate
    UInt32 wordSize = 24;             // the unit's word size: 16 or 24
    std::string connectors = "sdi,aes,adat,spdif,analog";  // input connectors present
    double driftPPM = 0;                                   // the unit's clock drift
    bool driftGiven = false;                               // --drift-ppm was on the command line
    UInt32 jitterMicroseconds = 0;                         // time-stamp jitter
    int verbose = 0;                                       // --verbose (twice: packet details too)
    bool quiet = false;                // -q/--quiet: no progress display, warnings or informational lines
    std::string bundlePath;            // the plug-in bundle (default: the one built with the tool)
    std::string unitName = "default";  // the unit service to use when it runs (--unit)
    bool unitGiven = false;            // --unit was on the command line: that service or nothing
    // The options above that set up a unit of the command's own (--frame-rate,
    // --drift-ppm, ...) as given on the command line; a shared unit refuses them.
    std::vector<std::string> unitSetupGiven;
};
