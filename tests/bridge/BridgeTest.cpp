// kestro bridge against a real JACK server (the dummy backend, a server of
// the test's own) and JACK's own clients: jack_rec records Kestro In,
// jack_iodelay measures the round trip, a small client of the test's own
// plays a sine into Kestro Out. The bridge is the real tool, run as a child
// process, with the unit looping Kestro Out back into Kestro In.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/bridge/ChildProcess.h"
#include "tests/bridge/JackClockProbe.h"
#include "tests/bridge/JackServer.h"
#include "tests/bridge/SineClient.h"
#include "tests/support/Sanitizers.h"
#include "tests/tools/ToolRunner.h"

namespace {

using namespace std::chrono_literals;

constexpr double kToneHz = 1000.0;
constexpr double kToneAmplitude = 0.5;  // -6 dBFS

// The number after "KEY": in inText, from inFrom on (NAN when absent).
double JsonNumber(const std::string& inText, const std::string& inKey, size_t inFrom = 0)
{
    size_t at = inText.find("\"" + inKey + "\":", inFrom);
    if (at == std::string::npos) {
        return NAN;
    }
    return std::strtod(inText.c_str() + at + inKey.size() + 3, nullptr);
}

// One line of `kestro bridge --json`.
struct StatsLine {
    std::string text;
    double Top(const std::string& inKey) const { return JsonNumber(text, inKey); }
    double Of(const char* inDirection, const std::string& inKey) const
    {
        size_t at = text.find(std::string("\"") + inDirection + "\":{");
        return at == std::string::npos ? NAN : JsonNumber(text, inKey, at);
    }
    bool Locked() const { return text.find("\"locked\":true") != std::string::npos; }
};

std::vector<StatsLine> StatsLines(const std::string& inOut)
{
    std::vector<StatsLine> lines;
    std::istringstream stream(inOut);
    std::string line;
    while (std::getline(stream, line)) {
        if (line.rfind("{", 0) == 0 && line.back() == '}') {
            lines.push_back({line});
        }
    }
    return lines;
}

std::vector<float> ReadMono(const std::string& inPath, double* outRate)
{
    SF_INFO info{};
    SNDFILE* file = sf_open(inPath.c_str(), SFM_READ, &info);
    if (file == nullptr) {
        return {};
    }
    std::vector<float> frames(size_t(info.frames) * info.channels);
    sf_readf_float(file, frames.data(), info.frames);
    sf_close(file);
    std::vector<float> mono(size_t(info.frames));
    for (sf_count_t f = 0; f < info.frames; ++f) {
        mono[f] = frames[size_t(f) * info.channels];
    }
    *outRate = info.samplerate;
    return mono;
}

// A sine's figures from its upward zero crossings (linearly interpolated):
// the frequency from their mean spacing, the level from the RMS, and the
// largest deviation of one spacing from the mean, which a frame missing or
// repeated makes a whole frame long (1/48000 s) while the resamplers' slow
// ratio changes move it by nanoseconds.
struct SineFigures {
    double frequency = 0;
    double rms = 0;
    double worstSpacingError = 1;  // seconds
    size_t crossings = 0;
};

SineFigures Analyse(const std::vector<float>& inSamples, size_t inFirst, size_t inLast, double inRate)
{
    SineFigures figures;
    std::vector<double> crossings;
    double energy = 0;
    for (size_t i = inFirst + 1; i < inLast; ++i) {
        energy += double(inSamples[i]) * inSamples[i];
        if (inSamples[i - 1] < 0 && inSamples[i] >= 0) {
            double fraction = -inSamples[i - 1] / double(inSamples[i] - inSamples[i - 1]);
            crossings.push_back((double(i - 1) + fraction) / inRate);
        }
    }
    figures.rms = std::sqrt(energy / double(inLast - inFirst - 1));
    figures.crossings = crossings.size();
    if (crossings.size() < 3) {
        return figures;
    }
    double spacing = (crossings.back() - crossings.front()) / double(crossings.size() - 1);
    figures.frequency = 1.0 / spacing;
    figures.worstSpacingError = 0;
    for (size_t k = 1; k < crossings.size(); ++k) {
        figures.worstSpacingError =
            std::max(figures.worstSpacingError, std::fabs(crossings[k] - crossings[k - 1] - spacing));
    }
    return figures;
}

class BridgeTest : public ::testing::Test {
protected:
    // The JACK server's xruns while the bridge ran (its last figures). A
    // server that xruns (a machine too loaded for the dummy backend, or with
    // heavy interrupt load) loses periods of its own: what the bridge does
    // then can't be judged, so a test that finds any in the stretch it judges
    // skips.
    double ServerXruns() const
    {
        std::vector<StatsLine> lines = StatsLines(mBridge->Out());
        return lines.empty() ? 0 : lines.back().Top("xruns");
    }

