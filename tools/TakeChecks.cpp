/*
 * Turns the conditions a take can meet into errors, warnings or a report line. The Check functions
 * throw a ToolError and so stop the command, while the Warn functions hand a line to ToolConsole
 * and let it go on. Nothing is kept between calls, so they can be used in whatever order a command
 * needs, except that the output has to be checked before it is opened for writing.
 */
#include "tools/TakeChecks.h"

#include <cstdio>

#include "platform/AudioHardware.h"
#include "tools/AudioFileWriter.h"
#include "tools/PropertyCodec.h"
#include "tools/ToolConsole.h"
#include "tools/ToolError.h"

void TakeChecks::CheckOutput(const std::string& inOutput, const std::vector<std::string>& inInputs)
{
    if (inOutput.empty()) {
        return;
    }
    AudioFileWriter::CheckExtension(inOutput);
    for (const std::string& input : inInputs) {
        // Equal text settles it at once; SameFile is asked only when the two paths are spelled
        // differently. Empty inputs are passed over.
        if (!input.empty() && (input == inOutput || AudioFileWriter::SameFile(input, inOutput))) {
            throw ToolError::Usage("the output " + inOutput + " is the input " + input +
                                   ": writing it would destroy what is read");
        }
    }
}

void TakeChecks::CheckRate(const std::string& inPath, UInt32 inFileRate, double inDeviceRate,
                           const std::string& inDeviceName)
{
    // An exact comparison: each UInt32 fits a double without rounding, so a 44100 Hz file is
    // refused even by a device at 44100.5 Hz.
    if (double(inFileRate) != inDeviceRate) {
        throw ToolError::System(inPath + " is at " + std::to_string(inFileRate) + " Hz but " + inDeviceName +
                                    " runs at " + PropertyCodec::NumberText(inDeviceRate) +
                                    " Hz (convert it first, e.g. sox IN -r " + PropertyCodec::NumberText(inDeviceRate) +
                                    " OUT.wav)",
                                kAudioDeviceUnsupportedFormatError);
    }
}

void TakeChecks::WarnDroppedChannels(const std::string& inPath, UInt32 inFileChannels, UInt32 inDeviceChannels,
                                     const std::string& inDeviceName)
{
    if (inFileChannels > inDeviceChannels) {
        // Channels are counted from 1 here: a file of 8 on a device that takes 2 reports channels
        // 3 to 8.
        ToolConsole::Warn(inPath + " has " + std::to_string(inFileChannels) + " channels; " + inDeviceName + " takes " +
                          std::to_string(inDeviceChannels) + ", channels " + std::to_string(inDeviceChannels + 1) +
                          " to " + std::to_string(inFileChannels) + " are left out");
    }
}

void TakeChecks::WarnTruncated(const std::string& inPath, bool inEndedEarly)
{
    if (inEndedEarly) {
        ToolConsole::Warn(inPath + " ended before the length its header gives (truncated?)");
    }
}

void TakeChecks::WarnConversions(const UnitSignal::Conversions& inConversions, UInt32 inBits)
{
    if (!inConversions.Any()) {
        return;
    }
    std::string text = "converted to what the unit carries (" + std::to_string(inBits) + "-bit):";
    const char* separator = " ";
    // Zero counts leave no trace, and the separator turns into a comma only after the first part
    // is added, so 10 clipped and 3 NaN samples read "10 samples beyond full scale clipped, 3 NaN
    // samples carried as 0".
    auto add = [&](UInt64 inCount, const char* inWhat) {
        if (inCount != 0) {
            text += separator + std::to_string(inCount) + " " + inWhat;
            separator = ", ";
        }
    };
    add(inConversions.clipped, "samples beyond full scale clipped");
    add(inConversions.rounded, "samples rounded to the nearest step");
    add(inConversions.notANumber, "NaN samples carried as 0");
    ToolConsole::Warn(text);
}

void TakeChecks::CheckMissed(UInt64 inMissed, const std::string& inWhat)
{
    if (inMissed != 0) {
        throw ToolError::System(std::to_string(inMissed) + " frames were lost: " + inWhat, 0);
    }
}

void TakeChecks::Report(const std::vector<std::string>& inOutputs, const std::string& inLine)
{
    if (ToolConsole::IsQuiet()) {
        return;
    }
    bool toStandardOutput = true;
    // A single "-" is enough to move the line to standard error, where it can't mix with the
    // audio; an empty list leaves it on standard output.
    for (const std::string& output : inOutputs) {
        toStandardOutput = toStandardOutput && output != "-";
    }
    std::fprintf(toStandardOutput ? ToolConsole::Out() : ToolConsole::Err(), "%s\n", inLine.c_str());
}
