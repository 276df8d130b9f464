// The JACK side of `kestro bridge`: a JACK client with 8 input ports that
// feed Kestro Out (out_1 .. out_8) and 8 output ports that carry Kestro In
// (in_1 .. in_8), one ring per direction between the process callback and
// the devices' IOProcs, and per direction an adaptive resampler
// (zita-resampler's VResampler) steered by a DriftLoop on the ring's fill.
//
// The fill the loop steers is not the ring's momentary content, which jumps
// by a whole device buffer at each device cycle, but the distance in frames
// between what the JACK side has moved and what the device has moved by the
// JACK cycle's start time, found from the device side's last stamp (its
// counter and the host time of that frame) and the device's rate. It moves
// smoothly, and in seconds it is exactly the latency between the JACK cycle
// and the device's time stamp for the same frame.
//
// Threads: the main thread builds, activates, starts and stops the link and
// reads the figures; JACK's process thread runs Process (no allocation, no
// lock, no printing, no blocking call); JACK's other threads run the latency,
// xrun and shutdown callbacks. The link handshake: the main thread asks with
// mLinkWanted and waits until the process thread answers with mLinkActive,
// so that the rings are only reset while neither end touches them.
#pragma once

#include <jack/jack.h>
#include <zita-resampler/vresampler.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include "platform/MacTypes.h"
#include "tools/bridge/BridgeRing.h"
#include "tools/bridge/BridgeStats.h"
#include "tools/bridge/DriftLoop.h"
#include "tools/bridge/RateEstimator.h"
#include "tools/bridge/StampFilter.h"

class JackBridge {
public:
    static constexpr unsigned kPorts = BridgeRing::kChannels;
    static constexpr unsigned kMaxPeriod = 8192;
    static constexpr unsigned kRingFrames = 32768;
    // Frames of the fill target beyond what the device's cycles need: room
    // for the noise of the two threads' wake-up times.
    static constexpr double kMargin = 64;
    // A device's measured rate moving by more than this reseeds its loop.
    static constexpr double kReseedPPM = 0.5;
    // A fill beyond the loop's pull for this long is resynchronised.
    static constexpr double kSaturatedSeconds = 1;
    // JACK's rate against the host clock is told once it has been measured
    // over this long.
    static constexpr double kJackRateSeconds = 4;

    // What a device tells about its timing, in frames at its rate.
    struct DeviceTiming {
        UInt32 latency = 0;
        UInt32 safetyOffset = 0;
        UInt32 bufferFrames = 512;
    };

    // Opens the client (never starting a server) and registers the ports.
    // inDeviceRate: the unit's nominal rate; inFilterLength: the resampler's
    // half filter length in taps (16 .. 96). Throws ToolError.
    JackBridge(const std::string& inName, double inDeviceRate, unsigned inFilterLength);
    ~JackBridge();
    JackBridge(const JackBridge&) = delete;
    JackBridge& operator=(const JackBridge&) = delete;

    std::string GetName() const;
    double GetJackRate() const { return mJackRate; }
    unsigned GetPeriod() const { return mPeriod.load(std::memory_order_relaxed); }

    void Activate();
    // "system" (the system ports, pairwise) or PORT=PEER (one of ours, with
    // or without the client's name, and any other port). Throws ToolError.
    void Connect(const std::string& inSpec);

    // The rings (inIsInput: Kestro In's).
    BridgeRing& GetRing(bool inIsInput) { return inIsInput ? mIn.ring : mOut.ring; }

    // A device's rate: its latest reading of 'asrt' (shown in the figures)
    // and the one the loop starts from (a SteadyRate; 0 while there is none,
    // and the nominal rate stands in).
    struct MeasuredRate {
        double reading = 0;
        double steady = 0;
    };
    // Main thread. The devices' timing, before StartLink, and their measured
    // rates (any time; a link starts from the last ones given).
    void SetDeviceTiming(const DeviceTiming& inOut, const DeviceTiming& inIn);
    void SetMeasuredRates(const MeasuredRate& inOut, const MeasuredRate& inIn);
    // Empties both rings: only between StopLink and the IOProcs' attach.
    void ResetRings();
    // Lets the process thread use the rings, starting both directions from
    // an empty ring and a seeded loop.
    void StartLink();
    // Takes the rings away from the process thread and waits until it has
    // let go (its ports carry silence from then on).
    void StopLink();
    bool IsLinked() const { return mLinkWanted.load(std::memory_order_acquire); }

    // Main thread: has JACK ask for the ports' latencies again when they
    // have changed (the device's cycle is known once it has run).
    void RefreshLatencies();
    // The latency each port reports, in JACK frames.
    double GetPlaybackLatency() const;
    double GetCaptureLatency() const;