    // A stretch spoilt by a server xrun is measured again, up to this many
    // times in all, before the test gives up judging: a stall of the machine
    // is short, and one clean stretch shows what the bridge does.
    static constexpr int kAttempts = 3;

    // The JACK server's sample rate; the unit's side stays at 48 kHz.
    virtual unsigned ServerRate() const { return JackServer::kRate; }

    void SetUp() override
    {
        char pattern[] = "/tmp/kestro-bridge-test-XXXXXX";
        mFolder = mkdtemp(pattern);
        mServer = std::make_unique<JackServer>(mFolder, ServerRate());
        ASSERT_TRUE(mServer->IsUp()) << ChildProcess::Slurp(mFolder + "/jackd.err");
    }
    void TearDown() override
    {
        mBridge.reset();
        mServer.reset();
        std::error_code ignored;
        std::filesystem::remove_all(mFolder, ignored);
    }

    // The audio checks need the bridge to keep real time: under
    // ThreadSanitizer the tool runs many times slower and loses frames to
    // resyncs, so those tests only run in an uninstrumented build (the
    // sanitizer still runs the bridge in the shutdown and bad-input tests).
    static bool Instrumented() { return TestSupport::kSanitized; }

    // Starts `kestro [inShared] bridge --loopback sdi --json [inOptions]`.
    ChildProcess& StartBridge(const std::vector<std::string>& inShared, const std::vector<std::string>& inOptions)
    {
        if (mBridge != nullptr) {
            // The run before this one, ended as a user ends it.
            mBridge->Signal(SIGINT);
            mBridge->Wait(5s);
            mBridge.reset();
        }
        // The new bridge's files are written from its start: until then the
        // last run's lines (its "locked" among them) must not be read as its.
        std::remove((mFolder + "/bridge.out").c_str());
        std::remove((mFolder + "/bridge.err").c_str());
        std::vector<std::string> arguments{KESTRO_TOOL_PATH};
        arguments.insert(arguments.end(), inShared.begin(), inShared.end());
        arguments.insert(arguments.end(), {"bridge", "--loopback", "sdi", "--json"});
        arguments.insert(arguments.end(), inOptions.begin(), inOptions.end());
        mBridge = std::make_unique<ChildProcess>(arguments, mFolder + "/bridge.out", mFolder + "/bridge.err");
        return *mBridge;
    }

    // Why a stretch of the bridge's figures (its lines from inFrom on) can't
    // be judged, or "" when it can. A server xrun upsets JACK's own timing for
    // longer than the stretch. So does a jump of JACK's frame count against
    // the host clock, which the server need not count as an xrun (the dummy
    // backend catching up after a stall): the bridge's measurement of JACK's
    // rate starts over (its figure reads 0 for a few seconds), and JACK's
    // clock runs hundreds of ppm off while it catches up, which the loops
    // follow. A cycle of the unit that came well after its time (its cycles
    // are 33.4 ms) is a stall of the machine, which moves the fill as a drift
    // would and may empty a ring the bridge had filled for the cycles it
    // expected.
    static std::string Spoilt(const std::vector<StatsLine>& inLines, size_t inFrom)
    {
        if (inFrom >= inLines.size()) {
            return "";
        }
        double xruns = inLines.back().Top("xruns") - (inFrom > 0 ? inLines[inFrom - 1].Top("xruns") : 0);
        if (xruns > 0) {
            return "the JACK server had " + std::to_string(int(xruns)) + " xruns";
        }
        for (size_t i = inFrom; i < inLines.size(); ++i) {
            if (inLines[i].Top("jack_rate") == 0) {
                return "JACK's frame count jumped against the host clock";
            }
        }
        for (size_t i = inFrom; i < inLines.size(); ++i) {
            double gap = std::max(inLines[i].Of("out", "longest_gap_ms"), inLines[i].Of("in", "longest_gap_ms"));
            if (gap > 40) {
                return "a cycle of the unit came " + std::to_string(int(gap)) + " ms after the one before";
            }
        }
        return "";
    }

