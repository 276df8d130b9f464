// kestro bridge [--name NAME] [--connect SPEC]... [--loopback CONNECTOR]
//               [--stats] [--json] [--seconds N] [--unplug-after S --replug-after S]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <thread>
#include <vector>

#include "platform/AudioHardwareHost.h"
#include "tools/KestroSession.h"
#include "tools/ToolConsole.h"
#include "tools/ToolError.h"
#include "tools/bridge/DeviceLink.h"
#include "tools/bridge/JackBridge.h"
#include "tools/bridge/SteadyRate.h"
#include "tools/commands/Commands.h"

namespace {

std::atomic<bool> sStop{false};

// How long the bridge waits for JACK to close its client after the server
// shut down.
constexpr std::chrono::seconds kCloseLimit{3};

void OnSignal(int) { sStop.store(true); }

template <typename T>
T DeviceValue(AudioDeviceID inDevice, bool inIsInput, AudioDevicePropertyID inProperty, T inDefault)
{
    T value = inDefault;
    UInt32 size = sizeof(value);
    if (AudioDeviceGetProperty(inDevice, 0, inIsInput, inProperty, &size, &value) != 0) {
        return inDefault;
    }
    return value;
}

// Runs the bridge on the main thread: attaches to the devices whenever both
// are there, detaches when they leave, prints the figures, and ends at a
// signal, after --seconds, or when the JACK server goes away.
class BridgeCommand final : public Command {
public:
    void Configure(CLI::App& ioApp) override
    {
        ioApp.add_option("--name", mName, "The JACK client's name")->capture_default_str();
        ioApp
            .add_option("--connect", mConnects,
                        "Connect ports: 'system' (the system ports, pairwise) or PORT=PEER, e.g. "
                        "in_1=system:playback_1 (repeatable; nothing is connected by default)")
            ->expected(0, 1)
            ->default_str("system");
        ioApp.add_option("--loopback", mLoopback,
                         "Have the unit send Kestro Out back into this input connector (sdi, aes, adat, spdif, "
                         "analog) and select it on Kestro In");
        ioApp.add_flag("--stats", mStats, "Print the bridge's figures once a second");
        ioApp.add_flag("--json", mJson, "The figures as one JSON object per line (implies --stats)");
        ioApp.add_option("--seconds", mSeconds, "Stop after this long (default: at Ctrl-C or SIGTERM)");
        ioApp.add_option("--quality", mFilterLength, "The resamplers' half filter length in taps")
            ->check(CLI::Range(16u, 96u))
            ->capture_default_str();
        ioApp.add_option("--unplug-after", mUnplugAfter, "Pull the unit out after this many seconds");
        ioApp.add_option("--replug-after", mReplugAfter, "Plug it back in this many seconds after pulling it out");
        ioApp.footer("The bridge runs the unit in real time; --drift-ppm sets the unit's clock against JACK's.\n"
                     "Exit status: 0 stopped by a signal or --seconds, 1 usage error, 2 the system refused or the\n"
                     "JACK server shut down.\n"
                     "Examples:\n"
                     "  kestro bridge\n"
                     "  kestro bridge --connect system --stats\n"
                     "  kestro --drift-ppm 100 bridge --loopback sdi --json");
    }

