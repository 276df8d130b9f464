// kestro loopback [FILE] [--seconds N] [--tone HZ] [--connector C] [--output OUT.wav]
#include <cmath>
#include <cstdio>
#include <memory>

#include "tools/FileSignal.h"
#include "tools/KestroSession.h"
#include "tools/LoopbackRun.h"
#include "tools/OptionChecks.h"
#include "tools/PropertyCodec.h"
#include "tools/TakeChecks.h"
#include "tools/TestSignal.h"
#include "tools/ToolError.h"
#include "tools/commands/Commands.h"

namespace {

// Picks a signal, a file or a generated one, and hands it to LoopbackRun, which does the sending,
// recording and comparing. Run then reports the result and turns a recording that isn't bit-exact
// into an error.
class LoopbackCommand final : public Command {
public:
    void Configure(CLI::App& ioApp) override
    {
        CLI::Option* file = ioApp.add_option("FILE", mFile, "An audio file to send (default: a generated test signal)");
        // --seconds and --tone shape the generated signal: with a FILE they
        // would be ignored, so they are refused.
        ioApp.add_option("--seconds", mSeconds, "Length of the generated signal (not with FILE)")
            ->check(OptionChecks::Number(0.01, 3600.0))
            ->excludes(file)
            ->capture_default_str();
        // Channels run at multiples of this tone: at the default 441 Hz the eighth is at 3528 Hz,
        // and at the 2000 Hz limit it is at 16000 Hz.
        ioApp
            .add_option("--tone", mTone,
                        "Base frequency of the generated signal in Hz (channel n: n times it; not with FILE)")
            ->check(OptionChecks::Number(1.0, 2000.0))
            ->excludes(file)
            ->capture_default_str();
        ioApp.add_option("--connector", mConnector, "The input the unit loops its output back to")
            ->check(OptionChecks::Connector())
            ->capture_default_str();
        ioApp.add_option("--output", mOutput, "Save the recording of Kestro In as a WAV file");
        ioApp.footer("Exit status 0 when every sample came back bit for bit, 2 otherwise.\n\n"
                     "Examples:\n"
                     "  kestro loopback\n"
                     "  kestro loopback --seconds 10 --connector spdif\n"
                     "  kestro loopback music.wav --output back.wav\n"
                     "  kestro loopback --realtime --drift-ppm 50");
    }

    int Run(const SessionOptions& inOptions) override
    {
        TakeChecks::CheckOutput(mOutput, {mFile});
        std::unique_ptr<SignalSource> source;
        // A file is opened before the session, so an empty one is refused without a unit being set
        // up. The generated signal has to wait until the session can tell its rate and word size.
        if (!mFile.empty()) {
            source = std::make_unique<FileSignal>(mFile);
            if (source->GetFrames() == 0) {
                throw ToolError::Usage(mFile + " holds no audio");
            }
        }
        KestroSession session(inOptions);
        // Bytes to bits: a word size of 3 bytes gives 24. The false argument selects the output
        // side, the one the signal is sent through.
        UInt32 bits = session.GetUnit().GetUnitSettings().GetWordSizeAsBytes(false) * 8;
        UInt32 rate = session.GetUnit().GetUnitSettings().GetSampleRate(false);
        if (source) {
            TakeChecks::CheckRate(mFile, source->GetSampleRate(), rate, "Kestro Out");
        } else {
            // The length is rounded to whole frames, so a product that lands just under a whole
            // number doesn't lose one: 2 s at 48000 Hz is 96000 frames. The signal has 8 channels.
            source = std::make_unique<TestSignal>(UInt64(std::llround(mSeconds * rate)), 8, rate, bits, mTone);
        }
        // The run takes over the source; the local pointer is null from here on.
        LoopbackRun run(session, std::move(source), mConnector, mOutput);
        LoopbackRun::Result result = run.Run("loopback via " + mConnector);
        char line[256];
        std::snprintf(line, sizeof(line),
                      "sent %llu frames through Kestro Out, looped back to %s, recorded from Kestro In",
                      (unsigned long long)result.framesSent, mConnector.c_str());
        TakeChecks::Report({mOutput}, line);
        TakeChecks::Report({mOutput}, result.Describe());
        if (!mOutput.empty()) {
            TakeChecks::Report({mOutput}, "saved the recording to " + mOutput + " (" +
                                              std::to_string(result.framesSaved) + " frames, aligned with the source)");
        }
        // An interrupted run isn't judged and returns 0 here. The reports come before this test,
        // so the user sees the figures of a failed comparison too.
        if (!result.interrupted && !result.IsBitExact()) {
            throw ToolError::System("the loopback is not bit-exact", kAudioHardwareUnspecifiedError);
        }
        return 0;
    }

private:
    std::string mFile;
    // The initial values below are also the option defaults: capture_default_str() reads them in
    // Configure for the help text.
    double mSeconds = 2;
    double mTone = 441;
    std::string mConnector = "sdi";
    std::string mOutput;
};

}  // namespace

std::unique_ptr<Command> MakeLoopbackCommand() { return std::make_unique<LoopbackCommand>(); }
