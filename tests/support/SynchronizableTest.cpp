// The maker's monitor with real threads: recursion, full release during
// waits, the scoped holder, and the assertion reports.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "Aggregates/POSIXThreadAssistant/Zent_PTA_Synchronizable.h"
#include "support/CAHostTimeBase.h"
#include "tests/support/OutputCapture.h"

namespace {

using testing::HasSubstr;
using Zent::PTA::Synchronizable;

// Each test builds a fresh monitor on its own stack and drives it from the test thread, with
// helper threads where exclusion or signalling matters. Recursion depth can't be read directly, so
// it is measured by unlocking until ownership is gone, which also leaves the monitor free. In the
// wait tests the helper starts while the test thread holds the monitor, so it can set its flag
// only once a wait has let go of every level. Helpers are joined before the locals they capture go
// out of scope.
constexpr const char* kSourcePath = "Aggregates/POSIXThreadAssistant/Zent_PTA_Synchronizable";

// Unlocks until the monitor is free; returns how many unlocks that took.
int UnlockAll(Synchronizable& inMonitor)
{
    // Ownership is tested before each Unlock, so the helper doesn't trigger the report for a
    // non-owner's unlock. A caller that doesn't hold the monitor gets 0.
    int depth = 0;
    while (inMonitor.IsLockedByCurrentThread()) {
        inMonitor.Unlock();
        ++depth;
    }
    return depth;
}

TEST(Synchronizable, NewMonitorIsFree)
{
    Synchronizable monitor;
    EXPECT_FALSE(monitor.IsLockedByCurrentThread());
    bool otherLocked = false;
    // A second thread has to take the monitor here: recursion would let the test thread in even if
    // construction had left it as the owner. The join comes before the flag is read, so a plain
    // bool is enough.
    std::thread([&] {
        monitor.Lock();
        otherLocked = monitor.IsLockedByCurrentThread();
        monitor.Unlock();
    }).join();
    EXPECT_TRUE(otherLocked);
}

TEST(Synchronizable, CountsRecursion)
{
    Synchronizable monitor;
    monitor.Lock();
    monitor.Lock();
    monitor.Unlock();
    EXPECT_TRUE(monitor.IsLockedByCurrentThread()) << "one unlock of two locks keeps it held";
    monitor.Unlock();
    EXPECT_FALSE(monitor.IsLockedByCurrentThread());
}

TEST(Synchronizable, LockerHoldsForItsScope)
{
    Synchronizable monitor;
    {
        Synchronizable::Locker outer(monitor);
        {
            Synchronizable::Locker inner(monitor);
            EXPECT_TRUE(monitor.IsLockedByCurrentThread());
        }
        // The inner holder has given back one level, not the whole monitor; the outer one still
        // owns the last level.
        EXPECT_TRUE(monitor.IsLockedByCurrentThread());
    }
    EXPECT_FALSE(monitor.IsLockedByCurrentThread());
}

TEST(Synchronizable, ExcludesOtherThreadsAtAnyDepth)
{
    Synchronizable monitor;
    constexpr int kThreads = 4;
    constexpr int kRounds = 20000;
    long counter = 0;  // protected by the monitor only
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                // Both levels are taken and dropped on every round, so the threads compete for the
                // monitor 20000 times each. An increment lost to overlap would leave the total
                // below 4 * 20000 = 80000.
                Synchronizable::Locker outer(monitor);
                Synchronizable::Locker inner(monitor);
                ++counter;
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(counter, long(kThreads) * kRounds);
}

TEST(Synchronizable, TimedWaitReleasesAllLevelsAndRestoresThem)
{
    Synchronizable monitor;
    bool otherRan = false;  // protected by the monitor
    monitor.Lock();
    monitor.Lock();
    monitor.Lock();
    // The test thread already holds three levels, so this thread blocks in its Locker. If Wait
    // gave up just one level, two would remain and the flag could not be set.
    std::thread other([&] {
        // Gets in only while the three-deep holder waits.
        Synchronizable::Locker holder(monitor);
        otherRan = true;
        monitor.Notify();
    });
    bool signalled = false;
    // The flag is read with the monitor held and is still false on the first pass, so at least one
    // wait takes place. The loop absorbs wakeups that come without the flag, and signalled keeps
    // the result of the last wait.
    while (!otherRan) {
        signalled = monitor.Wait(SInt64(60) * 1000000000);
    }
    EXPECT_TRUE(signalled);
    EXPECT_TRUE(monitor.IsLockedByCurrentThread());
    EXPECT_EQ(UnlockAll(monitor), 3) << "held three deep again after the wait";
    other.join();
}

TEST(Synchronizable, UntimedWaitReleasesAllLevelsAndRestoresThem)
{
    Synchronizable monitor;
    bool otherRan = false;
    monitor.Lock();
    monitor.Lock();
    std::thread other([&] {
        Synchronizable::Locker holder(monitor);
        otherRan = true;
        monitor.NotifyAll();
    });
    while (!otherRan) {
        monitor.Wait();
    }
    EXPECT_EQ(UnlockAll(monitor), 2);
    other.join();
}

TEST(Synchronizable, NegativeAndZeroWaits)
{
    Synchronizable monitor;
    monitor.Lock();
    // All four waits run at depth one and return false at once or after 1 ms. The final count of 1
    // shows that none of them dropped or added a level.
    EXPECT_FALSE(monitor.Wait(SInt64(-1))) << "negative: no wait at all";
    EXPECT_TRUE(monitor.IsLockedByCurrentThread());
    EXPECT_FALSE(monitor.Wait(SInt64(0))) << "zero: a zero-length timed wait times out";
    EXPECT_FALSE(monitor.Wait(SInt64(1000000))) << "1 ms with nobody signalling times out";
    EXPECT_FALSE(monitor.WaitUntil(0)) << "a past deadline waits zero";
    EXPECT_EQ(UnlockAll(monitor), 1);
}

TEST(Synchronizable, WaitUntilReturnsTrueWhenSignalledBeforeTheDeadline)
{
    Synchronizable monitor;
    bool otherRan = false;
    monitor.Lock();
    std::thread other([&] {
        Synchronizable::Locker holder(monitor);
        otherRan = true;
        monitor.Notify();
    });
    bool signalled = false;
    while (!otherRan) {
        // The deadline is absolute, in host nanoseconds, so it is worked out again on each pass:
        // the current time plus 60 s.
        signalled = monitor.WaitUntil(CAHostTimeBase::CurrentHostTimeInNanos() + 60ULL * 1000000000ULL);
    }
    EXPECT_TRUE(signalled);
    EXPECT_EQ(UnlockAll(monitor), 1);
    other.join();
}

TEST(Synchronizable, UnlockByANonOwnerIsReportedAndChangesNothing)
{
    Synchronizable monitor;
    monitor.Lock();
    monitor.Lock();

    std::string report;
    // The capture begins and ends on the thread that makes the bad call, and the join publishes
    // the report string to the test thread.
    std::thread([&] {
        TestSupport::CaptureStderr();
        monitor.Unlock();
        report = TestSupport::GetCapturedStderr();
    }).join();

    // One DebugAssert: signature '?*?*', the prefixed expression, no label,
    // the message, the module path and line 74.
    EXPECT_EQ(report, std::string("DebugAssert: Third Party Client: mWhichThread == pthread_self(), message: "
                                  "Unlock on monitor called when object is not locked by this thread., file ") +
                          kSourcePath + ", line 74, component '?*?*'\n");
    // Still ours, still two deep.
    EXPECT_EQ(UnlockAll(monitor), 2);
}

TEST(Synchronizable, UnlockOfAFreeMonitorIsReportedAndTheMonitorStillWorks)
{
    Synchronizable monitor;
    TestSupport::CaptureStderr();
    monitor.Unlock();
    const std::string report = TestSupport::GetCapturedStderr();
    EXPECT_THAT(report, HasSubstr("Unlock on monitor called when object is not locked by this thread."));

    // A free monitor must not go into debt from the stray unlock: one Lock has to be enough to own
    // it, and one Unlock to release it without a report.
    monitor.Lock();
    EXPECT_TRUE(monitor.IsLockedByCurrentThread());
    TestSupport::CaptureStderr();
    monitor.Unlock();
    EXPECT_EQ(TestSupport::GetCapturedStderr(), "") << "a proper unlock reports nothing";
}

}  // namespace
