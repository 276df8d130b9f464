/*
 * Keeps host calls and queued commands apart with a counter of callers inside and a flag raised
 * while commands run.
 */
#include "framework/HPCommandGate.h"

#include <time.h>

HPCommandGate::HPCommandGate() : mHostCallsInside(0), mCommandsRunning(false) {}

void HPCommandGate::EnterHostCall()
{
    for (;;) {
        mHostCallsInside.fetch_add(1, std::memory_order_seq_cst);
        if (!mCommandsRunning.load(std::memory_order_seq_cst)) {
            return;
        }
        // Queued commands are running: step back and let them finish (they
        // take no longer than a cycle's commands).
        mHostCallsInside.fetch_sub(1, std::memory_order_seq_cst);
        while (mCommandsRunning.load(std::memory_order_acquire)) {
            const timespec theStep = {0, 50000};
            nanosleep(&theStep, nullptr);
        }
    }
}

// The release order pairs with the load in TryBeginCommands: the commands then see what the host
// call wrote.
void HPCommandGate::LeaveHostCall() { mHostCallsInside.fetch_sub(1, std::memory_order_release); }

bool HPCommandGate::TryBeginCommands()
{
    mCommandsRunning.store(true, std::memory_order_seq_cst);
    if (mHostCallsInside.load(std::memory_order_seq_cst) == 0) {
        return true;
    }
    // Lowered again at once, so that host threads sleeping in EnterHostCall get in although no
    // commands ran.
    mCommandsRunning.store(false, std::memory_order_release);
    return false;
}

void HPCommandGate::EndCommands() { mCommandsRunning.store(false, std::memory_order_release); }