    // The server went away (its reason in GetShutdownReason()).
    bool IsShutDown() const { return mShutDown.load(std::memory_order_acquire); }
    std::string GetShutdownReason() const;
    // Once the server has shut down: closes the client, waiting at most
    // inLimit. libjack's close can block for good on a lock that one of its
    // own threads held when the server went (seen under load), so the close
    // runs on a thread of its own; false if it had not returned by then, and
    // the process should then end without running exit handlers (they may
    // wait on the same lock). Either way the destructor closes nothing more.
    bool CloseAfterShutdown(std::chrono::milliseconds inLimit);

    // The last full second's figures (the per-direction part and xruns,
    // cpu and JACK's load; the caller fills the rest).
    void GetStats(BridgeStats& outStats) const;

private:
    enum class State { kPriming, kRunning };

    struct Direction {
        Direction(DriftLoop::Side inSide, double inDeviceRate) : ring(kRingFrames), loop(inSide, inDeviceRate) {}
        BridgeRing ring;
        VResampler resampler;
        DriftLoop loop;
        State state = State::kPriming;
        std::atomic<UInt32> timingLatency{0};
        std::atomic<UInt32> timingSafety{0};
        std::atomic<UInt32> timingBuffer{512};
        std::atomic<double> measuredRate{0};  // the reading
        std::atomic<double> steadyRate{0};
        // Process thread: the second being measured.
        double sum = 0, minimum = 0, maximum = 0;
        double saturatedSeconds = 0;  // the fill beyond the loop's pull since
        double seededRate = 0;        // the steady rate the loop started from
        unsigned count = 0;
        // Published once a second.
        std::atomic<double> fill{0}, fillMin{0}, fillMax{0}, target{0}, ratio{1};
        std::atomic<uint64_t> resyncs{0};
        std::atomic<double> stampAge{0};  // seconds from the device's last stamp to the JACK cycle
        std::atomic<bool> running{false};
    };

    static int ProcessCallback(jack_nframes_t inFrames, void* inArg);
    static void LatencyCallback(jack_latency_callback_mode_t inMode, void* inArg);
    static int XrunCallback(void* inArg);
    static int BufferSizeCallback(jack_nframes_t inFrames, void* inArg);
    static void ShutdownCallback(jack_status_t inCode, const char* inReason, void* inArg);

    int Process(jack_nframes_t inFrames);
    void Capture(jack_nframes_t inFrames, uint32_t inNow, double inSeconds);
    void Playback(jack_nframes_t inFrames, uint32_t inNow, double inSeconds);
    void ResetResampler(Direction& ioDirection);
    double Target(const Direction& inDirection, jack_nframes_t inFrames) const;
    double ResyncLimit(jack_nframes_t inFrames) const;
    // True (and the direction primes again) when the fill error calls for a resync.
    bool OffTrack(Direction& ioDirection, double inError, jack_nframes_t inFrames, double inSeconds);
    void Note(Direction& ioDirection, double inFill, double inTarget);
    void Publish();
    void SilenceCapture(jack_nframes_t inFrames);

    // Set once, before the process thread starts, which reads it until
    // the client is closed; a close after a shutdown marks mClosed (main
    // thread) instead of clearing it.
    jack_client_t* mClient = nullptr;
    bool mClosed = false;
    jack_port_t* mOutPorts[kPorts] = {};  // JACK -> Kestro Out (our input ports)
    jack_port_t* mInPorts[kPorts] = {};   // Kestro In -> JACK (our output ports)
    double mDeviceRate;
    double mJackRate = 48000;
    unsigned mFilterLength;
    std::atomic<unsigned> mPeriod{256};
    bool mActive = false;
    long mReportedPlayback = -1;  // main thread
    long mReportedCapture = -1;

    RateEstimator mJackClock;  // process thread: JACK's frames against host time
    StampFilter mJackStamps;   // process thread: the line of JACK's cycle starts
    std::atomic<double> mJackMeasuredRate{0};
    Direction mOut;
    Direction mIn;
    std::unique_ptr<float[]> mJackFrames;    // kMaxPeriod interleaved frames at JACK's rate
    std::unique_ptr<float[]> mDeviceFrames;  // the same at the device's rate, with room

    std::atomic<bool> mLinkWanted{false};
    std::atomic<bool> mLinkActive{false};  // the process thread's answer
    bool mLinkRunning = false;             // process thread only

    double mWindowSeconds = 0;  // process thread
    uint64_t mWindowBusyNanos = 0;
    std::atomic<double> mCpuPercent{0};
    std::atomic<uint64_t> mXruns{0};
    uint64_t mXrunsSeen = 0;  // by the process callback
    std::atomic<bool> mShutDown{false};
    char mShutdownReason[256] = {};
};
