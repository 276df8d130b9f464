#include "tools/bridge/JackBridge.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <future>
#include <thread>

#include "platform/AudioHardwareHost.h"
#include "tools/ToolError.h"

namespace {

// A device stamp older than this means the device has stopped (its unit
// left): the ports go silent and the direction starts over once it is back.
constexpr int32_t kStaleMicros = 250000;

uint64_t MonotonicNanos()
{
    return uint64_t(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

}  // namespace

JackBridge::JackBridge(const std::string& inName, double inDeviceRate, unsigned inFilterLength)
    : mDeviceRate(inDeviceRate),
      mFilterLength(inFilterLength),
      mJackClock(48000),
      mJackStamps(48000),
      mOut(DriftLoop::Side::kProducer, inDeviceRate),
      mIn(DriftLoop::Side::kConsumer, inDeviceRate)
{
    jack_status_t status{};
    mClient = jack_client_open(inName.c_str(), JackOptions(JackNoStartServer | JackUseExactName), &status);
    if (mClient == nullptr) {
        if ((status & JackNameNotUnique) != 0 || (status & JackServerFailed) == 0) {
            throw ToolError::System("a JACK client named '" + inName + "' is already there (choose another --name)",
                                    kAudioHardwareIllegalOperationError);
        }
        throw ToolError::System("couldn't reach a JACK server (start one first, e.g. jackd -d dummy)",
                                kAudioHardwareNotRunningError);
    }
    mJackRate = jack_get_sample_rate(mClient);
    mJackClock = RateEstimator(mJackRate);
    mJackStamps = StampFilter(mJackRate);
    mPeriod.store(jack_get_buffer_size(mClient));
    for (unsigned i = 0; i < kPorts; ++i) {
        std::string out = "out_" + std::to_string(i + 1);
        std::string in = "in_" + std::to_string(i + 1);
        mOutPorts[i] = jack_port_register(mClient, out.c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        mInPorts[i] = jack_port_register(mClient, in.c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
        if (mOutPorts[i] == nullptr || mInPorts[i] == nullptr) {
            jack_client_close(mClient);
            throw ToolError::System("JACK refused the port " + out + " or " + in, kAudioHardwareIllegalOperationError);
        }
    }
    // The scratch frames: a JACK period interleaved, and the same at the
    // device's rate with room for the largest ratio.
    size_t deviceFrames =
        size_t(std::ceil(kMaxPeriod * inDeviceRate / mJackRate * (1 + DriftLoop::kMaxDeviation))) + 64;
    mJackFrames = std::make_unique<float[]>(size_t(kMaxPeriod) * kPorts);
    mDeviceFrames = std::make_unique<float[]>(deviceFrames * kPorts);
    if (mOut.resampler.setup(inDeviceRate / mJackRate, kPorts, inFilterLength) != 0 ||
        mIn.resampler.setup(mJackRate / inDeviceRate, kPorts, inFilterLength) != 0) {
        jack_client_close(mClient);
        throw ToolError::System("the resampler can't convert between " + std::to_string(int(mJackRate)) + " and " +
                                    std::to_string(int(inDeviceRate)) + " Hz",
                                kAudioHardwareIllegalOperationError);
    }
    jack_set_process_callback(mClient, &JackBridge::ProcessCallback, this);
    jack_set_latency_callback(mClient, &JackBridge::LatencyCallback, this);
    jack_set_xrun_callback(mClient, &JackBridge::XrunCallback, this);
    jack_set_buffer_size_callback(mClient, &JackBridge::BufferSizeCallback, this);
    jack_on_info_shutdown(mClient, &JackBridge::ShutdownCallback, this);
}

JackBridge::~JackBridge()
{
    if (mClosed) {
        return;  // closed (or abandoned) after a shutdown
    }
    if (mActive && !IsShutDown()) {
        jack_deactivate(mClient);
    }
    jack_client_close(mClient);
}

bool JackBridge::CloseAfterShutdown(std::chrono::milliseconds inLimit)
{
    if (mClosed) {
        return true;
    }
    std::promise<void> closed;
    std::future<void> done = closed.get_future();
    std::thread([client = mClient, closed = std::move(closed)]() mutable {
        jack_client_close(client);
        closed.set_value();
    }).detach();
    mClosed = true;
    return done.wait_for(inLimit) == std::future_status::ready;
}

std::string JackBridge::GetName() const { return jack_get_client_name(mClient); }

void JackBridge::Activate()
{
    if (jack_activate(mClient) != 0) {
        throw ToolError::System("JACK refused to activate the client", kAudioHardwareIllegalOperationError);
    }
    mActive = true;
}

void JackBridge::Connect(const std::string& inSpec)
{
    std::string self = GetName() + ":";
    if (inSpec == "system") {
        for (unsigned i = 0; i < kPorts; ++i) {
            std::string n = std::to_string(i + 1);
            if (jack_port_by_name(mClient, ("system:capture_" + n).c_str()) != nullptr) {
                jack_connect(mClient, ("system:capture_" + n).c_str(), (self + "out_" + n).c_str());
            }
            if (jack_port_by_name(mClient, ("system:playback_" + n).c_str()) != nullptr) {
                jack_connect(mClient, (self + "in_" + n).c_str(), ("system:playback_" + n).c_str());
            }
        }
        return;
    }
    size_t equals = inSpec.find('=');
    if (equals == std::string::npos) {
        throw ToolError::Usage("--connect wants 'system' or PORT=PEER (e.g. in_1=system:playback_1), not " + inSpec);
    }
    std::string ours = inSpec.substr(0, equals);
    std::string peer = inSpec.substr(equals + 1);
    if (ours.rfind(self, 0) == 0) {
        ours = ours.substr(self.size());
    }
    jack_port_t* port = jack_port_by_name(mClient, (self + ours).c_str());
    if (port == nullptr || !jack_port_is_mine(mClient, port)) {
        throw ToolError::Usage("--connect: " + ours + " is none of the bridge's ports (out_1..out_8, in_1..in_8)");
    }
    if (jack_port_by_name(mClient, peer.c_str()) == nullptr) {
        throw ToolError::Usage("--connect: there is no JACK port " + peer);
    }
    bool isOurInput = (jack_port_flags(port) & JackPortIsInput) != 0;
    int result = isOurInput ? jack_connect(mClient, peer.c_str(), (self + ours).c_str())
                            : jack_connect(mClient, (self + ours).c_str(), peer.c_str());
    if (result != 0 && result != EEXIST) {
        throw ToolError::System("JACK refused to connect " + ours + " and " + peer,
                                kAudioHardwareIllegalOperationError);
    }
}

void JackBridge::SetDeviceTiming(const DeviceTiming& inOut, const DeviceTiming& inIn)
{
    for (auto [direction, timing] : {std::pair{&mOut, inOut}, std::pair{&mIn, inIn}}) {
        direction->timingLatency.store(timing.latency);
        direction->timingSafety.store(timing.safetyOffset);
        direction->timingBuffer.store(std::max<UInt32>(timing.bufferFrames, 1));
    }
    if (mActive) {
        jack_recompute_total_latencies(mClient);
    }
}

void JackBridge::SetMeasuredRates(const MeasuredRate& inOut, const MeasuredRate& inIn)
{
    mOut.measuredRate.store(inOut.reading);
    mOut.steadyRate.store(inOut.steady);
    mIn.measuredRate.store(inIn.reading);
    mIn.steadyRate.store(inIn.steady);
}

void JackBridge::ResetRings()
{
    mOut.ring.Reset();
    mIn.ring.Reset();
}

void JackBridge::StartLink() { mLinkWanted.store(true, std::memory_order_release); }

void JackBridge::StopLink()
{
    mLinkWanted.store(false, std::memory_order_release);
    if (!mActive) {
        mLinkActive.store(false, std::memory_order_release);
        return;
    }
    // The process thread lets go at its next cycle; a server that stopped
    // calling us holds nothing either.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (mLinkActive.load(std::memory_order_acquire) && !IsShutDown() &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

double JackBridge::Target(const Direction& inDirection, jack_nframes_t inFrames) const
{
    // A JACK period at the device's rate, two device cycles (the one in
    // flight and the next: the time stamps lead or lag the data by one), the
    // safety offset and a margin for timing noise. The cycle is the largest
    // the device has run, or its buffer size before it has run.
    double period = inFrames * mDeviceRate / mJackRate;
    uint32_t cycle = inDirection.ring.GetLargestCycle();
    if (cycle == 0) {
        cycle = inDirection.timingBuffer.load(std::memory_order_relaxed);
    }
    return std::ceil(period + 2.0 * cycle + inDirection.timingSafety.load(std::memory_order_relaxed) + kMargin);
}

double JackBridge::ResyncLimit(jack_nframes_t inFrames) const
{
    // A jump this large (a JACK xrun, a lost device cycle) is set right at
    // once rather than steered away: through the loop it would swing the
    // ratio by thousands of ppm for seconds.
    return std::max(2.0 * kMargin, 0.5 * inFrames * mDeviceRate / mJackRate);
}

bool JackBridge::OffTrack(Direction& ioDirection, double inError, jack_nframes_t inFrames, double inSeconds)
{
    // A jump (beyond the resync limit) is set right at once; so is a fill
    // that the loop has pulled on with all its strength for a while without
    // bringing it back. Both start the direction over from priming.
    bool saturated = std::fabs(inError) > DriftLoop::kMaxError;
    ioDirection.saturatedSeconds = saturated ? ioDirection.saturatedSeconds + inSeconds : 0;
    if (std::fabs(inError) <= ResyncLimit(inFrames) && ioDirection.saturatedSeconds <= kSaturatedSeconds) {
        return false;
    }
    ioDirection.saturatedSeconds = 0;
    ioDirection.state = State::kPriming;
    ioDirection.resyncs.fetch_add(1, std::memory_order_relaxed);
    return true;
}

void JackBridge::RefreshLatencies()
{
    long playback = std::lround(GetPlaybackLatency());
    long capture = std::lround(GetCaptureLatency());
    if (mActive && !IsShutDown() && (playback != mReportedPlayback || capture != mReportedCapture)) {
        mReportedPlayback = playback;
        mReportedCapture = capture;
        jack_recompute_total_latencies(mClient);
    }
}

double JackBridge::GetPlaybackLatency() const
{
    // JACK frame -> resampler (its half length at JACK's rate) -> ring and
    // device up to the output time stamp (the target) -> the device's latency.
    double device = Target(mOut, GetPeriod()) + mOut.timingLatency.load();
    return mFilterLength + device * mJackRate / mDeviceRate;
}

double JackBridge::GetCaptureLatency() const
{
    double device = Target(mIn, GetPeriod()) + mIn.timingLatency.load() + mFilterLength;
    return device * mJackRate / mDeviceRate;
}

std::string JackBridge::GetShutdownReason() const
{
    return IsShutDown() ? std::string(mShutdownReason) : std::string();
}

void JackBridge::GetStats(BridgeStats& outStats) const
{
    for (auto [direction, stats] : {std::pair{&mOut, &outStats.out}, std::pair{&mIn, &outStats.in}}) {
        stats->fill = direction->fill.load();
        stats->fillMin = direction->fillMin.load();
        stats->fillMax = direction->fillMax.load();
        stats->target = direction->target.load();
        stats->ratioPPM = (direction->ratio.load() - 1.0) * 1e6;
        stats->deviceRate = direction->measuredRate.load();
        stats->resyncs = direction->resyncs.load();
        stats->stampAge = direction->stampAge.load();
    }
    outStats.locked = mOut.running.load() && mIn.running.load() && IsLinked();
    outStats.xruns = mXruns.load();
    outStats.cpuPercent = mCpuPercent.load();
    outStats.jackLoad = IsShutDown() ? 0.0 : jack_cpu_load(mClient);
    outStats.jackRate = mJackMeasuredRate.load();
}

// --- JACK's threads ---------------------------------------------------------

int JackBridge::ProcessCallback(jack_nframes_t inFrames, void* inArg)
{
    return static_cast<JackBridge*>(inArg)->Process(inFrames);
}

void JackBridge::LatencyCallback(jack_latency_callback_mode_t inMode, void* inArg)
{
    auto* self = static_cast<JackBridge*>(inArg);
    if (inMode == JackCaptureLatency) {
        jack_nframes_t frames = jack_nframes_t(std::lround(self->GetCaptureLatency()));
        jack_latency_range_t range{frames, frames};
        for (jack_port_t* port : self->mInPorts) {
            jack_port_set_latency_range(port, JackCaptureLatency, &range);
        }
    } else {
        jack_nframes_t frames = jack_nframes_t(std::lround(self->GetPlaybackLatency()));
        jack_latency_range_t range{frames, frames};
        for (jack_port_t* port : self->mOutPorts) {
            jack_port_set_latency_range(port, JackPlaybackLatency, &range);
        }
    }
}

int JackBridge::XrunCallback(void* inArg)
{
    static_cast<JackBridge*>(inArg)->mXruns.fetch_add(1, std::memory_order_relaxed);
    return 0;
}

int JackBridge::BufferSizeCallback(jack_nframes_t inFrames, void* inArg)
{
    static_cast<JackBridge*>(inArg)->mPeriod.store(inFrames, std::memory_order_relaxed);
    return 0;
}

void JackBridge::ShutdownCallback(jack_status_t, const char* inReason, void* inArg)
{
    auto* self = static_cast<JackBridge*>(inArg);
    std::strncpy(self->mShutdownReason, inReason != nullptr ? inReason : "", sizeof(self->mShutdownReason) - 1);
    self->mShutDown.store(true, std::memory_order_release);
}

void JackBridge::SilenceCapture(jack_nframes_t inFrames)
{
    for (jack_port_t* port : mInPorts) {
        std::memset(jack_port_get_buffer(port, inFrames), 0, inFrames * sizeof(float));
    }
}

void JackBridge::ResetResampler(Direction& ioDirection)
{
    // Half the filter's input span of silence first, so the first frame out
    // is the first frame in, a half length late.
    VResampler& resampler = ioDirection.resampler;
    resampler.reset();
    resampler.inp_count = resampler.inpsize() / 2 - 1;
    resampler.inp_data = nullptr;
    resampler.out_count = 1 << 20;
    resampler.out_data = nullptr;
    resampler.process();
}

void JackBridge::Note(Direction& ioDirection, double inFill, double inTarget)
{
    if (ioDirection.count == 0) {
        ioDirection.minimum = ioDirection.maximum = inFill;
    }
    ioDirection.sum += inFill;
    ioDirection.minimum = std::min(ioDirection.minimum, inFill);
    ioDirection.maximum = std::max(ioDirection.maximum, inFill);
    ++ioDirection.count;
    ioDirection.target.store(inTarget, std::memory_order_relaxed);
}

void JackBridge::Publish()
{
    for (Direction* direction : {&mOut, &mIn}) {
        if (direction->count > 0) {
            direction->fill.store(direction->sum / direction->count, std::memory_order_relaxed);
            direction->fillMin.store(direction->minimum, std::memory_order_relaxed);
            direction->fillMax.store(direction->maximum, std::memory_order_relaxed);
        }
        direction->ratio.store(direction->loop.GetFrequencyRatio(), std::memory_order_relaxed);
        direction->running.store(mLinkRunning && direction->state == State::kRunning, std::memory_order_relaxed);
        direction->sum = 0;
        direction->count = 0;
    }
    mJackMeasuredRate.store(mJackClock.GetRate(kJackRateSeconds), std::memory_order_relaxed);
}

int JackBridge::Process(jack_nframes_t inFrames)
{
    uint64_t started = MonotonicNanos();
    double seconds = inFrames / mJackRate;
    if (!mLinkWanted.load(std::memory_order_acquire) || inFrames > kMaxPeriod) {
        if (mLinkRunning) {
            mLinkRunning = false;
            mOut.state = mIn.state = State::kPriming;
        }
        mLinkActive.store(false, std::memory_order_release);
        SilenceCapture(inFrames);
    } else {
        if (!mLinkRunning) {
            // A new link: both directions start over, their loops seeded
            // from the devices' measured rates against JACK's.
            mLinkRunning = true;
            mLinkActive.store(true, std::memory_order_release);
            for (Direction* direction : {&mOut, &mIn}) {
                direction->seededRate = 0;
                direction->state = State::kPriming;
            }
        }
        // The devices measure their rate against the host clock (it takes
        // them a few seconds): a new link seeds the loop from it (or from the
        // nominal rate until it is known and steady), and whenever a device's
        // steady figure changes the loop's frequency starts again from it and
        // only has to find what is left, JACK's own clock against the host's
        // among it.
        // (JACK's rate, measured against the host clock for the figures, is
        // no help there: over the first seconds its wake-ups leave it tens of
        // ppm off.)
        for (Direction* direction : {&mOut, &mIn}) {
            double measured = direction->steadyRate.load(std::memory_order_relaxed);
            if (measured <= 0) {
                measured = mDeviceRate;
            }
            if (direction->seededRate == 0) {
                direction->seededRate = measured;
                direction->loop.Seed(measured / mDeviceRate);
            } else if (std::fabs(measured - direction->seededRate) > kReseedPPM * 1e-6 * mDeviceRate) {
                direction->seededRate = measured;
                direction->loop.Refine(measured / mDeviceRate);
            }
        }
        // The cycle's start in host time: the earliest of the recent
        // wake-ups, on a line at JACK's rate against the host clock (a
        // wake-up is never early; JACK's own filtered cycle times move by a
        // late wake-up's share, and its clock needs an offset to the host's).
        double wakeUp = AudioConvertHostTimeToNanos(AudioGetCurrentHostTime()) * 1e-9;
        jack_nframes_t frames = jack_last_frame_time(mClient);
        // After an xrun the server's count may have stepped back against
        // host time: the rate carries on from a new stretch of points, and
        // the cycles' line starts over from this one (held through the old
        // cycles instead, it would jump by the step two seconds later and
        // disturb the fill a second time).
        uint64_t xruns = mXruns.load(std::memory_order_relaxed);
        if (xruns != mXrunsSeen) {
            mXrunsSeen = xruns;
            mJackClock.Cut();
            mJackStamps.Reset();
        }
        mJackClock.Add(wakeUp, frames);
        mJackStamps.SetRate(mJackClock.GetRate(kJackRateSeconds));
        double start = mJackStamps.Update(frames, wakeUp);
        uint32_t now = uint32_t(uint64_t(start * 1e6));
        Capture(inFrames, now, seconds);
        Playback(inFrames, now, seconds);
    }
    mWindowBusyNanos += MonotonicNanos() - started;
    mWindowSeconds += seconds;
    if (mWindowSeconds >= 1.0) {
        mCpuPercent.store(100.0 * mWindowBusyNanos * 1e-9 / mWindowSeconds, std::memory_order_relaxed);
        Publish();
        mWindowSeconds = 0;
        mWindowBusyNanos = 0;
    }
    return 0;
}

void JackBridge::Capture(jack_nframes_t inFrames, uint32_t inNow, double inSeconds)
{
    Direction& d = mIn;
    BridgeRing::Stamp stamp = d.ring.GetStamp();
    int32_t age = int32_t(inNow - stamp.micros);
    d.stampAge.store(age * 1e-6, std::memory_order_relaxed);
    if (!stamp.valid || age > kStaleMicros) {
        d.state = State::kPriming;
        SilenceCapture(inFrames);
        return;
    }
    double rate = mDeviceRate * d.loop.GetFrequencyRatio();
    double fill = double(int32_t(stamp.frames - d.ring.GetRead())) + age * 1e-6 * rate;
    double target = Target(d, inFrames);
    double ratio = d.loop.GetRatio();
    if (d.state == State::kPriming) {
        if (fill < target) {
            SilenceCapture(inFrames);
            return;
        }
        // The resampler takes its first half span more before its first
        // frame out: that much stays in the ring.
        double first = d.resampler.inpsize() / 2 + 1;
        unsigned skipped = d.ring.Read(nullptr, unsigned(std::max(0.0, fill - target - first)));
        fill -= skipped;
        ResetResampler(d);
        d.loop.Recentre();
        d.state = State::kRunning;
    } else if (OffTrack(d, fill - target, inFrames, inSeconds)) {
        SilenceCapture(inFrames);
        return;
    } else {
        ratio = d.loop.Update(fill - target, inSeconds);
    }
    Note(d, fill, target);

    // The resampler consumes what it needs of the ring to make one period.
    VResampler& resampler = d.resampler;
    resampler.set_rratio(1.0 / ratio);
    resampler.out_count = inFrames;
    resampler.out_data = mJackFrames.get();
    for (int piece = 0; piece < 4 && resampler.out_count > 0; ++piece) {
        BridgeRing::Piece pieces[2];
        d.ring.Peek(pieces);
        if (pieces[0].frames == 0) {
            break;
        }
        resampler.inp_count = pieces[0].frames;
        resampler.inp_data = const_cast<float*>(pieces[0].data);
        resampler.process();
        d.ring.Advance(pieces[0].frames - resampler.inp_count);
    }
    if (resampler.out_count > 0) {
        // The ring ran dry: the rest of the period is silence.
        std::memset(resampler.out_data, 0, size_t(resampler.out_count) * kPorts * sizeof(float));
    }
    const float* frames = mJackFrames.get();
    for (unsigned c = 0; c < kPorts; ++c) {
        auto* out = static_cast<float*>(jack_port_get_buffer(mInPorts[c], inFrames));
        for (jack_nframes_t f = 0; f < inFrames; ++f) {
            out[f] = frames[size_t(f) * kPorts + c];
        }
    }
}

void JackBridge::Playback(jack_nframes_t inFrames, uint32_t inNow, double inSeconds)
{
    Direction& d = mOut;
    BridgeRing::Stamp stamp = d.ring.GetStamp();
    int32_t age = int32_t(inNow - stamp.micros);
    d.stampAge.store(age * 1e-6, std::memory_order_relaxed);
    if (!stamp.valid || age > kStaleMicros) {
        d.state = State::kPriming;
        return;
    }
    double rate = mDeviceRate * d.loop.GetFrequencyRatio();
    double fill = double(int32_t(d.ring.GetWritten() - stamp.frames)) - age * 1e-6 * rate;
    double target = Target(d, inFrames);
    double ratio = d.loop.GetRatio();
    if (d.state == State::kPriming) {
        if (fill > target + inFrames * mDeviceRate / mJackRate) {
            return;  // the device takes the excess away; this period is dropped
        }
        // The resampler's first output is its half span short: that much
        // more silence goes first.
        double first = (d.resampler.inpsize() / 2 + 1) * mDeviceRate / mJackRate;
        if (fill < target + first) {
            fill += d.ring.Write(nullptr, unsigned(target + first - fill));
        }
        ResetResampler(d);
        d.loop.Recentre();
        d.state = State::kRunning;
    } else if (OffTrack(d, fill - target, inFrames, inSeconds)) {
        return;
    } else {
        ratio = d.loop.Update(fill - target, inSeconds);
    }
    Note(d, fill, target);

    float* frames = mJackFrames.get();
    for (unsigned c = 0; c < kPorts; ++c) {
        const auto* in = static_cast<const float*>(jack_port_get_buffer(mOutPorts[c], inFrames));
        for (jack_nframes_t f = 0; f < inFrames; ++f) {
            frames[size_t(f) * kPorts + c] = in[f];
        }
    }
    VResampler& resampler = d.resampler;
    resampler.set_rratio(ratio);
    resampler.inp_count = inFrames;
    resampler.inp_data = frames;
    unsigned room = unsigned(std::ceil(kMaxPeriod * mDeviceRate / mJackRate * (1 + DriftLoop::kMaxDeviation))) + 64;
    resampler.out_count = room;
    resampler.out_data = mDeviceFrames.get();
    resampler.process();
    d.ring.Write(mDeviceFrames.get(), room - resampler.out_count);
}
