// The shared-memory lanes between the unit service and a client: the rings
// pass every slot number once and in order between two real threads, whether
// the consumer sleeps on the bell or polls it first; read nonsense counters
// as empty; a region is only mapped when its size and head are the
// service's; a poll ends on its own clock and is not used on one CPU.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

#include "platform/HostClock.h"
#include "unit/SharedPacketRegion.h"

namespace {

using Kestro::Unit::SharedPacketRegion;

// The consumer's poll before each sleep, in nanoseconds (0: it only sleeps).
class SharedPacketRegionRing : public ::testing::TestWithParam<UInt64> {};

INSTANTIATE_TEST_SUITE_P(SleepingOrPolling, SharedPacketRegionRing, ::testing::Values(0, 50000));

TEST_P(SharedPacketRegionRing, CarriesASequenceBetweenTwoThreadsWithWakeUps)
{
    std::string error;
    SharedPacketRegion region = SharedPacketRegion::Create(error);
    ASSERT_TRUE(region.IsValid()) << error;
    // A second mapping of the same memfd, as the client process has.
    SharedPacketRegion client = SharedPacketRegion::Map(dup(region.GetFd()), error);
    ASSERT_TRUE(client.IsValid()) << error;
    SharedPacketRegion::Lane& producerLane = region.Get().lane[2];
    SharedPacketRegion::Lane& consumerLane = client.Get().lane[2];
    constexpr UInt32 kCount = 100000;

    std::thread consumer([&] {
        UInt32 expected = 0;
        while (expected < kCount) {
            const UInt32 seen = client.Get().deliveryBell.load();
            UInt32 value = 0;
            bool any = false;
            while (SharedPacketRegion::Pop(consumerLane.delivery, value)) {
                ASSERT_EQ(value, expected);
                ++expected;
                any = true;
            }
            if (any) {
                continue;
            }
            if (GetParam() != 0 &&
                SharedPacketRegion::Poll(client.Get().deliveryBell, seen, HostClockRealNanos() + GetParam())) {
                continue;
            }
            SharedPacketRegion::Wait(client.Get().deliveryBell, seen, 100000000);
        }
    });
    for (UInt32 value = 0; value < kCount;) {
        if (SharedPacketRegion::Push(producerLane.delivery, value)) {
            ++value;
            SharedPacketRegion::RingBell(region.Get().deliveryBell);
        } else {
            std::this_thread::yield();
        }
    }
    consumer.join();
    UInt32 left = 0;
    EXPECT_FALSE(SharedPacketRegion::Pop(consumerLane.delivery, left));
}

TEST(SharedPacketRegion, RingHoldsItsCapacityAndReadsNonsenseCountersAsEmpty)
{
    std::string error;
    SharedPacketRegion region = SharedPacketRegion::Create(error);
    ASSERT_TRUE(region.IsValid()) << error;
    SharedPacketRegion::Ring& ring = region.Get().lane[0].returns;
    for (UInt32 index = 0; index < SharedPacketRegion::kRingCapacity; ++index) {
        EXPECT_TRUE(SharedPacketRegion::Push(ring, index));
    }
    EXPECT_FALSE(SharedPacketRegion::Push(ring, 99)) << "full";

    // A hostile peer moves the producer's counter far ahead.
    ring.tail.store(ring.head.load() + 1000);
    UInt32 value = 0;
    EXPECT_FALSE(SharedPacketRegion::Pop(ring, value));
    EXPECT_FALSE(SharedPacketRegion::Push(ring, 1));
}

TEST(SharedPacketRegion, MapRefusesMemoryOfAnotherSizeOrLayout)
{
    std::string error;
    const int small = memfd_create("small", MFD_CLOEXEC);
    ASSERT_GE(small, 0);
    ASSERT_EQ(ftruncate(small, 4096), 0);
    EXPECT_FALSE(SharedPacketRegion::Map(small, error).IsValid());
    EXPECT_NE(error.find("wrong size"), std::string::npos) << error;

    SharedPacketRegion region = SharedPacketRegion::Create(error);
    ASSERT_TRUE(region.IsValid());
    region.Get().lanes = 3;
    error.clear();
    EXPECT_FALSE(SharedPacketRegion::Map(dup(region.GetFd()), error).IsValid());
    EXPECT_NE(error.find("another layout"), std::string::npos) << error;
    EXPECT_FALSE(SharedPacketRegion::Map(-1, error).IsValid());
}

// A process may make its host clock virtual and stop it (tests, fast
// pacing); a poll timed by that clock would never end. Polls keep their own.
TEST(SharedPacketRegion, PollOfABellNobodyRingsEndsWhileTheHostClockStandsStill)
{
    std::string error;
    SharedPacketRegion region = SharedPacketRegion::Create(error);
    ASSERT_TRUE(region.IsValid()) << error;
    std::atomic<UInt32>& bell = region.Get().deliveryBell;
    HostClockUseVirtual(true);
    const bool rung = SharedPacketRegion::Poll(bell, bell.load(), HostClockRealNanos() + 1000000);
    HostClockUseVirtual(false);
    EXPECT_FALSE(rung);

    SharedPacketRegion::RingBell(bell);
    EXPECT_TRUE(SharedPacketRegion::Poll(bell, bell.load() - 1, 0)) << "a bell already rung";
}

// On one CPU a thread that polls keeps the peer it waits for from running:
// the sides don't poll where their threads may use only one.
TEST(SharedPacketRegion, PollingHelpsOnlyWhereTwoCPUsMayBeUsed)
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    ASSERT_EQ(sched_getaffinity(0, sizeof(allowed), &allowed), 0);
    int first = 0;
    while (!CPU_ISSET(first, &allowed)) {
        ++first;
    }
    bool oneCPU = true;
    bool allCPUs = false;
    std::thread([&] {
        // The affinity of this thread only; the test's others keep theirs.
        allCPUs = SharedPacketRegion::PollingHelps();
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(first, &one);
        ASSERT_EQ(sched_setaffinity(0, sizeof(one), &one), 0);
        oneCPU = SharedPacketRegion::PollingHelps();
    }).join();
    EXPECT_FALSE(oneCPU);
    EXPECT_EQ(allCPUs, CPU_COUNT(&allowed) > 1);
}

}  // namespace
