// A JACK server of the test's own: jackd with the dummy backend (no sound
// card) under a server name nobody else uses, started by the fixture and
// stopped after it. JACK_DEFAULT_SERVER points this process and its
// children (the kestro tool, jack_rec, jack_iodelay) at it.
#pragma once

#include <jack/jack.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "tests/bridge/ChildProcess.h"

class JackServer {
public:
    static constexpr unsigned kRate = 48000;
    // A period long enough that a machine without real-time scheduling
    // (most test machines) runs the dummy backend without xruns.
    static constexpr unsigned kPeriod = 1024;

    explicit JackServer(const std::string& inFolder, unsigned inRate = kRate)
        : mRate(inRate), mName("kestro-test-" + std::to_string(getpid()) + "-" + std::to_string(sCount++))
    {
        setenv("JACK_DEFAULT_SERVER", mName.c_str(), 1);
        setenv("JACK_NO_AUDIO_RESERVATION", "1", 1);
        setenv("JACK_NO_START_SERVER", "1", 1);
        // A server that ends at once (the previous test's server still
        // letting go of its shared memory) is started again, up to three times.
        for (int attempt = 0; attempt < 3 && !mUp; ++attempt) {
            mUp = Start(inFolder + "/jackd");
            if (!mUp) {
                Stop();
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
            }
        }
        mFolder = inFolder;
    }
    ~JackServer() { Stop(); }

    bool IsUp() const { return mUp; }
    unsigned GetRate() const { return mRate; }
    const std::string& GetName() const { return mName; }
    pid_t GetPid() const { return mProcess->GetPid(); }
    // Stops the server. A jackd that ends abnormally (now and then one dies
    // while it shuts down with clients still there) leaves its name in
    // JACK's registry of servers, which holds eight: once that is full of
    // the dead, no server starts on the machine. JACK reclaims a dead entry
    // when a server of the same name registers, so one is started and
    // stopped again, without clients.
    void Stop()
    {
        if (!Halt() || mFolder.empty()) {
            return;
        }
        if (Start(mFolder + "/jackd-reclaim")) {
            Halt();
        }
    }

private:
    // Starts jackd under the server's name; true once a client gets in.
    bool Start(const std::string& inLogs)
    {
        mProcess = std::make_unique<ChildProcess>(std::vector<std::string>{"/usr/bin/jackd", "-n", mName, "-d", "dummy",
                                                                           "-r", std::to_string(mRate), "-p",
                                                                           std::to_string(kPeriod)},
                                                  inLogs + ".out", inLogs + ".err");
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < until && mProcess->IsRunning()) {
            jack_status_t status{};
            jack_client_t* probe = jack_client_open("kestro-test-probe", JackNoStartServer, &status);
            if (probe != nullptr) {
                jack_client_close(probe);
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    // Ends the running jackd; true if it ended abnormally (by a signal or a
    // status other than 0).
    bool Halt()
    {
        if (!mProcess || !mProcess->IsRunning()) {
            return false;
        }
        mProcess->Signal(SIGTERM);
        int code = mProcess->Wait(std::chrono::seconds(15));
        if (code < 0) {
            mProcess->Signal(SIGKILL);
            code = mProcess->Wait(std::chrono::seconds(5));
        }
        return code != 0;
    }

    static inline int sCount = 0;
    unsigned mRate;
    std::string mName;
    std::string mFolder;
    std::unique_ptr<ChildProcess> mProcess;
    bool mUp = false;
};
