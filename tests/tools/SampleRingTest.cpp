// The take's lock-free ring between two real threads (run under
// ThreadSanitizer in the test command): every frame arrives once, in order,
// however the two sides' block sizes and timing fall, and a side that finds
// too little room or too few frames moves only what it can.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "tools/SampleRing.h"

namespace {

TEST(SampleRing, MovesOnlyWhatFitsAndWhatIsThere)
{
    SampleRing ring(5, 2);  // rounded up to 8 frames
    EXPECT_EQ(ring.GetCapacity(), 8u);
    // Frame n holds n and n + 0.5.
    std::vector<float> frames;
    for (int n = 0; n < 12; ++n) {
        frames.insert(frames.end(), {float(n), float(n) + 0.5f});
    }
    EXPECT_EQ(ring.Write(frames.data(), 10), 8u);  // frames 0 .. 7
    EXPECT_EQ(ring.GetWritableFrames(), 0u);
    std::vector<float> out(2 * 12, -1.0f);
    EXPECT_EQ(ring.Read(out.data(), 3), 3u);           // frames 0 .. 2
    EXPECT_EQ(ring.Write(frames.data() + 16, 4), 3u);  // frames 8 .. 10, across the end
    EXPECT_EQ(ring.Read(out.data() + 6, 12), 8u);      // frames 3 .. 10
    EXPECT_EQ(ring.GetReadableFrames(), 0u);
    EXPECT_EQ(ring.Read(out.data(), 1), 0u);
    for (size_t i = 0; i < 22; ++i) {
        EXPECT_EQ(out[i], frames[i]) << i;
    }
    EXPECT_EQ(out[22], -1.0f);
}

TEST(SampleRing, TwoThreadsPassEveryFrameOnceInOrder)
{
    constexpr size_t kFrames = 2'000'000;
    constexpr UInt32 kChannels = 3;
    SampleRing ring(1000, kChannels);
    std::thread producer([&] {
        std::vector<float> block(257 * kChannels);
        size_t next = 0;
        size_t size = 1;
        while (next < kFrames) {
            size = size % 257 + 1;
            size_t count = std::min(size, kFrames - next);
            for (size_t f = 0; f < count; ++f) {
                for (UInt32 c = 0; c < kChannels; ++c) {
                    block[f * kChannels + c] = float((next + f) % 1000003) + float(c) * 0.25f;
                }
            }
            size_t written = ring.Write(block.data(), count);
            next += written;
            if (written == 0) {
                std::this_thread::yield();
            }
        }
    });
    std::vector<float> block(389 * kChannels);
    size_t next = 0;
    size_t size = 7;
    size_t errors = 0;
    while (next < kFrames) {
        size = size * 7 % 389 + 1;
        size_t got = ring.Read(block.data(), size);
        for (size_t f = 0; f < got; ++f) {
            for (UInt32 c = 0; c < kChannels; ++c) {
                errors += block[f * kChannels + c] != float((next + f) % 1000003) + float(c) * 0.25f;
            }
        }
        next += got;
        if (got == 0) {
            std::this_thread::yield();
        }
    }
    producer.join();
    EXPECT_EQ(errors, 0u);
    EXPECT_EQ(ring.GetReadableFrames(), 0u);
}

}  // namespace