    // The bridge's figures from line inFrom on, for a failure's message.
    static std::string Figures(const std::vector<StatsLine>& inLines, size_t inFrom)
    {
        std::string text = "the bridge's figures meanwhile:\n";
        for (size_t i = inFrom; i < inLines.size(); ++i) {
            text += inLines[i].text + "\n";
        }
        return text;
    }

    // Waits (at most inDeadline) until the bridge's last kSettledLines
    // figures are not spoilt; returns the index of the first of them.
    static constexpr size_t kSettledLines = 5;
    size_t WaitUntilSettled(std::chrono::seconds inDeadline)
    {
        auto until = std::chrono::steady_clock::now() + inDeadline;
        while (true) {
            std::vector<StatsLine> lines = StatsLines(mBridge->Out());
            size_t from = lines.size() - std::min(lines.size(), kSettledLines);
            if ((lines.size() > kSettledLines && Spoilt(lines, from).empty()) ||
                std::chrono::steady_clock::now() >= until || !mBridge->IsRunning()) {
                return from;
            }
            std::this_thread::sleep_for(200ms);
        }
    }

    // Waits until the bridge reports itself locked (both directions running).
    bool WaitForLock(std::chrono::seconds inDeadline)
    {
        auto until = std::chrono::steady_clock::now() + inDeadline;
        while (std::chrono::steady_clock::now() < until && mBridge->IsRunning()) {
            std::vector<StatsLine> lines = StatsLines(mBridge->Out());
            if (!lines.empty() && lines.back().Locked()) {
                return true;
            }
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }

    // jack_rec recording inPort for inSeconds into inName (32-bit).
    ChildProcess Record(const std::string& inPort, double inSeconds, const std::string& inName)
    {
        return ChildProcess(
            {"/usr/bin/jack_rec", "-f", mFolder + "/" + inName, "-d", std::to_string(inSeconds), "-b", "32", inPort},
            mFolder + "/jack_rec.out", mFolder + "/jack_rec.err");
    }

    // A 1 kHz sine at -6 dBFS played into kestro:out_1 comes back on
    // kestro:in_1 through the unit's loopback, recorded by jack_rec at the
    // server's rate: frequency and level right, no frame lost or repeated.
    void CheckSineRoundTrip(const std::vector<std::string>& inShared = {})
    {
        StartBridge(inShared, {});
        ASSERT_TRUE(WaitForLock(20s)) << mBridge->Out() << mBridge->Err();
        SineClient sine(kToneHz, kToneAmplitude);
        ASSERT_TRUE(sine.IsOpen());
        ASSERT_TRUE(sine.ConnectTo("kestro:out_1"));
        // The tone reaches Kestro In after the round trip (a few hundred ms).
        std::this_thread::sleep_for(1s);
        // Each recording starts once the bridge's last few figures are clean
        // (after a disturbance the loops take seconds to settle) and is judged
        // with them: the figures of the seconds before it and during it.
        std::string spoilt;
        size_t from = 0;
        for (int attempt = 0; attempt < kAttempts; ++attempt) {
            from = WaitUntilSettled(15s);
            ChildProcess recorder = Record("kestro:in_1", 6, "tone.wav");
            ASSERT_EQ(recorder.Wait(20s), 0) << recorder.Err();
            std::this_thread::sleep_for(1100ms);  // the bridge's next figures
            spoilt = Spoilt(StatsLines(mBridge->Out()), from);
            if (spoilt.empty()) {
                break;
            }
        }
        if (!spoilt.empty()) {
            GTEST_SKIP() << spoilt << " in each of " << kAttempts << " recordings: the machine is too loaded to judge";
        }
        double rate = 0;
        std::vector<float> samples = ReadMono(mFolder + "/tone.wav", &rate);
        ASSERT_EQ(rate, mServer->GetRate());
        ASSERT_GT(samples.size(), size_t(5 * rate));
        // jack_rec's first moments may still hold the port's first silence.
        SineFigures figures = Analyse(samples, size_t(0.5 * rate), samples.size(), rate);
        // The loops move the delay by a few frames while they steer: within 100 ppm.
        std::vector<StatsLine> lines = StatsLines(mBridge->Out());
        EXPECT_NEAR(figures.frequency, kToneHz, 0.1) << Figures(lines, from);
        EXPECT_NEAR(20 * std::log10(figures.rms * std::sqrt(2.0)), -6.02, 0.05);
        EXPECT_LT(figures.worstSpacingError, 2e-6) << "a frame missing or repeated; " << Figures(lines, from);
        ASSERT_FALSE(lines.empty());
        EXPECT_TRUE(mBridge->IsRunning());
    }

    std::string mFolder;
    std::unique_ptr<JackServer> mServer;
    std::unique_ptr<ChildProcess> mBridge;
};

TEST_F(BridgeTest, SinePlayedIntoKestroOutComesBackOnKestroInWithNothingLost)
{
    if (Instrumented()) {
        GTEST_SKIP() << "real-time audio checks need an uninstrumented build";
    }
    CheckSineRoundTrip();
}

// A unit service running: the bridge is one of its clients, as every kestro
// command is, and the sine crosses into the service's process and back.
TEST_F(BridgeTest, UsesTheRunningUnitService)
{
    if (Instrumented()) {
        GTEST_SKIP() << "real-time audio checks need an uninstrumented build";
    }
    // A service of the test's own, in folders of its own.
    for (const char* folder : {"runtime", "state"}) {
        std::filesystem::create_directories(mFolder + "/" + folder);
        std::filesystem::permissions(mFolder + "/" + folder, std::filesystem::perms::owner_all);
    }
    setenv("XDG_RUNTIME_DIR", (mFolder + "/runtime").c_str(), 1);
    setenv("XDG_STATE_HOME", (mFolder + "/state").c_str(), 1);
    ToolRunner runner;
    ToolRunner::Result started = runner.Kestro("--unit bridge-test unit start");
    ASSERT_EQ(started.exitCode, 0) << started.err;
    struct StopService {
        const ToolRunner& runner;
        ~StopService() { runner.Kestro("--unit bridge-test unit stop"); }
    } stopService{runner};

    CheckSineRoundTrip({"--unit", "bridge-test"});
    if (IsSkipped() || HasFatalFailure()) {
        return;
    }
    ToolRunner::Result status = runner.Kestro("--unit bridge-test unit status");
    ASSERT_EQ(status.exitCode, 0) << status.err;
    EXPECT_NE(status.out.find("running: output 1, input 1"), std::string::npos) << status.out;
}

// A JACK server at another rate than the unit's: the same resamplers convert
// both ways (the device side stays at 48 kHz).
class BridgeAtOtherRatesTest : public BridgeTest, public ::testing::WithParamInterface<unsigned> {
protected:
    unsigned ServerRate() const override { return GetParam(); }
};

TEST_P(BridgeAtOtherRatesTest, TheSineComesBackAsWell)
{
    if (Instrumented()) {
        GTEST_SKIP() << "real-time audio checks need an uninstrumented build";
    }
    CheckSineRoundTrip();
}

INSTANTIATE_TEST_SUITE_P(JackRates, BridgeAtOtherRatesTest, ::testing::Values(44100u, 96000u),
                         [](const ::testing::TestParamInfo<unsigned>& inInfo) {
                             return std::to_string(inInfo.param) + "Hz";
                         });

// The unit's clock against JACK's: the ratio the loops find converges to the
// true drift, and the fill stays within a JACK period of its target. The
// unit runs its drift on the host clock, JACK's dummy backend on a clock of
// its own, so the truth is the unit's rate over JACK's as the test measures
// it. The ratio is judged by its mean over the last eight seconds: on a
// loaded machine (no real-time scheduling) single seconds wander by some ppm.
// A unit whose time stamps jitter by 200 us gives a measured rate that is off
// by up to 80 ppm and moves with every packet; the loops then find the drift
// by themselves instead of following that figure.
TEST_F(BridgeTest, DriftOfTheUnitIsFoundAndTheFillStaysBounded)
{
    if (Instrumented()) {
        GTEST_SKIP() << "real-time audio checks need an uninstrumented build";
    }
    struct Case {
        double drift;
        int jitterMicros;
    };
    // A case the machine spoilt in every attempt is left unjudged; the
    // others are judged all the same, and the test then says which was not.
    std::string unjudged;
    for (const Case& c : {Case{100.0, 0}, Case{-100.0, 0}, Case{100.0, 200}}) {
        const double drift = c.drift;
        const std::string name =
            "drift " + std::to_string(drift) + ", time stamps jittered by " + std::to_string(c.jitterMicros) + " us";
        SCOPED_TRACE(name);
        std::unique_ptr<JackClockProbe> jackClock;
        std::vector<StatsLine> lines;
        std::string spoilt;
        for (int attempt = 0; attempt < kAttempts; ++attempt) {
            jackClock.reset();  // one probe client at a time
            jackClock = std::make_unique<JackClockProbe>();
            ASSERT_TRUE(jackClock->IsOpen());
            StartBridge({"--drift-ppm", std::to_string(drift), "--jitter-us", std::to_string(c.jitterMicros)},
                        {"--seconds", "32"});
            ASSERT_EQ(mBridge->Wait(45s), 0) << mBridge->Err();
            lines = StatsLines(mBridge->Out());
            ASSERT_GE(lines.size(), 24u);
            // The probe measures JACK's rate across xruns; the stretch that
            // is judged must be free of them.
            spoilt = Spoilt(lines, lines.size() - 16);
            if (spoilt.empty()) {
                break;
            }
        }
        if (!spoilt.empty()) {
            unjudged += name + ": " + spoilt + " in each of " + std::to_string(kAttempts) + " runs\n";
            continue;
        }
        double unitRate = 48000 * (1 + drift * 1e-6);
        double truth = (unitRate / jackClock->Rate() - 1) * 1e6;
        SCOPED_TRACE("JACK at " + std::to_string(jackClock->Rate()) + " Hz: true drift " + std::to_string(truth) +
                     " (" + std::to_string(int(lines.back().Top("xruns"))) + " xruns before the judged stretch)");
        // The bridge measures JACK's rate too, for its figures.
        EXPECT_NEAR(lines.back().Top("jack_rate"), jackClock->Rate(), 0.5);
        for (const char* direction : {"out", "in"}) {
            double sum = 0;
            for (size_t i = lines.size() - 8; i < lines.size(); ++i) {
                const StatsLine& line = lines[i];
                ASSERT_TRUE(line.Locked()) << line.text;
                double target = line.Of(direction, "target");
                EXPECT_NEAR(line.Of(direction, "fill_min"), target, JackServer::kPeriod) << line.text;
                EXPECT_NEAR(line.Of(direction, "fill_max"), target, JackServer::kPeriod) << line.text;
                EXPECT_NEAR(line.Of(direction, "ratio_ppm"), truth, 30.0) << line.text;
                // The driver's figure: over five seconds of stamps each off
                // by up to J, off by up to 2J / 5 s.
                EXPECT_NEAR(line.Of(direction, "device_rate"), unitRate, 0.05 + unitRate * 2 * c.jitterMicros / 4.9e6)
                    << line.text;
                sum += line.Of(direction, "ratio_ppm");
            }
            // The benchmark judges the last ppm. Here the timing noise of a
            // loaded machine moves the fill by up to 5 frames over seconds,
            // and the narrow loop follows that by up to 15 ppm (seen: -97 to
            // -120 ppm within two seconds of a -100 ppm run free of xruns
            // and stalls).
            EXPECT_NEAR(sum / 8, truth, 15.0) << direction << "; " << Figures(lines, lines.size() - 16);
        }
    }
    if (!unjudged.empty()) {
        GTEST_SKIP() << unjudged << "the machine is too loaded to judge these";
    }
}

TEST_F(BridgeTest, UnitPulledOutAndPutBackWhileRecording)
{
    if (Instrumented()) {
        GTEST_SKIP() << "real-time audio checks need an uninstrumented build";
    }
    bool clean = false;
    for (int attempt = 0; attempt < kAttempts && !clean; ++attempt) {
        StartBridge({}, {"--unplug-after", "8", "--replug-after", "3"});
        ASSERT_TRUE(WaitForLock(20s)) << mBridge->Out() << mBridge->Err();
        SineClient sine(kToneHz, kToneAmplitude);
        ASSERT_TRUE(sine.IsOpen());
        ASSERT_TRUE(sine.ConnectTo("kestro:out_1"));
        double xrunsBefore = ServerXruns();
        ChildProcess recorder = Record("kestro:in_1", 14, "hotplug.wav");
        ASSERT_EQ(recorder.Wait(30s), 0) << recorder.Err();
        clean = ServerXruns() == xrunsBefore;
    }
    if (!clean) {
        GTEST_SKIP() << "the JACK server had " << ServerXruns() << " xruns in each of " << kAttempts
                     << " runs: the machine is too loaded to judge";
    }
    double rate = 0;
    std::vector<float> samples = ReadMono(mFolder + "/hotplug.wav", &rate);
    ASSERT_GT(samples.size(), size_t(13 * rate));
    // The longest stretch of exact silence: the unit's absence.
    size_t longest = 0, run = 0, longestEnd = 0;
    for (size_t i = 0; i < samples.size(); ++i) {
        run = samples[i] == 0.0f ? run + 1 : 0;
        if (run > longest) {
            longest = run;
            longestEnd = i + 1;
        }
    }
    EXPECT_GT(double(longest) / rate, 2.0);
    EXPECT_LT(double(longest) / rate, 6.0);
    // Sound before it and again at the end.
    size_t start = longestEnd - longest;
    ASSERT_GT(start, size_t(rate));
    EXPECT_NEAR(Analyse(samples, 0, start, rate).rms, kToneAmplitude / std::sqrt(2.0), 0.02);
    SineFigures after = Analyse(samples, samples.size() - size_t(2 * rate), samples.size(), rate);
    EXPECT_NEAR(after.rms, kToneAmplitude / std::sqrt(2.0), 0.01);
    // The loop locks again within seconds of the return; the last two
    // seconds may still be settling, so only the tone itself is checked here
    // (the drift test judges the lock).
    EXPECT_NEAR(after.frequency, kToneHz, 0.5);

    EXPECT_TRUE(mBridge->IsRunning()) << mBridge->Err();
    std::vector<StatsLine> lines = StatsLines(mBridge->Out());
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(lines.back().Locked()) << lines.back().text;
    bool sawAway = false;
    for (const StatsLine& line : lines) {
        sawAway = sawAway || line.text.find("\"unit_present\":false") != std::string::npos;
    }
    EXPECT_TRUE(sawAway);
}

// jack_iodelay's round trip out_1 -> the unit's loopback -> in_1 against the
// latencies the ports report. The unit's loopback hands the output packet
// back in the same exchange, so it skips the latency the devices report
// for their converters (`kestro get out latency`, 1600 frames each way);
// and the graph's loop (jack_delay -> kestro -> jack_delay) delays one of
// its connections by a period. Both are taken into the expectation.
TEST_F(BridgeTest, JackIODelayMeasuresTheLatencyThePortsReport)
{
    if (Instrumented()) {
        GTEST_SKIP() << "real-time audio checks need an uninstrumented build";
    }
    StartBridge({}, {});
    ASSERT_TRUE(WaitForLock(20s)) << mBridge->Out() << mBridge->Err();
    ChildProcess iodelay({"/usr/bin/jack_iodelay"}, mFolder + "/iodelay.out", mFolder + "/iodelay.err");
    SineClient probe(kToneHz, 0);
    ASSERT_TRUE(probe.IsOpen());
    auto until = std::chrono::steady_clock::now() + 10s;
    while (probe.Latency("jack_delay:out", false) < 0 && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_EQ(std::system("jack_connect jack_delay:out kestro:out_1 && jack_connect kestro:in_1 jack_delay:in"), 0);
    std::this_thread::sleep_for(8s);
    iodelay.Signal(SIGTERM);
    iodelay.Wait(5s);

    std::string text = iodelay.Out();
    size_t at = text.rfind("total roundtrip latency");
    ASSERT_NE(at, std::string::npos) << text << iodelay.Err();
    size_t lineStart = text.rfind('\n', at);
    double measured = std::strtod(text.c_str() + (lineStart == std::string::npos ? 0 : lineStart + 1), nullptr);
    long playback = probe.Latency("kestro:out_1", false);
    long capture = probe.Latency("kestro:in_1", true);
    ASSERT_GT(playback, 0);
    ASSERT_GT(capture, 0);
    const double kDeviceLatency = 1600;
    double expected = double(playback + capture) - 2 * kDeviceLatency + probe.GetPeriod();
    EXPECT_NEAR(measured, expected, probe.GetPeriod()) << "playback " << playback << ", capture " << capture << "\n"
                                                       << text.substr(lineStart == std::string::npos ? 0 : lineStart);
}

TEST_F(BridgeTest, ServerShutdownEndsTheBridgeWithStatusTwo)
{
    StartBridge({}, {});
    ASSERT_TRUE(WaitForLock(20s)) << mBridge->Out() << mBridge->Err();
    mServer->Stop();
    int code = mBridge->Wait(10s);
    EXPECT_EQ(code, 2) << (code < 0 ? mBridge->Stacks() : mBridge->Err());
    EXPECT_NE(mBridge->Err().find("kestro bridge: the JACK server shut down"), std::string::npos) << mBridge->Err();
}

TEST_F(BridgeTest, BadInputIsRefusedWithAMessage)
{
    struct Case {
        std::vector<std::string> arguments;
        int code;
        const char* message;
    };
    const Case kCases[] = {
        {{"bridge", "--loopback", "hdmi"}, 1, "unknown connector 'hdmi'"},
        {{"bridge", "--connect", "out_1"}, 1, "--connect wants 'system' or PORT=PEER"},
        {{"bridge", "--connect", "out_9=system:capture_1"}, 1, "none of the bridge's ports"},
        {{"bridge", "--connect", "in_1=nobody:nothing"}, 1, "there is no JACK port nobody:nothing"},
        {{"bridge", "--quality", "4"}, 1, "--quality"},
        {{"--drift-ppm", "5000", "bridge"}, 1, "--drift-ppm"},
    };
    for (const Case& c : kCases) {
        std::vector<std::string> arguments{KESTRO_TOOL_PATH};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        ChildProcess tool(arguments, mFolder + "/bad.out", mFolder + "/bad.err");
        EXPECT_EQ(tool.Wait(20s), c.code) << c.message;
        EXPECT_NE(tool.Err().find(c.message), std::string::npos) << tool.Err();
    }
    // A client of the same name already there, and no server at all.
    StartBridge({}, {});
    ASSERT_TRUE(WaitForLock(20s));
    ChildProcess twin({KESTRO_TOOL_PATH, "bridge"}, mFolder + "/twin.out", mFolder + "/twin.err");
    EXPECT_EQ(twin.Wait(20s), 2);
    EXPECT_NE(twin.Err().find("already there"), std::string::npos) << twin.Err();
    mBridge.reset();
    mServer->Stop();
    ChildProcess lonely({KESTRO_TOOL_PATH, "bridge"}, mFolder + "/lonely.out", mFolder + "/lonely.err");
    EXPECT_EQ(lonely.Wait(20s), 2);
    EXPECT_NE(lonely.Err().find("couldn't reach a JACK server"), std::string::npos) << lonely.Err();
}

}  // namespace
