/*
 * Joins a mutex and a condition variable with a record of the owning thread, which lets a thread
 * ask for a guard it already holds without deadlocking. Lock and Try report whether the call
 * really took the mutex, and the caller unlocks only in that case. The waits need the guard held,
 * give it up while sleeping and hold it again on a normal return. The owner field is therefore
 * cleared before each release of the mutex and set after each acquisition.
 */
#include "support/CAGuard.h"

#include <cerrno>
#include <cstdio>

#include "support/CAConditionWait.h"
#include "support/CAException.h"
#include "support/CAHostTimeBase.h"

namespace {
// The status thrown for waiting on a guard the caller does not hold.
constexpr OSStatus kNotOwnerError = 1;
constexpr UInt64 kOneSecondInNanos = 1000000000ULL;
}  // namespace

CAGuard::CAGuard(const char* inName) : mName(inName), mOwner(0)
{
    int result = pthread_mutex_init(&mMutex, nullptr);
    if (result != 0) {
        CAThrowWithMessage("CAGuard::CAGuard: Could not init the mutex", result);
    }
    // Timed waits measure on the monotonic clock (see CAConditionWait.h).
    result = CAConditionInitMonotonic(&mCondVar);
    // The destructor will not run after this throw, so the mutex is destroyed here.
    if (result != 0) {
        pthread_mutex_destroy(&mMutex);
        CAThrowWithMessage("CAGuard::CAGuard: Could not init the cond var", result);
    }
}

// No thread may still hold the guard or wait on it, as POSIX leaves destroying a mutex or
// condition in use undefined.
CAGuard::~CAGuard()
{
    pthread_mutex_destroy(&mMutex);
    pthread_cond_destroy(&mCondVar);
}

// Nested calls are not counted: an inner call returns false, and unlocking for it would free the
// guard while the outer caller still relies on it.
bool CAGuard::Lock()
{
    if (IsOwnedByCurrentThread()) {
        return false;
    }
    const int result = pthread_mutex_lock(&mMutex);
    if (result != 0) {
        CAThrowWithMessage("CAGuard::Lock: Could not lock the mutex", result);
    }
    mOwner.store(pthread_self(), std::memory_order_relaxed);
    return true;
}

void CAGuard::Unlock()
{
    if (!IsOwnedByCurrentThread()) {
        std::fprintf(stderr, "%s\n", "CAGuard::Unlock: A thread is attempting to unlock a guard it doesn't own");
        return;
    }
    // Cleared while the mutex is still held; afterwards, the store could erase the id of a thread
    // that had just locked it.
    mOwner.store(0, std::memory_order_relaxed);
    const int result = pthread_mutex_unlock(&mMutex);
    if (result != 0) {
        CAThrowWithMessage("CAGuard::Unlock: Could not unlock the mutex", result);
    }
}

// The return value says whether the caller now holds the guard, while outWasLocked says whether it
// must unlock it. A thread that already held it gets true and false.
bool CAGuard::Try(bool& outWasLocked)
{
    outWasLocked = false;
    const pthread_t owner = mOwner.load(std::memory_order_relaxed);
    if (owner != 0 && owner != pthread_self()) {
        return false;
    }
    // Free or ours: Lock() does not block on another holder here, except
    // for one that took the guard between the check and the lock.
    outWasLocked = Lock();
    return true;
}

void CAGuard::Wait()
{
    if (!IsOwnedByCurrentThread()) {
        CAThrowWithMessage("CAGuard::Wait: A thread has to have locked a guard be for it can wait", kNotOwnerError);
    }
    // pthread_cond_wait releases the mutex, so leaving the id in place would make Try fail for
    // others while the guard is free.
    mOwner.store(0, std::memory_order_relaxed);
    const int result = pthread_cond_wait(&mCondVar, &mMutex);
    if (result != 0) {
        CAThrowWithMessage("CAGuard::Wait: Could not wait for a signal", result);
    }
    // The mutex is held again at this point. Wakes can be spurious, so callers must recheck what
    // they wait for.
    mOwner.store(pthread_self(), std::memory_order_relaxed);
}

bool CAGuard::WaitFor(UInt64 inNanoseconds)
{
    if (!IsOwnedByCurrentThread()) {
        CAThrowWithMessage("CAGuard::WaitFor: A thread has to have locked a guard be for it can wait", kNotOwnerError);
    }
    const timespec relative = CASplitNanoseconds(inNanoseconds);
    mOwner.store(0, std::memory_order_relaxed);
    const int result = CAConditionWaitRelative(&mCondVar, &mMutex, relative);
    if (result != 0 && result != ETIMEDOUT) {
        CAThrowWithMessage("CAGuard::WaitFor: Wait got an error", result);
    }
    // A timeout also returns with the mutex held, so the owner is recorded in both cases before
    // the result, true for a timeout, is returned.
    mOwner.store(pthread_self(), std::memory_order_relaxed);
    return result == ETIMEDOUT;
}

bool CAGuard::WaitUntil(UInt64 inHostTimeInNanos)
{
    const UInt64 now = CAHostTimeBase::CurrentHostTimeInNanos();
    // This test also keeps the unsigned subtractions below from wrapping to a huge wait. A
    // deadline already reached returns false without sleeping, so false alone does not prove a
    // signal.
    if (now < inHostTimeInNanos) {
        if (inHostTimeInNanos - now > kOneSecondInNanos) {
            std::fprintf(stderr, "%s\n", "CAGuard::WaitUntil: about to wait for more than a second");
        }
        return WaitFor(inHostTimeInNanos - now);
    }
    std::fprintf(stderr, "CAGuard::WaitUntil: Time has expired before waiting, now: %.0f, requested: %.0f\n",
                 Float64(now), Float64(inHostTimeInNanos));
    return false;
}

// Ownership is not checked here. A signal with no thread waiting is lost, so the state it
// announces should be changed under the guard.
void CAGuard::Notify()
{
    const int result = pthread_cond_signal(&mCondVar);
    if (result != 0) {
        CAThrowWithMessage("CAGuard::Notify: failed", result);
    }
}

// Every waiter wakes, but each must retake the mutex, so they leave their waits one at a time.
void CAGuard::NotifyAll()
{
    const int result = pthread_cond_broadcast(&mCondVar);
    if (result != 0) {
        CAThrowWithMessage("CAGuard::NotifyAll: failed", result);
    }
}
