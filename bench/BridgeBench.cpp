// kestro bridge against a real JACK server (dummy backend, 48 kHz, a server
// name of its own): per unit drift (+100, -100 ppm) one run of the real tool
// with the unit looping Kestro Out back into Kestro In, a 1 kHz -6 dBFS sine
// played into kestro:out_1 and kestro:in_1 recorded, by a JACK client of
// this program. Prints a markdown table: THD+N of the round trip (over the
// run's last seconds, the loops locked and narrowed), the time
// the loops take to come within 1 ppm of the true drift (and stay), how
// much of the time after 20 s they were within it and how far off they
// were, the fill's wander after that, the CPU time of the bridge's process callback and of
// the whole kestro process per second of audio, and the server's xruns.
// The true drift is the unit's rate (it runs its drift on the host clock)
// over JACK's rate against the host clock, which a second client measures
// across the run's xruns: the dummy backend need not count on the host clock. A real-time thread of
// this program wakes every millisecond through each run and notes how late
// it woke: the machine's own stalls (a virtual machine's host taking its
// cores away), which no client can ride out: the xruns column gives in
// brackets how many of the server's xruns came just after one.
//
// Usage: kestro_bench_bridge [SECONDS]   (default 60 per drift)
#include <jack/jack.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <numbers>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/bridge/JackClockProbe.h"

