// kestro demo: the main job.
#include <cmath>
#include <cstdio>

#include "tools/DeviceInfo.h"
#include "tools/KestroSession.h"
#include "tools/LoopbackRun.h"
#include "tools/OptionChecks.h"
#include "tools/PropertyCodec.h"
#include "tools/TakeChecks.h"
#include "tools/TestSignal.h"
#include "tools/ToolConsole.h"
#include "tools/ToolError.h"
#include "tools/commands/Commands.h"

namespace {

// The drift the demo gives the unit's clock unless --drift-ppm says otherwise,
// so that the measured rate visibly follows the unit rather than the nominal.
constexpr double kDemoDriftPPM = 50;

// Runs one loopback in six printed stages, all on a single session. The result of stage 3 feeds
// the verification, the summary and the verdict. The verdict comes last, as a ToolError thrown
// after the unit has been removed, so a failed demo still prints its whole report.
class DemoCommand final : public Command {
public:
    // Binds the options straight to the fields, whose initial values become the defaults shown in
    // the help. The drift, jitter, pacing and frame rate options of the examples aren't added
    // here: they reach Run through SessionOptions.
    void Configure(CLI::App& ioApp) override
    {
        ioApp.add_option("--seconds", mSeconds, "Length of the test signal")
            ->check(OptionChecks::Number(1.0, 600.0))
            ->capture_default_str();
        ioApp.add_option("--output", mOutput, "Where to save the recording")->capture_default_str();
        ioApp.add_option("--connector", mConnector, "The input the unit loops back to")
            ->check(OptionChecks::Connector())
            ->capture_default_str();
        ioApp.footer("The unit arrives, the devices are listed, a test signal runs through Kestro Out,\n"
                     "the unit loops it back to Kestro In, the recording is verified and saved, a\n"
                     "summary shows packets, frames, rates, drift, bit errors and speed, and the unit\n"
                     "leaves. Exit status 0 when the loopback was bit-exact.\n\n"
                     "Examples:\n"
                     "  kestro demo\n"
                     "  kestro demo --seconds 30 --drift-ppm -120 --jitter-us 200\n"
                     "  kestro demo --realtime --seconds 5\n"
                     "  kestro demo --frame-rate 25 --output /tmp/loop.wav");
    }

