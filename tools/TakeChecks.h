// What every command that moves audio checks and says the same way: an
// output that can be written and is not one of the inputs, a file at the
// device's rate, channels that don't fit, samples the unit can't carry as
// they are, frames lost to a ring, and where its own report lines go
// (standard error when the audio itself goes to standard output).
#pragma once

#include <string>
#include <vector>

#include "platform/MacTypes.h"
#include "tools/UnitSignal.h"

class TakeChecks {
public:
    // Usage errors: an output whose extension names no format, or that is
    // the same file as one of inInputs. Before anything opens it.
    static void CheckOutput(const std::string& inOutput, const std::vector<std::string>& inInputs);
    // A system error ('!dat', as the device refuses the format) unless a
    // file's rate is the device's.
    static void CheckRate(const std::string& inPath, UInt32 inFileRate, double inDeviceRate,
                          const std::string& inDeviceName);
    // Warns when a file has more channels than the device takes.
    static void WarnDroppedChannels(const std::string& inPath, UInt32 inFileChannels, UInt32 inDeviceChannels,
                                    const std::string& inDeviceName);
    // Warns about a file that ended before the frames its header announced.
    static void WarnTruncated(const std::string& inPath, bool inEndedEarly);
    // "converted to 24-bit: 10 samples beyond full scale clipped, 3 rounded"
    // as a warning, when anything was converted.
    static void WarnConversions(const UnitSignal::Conversions& inConversions, UInt32 inBits);
    // A system error when frames were lost: inWhat says where ("Kestro In's
    // ring overran").
    static void CheckMissed(UInt64 inMissed, const std::string& inWhat);
    // A report line (no newline needed) on standard output, or on standard
    // error when any of inOutputs is "-"; nothing when quiet.
    static void Report(const std::vector<std::string>& inOutputs, const std::string& inLine);
};
