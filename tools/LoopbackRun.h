// One loopback through the unit: the unit feeds what Kestro Out sends back
// into an input connector, Kestro In records it, and a disk thread compares
// the recording with the source, sample by sample, as it arrives. Used by
// `kestro loopback` and `kestro demo`. Main thread.
//
// The source is played as the unit carries it (UnitSignal: rounded and
// saturated to the word size), and what comes back is compared with that.
// The comparison starts at the source's first sound (the path's latency is
// unknown, so leading silence can't be matched up); the saved recording is
// aligned with the source frame for frame and has its length: the source's
// leading silence, then what came back from the first sound on.
#pragma once

#include <memory>
#include <string>

#include "platform/MacTypes.h"
#include "tools/KestroSession.h"
#include "tools/SignalSource.h"
#include "tools/UnitSignal.h"

class LoopbackRun {
public:
    struct Result {
        UInt64 framesSent = 0;
        UInt64 signalStart = 0;     // the source's leading silence, not compared
        UInt64 framesCompared = 0;  // frames from the first sound on that came back and were compared
        UInt32 channelsCompared = 0;
        UInt64 silentFramesSkipped = 0;  // Kestro In's silence before the signal arrived
        UInt64 bitErrors = 0;            // compared samples that differ
        bool hasDifference = false;
        UInt64 firstDifferentFrame = 0;  // in the source's frames
        UInt32 firstDifferentChannel = 0;
        float sentSample = 0;
        float receivedSample = 0;
        double measuredRate = 0;  // Kestro In's actual sample rate near the end
        double wallSeconds = 0;
        UInt32 inputChannels = 0;
        UInt64 framesSaved = 0;     // frames in the saved recording
        UInt64 framesReceived = 0;  // frames Kestro In delivered
        bool interrupted = false;
        UnitSignal::Conversions conversions;

        UInt64 FramesToCompare() const { return framesSent - signalStart; }
        bool IsBitExact() const { return !interrupted && !hasDifference && framesCompared == FramesToCompare(); }
        // "bit-exact: 480000 frames x 8 channels identical" or where it first differs.
        std::string Describe() const;
    };

    // inConnector: the input the unit loops back to; inOutput: where to save
    // the recording ("" for nowhere).
    LoopbackRun(KestroSession& ioSession, std::unique_ptr<SignalSource> inSource, std::string inConnector,
                std::string inOutput);

    // Runs it, with a meter labelled inLabel on a terminal. Throws ToolError.
    Result Run(const std::string& inLabel);

    // How long after the source's first sound is due that the recording
    // waits for it before it gives up.
    static constexpr double kFirstSoundSeconds = 2.0;

private:
    KestroSession& mSession;
    std::unique_ptr<SignalSource> mSource;
    std::string mConnector;
    std::string mOutput;
};
