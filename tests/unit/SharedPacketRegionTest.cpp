// The shared-memory lanes between the unit service and a client: the rings
// pass every slot number once and in order between two real threads, read
// nonsense counters as empty, and a region is only mapped when its size and
// head are the service's.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include <sys/mman.h>
#include <unistd.h>

#include "unit/SharedPacketRegion.h"

namespace {

using Kestro::Unit::SharedPacketRegion;

TEST(SharedPacketRegion, RingCarriesASequenceBetweenTwoThreadsWithWakeUps)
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
            if (!any) {
                SharedPacketRegion::Wait(client.Get().deliveryBell, seen, 100000000);
            }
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

}  // namespace