namespace {

using namespace std::chrono_literals;

pid_t Spawn(const std::vector<std::string>& inArguments, const std::string& inOut)
{
    std::vector<char*> argv;
    for (const std::string& argument : inArguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    std::fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
        if (std::freopen(inOut.c_str(), "w", stdout) == nullptr || std::freopen("/dev/null", "w", stderr) == nullptr) {
            _exit(127);
        }
        execv(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

std::string Slurp(const std::string& inPath)
{
    std::ifstream file(inPath);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

double JsonNumber(const std::string& inText, const std::string& inKey, size_t inFrom = 0)
{
    size_t at = inText.find("\"" + inKey + "\":", inFrom);
    return at == std::string::npos ? NAN : std::strtod(inText.c_str() + at + inKey.size() + 3, nullptr);
}

double Of(const std::string& inLine, const char* inDirection, const std::string& inKey)
{
    size_t at = inLine.find(std::string("\"") + inDirection + "\":{");
    return at == std::string::npos ? NAN : JsonNumber(inLine, inKey, at);
}

// Plays the sine and records its input into a buffer sized beforehand.
class Probe {
public:
    explicit Probe(size_t inFrames) : mRecording(inFrames)
    {
        mClient = jack_client_open("kestro-bench-probe", JackNoStartServer, nullptr);
        if (mClient == nullptr) {
            return;
        }
        mRate = jack_get_sample_rate(mClient);
        mOut = jack_port_register(mClient, "out", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
        mIn = jack_port_register(mClient, "in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        jack_set_process_callback(mClient, &Probe::Process, this);
        jack_activate(mClient);
    }
    ~Probe()
    {
        if (mClient != nullptr) {
            jack_deactivate(mClient);
            jack_client_close(mClient);
        }
    }
    bool IsOpen() const { return mClient != nullptr; }
    bool Connect()
    {
        return jack_connect(mClient, "kestro-bench-probe:out", "kestro:out_1") == 0 &&
               jack_connect(mClient, "kestro:in_1", "kestro-bench-probe:in") == 0;
    }
    void StartRecording() { mRecording_.store(true); }
    bool IsFull() const { return mRecorded.load() >= mRecording.size(); }
    const std::vector<float>& GetRecording() const { return mRecording; }
    double GetRate() const { return mRate; }

private:
    static int Process(jack_nframes_t inFrames, void* inArg)
    {
        auto* self = static_cast<Probe*>(inArg);
        auto* out = static_cast<float*>(jack_port_get_buffer(self->mOut, inFrames));
        const auto* in = static_cast<const float*>(jack_port_get_buffer(self->mIn, inFrames));
        double step = 2.0 * std::numbers::pi * 1000.0 / self->mRate;
        for (jack_nframes_t f = 0; f < inFrames; ++f) {
            out[f] = float(0.5 * std::sin(self->mPhase));
            self->mPhase = std::fmod(self->mPhase + step, 2.0 * std::numbers::pi);
        }
        if (self->mRecording_.load(std::memory_order_relaxed)) {
            size_t at = self->mRecorded.load(std::memory_order_relaxed);
            size_t count = std::min<size_t>(inFrames, self->mRecording.size() - at);
            std::copy(in, in + count, self->mRecording.begin() + long(at));
            self->mRecorded.store(at + count, std::memory_order_release);
        }
        return 0;
    }

    jack_client_t* mClient = nullptr;
    jack_port_t* mOut = nullptr;
    jack_port_t* mIn = nullptr;
    double mRate = 48000;
    double mPhase = 0;
    std::vector<float> mRecording;
    std::atomic<size_t> mRecorded{0};
    std::atomic<bool> mRecording_{false};
};

// THD+N of a recorded sine, per quarter second: the sine that fits best
// (amplitude, phase, offset and frequency: a four-parameter fit, Gauss-Newton
// from 1 kHz), and everything else that is left, against it. The frequency is
// fitted because the loops steer the resampling ratio: a sine that comes back
// some ppm off 1 kHz is no distortion, while a fit held at 1 kHz would count
// the phase it gathers over the block (10 ppm alone reads as -47 dB). The
// median quarter second is the path's distortion; the worst one shows a
// glitch (a stall of the machine, an xrun), which the other columns count.
struct Distortion {
    double median = NAN;  // dB, the median quarter second's
    double worst = NAN;   // dB, the worst quarter second's
};

Distortion THDN(const std::vector<float>& inSamples, double inRate)
{
    const size_t block = size_t(inRate / 4);
    std::vector<double> blocks;
    for (size_t start = 0; start + block <= inSamples.size(); start += block) {
        const float* x = inSamples.data() + start;
        // Parameters: a sin + b cos + c, at w; time centred in the block.
        double w = 2.0 * std::numbers::pi * 1000.0 / inRate;
        double p[4] = {0, 0, 0, 0};  // a, b, c, dw
        const double centre = 0.5 * double(block - 1);
        for (int iteration = 0; iteration < 6; ++iteration) {
            double m[4][5] = {};
            for (size_t i = 0; i < block; ++i) {
                double t = double(i) - centre;
                double s = std::sin(w * t), c = std::cos(w * t);
                double model = p[0] * s + p[1] * c + p[2];
                double g[4] = {s, c, 1.0, t * (p[0] * c - p[1] * s)};
                if (iteration == 0) {
                    g[3] = 0;  // the first pass fits amplitude and phase only
                }
                double r = x[i] - model;
                for (int row = 0; row < 4; ++row) {
                    for (int column = 0; column < 4; ++column) {
                        m[row][column] += g[row] * g[column];
                    }
                    m[row][4] += g[row] * r;
                }
            }
            if (iteration == 0) {
                m[3][3] = 1;
            }
            // Gaussian elimination with partial pivoting on the 4x4 normal equations.
            for (int column = 0; column < 4; ++column) {
                int pivot = column;
                for (int row = column + 1; row < 4; ++row) {
                    if (std::fabs(m[row][column]) > std::fabs(m[pivot][column])) {
                        pivot = row;
                    }
                }
                std::swap(m[column], m[pivot]);
                for (int row = column + 1; row < 4; ++row) {
                    double f = m[row][column] / m[column][column];
                    for (int k = column; k < 5; ++k) {
                        m[row][k] -= f * m[column][k];
                    }
                }
            }
            double step[4];
            for (int row = 3; row >= 0; --row) {
                double sum = m[row][4];
                for (int k = row + 1; k < 4; ++k) {
                    sum -= m[row][k] * step[k];
                }
                step[row] = sum / m[row][row];
            }
            for (int k = 0; k < 3; ++k) {
                p[k] += step[k];
            }
            w += step[3];
        }
        double residual = 0;
        double signal = 0;
        for (size_t i = 0; i < block; ++i) {
            double t = double(i) - centre;
            double fit = p[0] * std::sin(w * t) + p[1] * std::cos(w * t);
            double r = x[i] - fit - p[2];
            residual += r * r;
            signal += fit * fit;
        }
        blocks.push_back(10.0 * std::log10(residual / signal));
    }
    Distortion result;
    if (!blocks.empty()) {
        std::sort(blocks.begin(), blocks.end());
        result.median = blocks[blocks.size() / 2];
        result.worst = blocks.back();
    }
    return result;
}

// Wakes every millisecond on CLOCK_MONOTONIC, in the real-time band above
// the JACK server where the system allows it, and keeps the longest delay
// past the wake-up time and the wake-ups that came more than 5 ms late (the
// stalls, each as the span it lasted).
class StallProbe {
public:
    struct Stall {
        double from, to;  // CLOCK_MONOTONIC seconds
    };

    StallProbe()
        : mThread([this] {
              sched_param param{};
              param.sched_priority = 80;
              sched_setscheduler(0, SCHED_FIFO, &param);
              timespec next{};
              clock_gettime(CLOCK_MONOTONIC, &next);
              while (!mQuit.load(std::memory_order_relaxed)) {
                  next.tv_nsec += 1000000;
                  if (next.tv_nsec >= 1000000000) {
                      next.tv_nsec -= 1000000000;
                      ++next.tv_sec;
                  }
                  clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
                  timespec now{};
                  clock_gettime(CLOCK_MONOTONIC, &now);
                  double late = double(now.tv_sec - next.tv_sec) + 1e-9 * double(now.tv_nsec - next.tv_nsec);
                  if (late > mLongest) {
                      mLongest = late;
                  }
                  if (late > 5e-3) {
                      double to = double(now.tv_sec) + 1e-9 * double(now.tv_nsec);
                      if (mStalls.size() < mStalls.capacity()) {
                          mStalls.push_back({to - late, to});
                      }
                      ++mOver5ms;
                      next = now;  // one stall counts once
                  }
              }
          })
    {
    }
    ~StallProbe() { Stop(); }
    void Stop()
    {
        mQuit.store(true);
        if (mThread.joinable()) {
            mThread.join();
        }
    }
    double LongestMs() const { return mLongest * 1e3; }
    unsigned Over5ms() const { return mOver5ms; }
    // After Stop.
    const std::vector<Stall>& Stalls() const { return mStalls; }

private:
    std::atomic<bool> mQuit{false};
    double mLongest = 0;
    unsigned mOver5ms = 0;
    std::vector<Stall> mStalls = Reserved(1 << 16);
    std::thread mThread;

    static std::vector<Stall> Reserved(size_t inCount)
    {
        std::vector<Stall> stalls;
        stalls.reserve(inCount);
        return stalls;
    }
};

struct Row {
    double drift = 0;
    double truth = NAN;  // ppm: the unit's rate over JACK's, less one
    Distortion thdn;
    double convergence = NAN;  // seconds after the start
    double wander = 0;         // frames, largest distance of fill from target after convergence (or 20 s)
    double shareWithin = 0;    // of the seconds after 20 s, those with both ratios within 1 ppm
    double medianOff = NAN;    // ppm, the median distance of the ratios from the truth after 20 s
    double callbackCpu = 0;    // percent of one core
    double processCpu = 0;
    double xruns = 0;
    unsigned xrunsInStalls = 0;  // the xruns a stall of the machine came just before
    double resyncs = 0;
    double seconds = 0;
    double stallMs = 0;   // the machine's longest real-time wake-up delay
    unsigned stalls = 0;  // wake-ups more than 5 ms late
};

Row Run(double inDrift, double inSeconds, const std::string& inFolder)
{
    Row row;
    row.drift = inDrift;
    std::string out = inFolder + "/bridge.json";
    auto start = std::chrono::steady_clock::now();
    StallProbe stalls;
    pid_t bridge = Spawn({KESTRO_TOOL_PATH, "--drift-ppm", std::to_string(inDrift), "bridge", "--loopback", "sdi",
                          "--json", "--seconds", std::to_string(inSeconds)},
                         out);
    Probe probe(size_t(48000 * 5));
    JackClockProbe jackClock;
    for (int i = 0; i < 100 && (!probe.IsOpen() || !probe.Connect()); ++i) {
        std::this_thread::sleep_for(100ms);
    }
    // Record the run's last five seconds but one: the bridge as it runs once
    // its loops have locked and narrowed, not while they acquire.
    std::this_thread::sleep_for(std::chrono::duration<double>(std::max(0.0, inSeconds - 6)));
    probe.StartRecording();
    int status = 0;
    rusage usage{};
    wait4(bridge, &status, 0, &usage);
    stalls.Stop();
    row.stallMs = stalls.LongestMs();
    row.stalls = stalls.Over5ms();
    // An xrun is the machine's when the first callback after its report came
    // during a stall or within half a second of its end (the server reports
    // it once the late cycle has run): no client could have met that cycle.
    for (double xrun : jackClock.XRunTimes()) {
        bool inStall =
            std::any_of(stalls.Stalls().begin(), stalls.Stalls().end(), [&](const StallProbe::Stall& inStall) {
                return xrun >= inStall.from && xrun <= inStall.to + 0.5;
            });
        row.xrunsInStalls += inStall ? 1 : 0;
    }
    row.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    row.processCpu = 100.0 *
                     (usage.ru_utime.tv_sec + usage.ru_utime.tv_usec * 1e-6 + usage.ru_stime.tv_sec +
                      usage.ru_stime.tv_usec * 1e-6) /
                     row.seconds;
    if (probe.IsFull()) {
        row.thdn = THDN(probe.GetRecording(), probe.GetRate());
    }

    std::vector<std::string> lines;
    std::istringstream stream(Slurp(out));
    std::string line;
    while (std::getline(stream, line)) {
        if (line.rfind("{", 0) == 0) {
            lines.push_back(line);
        }
    }
    // Converged: the first second from which on both ratios stay within 1 ppm.
    row.truth = (48000 * (1 + inDrift * 1e-6) / jackClock.Rate() - 1) * 1e6;
    size_t converged = lines.size();
    for (size_t i = lines.size(); i-- > 0;) {
        bool within = std::fabs(Of(lines[i], "out", "ratio_ppm") - row.truth) <= 1.0 &&
                      std::fabs(Of(lines[i], "in", "ratio_ppm") - row.truth) <= 1.0;
        if (!within) {
            break;
        }
        converged = i;
    }
    // The seconds after the goal's 20 s, whether or not the ratios stayed
    // within 1 ppm: how much of the time they were, and how far off.
    size_t judged = lines.size();
    std::vector<double> off;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (JsonNumber(lines[i], "seconds") < 20) {
            continue;
        }
        judged = std::min(judged, i);
        double worse = std::max(std::fabs(Of(lines[i], "out", "ratio_ppm") - row.truth),
                                std::fabs(Of(lines[i], "in", "ratio_ppm") - row.truth));
        off.push_back(worse);
        row.shareWithin += worse <= 1.0 ? 1 : 0;
    }
    if (!off.empty()) {
        row.shareWithin /= double(off.size());
        std::nth_element(off.begin(), off.begin() + off.size() / 2, off.end());
        row.medianOff = off[off.size() / 2];
    }
    double cpu = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        cpu += JsonNumber(lines[i], "cpu_percent");
        if (i >= std::min(converged, judged)) {
            for (const char* direction : {"out", "in"}) {
                double target = Of(lines[i], direction, "target");
                row.wander = std::max({row.wander, std::fabs(Of(lines[i], direction, "fill_min") - target),
                                       std::fabs(Of(lines[i], direction, "fill_max") - target)});
            }
        }
    }
    if (converged < lines.size()) {
        row.convergence = JsonNumber(lines[converged], "seconds");
    }
    if (!lines.empty()) {
        row.callbackCpu = cpu / double(lines.size());
        row.xruns = JsonNumber(lines.back(), "xruns");
        row.resyncs = Of(lines.back(), "out", "resyncs") + Of(lines.back(), "in", "resyncs");
    }
    return row;
}

}  // namespace

int main(int argc, char** argv)
{
    double seconds = argc > 1 ? std::atof(argv[1]) : 60;
    char pattern[] = "/tmp/kestro-bench-bridge-XXXXXX";
    std::string folder = mkdtemp(pattern);
    // One name for every run: a jackd that dies while it shuts down (it
    // happens) leaves its name in JACK's registry of eight servers, and JACK
    // reclaims the entry only for a server of the same name.
    std::string name = "kestro-bench";
    setenv("JACK_DEFAULT_SERVER", name.c_str(), 1);
    setenv("JACK_NO_AUDIO_RESERVATION", "1", 1);
    setenv("JACK_NO_START_SERVER", "1", 1);
    const unsigned kPeriod = 1024;
    pid_t server = Spawn({"/usr/bin/jackd", "-n", name, "-d", "dummy", "-r", "48000", "-p", std::to_string(kPeriod)},
                         folder + "/jackd.out");
    std::this_thread::sleep_for(2s);

    std::printf("kestro bridge on jackd (dummy backend, 48 kHz, period %u), %.0f s per drift, 8+8 channels, "
                "the unit's loopback; a 1 kHz -6 dBFS sine out_1 -> in_1.\n\n",
                kPeriod, seconds);
    std::printf("| unit drift | true drift | THD+N, median quarter second (goal < -100 dB) | THD+N, worst quarter "
                "second | within 1 ppm after (goal < 20 s) | after 20 s: seconds within 1 ppm, median distance | "
                "fill wander after that (goal < %u frames) | process callback CPU | whole kestro process CPU (goal < "
                "5%%) | server xruns (goal 0), of them just after a machine stall | resyncs | machine stalls over 5 ms "
                "(longest) |\n",
                kPeriod);
    std::printf("|---|---|---|---|---|---|---|---|---|---|---|---|\n");
    for (double drift : {100.0, -100.0}) {
        Row row = Run(drift, seconds, folder);
        std::printf("| %+.0f ppm | %+.1f ppm | %.1f dB | %.1f dB | %s | %.0f%%, %.1f ppm | %.1f frames | %.2f%% | "
                    "%.1f%% | %.0f (%u) | %.0f | %u (%.1f ms) |\n",
                    row.drift, row.truth, row.thdn.median, row.thdn.worst,
                    std::isnan(row.convergence) ? "not within the run"
                                                : (std::to_string(int(row.convergence)) + " s").c_str(),
                    100 * row.shareWithin, row.medianOff, row.wander, row.callbackCpu, row.processCpu, row.xruns,
                    row.xrunsInStalls, row.resyncs, row.stalls, row.stallMs);
        std::fflush(stdout);
    }
    kill(server, SIGTERM);
    waitpid(server, nullptr, 0);
    std::string remove = "rm -rf '" + folder + "'";
    return std::system(remove.c_str()) == 0 ? 0 : 1;
}
