// The host's notification thread and its run loop.
#include "platform/HostRunLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Sends tasks to the notification thread with HostRunLoopPerform and checks their order, their
// thread and the run loop they see. HostRunLoopFlush, called from another thread, returns once the
// tasks sent before it have run, so results are read after it. The tasks also hold references to
// locals of the test, which must not return before they are done.
TEST(RunLoopTest, TasksRunOnTheNotificationThreadInOrder)
{
    std::mutex mutex;
    std::vector<int> order;
    std::vector<std::thread::id> threads;
    for (int i = 0; i < 100; ++i) {
        // i is captured by value because the loop may have moved on by the time the task runs.
        HostRunLoopPerform([&, i] {
            std::lock_guard<std::mutex> lock(mutex);
            order.push_back(i);
            threads.push_back(std::this_thread::get_id());
        });
    }
    HostRunLoopFlush();
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_EQ(order.size(), 100u);
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(order[size_t(i)], i);
        EXPECT_EQ(threads[size_t(i)], HostRunLoopThreadID());
    }
    EXPECT_NE(HostRunLoopThreadID(), std::this_thread::get_id());
    EXPECT_FALSE(HostRunLoopIsNotificationThread());
}

TEST(RunLoopTest, TasksFromManyThreadsAllRunAndKeepEachThreadsOrder)
{
    constexpr int kThreads = 4;
    constexpr int kTasks = 500;
    std::vector<int> last(kThreads, -1);
    std::atomic<int> outOfOrder{0};
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t) {
        senders.emplace_back([&, t] {
            for (int i = 0; i < kTasks; ++i) {
                // Only the notification thread touches last.
                HostRunLoopPerform([&, t, i] {
                    // last starts at -1, so task 0 finds i - 1 there, and each later task must
                    // find the number just before its own.
                    if (last[size_t(t)] != i - 1) {
                        ++outOfOrder;
                    }
                    last[size_t(t)] = i;
                });
            }
        });
    }
    // Joining first means that all tasks have been sent before the flush begins.
    for (auto& sender : senders) {
        sender.join();
    }
    HostRunLoopFlush();
    EXPECT_EQ(outOfOrder.load(), 0);
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(last[size_t(t)], kTasks - 1);
    }
}

TEST(RunLoopTest, FlushOnTheNotificationThreadReturnsInsteadOfWaitingForItself)
{
    std::atomic<bool> ran{false};
    std::atomic<bool> wasNotificationThread{false};
    HostRunLoopPerform([&] {
        wasNotificationThread = HostRunLoopIsNotificationThread();
        // Called from inside a task: a flush that waited for the queue here would wait for this
        // very task and never return. ran shows that it came back.
        HostRunLoopFlush();
        ran = true;
    });
    HostRunLoopFlush();
    EXPECT_TRUE(ran.load());
    EXPECT_TRUE(wasNotificationThread.load());
}

TEST(RunLoopTest, CurrentRunLoopOfTheNotificationThreadIsItsRunLoop)
{
    CFRunLoopRef seen = nullptr;
    // seen is a plain pointer written on the other thread, so the flush has to come before it is
    // read.
    HostRunLoopPerform([&] { seen = CFRunLoopGetCurrent(); });
    HostRunLoopFlush();
    EXPECT_EQ(seen, HostGetNotificationRunLoop());
    // Another thread has a run loop of its own, the same on every call.
    CFRunLoopRef mine = CFRunLoopGetCurrent();
    EXPECT_NE(mine, HostGetNotificationRunLoop());
    EXPECT_EQ(CFRunLoopGetCurrent(), mine);
}

}  // namespace
