// The framework's guard with real threads: ownership without recursion
// counting, Try, timed waits, notification, and the exact messages.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "support/CAConditionWait.h"
#include "support/CAException.h"
#include "support/CAGuard.h"
#include "support/CAHostTimeBase.h"
#include "tests/support/Outcome.h"

namespace {

using TestSupport::StatusOf;

// Runs inBody on another thread and waits for it.
template <typename Body>
void OnOtherThread(Body inBody)
{
    // Joined before returning, so a body may capture locals by reference and the caller can read
    // its results straight away.
    std::thread other(inBody);
    other.join();
}

// Compares addresses, not text: the guard doesn't copy its name, so the string has to outlive the
// guard.
TEST(CAGuard, KeepsItsNameByPointer)
{
    static const char kName[] = "IOGuard";
    CAGuard guard(kName);
    EXPECT_EQ(guard.GetName(), kName);
}

// Lock returns true only when this call took the guard. No count is kept, so after two Lock calls
// by the owner a single Unlock frees it.
TEST(CAGuard, SecondLockByTheOwnerReturnsFalseAndOneUnlockFreesIt)
{
    CAGuard guard("IOGuard");
    EXPECT_TRUE(guard.Lock());
    EXPECT_FALSE(guard.Lock());
    EXPECT_TRUE(guard.IsOwnedByCurrentThread());
    guard.Unlock();
    EXPECT_FALSE(guard.IsOwnedByCurrentThread());

    // Free for another thread now, without a second Unlock.
    bool otherGotIt = false;
    OnOtherThread([&] {
        bool wasLocked = false;
        otherGotIt = guard.Try(wasLocked) && wasLocked;
        // Has to run on this thread, because only the owner may unlock.
        guard.Unlock();
    });
    EXPECT_TRUE(otherGotIt);
}

// Shows how nested code has to use the guard: keep the result of Lock and call Unlock only if it
// was true. Here outer is true and inner is false, so the inner level leaves the guard held.
TEST(CAGuard, BalancedNestedUseUnlocksOnlyWhereItLocked)
{
    CAGuard guard("IOGuard");
    const bool outer = guard.Lock();
    const bool inner = guard.Lock();
    if (inner) {
        guard.Unlock();
    }
    EXPECT_TRUE(guard.IsOwnedByCurrentThread()) << "the inner level must not free the outer one";
    if (outer) {
        guard.Unlock();
    }
    EXPECT_FALSE(guard.IsOwnedByCurrentThread());
}

// A refused Unlock prints its line and returns without throwing, and ownership stays with the
// thread that has it.
TEST(CAGuard, UnlockByANonOwnerIsReportedAndLeavesTheGuardHeld)
{
    CAGuard guard("IOGuard");
    ASSERT_TRUE(guard.Lock());

    std::string message;
    OnOtherThread([&] {
        TestSupport::CaptureStderr();
        guard.Unlock();
        message = TestSupport::GetCapturedStderr();
    });
    EXPECT_EQ(message, "CAGuard::Unlock: A thread is attempting to unlock a guard it doesn't own\n");
    EXPECT_TRUE(guard.IsOwnedByCurrentThread());
    // Both flags start as true, so reading false afterwards proves that Try set them.
    bool otherTook = true;
    OnOtherThread([&] {
        bool wasLocked = true;
        otherTook = guard.Try(wasLocked);
        EXPECT_FALSE(wasLocked);
    });
    EXPECT_FALSE(otherTook) << "the owner still holds it";
    guard.Unlock();
}

// Try gives two answers. The return value says whether the thread owns the guard now; wasLocked
// says whether this call took it, and so whether the caller owes an Unlock. A free guard gives
// true and true, one already owned true and false, one held elsewhere false and false.
TEST(CAGuard, TryCases)
{
    CAGuard guard("IOGuard");

    // Free: taken by this call.
    bool wasLocked = false;
    EXPECT_TRUE(guard.Try(wasLocked));
    EXPECT_TRUE(wasLocked);

    // Already ours: still ours, not taken by this call.
    wasLocked = true;
    EXPECT_TRUE(guard.Try(wasLocked));
    EXPECT_FALSE(wasLocked);

    // Held by another thread: refused without blocking.
    bool otherResult = true;
    bool otherWasLocked = true;
    OnOtherThread([&] { otherResult = guard.Try(otherWasLocked); });
    EXPECT_FALSE(otherResult);
    EXPECT_FALSE(otherWasLocked);
    // One Unlock is enough, since the second Try added no further hold.
    guard.Unlock();
}

TEST(CAGuard, ExcludesOtherThreads)
{
    CAGuard guard("IOGuard");
    constexpr int kThreads = 4;
    constexpr int kRounds = 20000;
    // A plain long on purpose: if two threads were ever inside together, increments could be lost
    // and the total would fall short of 4 x 20000 = 80000.
    long counter = 0;  // protected by the guard only
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                const bool locked = guard.Lock();
                ++counter;
                if (locked) {
                    guard.Unlock();
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(counter, long(kThreads) * kRounds);
}

// 2500000000 ns is 2 whole seconds and 500000000 ns left over. The remainder has to stay below
// 1000000000, the limit for tv_nsec, so 999999999 still gives 0 seconds.
TEST(CAGuard, RelativeTimeoutSplitsIntoSecondsAndNanoseconds)
{
    const timespec split = CASplitNanoseconds(2500000000ULL);
    EXPECT_EQ(split.tv_sec, 2);
    EXPECT_EQ(split.tv_nsec, 500000000L);
    const timespec small = CASplitNanoseconds(999999999ULL);
    EXPECT_EQ(small.tv_sec, 0);
    EXPECT_EQ(small.tv_nsec, 999999999L);
}

// True means the time ran out. The guard is taken back before returning, even after a wait of 0,
// so the caller still has to unlock it.
TEST(CAGuard, WaitForThatTimesOutReturnsTrueAndTheCallerOwnsItAgain)
{
    CAGuard guard("IOGuard");
    ASSERT_TRUE(guard.Lock());
    EXPECT_TRUE(guard.WaitFor(1000000));  // 1 ms, nobody signals
    EXPECT_TRUE(guard.IsOwnedByCurrentThread());
    EXPECT_TRUE(guard.WaitFor(0));
    EXPECT_TRUE(guard.IsOwnedByCurrentThread());
    guard.Unlock();
}

TEST(CAGuard, WaitReleasesTheGuardUntilNotified)
{
    CAGuard guard("IOGuard");
    bool ready = false;  // protected by the guard
    // Locked before the notifier starts, so the notifier can't set ready until Wait lets go of the
    // guard. A signal therefore can't slip in between the test of ready and the wait.
    ASSERT_TRUE(guard.Lock());
    std::thread notifier([&] {
        // Gets the guard only once the waiter has released it in Wait.
        const bool locked = guard.Lock();
        ready = true;
        guard.Notify();
        if (locked) {
            guard.Unlock();
        }
    });
    // Tested in a loop because a condition wait can wake without a signal.
    while (!ready) {
        guard.Wait();
    }
    EXPECT_TRUE(guard.IsOwnedByCurrentThread());
    guard.Unlock();
    notifier.join();
}

TEST(CAGuard, WaitForReturnsFalseWhenSignalled)
{
    CAGuard guard("IOGuard");
    bool ready = false;
    ASSERT_TRUE(guard.Lock());
    std::thread notifier([&] {
        const bool locked = guard.Lock();
        ready = true;
        guard.Notify();
        if (locked) {
            guard.Unlock();
        }
    });
    bool timedOut = true;
    while (!ready) {
        // The 60 seconds are an upper limit, not a delay, as Notify ends the wait early. ready
        // can't be true on the first test, so this runs at least once and timedOut holds a real
        // result.
        timedOut = guard.WaitFor(60ULL * 1000000000ULL);
    }
    EXPECT_FALSE(timedOut);
    EXPECT_TRUE(guard.IsOwnedByCurrentThread());
    guard.Unlock();
    notifier.join();
}

// Two conditions share one guard: the main thread waits for the count to reach 3, the waiters wait
// for go. Any NotifyAll can wake both sides, so each tests its own condition again in a loop.
TEST(CAGuard, NotifyAllWakesEveryWaiter)
{
    CAGuard guard("IOGuard");
    constexpr int kWaiters = 3;
    int waiting = 0;  // protected by the guard
    bool go = false;
    int woken = 0;
    std::vector<std::thread> waiters;
    for (int i = 0; i < kWaiters; ++i) {
        waiters.emplace_back([&] {
            guard.Lock();
            ++waiting;
            // Notify could wake an earlier waiter instead of the main thread, which would then
            // miss the new count.
            guard.NotifyAll();  // tells the main thread one more is in
            while (!go) {
                guard.Wait();
            }
            ++woken;
            guard.Unlock();
        });
    }
    guard.Lock();
    // A waiter gives up the guard only inside Wait. Once this thread holds it and sees 3, all the
    // waiters are waiting, so the NotifyAll below has to reach every one of them.
    while (waiting < kWaiters) {
        guard.Wait();
    }
    go = true;
    guard.NotifyAll();
    guard.Unlock();
    for (std::thread& waiter : waiters) {
        waiter.join();
    }
    EXPECT_EQ(woken, kWaiters);
}

// Both waits write their own line first and then throw status 1.
TEST(CAGuard, WaitingWithoutOwningThrowsOneAfterItsMessage)
{
    CAGuard guard("IOGuard");
    TestSupport::CaptureStderr();
    EXPECT_EQ(StatusOf([&] { guard.Wait(); }), 1);
    EXPECT_EQ(TestSupport::GetCapturedStderr(),
              "CAGuard::Wait: A thread has to have locked a guard be for it can wait\n");

    TestSupport::CaptureStderr();
    EXPECT_EQ(StatusOf([&] { guard.WaitFor(1000); }), 1);
    EXPECT_EQ(TestSupport::GetCapturedStderr(),
              "CAGuard::WaitFor: A thread has to have locked a guard be for it can wait\n");

    // Nothing changed: the guard is still free.
    bool wasLocked = false;
    EXPECT_TRUE(guard.Try(wasLocked));
    EXPECT_TRUE(wasLocked);
    guard.Unlock();
}

// WaitUntil takes an absolute time in nanoseconds, so 0 is always past. It returns false here, as
// a signalled wait does, so false alone doesn't prove that a notification came.
TEST(CAGuard, WaitUntilAPastTimeWritesTheExpiryLineAndReturnsAtOnce)
{
    CAGuard guard("IOGuard");
    ASSERT_TRUE(guard.Lock());
    TestSupport::CaptureStderr();
    EXPECT_FALSE(guard.WaitUntil(0));
    const std::string line = TestSupport::GetCapturedStderr();
    const std::string head = "CAGuard::WaitUntil: Time has expired before waiting, now: ";
    const std::string tail = ", requested: 0\n";
    // Leaves at least one character for the time between head and tail, and keeps the subtraction
    // below from going under zero.
    ASSERT_GT(line.size(), head.size() + tail.size()) << line;
    EXPECT_EQ(line.substr(0, head.size()), head);
    EXPECT_EQ(line.substr(line.size() - tail.size()), tail);
    const std::string now = line.substr(head.size(), line.size() - head.size() - tail.size());
    EXPECT_EQ(now.find_first_not_of("0123456789"), std::string::npos) << "now as a whole number: " << now;
    EXPECT_TRUE(guard.IsOwnedByCurrentThread());
    guard.Unlock();
}

// The line about a long wait is only a warning; the wait goes ahead and the notifier ends it.
TEST(CAGuard, WaitUntilMoreThanASecondAwayWarnsAndStillWaits)
{
    CAGuard guard("IOGuard");
    bool ready = false;
    ASSERT_TRUE(guard.Lock());
    std::thread notifier([&] {
        const bool locked = guard.Lock();
        ready = true;
        guard.Notify();
        if (locked) {
            guard.Unlock();
        }
    });
    TestSupport::CaptureStderr();
    bool timedOut = guard.WaitUntil(CAHostTimeBase::CurrentHostTimeInNanos() + 60ULL * 1000000000ULL);
    // Collected before the loop, so the text comes from the WaitUntil call alone.
    const std::string warning = TestSupport::GetCapturedStderr();
    while (!ready) {  // a spurious wake-up: wait on without the warning
        timedOut = guard.WaitFor(60ULL * 1000000000ULL);
    }
    EXPECT_EQ(warning, "CAGuard::WaitUntil: about to wait for more than a second\n");
    EXPECT_FALSE(timedOut);
    EXPECT_TRUE(guard.IsOwnedByCurrentThread());
    guard.Unlock();
    notifier.join();
}

}  // namespace
