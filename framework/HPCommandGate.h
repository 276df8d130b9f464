// The gate between host calls and the commands an IOProc queued on the I/O
// thread. Such commands change what host calls read without a lock of their
// own (the IOProc list, the streams and the plug-in's registries), so they
// may run only while no host call is inside the plug-in. The I/O thread must
// never wait: it only tries to close the gate, with two atomic operations,
// and when a host call is inside it leaves the commands for the next cycle.
// Host calls, which may wait, enter the gate and wait for it to open again
// if the I/O thread has closed it.
//
// The protocol is Dekker's: each side announces itself (sequentially
// consistent store), then looks at the other; at most one side proceeds.
// See docs/architecture.md (Locks) for where it sits in the lock order.
#pragma once

#include <atomic>

#include "platform/MacTypes.h"

class HPCommandGate {
public:
    HPCommandGate();
    HPCommandGate(const HPCommandGate&) = delete;
    HPCommandGate& operator=(const HPCommandGate&) = delete;

    // Host threads (never the I/O thread): enters, waiting (sleeping in
    // short steps) while queued commands run. Calls may nest.
    void EnterHostCall();
    void LeaveHostCall();

    // The I/O thread: true when no host call is inside; the caller then runs
    // the queued commands and calls EndCommands. Never waits, takes no lock.
    bool TryBeginCommands();
    void EndCommands();

    UInt32 GetHostCallsInside() const { return mHostCallsInside.load(std::memory_order_relaxed); }

private:
    std::atomic<UInt32> mHostCallsInside;
    std::atomic<bool> mCommandsRunning;
};
