// The test's own JACK client: one output port playing a sine (phase kept in
// double precision across periods), and a view of other ports' latencies.
#pragma once

#include <jack/jack.h>

#include <cmath>
#include <numbers>
#include <string>

// Plays a sine into the JACK server the test started and reads what that server reports about
// ports. The constructor opens the client, registers the output and activates it; from then on
// JACK's own thread calls Process, which owns mPhase, while the test thread connects ports and
// asks for latencies. The test must check IsOpen first, because ConnectTo and Latency use the
// client without a check.
class SineClient {
public:
    SineClient(double inFrequency, double inAmplitude) : mFrequency(inFrequency), mAmplitude(inAmplitude)
    {
        jack_status_t status{};
        // JackNoStartServer makes the open fail when no server is up, instead of launching one.
        mClient = jack_client_open("kestro-test-sine", JackNoStartServer, &status);
        if (mClient == nullptr) {
            return;
        }
        // Process reads mRate and mPort, so both are set before jack_activate lets the callback
        // run.
        mRate = jack_get_sample_rate(mClient);
        mPort = jack_port_register(mClient, "out", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
        jack_set_process_callback(mClient, &SineClient::Process, this);
        jack_activate(mClient);
    }
    ~SineClient()
    {
        if (mClient != nullptr) {
            // Deactivating first ends the callbacks, which hold a pointer to this object.
            jack_deactivate(mClient);
            jack_client_close(mClient);
        }
    }
    bool IsOpen() const { return mClient != nullptr && mPort != nullptr; }
    bool ConnectTo(const std::string& inPort)
    {
        // JACK also returns nonzero for a connection that already exists, so a second identical
        // call gives false.
        return jack_connect(mClient, jack_port_name(mPort), inPort.c_str()) == 0;
    }
    // A port's latency range in one direction (max), or -1.
    long Latency(const std::string& inPort, bool inCapture) const
    {
        jack_port_t* port = jack_port_by_name(mClient, inPort.c_str());
        if (port == nullptr) {
            return -1;
        }
        jack_latency_range_t range{};
        jack_port_get_latency_range(port, inCapture ? JackCaptureLatency : JackPlaybackLatency, &range);
        return long(range.max);
    }
    unsigned GetPeriod() const { return jack_get_buffer_size(mClient); }

private:
    static int Process(jack_nframes_t inFrames, void* inArg)
    {
        auto* self = static_cast<SineClient*>(inArg);
        auto* out = static_cast<float*>(jack_port_get_buffer(self->mPort, inFrames));
        // Radians per frame: 1000 Hz at 48000 gives 2π/48, about 0.131, so a cycle takes 48
        // frames.
        double step = 2.0 * std::numbers::pi * self->mFrequency / self->mRate;
        for (jack_nframes_t f = 0; f < inFrames; ++f) {
            out[f] = float(self->mAmplitude * std::sin(self->mPhase));
            // Wrapping below 2π keeps the phase small, so the sine loses no precision on a long
            // run.
            self->mPhase = std::fmod(self->mPhase + step, 2.0 * std::numbers::pi);
        }
        return 0;
    }

    double mFrequency;
    double mAmplitude;
    double mRate = 48000;
    double mPhase = 0;
    jack_client_t* mClient = nullptr;
    jack_port_t* mPort = nullptr;
};
