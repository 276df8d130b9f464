/*
 * Adds two ways to take the base's mutex: a single attempt, and a wait cut into timed slices that
 * a closing flag can end. Both record the calling thread in mOwner once they have the mutex. A
 * caller owes an unlock only when outTookLock comes back true.
 */
#include "driver/IOGuard.h"

#include <time.h>

#include <cerrno>

#include "support/CAException.h"

namespace Zent {
namespace CA {
namespace HALPlugIn {
namespace Orvel {

IOGuard::IOGuard(const char* inName) : CAGuard(inName)
{
    // The base made a plain mutex; nobody can hold it yet, so it is replaced
    // by one with priority inheritance where the platform offers it.
    pthread_mutexattr_t theAttributes;
    pthread_mutexattr_init(&theAttributes);
    if (pthread_mutexattr_setprotocol(&theAttributes, PTHREAD_PRIO_INHERIT) == 0) {
        pthread_mutex_destroy(&mMutex);
        const int theResult = pthread_mutex_init(&mMutex, &theAttributes);
        if (theResult != 0) {
            pthread_mutexattr_destroy(&theAttributes);
            pthread_cond_destroy(&mCondVar);
            CAThrowWithMessage("IOGuard::IOGuard: Could not init the mutex", theResult);
        }
    }
    pthread_mutexattr_destroy(&theAttributes);
}

IOGuard::~IOGuard() = default;

bool IOGuard::TryLockNow(bool& outTookLock)
{
    outTookLock = false;
    if (IsOwnedByCurrentThread()) {
        return true;
    }
    if (pthread_mutex_trylock(&mMutex) != 0) {
        return false;
    }
    mOwner.store(pthread_self(), std::memory_order_relaxed);
    outTookLock = true;
    return true;
}

bool IOGuard::LockForPacket(const std::atomic<bool>& inClosing, bool& outTookLock)
{
    if (TryLockNow(outTookLock)) {
        return true;
    }
    // The flag is read before each slice, so a set flag ends the wait after about 1 ms at most. A
    // free guard is taken above even when the flag is already set.
    while (!inClosing.load(std::memory_order_acquire)) {
        timespec theDeadline;
        clock_gettime(CLOCK_REALTIME, &theDeadline);
        theDeadline.tv_nsec += kPacketWaitSliceNanos;
        // The timed lock rejects a tv_nsec of a full second or more: 999,500,000 + 1,000,000 =
        // 1,000,500,000 becomes 500,000 with tv_sec one higher.
        if (theDeadline.tv_nsec >= 1000000000L) {
            theDeadline.tv_nsec -= 1000000000L;
            ++theDeadline.tv_sec;
        }
        if (pthread_mutex_timedlock(&mMutex, &theDeadline) == 0) {
            mOwner.store(pthread_self(), std::memory_order_relaxed);
            outTookLock = true;
            return true;
        }
    }
    return false;
}

}  // namespace Orvel
}  // namespace HALPlugIn
}  // namespace CA
}  // namespace Zent
