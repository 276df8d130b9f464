// Which role the calling thread plays right now, for the real-time contract:
// the I/O cycle (a device's work for one packet on the muxer's I/O thread)
// or anything else. The device marks the cycle with an IOCycleScope; code
// that must never run inside the cycle (allocation of buffers, converter
// set-up, engine start and stop, draining messages) asserts so, and the
// cycle's own pieces assert the opposite. The assertions are compiled in
// debug builds (without NDEBUG) only; the marker itself is one thread-local
// flag and costs nothing measurable.
#pragma once

#include <cassert>

namespace ThreadRole {

// Whether the calling thread is inside an I/O cycle.
bool InIOCycle();

// Sets the role of the calling thread for a scope and restores the previous
// one after it (a scope with false marks work that the cycle hands to
// non-real-time code, such as the commands IOProcs queued).
class IOCycleScope {
public:
    explicit IOCycleScope(bool inInCycle = true);
    ~IOCycleScope();
    IOCycleScope(const IOCycleScope&) = delete;
    IOCycleScope& operator=(const IOCycleScope&) = delete;

private:
    bool mPrevious;
};

}  // namespace ThreadRole

#define KESTRO_ASSERT_IO_CYCLE() assert(ThreadRole::InIOCycle() && "must run inside the I/O cycle")
#define KESTRO_ASSERT_NOT_IO_CYCLE() assert(!ThreadRole::InIOCycle() && "must never run inside the I/O cycle")
