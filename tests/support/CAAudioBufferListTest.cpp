/*
 * Checks the AudioBufferList helpers against lists built by hand: sizing and allocation, clearing,
 * mixing, channel lookup, copying and logging. Each list is held by a smart pointer that frees the
 * record, while the samples sit in local vectors that the record points into. A test can therefore
 * run a helper on the list and read the outcome straight from the vectors. Several tests first
 * alter a size, pointer or count in the record to reach an edge case.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <vector>

#include "support/CAAudioBufferList.h"
#include "tests/support/OutputCapture.h"

namespace {

// Pairs Create with Destroy even when an ASSERT leaves the test early. The sample memory is not
// released here, as it belongs to the vectors.
struct ListDeleter {
    void operator()(AudioBufferList* list) const { CAAudioBufferList::Destroy(list); }
};
using ListPtr = std::unique_ptr<AudioBufferList, ListDeleter>;

// The buffers borrow the vectors' storage, so data must outlive the list and must not be resized
// while the list is in use. channels is indexed without a check and needs an entry for each
// vector.
ListPtr MakeList(std::vector<std::vector<Float32>>& data, const std::vector<UInt32>& channels)
{
    ListPtr list(CAAudioBufferList::Create(UInt32(data.size())));
    for (std::size_t i = 0; i < data.size(); ++i) {
        // The size is in bytes, not samples or frames: three Float32 values give 12, whatever the
        // channel count.
        list->mBuffers[i] = {channels[i], UInt32(data[i].size() * sizeof(Float32)), data[i].data()};
    }
    return list;
}

}  // namespace

// The size comes from the record type, so a 64-bit pointer keeps its width:
// on a 32-bit host this is 4 + 12 n.
TEST(CAAudioBufferList, ByteSizeFollowsTheRecordLayout)
{
    // No buffers means the header up to mBuffers, not sizeof(AudioBufferList), which already holds
    // one record. With 8-byte pointers the header pads to 8 and a record takes 16, so two buffers
    // need 8 + 2 * 16 = 40 bytes.
    EXPECT_EQ(offsetof(AudioBufferList, mBuffers), CAAudioBufferList::CalculateByteSize(0));
    EXPECT_EQ(offsetof(AudioBufferList, mBuffers) + 2 * sizeof(AudioBuffer), CAAudioBufferList::CalculateByteSize(2));
    EXPECT_EQ(AudioBufferListSize(5), CAAudioBufferList::CalculateByteSize(5));
}

TEST(CAAudioBufferList, CreateGivesAZeroedListWithoutSampleMemory)
{
    ListPtr list(CAAudioBufferList::Create(2));
    ASSERT_NE(nullptr, list);
    EXPECT_EQ(2u, list->mNumberBuffers);
    for (UInt32 i = 0; i < 2; ++i) {
        EXPECT_EQ(0u, list->mBuffers[i].mNumberChannels);
        EXPECT_EQ(0u, list->mBuffers[i].mDataByteSize);
        EXPECT_EQ(nullptr, list->mBuffers[i].mData);
    }
    ListPtr empty(CAAudioBufferList::Create(0));
    ASSERT_NE(nullptr, empty);
    EXPECT_EQ(0u, empty->mNumberBuffers);
    // unique_ptr skips its deleter for null, so this case needs a direct call.
    CAAudioBufferList::Destroy(nullptr);
}

TEST(CAAudioBufferList, ClearSkipsNullBuffersAndClearsTheRest)
{
    std::vector<std::vector<Float32>> data = {{1, 2, 3}, {}, {4, 5}};
    ListPtr list = MakeList(data, {1, 1, 2});
    list->mBuffers[1].mDataByteSize = 64;  // null data with a size must not be touched
    // data() of an empty vector may or may not be null, so the pointer is set explicitly.
    list->mBuffers[1].mData = nullptr;
    CAAudioBufferList::Clear(*list);
    EXPECT_EQ((std::vector<Float32>{0, 0, 0}), data[0]);
    EXPECT_EQ((std::vector<Float32>{0, 0}), data[2]);
}

TEST(CAAudioBufferList, ClearZeroesExactlyTheBufferSizeAtAnyAlignment)
{
    // Sizes around the vector widths and their unrolled steps, from
    // addresses off any boundary, so that every tail is walked.
    for (std::size_t offset : {0u, 1u, 7u, 33u}) {
        for (std::size_t bytes : {0u, 1u, 31u, 32u, 33u, 63u, 64u, 65u, 127u, 128u, 129u, 255u, 256u, 257u, 51267u}) {
            // The non-zero fill makes any stray write visible, both in the offset bytes before the
            // buffer and in the 64 after it.
            std::vector<unsigned char> memory(offset + bytes + 64, 0xA5);
            ListPtr list(CAAudioBufferList::Create(1));
            list->mBuffers[0] = {1, UInt32(bytes), memory.data() + offset};
            CAAudioBufferList::Clear(*list);
            for (std::size_t k = 0; k < memory.size(); ++k) {
                // For offset 7 and 33 bytes, bytes 7 to 39 must be zero, while 0 to 6 and 40 to
                // 103 keep 0xA5.
                bool inside = k >= offset && k < offset + bytes;
                ASSERT_EQ(inside ? 0 : 0xA5, memory[k]) << bytes << " bytes at offset " << offset << ", byte " << k;
            }
        }
    }
}

TEST(CAAudioBufferList, SumAddsWholeSamplesOfTheOutputSize)
{
    // Lengths around the vector widths, so that every tail is walked.
    for (std::size_t count : {1u, 3u, 4u, 7u, 8u, 15u, 16u, 17u, 33u, 1602u * 2u}) {
        std::vector<std::vector<Float32>> in = {std::vector<Float32>(count)}, out = {std::vector<Float32>(count + 1)};
        for (std::size_t k = 0; k < count; ++k) {
            // Halves and whole numbers of this size are exact in Float32, so the sums can be
            // compared for equality. Sample 4 is -3 + 2 = -1.
            in[0][k] = Float32(k) * 0.5f;
            out[0][k] = 1.0f - Float32(k);
        }
        out[0][count] = 42.0f;  // beyond the declared size
        ListPtr inList = MakeList(in, {2});
        ListPtr outList = MakeList(out, {2});
        // MakeList declared count + 1 samples; cutting the size back puts the 42 just outside it.
        // The input has no sample there either, so the sum must stop at count.
        outList->mBuffers[0].mDataByteSize = UInt32(count * sizeof(Float32));
        CAAudioBufferList::Sum(*inList, *outList);
        for (std::size_t k = 0; k < count; ++k) {
            ASSERT_EQ(1.0f - Float32(k) + Float32(k) * 0.5f, out[0][k]) << count << " samples, sample " << k;
        }
        EXPECT_EQ(42.0f, out[0][count]);
        EXPECT_EQ(Float32(count - 1) * 0.5f, in[0][count - 1]);  // the input is only read
    }
}

TEST(CAAudioBufferList, SumOfSixBytesAddsOneSampleAndNullBuffersAreSkipped)
{
    std::vector<std::vector<Float32>> in = {{1, 2}, {5, 6}}, out = {{10, 20}, {30, 40}};
    ListPtr inList = MakeList(in, {1, 1});
    ListPtr outList = MakeList(out, {1, 1});
    // Six bytes hold one whole Float32 and half of another: 10 + 1 becomes 11 and the 20 stays.
    outList->mBuffers[0].mDataByteSize = 6;
    inList->mBuffers[1].mData = nullptr;
    CAAudioBufferList::Sum(*inList, *outList);
    EXPECT_EQ((std::vector<Float32>{11, 20}), out[0]);
    EXPECT_EQ((std::vector<Float32>{30, 40}), out[1]);

    // The buffer count comes from the output list.
    outList->mNumberBuffers = 0;
    // The input list still says two buffers; a count taken from it would add the first sample
    // again and give 12.
    CAAudioBufferList::Sum(*inList, *outList);
    EXPECT_EQ((std::vector<Float32>{11, 20}), out[0]);
}

TEST(CAAudioBufferList, FindsTheBufferOfAChannel)
{
    std::vector<std::vector<Float32>> data = {{0}, {0}, {0}};
    // Channels number on across the buffers: 0 and 1 lie in buffer 0, buffer 1 has none and is
    // passed over, and 2 to 4 lie in buffer 2. Channel 4 is thus 4 - 2 = 2 inside it.
    ListPtr list = MakeList(data, {2, 0, 3});
    EXPECT_EQ(5u, CAAudioBufferList::GetTotalNumberChannels(*list));
    struct Case {
        UInt32 channel;
        bool found;
        UInt32 buffer, inside;
    };
    for (const Case& c : {Case{0, true, 0, 0}, Case{1, true, 0, 1}, Case{2, true, 2, 0}, Case{4, true, 2, 2},
                          Case{5, false, 99, 99}, Case{1000, false, 99, 99}}) {
        // 99 is no valid answer here, so it shows that a failed search leaves both results as they
        // were.
        UInt32 buffer = 99, inside = 99;
        EXPECT_EQ(c.found, CAAudioBufferList::GetBufferForChannel(*list, c.channel, buffer, inside)) << c.channel;
        EXPECT_EQ(c.buffer, buffer) << c.channel;
        EXPECT_EQ(c.inside, inside) << c.channel;
    }
}

TEST(CAAudioBufferList, CopyPlacesChannelsFromTheStartChannelForTheCommonFrames)
{
    // In: one stereo buffer of 3 frames. Out: a mono buffer then a stereo
    // buffer of 2 frames; copy to channel 1 onwards fills the stereo buffer.
    std::vector<std::vector<Float32>> in = {{1, 2, 3, 4, 5, 6}};
    std::vector<std::vector<Float32>> out = {{0, 0}, {0, 0, 0, 0}};
    ListPtr inList = MakeList(in, {2});
    ListPtr outList = MakeList(out, {1, 2});
    // Input channel c goes to output channel 1 + c. The output has room for two frames, so the
    // third input frame (5, 6) is dropped, and the mono buffer before the start channel stays
    // zero.
    CAAudioBufferList::Copy(*inList, *outList, 1);
    EXPECT_EQ((std::vector<Float32>{0, 0}), out[0]);
    EXPECT_EQ((std::vector<Float32>{1, 2, 3, 4}), out[1]);

    // Starting at channel 2 only the first input channel has a place.
    std::vector<std::vector<Float32>> out2 = {{0, 0}, {0, 0, 0, 0}};
    ListPtr outList2 = MakeList(out2, {1, 2});
    // Output channel 2 is the second half of the stereo buffer, so 1 and 3 land at every other
    // sample and the zeros between them stay.
    CAAudioBufferList::Copy(*inList, *outList2, 2);
    EXPECT_EQ((std::vector<Float32>{0, 1, 0, 3}), out2[1]);
}

TEST(CAAudioBufferList, PrintToLogWritesCountsAndSizes)
{
    std::vector<std::vector<Float32>> data = {{0, 0}, {0, 0, 0}};
    ListPtr list = MakeList(data, {2, 3});
    // Capture begins after the list is built, so the comparison covers the output of PrintToLog.
    // Streams are numbered from 1 there, though the buffers are indexed from 0.
    TestSupport::CaptureStderr();
    CAAudioBufferList::PrintToLog(*list);
    EXPECT_EQ("  Number streams: 2\n"
              "  Channels in stream 1: 2\n"
              "  Buffer size of stream 1: 8\n"
              "  Channels in stream 2: 3\n"
              "  Buffer size of stream 2: 12\n",
              TestSupport::GetCapturedStderr());
}
