// The unit service's per-packet path, against the in-process unit: what a
// packet costs to cross into a client process and back, and how late packets
// reach the client's I/O callback against their stamped time, at real-time
// pacing, on a quiet machine and with four threads of busy work.
//
// The service is the real kestro tool (`kestro unit start --foreground`, a
// process of its own, started afresh for each run); this program is its
// client, with an output and an input audio client whose callbacks only note
// the time and give the packet back. The in-process rows run the same
// callbacks on a simulated unit in this process, where a packet's "round
// trip" is the call itself.
//
// CPU: the time on a CPU of the threads that carry the packets, per second
// of audio: the unit's I/O thread in-process; across processes the whole
// service process and the client's I/O thread.
//
// Prints a markdown table (docs/performance.md, via bench/run_all.sh). Goals:
// the added round trip p99 under 100 µs; lateness p99 under 1 ms.
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/HostClock.h"
#include "unit/LatencyHistogram.h"
#include "unit/RemoteUnit.h"
#include "unit/SimulatedUnit.h"

using Kestro::Unit::LatencyHistogram;
using Zent::Mux::Orvel::BaseMuxer;
using Zent::Mux::Orvel::MuxPacket;

namespace {

constexpr auto kRunTime = std::chrono::seconds(5);

struct Figures {
    LatencyHistogram lateness;  // callback entry minus the packet's stamped time
    LatencyHistogram call;      // the callback's own time (the in-process round trip)
    double roundTripP50 = 0;    // the service's push to return
    double roundTripP99 = 0;
    double roundTripMax = 0;
    double cpuMillisPerSecond = 0;  // of the packet path's threads
};

struct Client {
    BaseMuxer* muxer = nullptr;
    Figures* figures = nullptr;
};

// The I/O callback: notes the times, gives the packet back.
void Callback(void* inRefCon, unsigned, void* inPacket)
{
    const UInt64 entered = HostClockNanos();
    auto* client = static_cast<Client*>(inRefCon);
    auto* packet = static_cast<MuxPacket*>(inPacket);
    if (packet->GetHeader()->HasTime()) {
        client->figures->lateness.Record(SInt64(entered - packet->GetTimeInNanos()));
    }
    client->muxer->ReleasePacket(packet);
    client->figures->call.Record(SInt64(HostClockNanos() - entered));
}

UInt64 CpuClockNanos(clockid_t inClock)
{
    timespec now{};
    return clock_gettime(inClock, &now) == 0 ? UInt64(now.tv_sec) * 1000000000ull + UInt64(now.tv_nsec) : 0;
}

// CPU time so far of one thread of this process, and of a whole process.
UInt64 ThreadCpuNanos(pthread_t inThread)
{
    clockid_t clock{};
    return pthread_getcpuclockid(inThread, &clock) == 0 ? CpuClockNanos(clock) : 0;
}

UInt64 ProcessCpuNanos(pid_t inProcess)
{
    clockid_t clock{};
    return clock_getcpuclockid(inProcess, &clock) == 0 ? CpuClockNanos(clock) : 0;
}

// Four threads of busy work over a few MiB each until the destructor.
class Stress {
public:
    explicit Stress(bool inOn)
    {
        for (int index = 0; inOn && index < 4; ++index) {
            mThreads.emplace_back([this] {
                std::vector<UInt32> memory(1 << 20);
                UInt32 value = 1;
                while (!mStop.load(std::memory_order_relaxed)) {
                    for (UInt32& word : memory) {
                        value = value * 1664525u + 1013904223u;
                        word += value;
                    }
                }
            });
        }
    }
    ~Stress()
    {
        mStop.store(true);
        for (std::thread& thread : mThreads) {
            thread.join();
        }
    }

private:
    std::atomic<bool> mStop{false};
    std::vector<std::thread> mThreads;
};

// Both directions of one muxer running for kRunTime; inCpu reads the CPU
// time of the packet path's threads, before and after.
void RunClients(BaseMuxer& ioMuxer, Zent::Mux::Orvel::FWDevice* inUnit, const std::function<UInt64()>& inCpu,
                Figures& ioFigures)
{
    Client clients[2];
    UInt32 handles[2] = {};
    for (int direction = 0; direction < 2; ++direction) {
        clients[direction] = {&ioMuxer, &ioFigures};
        handles[direction] = ioMuxer.AttachAudioClient(inUnit, 0);
        ioMuxer.AcquireAudio(handles[direction], direction == 1);
        ioMuxer.SetIOCallback(handles[direction], &Callback, &clients[direction]);
        ioMuxer.StartAudio(handles[direction]);
    }
    const UInt64 cpu = inCpu();
    std::this_thread::sleep_for(kRunTime);
    ioFigures.cpuMillisPerSecond = double(inCpu() - cpu) / 1e6 / std::chrono::duration<double>(kRunTime).count();
    for (UInt32 handle : handles) {
        ioMuxer.StopAudio(handle);
        ioMuxer.ClearIOCallback(handle);
        ioMuxer.ReleaseAudio(handle);
        ioMuxer.DetachAudioClient(handle);
    }
}

void RunInProcess(bool inStress, Figures& ioFigures)
{
    Kestro::Unit::SimulatedUnit unit;
    Stress stress(inStress);
    RunClients(
        unit, unit.GetUnitHandle(), [&unit] { return ThreadCpuNanos(unit.GetIOThread()); }, ioFigures);
}

// Waits for the unit's arrival, the handle it carries.
void Arrived(void* inRefCon, unsigned inKind, void* inData)
{
    if (inKind == Zent::Mux::Orvel::kNotificationUnitArrived) {
        static_cast<std::atomic<void*>*>(inRefCon)->store(inData);
    }
}

bool RunAcrossProcesses(const std::string& inSocket, bool inStress, Figures& ioFigures)
{
    const pid_t service = fork();
    if (service == 0) {
        execl(KESTRO_TOOL_PATH, "kestro", "-q", "--unit", "bench", "unit", "start", "--foreground",
              static_cast<char*>(nullptr));
        _exit(127);
    }
    std::unique_ptr<Kestro::Unit::RemoteUnit> unit;
    for (int attempt = 0; attempt < 500 && !unit; ++attempt) {
        std::string error;
        bool nobody = false;
        unit = Kestro::Unit::RemoteUnit::Open(inSocket, error, nobody);
        if (!unit) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    bool ran = false;
    if (unit) {
        std::atomic<void*> handle{nullptr};
        const UInt32 registration = unit->RegisterNotification(&Arrived, &handle);
        unit->WaitForNotifications();
        Stress stress(inStress);
        Kestro::Unit::RemoteUnit& client = *unit;
        RunClients(
            client, static_cast<Zent::Mux::Orvel::FWDevice*>(handle.load()),
            [&client, service] { return ProcessCpuNanos(service) + ThreadCpuNanos(client.GetIOThread()); }, ioFigures);
        Kestro::Unit::UnitStatus status;
        std::string error;
        ran = unit->GetStatus(status, error);
        ioFigures.roundTripP50 = status.roundTripP50;
        ioFigures.roundTripP99 = status.roundTripP99;
        ioFigures.roundTripMax = status.roundTripMax;
        unit->UnregisterNotification(registration);
        unit.reset();
    }
    kill(service, SIGTERM);
    int ignored = 0;
    waitpid(service, &ignored, 0);
    return ran;
}

}  // namespace

int main()
{
    char pattern[] = "/tmp/kestro-unit-bench-XXXXXX";
    const char* folder = mkdtemp(pattern);
    if (folder == nullptr) {
        return 1;
    }
    setenv("XDG_RUNTIME_DIR", folder, 1);
    setenv("XDG_STATE_HOME", folder, 1);
    const std::string socket = std::string(folder) + "/kestro/bench.sock";
    HostClockUseVirtual(false);

    std::printf(
        "| run (%lld s, output + input client, 29.97 fps) | round trip p50 | p99 | max | lateness p50 | p99 | max "
        "| CPU |\n",
        static_cast<long long>(kRunTime.count()));
    std::printf("|---|---:|---:|---:|---:|---:|---:|---:|\n");
    bool ok = true;
    double added[2] = {};
    double lateness99[2] = {};
    for (const bool stress : {false, true}) {
        Figures local;
        RunInProcess(stress, local);
        Figures remote;
        ok = RunAcrossProcesses(socket, stress, remote) && ok;
        const char* load = stress ? "4-thread stress" : "quiet";
        std::printf("| in-process, %s | %.0f µs | %.0f µs | %.1f µs | %.0f µs | %.0f µs | %.1f µs | %.1f ms/s |\n",
                    load, local.call.Percentile(0.5), local.call.Percentile(0.99), local.call.MaxMicroseconds(),
                    local.lateness.Percentile(0.5), local.lateness.Percentile(0.99), local.lateness.MaxMicroseconds(),
                    local.cpuMillisPerSecond);
        std::printf(
            "| across processes, %s | %.0f µs | %.0f µs | %.1f µs | %.0f µs | %.0f µs | %.1f µs | %.1f ms/s |\n", load,
            remote.roundTripP50, remote.roundTripP99, remote.roundTripMax, remote.lateness.Percentile(0.5),
            remote.lateness.Percentile(0.99), remote.lateness.MaxMicroseconds(), remote.cpuMillisPerSecond);
        added[stress] = remote.roundTripP99 - local.call.Percentile(0.99);
        lateness99[stress] = remote.lateness.Percentile(0.99);
    }
    std::printf("\nRound trip: from the service's push to the packet's return (in-process: the callback itself), "
                "1 µs resolution. CPU: of the packet path's threads (in-process the unit's I/O thread; across "
                "processes the service and the client's I/O thread) per second of audio.\nAdded p99: %.0f µs quiet, "
                "%.0f µs under stress (goal: under 100 µs). "
                "Lateness p99 across processes: %.0f µs quiet, %.0f µs under stress (goal: under 1000 µs).\n",
                added[0], added[1], lateness99[0], lateness99[1]);
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    if (!ok) {
        std::fprintf(stderr, "unit_service: the service didn't run\n");
        return 1;
    }
    return 0;
}
