// The device's IO guard: a CAGuard whose mutex inherits priority (so a host
// thread holding it runs at the I/O thread's priority until it lets go) and
// that the I/O thread can take without ever spinning or sleeping. The I/O
// thread needs a wait it can give up: when a host thread holds the guard
// while it stops the muxer's transfer, the muxer waits for the packet in
// flight, so that packet must go back instead of waiting for the guard (see
// OrvelDevice::DoIO). Threads and locks: docs/architecture.md.
#pragma once

#include <atomic>

#include "support/CAGuard.h"

namespace Zent {
namespace CA {
namespace HALPlugIn {
namespace Orvel {

class IOGuard : public CAGuard {
public:
    // How long one blocking wait of LockForPacket lasts before it looks at
    // the closing flag again.
    static constexpr long kPacketWaitSliceNanos = 1000000;

    explicit IOGuard(const char* inName);
    ~IOGuard() override;

    // Takes the guard if it is free, never waiting for another holder.
    // True when the caller holds it afterwards; outTookLock says whether
    // this call took it (false when the caller held it already). Real-time
    // safe: no allocation, never blocks.
    bool TryLockNow(bool& outTookLock);

    // The I/O thread: takes the guard, blocking on the mutex (priority
    // inheritance, no spinning, no sleeping) in slices of
    // kPacketWaitSliceNanos; gives up, returning false, as soon as
    // inClosing is set. outTookLock as for TryLockNow.
    bool LockForPacket(const std::atomic<bool>& inClosing, bool& outTookLock);

    // For tests that count lock calls: the mutex behind the guard.
    const pthread_mutex_t* GetNativeMutex() const { return &mMutex; }
};

}  // namespace Orvel
}  // namespace HALPlugIn
}  // namespace CA
}  // namespace Zent