    int Run(const SessionOptions& inOptions) override
    {
        if (!mLoopback.empty()) {
            KestroSession::ConnectorCode(mLoopback);  // a usage error before anything starts
        }
        SessionOptions options = inOptions;
        options.realtime = true;  // JACK's clock is real time; so must the unit's be
        mStart = std::chrono::steady_clock::now();
        KestroSession session(options);
        JackBridge bridge(mName, options.sampleRate, mFilterLength);
        DeviceLink outLink(bridge.GetRing(false), false, options.sampleRate);
        DeviceLink inLink(bridge.GetRing(true), true, options.sampleRate);
        bridge.Activate();
        for (const std::string& spec : mConnects) {
            bridge.Connect(spec);
        }
        Say("kestro bridge: JACK client '" + bridge.GetName() + "' at " + std::to_string(int(bridge.GetJackRate())) +
            " Hz, period " + std::to_string(bridge.GetPeriod()) + "; " + session.DescribeUnit() + " at " +
            std::to_string(options.sampleRate) + " Hz");

        std::signal(SIGINT, OnSignal);
        std::signal(SIGTERM, OnSignal);
        double unpluggedAt = -1;
        bool replugged = false;
        double nextCheck = 0;
        double nextRates = 0;
        double nextStats = 1;
        int code = 0;
        while (!sStop.load()) {
            double now = Now();
            if (bridge.IsShutDown()) {
                std::string reason = bridge.GetShutdownReason();
                Detach(bridge, outLink, inLink);
                std::signal(SIGINT, SIG_DFL);
                std::signal(SIGTERM, SIG_DFL);
                ToolError error =
                    ToolError::System("the JACK server shut down" + (reason.empty() ? "" : " (" + reason + ")"),
                                      kAudioHardwareNotRunningError);
                if (!bridge.CloseAfterShutdown(kCloseLimit)) {
                    ToolConsole::Abandon(error.GetMessage());  // status 2, no exit handlers
                }
                throw error;
            }
            if (mSeconds > 0 && now >= mSeconds) {
                break;
            }
            if (mUnplugAfter >= 0 && unpluggedAt < 0 && now >= mUnplugAfter) {
                unpluggedAt = now;
                Say("kestro bridge: unplugging the unit");
                session.RemoveUnit();
            }
            if (unpluggedAt >= 0 && !replugged && mReplugAfter >= 0 && now >= unpluggedAt + mReplugAfter) {
                replugged = true;
                Say("kestro bridge: plugging the unit back in");
                session.PresentUnit();
            }
            if (now >= nextCheck) {
                nextCheck = now + 0.05;
                Follow(session, bridge, outLink, inLink);
                bridge.RefreshLatencies();
            }
            if (now >= nextRates) {
                // Never two readings in a burst after a stall: they would
                // agree because the device's figure had no time to move.
                nextRates = now + SteadyRate::kIntervalSeconds;
                UpdateRates(bridge, outLink, inLink);
            }
            if (now >= nextStats) {
                nextStats += 1;
                if (mStats || mJson) {
                    PrintStats(bridge, outLink, inLink, now);
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        std::signal(SIGINT, SIG_DFL);
        std::signal(SIGTERM, SIG_DFL);
        Detach(bridge, outLink, inLink);
        Say("kestro bridge: stopped");
        return code;
    }

private:
    double Now() const { return std::chrono::duration<double>(std::chrono::steady_clock::now() - mStart).count(); }

    void Say(const std::string& inLine) const
    {
        if (!mJson) {
            std::fprintf(ToolConsole::Out(), "%s\n", inLine.c_str());
            std::fflush(ToolConsole::Out());
        }
    }

    // Attaches when both devices are there and the bridge isn't linked;
    // detaches when one of the linked devices has gone.
    void Follow(KestroSession& ioSession, JackBridge& ioBridge, DeviceLink& ioOut, DeviceLink& ioIn)
    {
        std::vector<AudioDeviceID> devices = ioSession.GetDevices();
        auto alive = [&](AudioDeviceID inDevice) {
            return std::find(devices.begin(), devices.end(), inDevice) != devices.end();
        };
        if (ioBridge.IsLinked()) {
            if (!alive(ioOut.GetDevice()) || !alive(ioIn.GetDevice())) {
                Detach(ioBridge, ioOut, ioIn);
                Say("kestro bridge: the unit left; the ports carry silence");
            }
            return;
        }
        AudioDeviceID out = 0;
        AudioDeviceID in = 0;
        for (AudioDeviceID device : devices) {
            (KestroSession::IsInputDevice(device) ? in : out) = device;
        }
        if (out == 0 || in == 0) {
            return;
        }
        if (!mLoopback.empty()) {
            ioSession.SelectSource(mLoopback);
            ToolError::Check(ioSession.GetUnit().SetInputLoopback(KestroSession::ConnectorCode(mLoopback)),
                             "the unit refused to loop its output back to " + mLoopback);
        }
        auto timing = [](AudioDeviceID inDevice, bool inIsInput) {
            JackBridge::DeviceTiming result;
            result.latency = DeviceValue<UInt32>(inDevice, inIsInput, kAudioDevicePropertyLatency, 0);
            result.safetyOffset = DeviceValue<UInt32>(inDevice, inIsInput, kAudioDevicePropertySafetyOffset, 0);
            result.bufferFrames = DeviceValue<UInt32>(inDevice, inIsInput, kAudioDevicePropertyBufferFrameSize, 512);
            return result;
        };
        ioBridge.SetDeviceTiming(timing(out, false), timing(in, true));
        ioBridge.ResetRings();
        ioOut.Attach(out, KestroSession::GetDeviceName(out));
        ioIn.Attach(in, KestroSession::GetDeviceName(in));
        mSteadyOut = SteadyRate(RateOf(ioOut, false, kAudioDevicePropertyNominalSampleRate));
        mSteadyIn = SteadyRate(RateOf(ioIn, true, kAudioDevicePropertyNominalSampleRate));
        UpdateRates(ioBridge, ioOut, ioIn);
        ioBridge.StartLink();
        Say("kestro bridge: linked to " + KestroSession::GetDeviceName(out) + " and " +
            KestroSession::GetDeviceName(in));
    }

    static void Detach(JackBridge& ioBridge, DeviceLink& ioOut, DeviceLink& ioIn)
    {
        ioBridge.StopLink();
        ioOut.Detach();
        ioIn.Detach();
    }

    // The devices' measured rates ('asrt'): once steady they seed the loops
    // and lay the devices' stamps. Until then (a device reads its nominal
    // rate until it has measured one, and a unit whose time stamps jitter
    // gives a figure that wanders) the stamps are laid at the nominal rate
    // over a short window (StampFilter), so that the measured rate, when it
    // comes, moves them by a frame rather than ten.
    void UpdateRates(JackBridge& ioBridge, DeviceLink& ioOut, DeviceLink& ioIn)
    {
        JackBridge::MeasuredRate out, in;
        out.reading = RateOf(ioOut, false, kAudioDevicePropertyActualSampleRate);
        in.reading = RateOf(ioIn, true, kAudioDevicePropertyActualSampleRate);
        out.steady = mSteadyOut.Add(out.reading);
        in.steady = mSteadyIn.Add(in.reading);
        ioBridge.SetMeasuredRates(out, in);
        ioOut.SetMeasuredRate(out.steady);
        ioIn.SetMeasuredRate(in.steady);
    }

    // A rate property of a link's device; 0 when it has none.
    static double RateOf(const DeviceLink& inLink, bool inIsInput, AudioDevicePropertyID inProperty)
    {
        return inLink.IsAttached() ? DeviceValue<Float64>(inLink.GetDevice(), inIsInput, inProperty, 0.0) : 0.0;
    }

    void PrintStats(const JackBridge& inBridge, DeviceLink& ioOut, DeviceLink& ioIn, double inNow)
    {
        BridgeStats stats;
        inBridge.GetStats(stats);
        stats.seconds = inNow;
        stats.unitPresent = inBridge.IsLinked();
        stats.out.shortFrames = ioOut.GetShortFrames();
        stats.in.shortFrames = ioIn.GetShortFrames();
        stats.out.streamChannels = ioOut.GetStreamChannels();
        stats.in.streamChannels = ioIn.GetStreamChannels();
        stats.out.longestGap = ioOut.TakeLongestGap();
        stats.in.longestGap = ioIn.TakeLongestGap();
        std::fprintf(ToolConsole::Out(), "%s\n", mJson ? stats.ToJson().c_str() : stats.ToText().c_str());
        std::fflush(ToolConsole::Out());
    }

    std::string mName = "kestro";
    std::vector<std::string> mConnects;
    std::string mLoopback;
    bool mStats = false;
    bool mJson = false;
    double mSeconds = 0;
    unsigned mFilterLength = 48;
    double mUnplugAfter = -1;
    double mReplugAfter = -1;
    std::chrono::steady_clock::time_point mStart;
    // The linked devices' rates, judged steady (made anew at each link).
    SteadyRate mSteadyOut{0};
    SteadyRate mSteadyIn{0};
};

}  // namespace

std::unique_ptr<Command> MakeBridgeCommand() { return std::make_unique<BridgeCommand>(); }
