// The I/O cycle allocates nothing in steady state. Every heap allocation of
// this test binary (operator new included, which takes its memory from
// malloc) goes through the counting hooks of IOThreadCalls; a cycle runs with
// counting switched on for the calling thread only. Sanitizer builds own
// malloc themselves, so there the counting tests are skipped.
#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>

#include "tests/driver/DriverFixture.h"

#include "tests/driver/IOThreadCalls.h"

namespace DriverTest {
namespace {

OSStatus CopyProc(AudioDeviceID, const AudioTimeStamp*, const AudioBufferList* inInput, const AudioTimeStamp*,
                  AudioBufferList* outOutput, const AudioTimeStamp*, void*)
{
    static float sScratch[3840 * 8];
    if (inInput != nullptr) {
        std::memcpy(sScratch, inInput->mBuffers[0].mData, inInput->mBuffers[0].mDataByteSize);
    }
    if (outOutput != nullptr) {
        std::memcpy(outOutput->mBuffers[0].mData, sScratch, outOutput->mBuffers[0].mDataByteSize);
    }
    return 0;
}

class SteadyStateAllocationTest : public DriverFixture {
protected:
    // Runs inWarmUp packets, then inCounted packets with counting on, and
    // returns the allocations made by those.
    unsigned long CountCycles(OrvelDevice* inDevice, unsigned inType, UInt32 inWarmUp, UInt32 inCounted)
    {
        inDevice->DoAddIOProc(&CopyProc, nullptr);
        inDevice->DoStartIOProc(&CopyProc);
        const UInt32 theCadence[] = {1602, 1601, 1602, 1601, 1602};
        std::vector<TestPacket*> thePackets;
        for (UInt32 theFrames : theCadence) {
            thePackets.push_back(new TestPacket(theFrames, 3));
        }
        UInt64 theTime = 0;
        auto theDeliver = [&](UInt32 k) {
            TestPacket& thePacket = *thePackets[k % 5];
            theTime += 33366667;
            thePacket.mPacket.SetTimeInNanos(theTime);
            thePacket.mPacket.GetHeader()->SetHasTime(true);
            mMuxer.Deliver(inType, &thePacket.mPacket);
        };
        for (UInt32 k = 0; k < inWarmUp; ++k) {
            theDeliver(k);
        }
        IOThreadCalls::Take();
        IOThreadCalls::CountCallingThread(true);
        for (UInt32 k = inWarmUp; k < inWarmUp + inCounted; ++k) {
            theDeliver(k);
        }
        IOThreadCalls::CountCallingThread(false);
        const unsigned long theAllocations = IOThreadCalls::Take().allocations;
        for (TestPacket* thePacket : thePackets) {
            delete thePacket;
        }
        return theAllocations;
    }
};

TEST_F(SteadyStateAllocationTest, CountingHooksSeeAllocations)
{
    if (!IOThreadCalls::Available()) {
        GTEST_SKIP() << "allocations are not counted under a sanitizer";
    }
    static void* volatile sKeep[2];
    IOThreadCalls::Take();
    IOThreadCalls::CountCallingThread(true);
    sKeep[0] = std::malloc(16);
    sKeep[1] = new int(3);
    IOThreadCalls::CountCallingThread(false);
    std::free(sKeep[0]);
    delete static_cast<int*>(sKeep[1]);
    EXPECT_EQ(IOThreadCalls::Take().allocations, 2ul);
}

// The other hooks the contract test relies on see their calls too.
TEST_F(SteadyStateAllocationTest, CountingHooksSeeStdioLocksAndSleeps)
{
    if (!IOThreadCalls::Available()) {
        GTEST_SKIP() << "calls are not interposed under a sanitizer";
    }
    std::FILE* theNull = std::fopen("/dev/null", "w");
    ASSERT_NE(theNull, nullptr);
    pthread_mutex_t theMutex = PTHREAD_MUTEX_INITIALIZER;
    IOThreadCalls::Take();
    IOThreadCalls::CountCallingThread(true);
    std::fprintf(theNull, "%d\n", 1);
    std::fputs("x", theNull);
    pthread_mutex_lock(&theMutex);
    pthread_mutex_unlock(&theMutex);
    IOThreadCalls::IgnoreMutex(&theMutex);
    pthread_mutex_lock(&theMutex);  // ignored: not counted
    pthread_mutex_unlock(&theMutex);
    sched_yield();
    const timespec theNap = {0, 1000};
    nanosleep(&theNap, nullptr);
    IOThreadCalls::CountCallingThread(false);
    IOThreadCalls::ClearIgnoredMutexes();
    const IOThreadCalls::Counts theCounts = IOThreadCalls::Take();
    std::fclose(theNull);
    EXPECT_EQ(theCounts.stdio, 2ul);
    EXPECT_EQ(theCounts.locks, 1ul);
    EXPECT_EQ(theCounts.sleeps, 2ul);
}

TEST_F(SteadyStateAllocationTest, InputCycleAllocatesNothing)
{
    if (!IOThreadCalls::Available()) {
        GTEST_SKIP() << "allocations are not counted under a sanitizer";
    }
    OrvelDevice* theDevice = MakeDevice(true);
    EXPECT_EQ(CountCycles(theDevice, kInputPacket, 300, 1200), 0ul);
    EXPECT_NE(theDevice->GetMeasuredRate(), 0.0);
}

TEST_F(SteadyStateAllocationTest, OutputCycleAllocatesNothing)
{
    if (!IOThreadCalls::Available()) {
        GTEST_SKIP() << "allocations are not counted under a sanitizer";
    }
    OrvelDevice* theDevice = MakeDevice(false);
    EXPECT_EQ(CountCycles(theDevice, kOutputPacket, 300, 1200), 0ul);
}

}  // namespace
}  // namespace DriverTest
