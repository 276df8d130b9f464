// Runs one take on the main thread: starts the IOProcs, paces the unit,
// redraws the meter, and ends the take when it is done, when SIGINT or
// SIGTERM comes, when a disk thread fails, or when nothing has moved for a
// while; in every case it stops the IOProcs and then finishes the disk
// threads, so each file is closed with every frame received.
//
// Pacing: with --realtime the unit runs on the host clock and the rings
// absorb the disk's delays. Otherwise the take runs as fast as the machine
// goes, but the unit delivers a packet only when every ring has room for it
// (the unit is stepped one packet at a time on the virtual host clock), so
// a disk slower than the unit never loses a frame. The unit service's unit
// always runs in real time, and a take on it ends with a system error when
// the service goes away.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

class DiskThread;
class IOProcTransfer;
class KestroSession;
class Meter;

class TakeLoop {
public:
    struct Job {
        std::vector<IOProcTransfer*> transfers;  // started in this order, stopped in reverse
        std::vector<DiskThread*> disks;
        // Whether the disk threads have filled what must be there before the
        // IOProcs start (the first seconds of a file to play); optional.
        std::function<bool()> isReady;
        std::function<bool()> isDone;
        // Frames moved so far, anywhere: the stall check watches it.
        std::function<unsigned long long()> progress;
        // Fast pacing: whether every ring has room for one more packet.
        std::function<bool()> hasRoom;
        // Runs once the take is done, before the IOProcs stop.
        std::function<void()> beforeStop;
        Meter* meter = nullptr;
        IOProcTransfer* metered = nullptr;    // whose peaks the meter shows
        std::function<double()> doneSeconds;  // the meter's audio time done
    };

    // The longest time without any frame moving before the take fails.
    static constexpr double kStallSeconds = 5.0;
    // Frames each ring of a take holds (about 2.7 s at 48 kHz), the block a
    // disk thread moves at a time, and the room a packet needs at the most.
    static constexpr size_t kRingFrames = size_t(1) << 17;
    static constexpr size_t kBlockFrames = 4096;
    static constexpr size_t kPacketRoom = 4096;

    explicit TakeLoop(KestroSession& ioSession);

    // Runs the job. Returns true when it ran to its end, false when a signal
    // ended it. Throws ToolError for a failure (after closing the files).
    bool Run(const Job& inJob);

private:
    void Pace(const Job& inJob);

    KestroSession& mSession;
    bool mStepped;
};
