/*
 * Exercises a buffer list that cuts one block of memory into equal slices, one per AudioBuffer
 * record. The tests ask for a capacity, then read pointers and byte sizes back through the list's
 * AudioBufferList. They cover the rounding of slice sizes, what growing and freeing do to contents
 * and records, and the switch between memory the list owns and memory it borrows.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "support/CABufferList.h"

TEST(CABufferList, SlicesOfSeveralBuffersStartAnOddMultipleOf16BytesApart)
{
    struct Case {
        UInt32 buffers, requested, expected;
    };
    // One buffer keeps the requested size. With several, the slice becomes an odd multiple of 16:
    // 100 gives 112 (7 x 16) and 64 gives 80 (5 x 16). A request of 80 still grows to 112, and a
    // request of 0 gives 16.
    for (const Case& c : {Case{1, 100, 100}, Case{2, 100, 112}, Case{2, 64, 80}, Case{2, 80, 112}, Case{3, 0, 16},
                          Case{4, 1000, 1008}}) {
        CABufferList list("test", c.buffers, 2);
        list.AllocateBuffers(c.requested);
        EXPECT_EQ(c.expected, list.GetBufferCapacity()) << c.buffers << " x " << c.requested;
        const AudioBufferList& abl = list.GetBufferList();
        for (UInt32 i = 0; i < c.buffers; ++i) {
            EXPECT_EQ(c.expected, abl.mBuffers[i].mDataByteSize);
            EXPECT_EQ(2u, abl.mBuffers[i].mNumberChannels);
            const auto* bytes = static_cast<const UInt8*>(abl.mBuffers[i].mData);
            for (UInt32 k = 0; k < c.expected; ++k) {
                ASSERT_EQ(0, bytes[k]);
            }
            if (i > 0) {
                const auto distance = static_cast<const UInt8*>(abl.mBuffers[i].mData) -
                                      static_cast<const UInt8*>(abl.mBuffers[i - 1].mData);
                EXPECT_EQ(std::ptrdiff_t(c.expected), distance);
                // An odd multiple of 16 leaves 16 when divided by 32, as 112 does, so neighbouring
                // slices never share the same offset within 32 bytes.
                EXPECT_NE(0, distance % 32);
            }
        }
    }
}

TEST(CABufferList, GrowingKeepsContentsAndShrinkingKeepsTheBlock)
{
    CABufferList list("grow", 2, 1);
    list.AllocateBuffers(32);
    // This reference is kept across the calls below, which relies on the list updating its records
    // in place.
    AudioBufferList& abl = list.GetBufferList();
    std::memset(abl.mBuffers[0].mData, 0x11, abl.mBuffers[0].mDataByteSize);
    std::memset(abl.mBuffers[1].mData, 0x22, abl.mBuffers[1].mDataByteSize);
    // Read back from the record because a slice can be larger than the 32 bytes requested.
    const UInt32 oldSize = abl.mBuffers[0].mDataByteSize;
    void* const before = abl.mBuffers[0].mData;

    list.AllocateBuffers(oldSize);  // already large enough: nothing happens
    EXPECT_EQ(before, abl.mBuffers[0].mData);

    // Each slice has to move its own old bytes to its new start, and the bytes from oldSize up to
    // 527 must read as zero.
    list.AllocateBuffers(500);
    EXPECT_EQ(528u, abl.mBuffers[0].mDataByteSize);
    for (UInt32 i = 0; i < 2; ++i) {
        const auto* bytes = static_cast<const UInt8*>(abl.mBuffers[i].mData);
        for (UInt32 k = 0; k < 528; ++k) {
            ASSERT_EQ(k < oldSize ? (i == 0 ? 0x11 : 0x22) : 0, bytes[k]) << i << " " << k;
        }
    }
}

TEST(CABufferList, DeallocateClearsTheRecords)
{
    CABufferList list("free", 2, 2);
    list.AllocateBuffers(64);
    list.DeallocateBuffers();
    for (UInt32 i = 0; i < 2; ++i) {
        EXPECT_EQ(nullptr, list.GetBufferList().mBuffers[i].mData);
        EXPECT_EQ(0u, list.GetBufferList().mBuffers[i].mDataByteSize);
    }
    list.DeallocateBuffers();  // twice is harmless
}

TEST(CABufferList, ExternalMemoryIsSharedOutAndNeverFreed)
{
    alignas(16) UInt8 external[96];
    std::memset(external, 0x5A, sizeof external);
    {
        CABufferList list("borrow", 2, 1);
        list.AllocateBuffers(64);
        // 96 bytes shared by two buffers give 48 each, which is 3 x 16, so the odd multiple rule
        // holds here too.
        list.UseExternalBuffer(external, sizeof external);
        EXPECT_TRUE(list.IsBorrowing());
        const AudioBufferList& abl = list.GetBufferList();
        EXPECT_EQ(external, abl.mBuffers[0].mData);
        EXPECT_EQ(external + 48, abl.mBuffers[1].mData);
        EXPECT_EQ(48u, abl.mBuffers[1].mDataByteSize);

        // Growing beyond the borrowed memory moves to a block of the list's own.
        list.AllocateBuffers(200);
        EXPECT_FALSE(list.IsBorrowing());
        EXPECT_NE(external, abl.mBuffers[0].mData);
        // Byte 47 is the last one of the borrowed second slice, so finding 0x5A there shows the
        // copy reached its end.
        EXPECT_EQ(0x5A, static_cast<const UInt8*>(abl.mBuffers[1].mData)[47]);
        // Borrows again so that the destructor runs while the list holds external memory.
        list.UseExternalBuffer(external, sizeof external);
    }  // destroying a borrowing list leaves the memory alone (ASan checks the free)
    EXPECT_EQ(0x5A, external[95]);
}
