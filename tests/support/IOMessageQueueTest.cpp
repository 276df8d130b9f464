// The I/O thread's message queue: exact texts in posting order, overflow
// counted and reported once, several posting threads at once.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "support/IOMessageQueue.h"
#include "support/ThreadRole.h"

namespace {

// What Drain writes, read back from a temporary file.
std::string DrainToText(IOMessageQueue& ioQueue, std::size_t* outWritten = nullptr)
{
    std::FILE* theFile = std::tmpfile();
    const std::size_t theWritten = ioQueue.Drain(theFile);
    if (outWritten != nullptr) {
        *outWritten = theWritten;
    }
    std::string theText(std::size_t(std::ftell(theFile)), '\0');
    std::rewind(theFile);
    const std::size_t theRead = std::fread(theText.data(), 1, theText.size(), theFile);
    std::fclose(theFile);
    theText.resize(theRead);
    return theText;
}

TEST(IOMessageQueue, DrainWritesExactTextsInOrder)
{
    IOMessageQueue theQueue;
    EXPECT_TRUE(theQueue.Post("no free audio frames!\n"));
    EXPECT_TRUE(theQueue.Post("shouldn't be waiting on queue, what's going on?"));
    EXPECT_TRUE(theQueue.Post("sample rate is %f on %lli samples\n", 48000.5, 1602LL));
    std::size_t theWritten = 0;
    EXPECT_EQ(DrainToText(theQueue, &theWritten),
              "no free audio frames!\nshouldn't be waiting on queue, what's going on?"
              "sample rate is 48000.500000 on 1602 samples\n");
    EXPECT_EQ(theWritten, 3u);
    EXPECT_EQ(DrainToText(theQueue), "");
}

TEST(IOMessageQueue, OverflowIsCountedAndReportedOnceAfterTheMessages)
{
    IOMessageQueue theQueue;
    for (std::size_t i = 0; i < IOMessageQueue::kSlots + 5; ++i) {
        EXPECT_EQ(theQueue.Post("%zu\n", i), i < IOMessageQueue::kSlots) << i;
    }
    EXPECT_EQ(theQueue.GetDroppedCount(), 5u);
    const std::string theText = DrainToText(theQueue);
    EXPECT_EQ(theText.rfind("0\n1\n2\n", 0), 0u);
    EXPECT_NE(theText.find("255\nkestro: 5 I/O thread messages dropped (the message queue was full)\n"),
              std::string::npos);
    // The ring is free again and the count is not repeated.
    EXPECT_TRUE(theQueue.Post("again\n"));
    EXPECT_EQ(DrainToText(theQueue), "again\n");
}

TEST(IOMessageQueue, LongMessagesAreCut)
{
    IOMessageQueue theQueue;
    const std::string theLong(IOMessageQueue::kMessageBytes * 2, 'x');
    theQueue.Post("%s", theLong.c_str());
    EXPECT_EQ(DrainToText(theQueue), std::string(IOMessageQueue::kMessageBytes - 1, 'x'));
}

// Several posting threads and a draining one at once (ThreadSanitizer runs
// this too): every message arrives once, each thread's in its order.
TEST(IOMessageQueue, ConcurrentPostersAndDrainLoseNothing)
{
    IOMessageQueue theQueue;
    constexpr int kThreads = 3, kEach = 2000;
    std::atomic<bool> theDone{false};
    std::string theText;
    std::thread theDrainer([&] {
        while (!theDone.load()) {
            theText += DrainToText(theQueue);
        }
        theText += DrainToText(theQueue);
    });
    std::vector<std::thread> thePosters;
    for (int t = 0; t < kThreads; ++t) {
        thePosters.emplace_back([&theQueue, t] {
            for (int i = 0; i < kEach; ++i) {
                while (!theQueue.Post("%c%d\n", 'a' + t, i)) {
                    std::this_thread::yield();
                }
            }
        });
    }
    for (std::thread& thePoster : thePosters) {
        thePoster.join();
    }
    theDone = true;
    theDrainer.join();
    int theNext[kThreads] = {0, 0, 0};
    std::size_t theStart = 0;
    for (std::size_t theEnd; (theEnd = theText.find('\n', theStart)) != std::string::npos; theStart = theEnd + 1) {
        const std::string theLine = theText.substr(theStart, theEnd - theStart);
        if (theLine.rfind("kestro:", 0) == 0) {
            continue;  // an overflow report: the posters retried
        }
        const int t = theLine[0] - 'a';
        ASSERT_TRUE(t >= 0 && t < kThreads) << theLine;
        ASSERT_EQ(std::stoi(theLine.substr(1)), theNext[t]) << theLine;
        ++theNext[t];
    }
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(theNext[t], kEach);
    }
}

// Draining makes stdio calls: inside an I/O cycle a debug build stops at the
// thread-role assertion (a release build has none and drains).
TEST(IOMessageQueueDeathTest, DrainInsideTheIOCycleIsCaughtInDebugBuilds)
{
    IOMessageQueue theQueue;
    theQueue.Post("x");
    EXPECT_DEBUG_DEATH(
        {
            ThreadRole::IOCycleScope theCycle;
            std::FILE* theNull = std::fopen("/dev/null", "w");
            theQueue.Drain(theNull);
            std::fclose(theNull);
        },
        "must never run inside the I/O cycle");
    EXPECT_FALSE(ThreadRole::InIOCycle());
}

}  // namespace