    int Run(const SessionOptions& inOptions) override
    {
        if (mOutput == "-") {
            throw ToolError::Usage("the demo prints its report on standard output: give --output a file");
        }
        // Comes before the session is made, so an output that is refused ends the command before
        // the unit arrives.
        TakeChecks::CheckOutput(mOutput, {});
        SessionOptions options = inOptions;
        // The flag decides, not the value: an explicit drift of 0 stays 0 instead of turning into
        // the demo's own.
        if (!options.driftGiven) {
            options.driftPPM = kDemoDriftPPM;
        }
        std::fprintf(ToolConsole::Out(), "== 1. The unit arrives\n");
        KestroSession session(options);
        auto& unit = session.GetUnit();
        std::vector<AudioDeviceID> devices = session.GetDevices();
        if (session.UsesService()) {
            // The shared unit is as 'kestro unit set' left it.
            std::fprintf(ToolConsole::Out(), "Kestro unit of %s, real-time pacing: %zu devices appeared\n\n",
                         session.DescribeUnit().c_str(), devices.size());
        } else {
            // This unit was made from the options, so they describe it; a shared one has to be
            // asked, as above.
            std::fprintf(
                ToolConsole::Out(),
                "Kestro unit plugged in (%s fps, %u Hz, %u-bit, drift %s ppm, %s pacing): %zu devices appeared\n\n",
                options.frameRate.c_str(), unsigned(options.sampleRate), unsigned(options.wordSize),
                PropertyCodec::NumberText(options.driftPPM).c_str(), options.realtime ? "real-time" : "fast",
                devices.size());
        }

        std::fprintf(ToolConsole::Out(), "== 2. The devices\n");
        std::string listing;
        for (AudioDeviceID device : devices) {
            // Puts the separator before every device but the first, so the listing neither starts
            // nor ends with an extra one.
            if (!listing.empty()) {
                listing += "\n";
            }
            DeviceInfo(device).PrintText(listing);
        }
        std::fputs(listing.c_str(), ToolConsole::Out());
        std::fprintf(ToolConsole::Out(), "\n");

        std::fprintf(ToolConsole::Out(),
                     "== 3. Loopback: %s s of an 8-channel test signal through Kestro Out, looped back to %s\n",
                     PropertyCodec::NumberText(mSeconds).c_str(), mConnector.c_str());
        // The run can take minutes; without the flush a piped or redirected report would hold this
        // heading back until later output pushed it out.
        std::fflush(ToolConsole::Out());
        // Asks the unit rather than the options, because a shared unit may run at another rate or
        // word size. The test signal has to match what the unit really carries. The size comes in
        // bytes: 3 gives 24 bits.
        Zent::Orvel::Settings settings = unit.GetUnitSettings();
        UInt32 bits = settings.GetWordSizeAsBytes(false) * 8;
        double rate = settings.GetSampleRate(false);
        // The unit's counters may already stand above zero, so they are read on both sides of the
        // run and only the difference is reported. Keep these reads before the run.
        UInt64 outPacketsBefore = unit.GetDeliveredPacketCount(false);
        UInt64 inPacketsBefore = unit.GetDeliveredPacketCount(true);
        // The length is in frames: 10 s at 48000 Hz make 480000. Rounding keeps a product that
        // lands just below a whole number from losing a frame. The run takes over the signal
        // object.
        LoopbackRun run(session,
                        std::make_unique<TestSignal>(UInt64(std::llround(mSeconds * rate)), 8, UInt32(rate), bits),
                        mConnector, mOutput);
        LoopbackRun::Result result = run.Run("loopback");
        UInt64 outPackets = unit.GetDeliveredPacketCount(false) - outPacketsBefore;
        UInt64 inPackets = unit.GetDeliveredPacketCount(true) - inPacketsBefore;
        std::fprintf(ToolConsole::Out(), "recorded %llu frames from Kestro In in %.2f s\n\n",
                     (unsigned long long)result.framesReceived, result.wallSeconds);

        std::fprintf(ToolConsole::Out(), "== 4. Verification\n");
        std::fprintf(ToolConsole::Out(), "%s\n", result.Describe().c_str());
        std::fprintf(ToolConsole::Out(), "saved the recording to %s\n\n", mOutput.c_str());
        // An interrupted take ends here, before the summary, the unplugging stage and the checks
        // for stray packets and bit errors.
        if (result.interrupted) {
            return 0;
        }

        std::fprintf(ToolConsole::Out(), "== 5. Summary\n");
        // A drift of 50 ppm on 48000 Hz gives 48002.4 Hz.
        double trueRate = rate * (1 + options.driftPPM / 1e6);
        // The same sum backwards: 48002.4 Hz measured against 48000 Hz gives 50 ppm. NAN stands
        // for no measurement and makes the drift row leave that part out.
        double measuredDrift = result.measuredRate > 0 ? (result.measuredRate / rate - 1) * 1e6 : NAN;
        double audioSeconds = double(result.framesSent) / rate;
        Kestro::Unit::UnitControl::PacketAccounting pool = unit.GetPacketAccounting();
        auto row = [](const char* inWhat, const std::string& inValue) {
            std::fprintf(ToolConsole::Out(), "| %-22s | %-52s |\n", inWhat, inValue.c_str());
        };
        // The arguments pass through C varargs, so each must match its conversion exactly; that is
        // why the 64-bit counts are cast for %llu. Text beyond 127 characters is cut off.
        auto format = [](const char* inFormat, auto... inArgs) {
            char text[128];
            std::snprintf(text, sizeof(text), inFormat, inArgs...);
            return std::string(text);
        };
        // The dashes are the column widths in row plus a space on either side: 22 + 2 and 52 + 2.
        // Change both places together. A longer value isn't cut, it pushes the right border out.
        std::string rule = "+" + std::string(24, '-') + "+" + std::string(54, '-') + "+";
        std::fprintf(ToolConsole::Out(), "%s\n", rule.c_str());
        // The packet counts cover this run only, while the pool's figures are printed as read,
        // with no starting value taken off.
        row("packets", format("%llu out, %llu in (pool: %llu handed out, %llu back)", (unsigned long long)outPackets,
                              (unsigned long long)inPackets, (unsigned long long)pool.handedOut,
                              (unsigned long long)pool.released));
        row("frames",
            format("%llu sent, %llu compared (%llu silent before)", (unsigned long long)result.framesSent,
                   (unsigned long long)result.framesCompared, (unsigned long long)result.silentFramesSkipped));
        row("sample rate measured",
            result.measuredRate > 0 ? format("%.3f Hz (Kestro In)", result.measuredRate) : std::string("not measured"));
        row("unit's true rate", format("%.3f Hz", trueRate));
        // A device reads exactly its nominal rate until it has measured one, so equality under a
        // set drift means there is no figure yet, and the drift row must not claim +0.0 ppm. With
        // a drift of 0, equality can be a true result and is kept.
        if (result.measuredRate == rate && options.driftPPM != 0) {
            // The device measures over a window of at least 150 packets (5 s).
            measuredDrift = NAN;
            row("", "(not measured yet: the rate window needs 150 packets)");
        }
        const std::string driftSet = session.UsesService() ? std::string("as the shared unit is set")
                                                           : format("set %+.1f ppm", options.driftPPM);
        row("drift", std::isnan(measuredDrift) ? driftSet : driftSet + format(", measured %+.1f ppm", measuredDrift));
        // Samples are frames times channels: 480000 frames on 8 channels make 3840000.
        row("bit errors", format("%llu of %llu samples", (unsigned long long)result.bitErrors,
                                 (unsigned long long)(result.framesCompared * result.channelsCompared)));
        // Above 1 the run was faster than real time: 10 s of audio in 0.5 s print as 20.0x.
        row("real-time factor", format("%.1fx (%.2f s of audio in %.2f s)", audioSeconds / result.wallSeconds,
                                       audioSeconds, result.wallSeconds));
        std::fprintf(ToolConsole::Out(), "%s\n\n", rule.c_str());

        std::fprintf(ToolConsole::Out(), "== 6. The unit leaves\n");
        std::fflush(ToolConsole::Out());
        session.RemoveUnit();
        std::fprintf(ToolConsole::Out(), "Kestro unit unplugged: %zu devices left\n", session.GetDevices().size());
        if (session.UsesService()) {
            // Other processes share it: it goes back in.
            session.PresentUnit();
            std::fprintf(ToolConsole::Out(), "Kestro unit plugged back in for the other processes that share it\n");
        }
        // Read anew, since the summary's figures were taken before the unit left and packets could
        // still have been on their way then.
        pool = unit.GetPacketAccounting();
        // Checked ahead of the audio, so a bit-exact take still fails if a packet was never
        // returned, was returned twice or didn't belong to the pool.
        if (pool.outstanding != 0 || pool.doubleReleases != 0 || pool.foreignReleases != 0) {
            throw ToolError::System(
                format("packets were mishandled: %llu outstanding, %llu released twice, %llu foreign",
                       (unsigned long long)pool.outstanding, (unsigned long long)pool.doubleReleases,
                       (unsigned long long)pool.foreignReleases),
                kAudioHardwareUnspecifiedError);
        }
        if (!result.IsBitExact()) {
            throw ToolError::System("the loopback is not bit-exact", kAudioHardwareUnspecifiedError);
        }
        std::fprintf(ToolConsole::Out(), "demo passed\n");
        return 0;
    }

private:
    // The parser writes into these fields, so the command object has to outlive the parsing. The
    // option checks run on what the user types, not on these defaults, so a new default must be
    // one they would accept.
    double mSeconds = 10;
    std::string mOutput = "kestro-demo.wav";
    std::string mConnector = "sdi";
};

}  // namespace

std::unique_ptr<Command> MakeDemoCommand() { return std::make_unique<DemoCommand>(); }
