/*
 * Tests the conversion of PCM samples on two levels: the raw kernels, reached through one table
 * per instruction-set variant, and the AudioConverter calls built on formats. The kernel tests
 * walk the tables from Tables() and the shapes in kKernelShapes, and compare the output with
 * values worked out in the test or with what the scalar kernels write. One table of edge values
 * feeds several of them, while guard bytes and fenced pages catch access outside the buffers. The
 * later tests create converters from Format descriptions and check statuses, byte counts and
 * samples. Random input comes from fixed seeds, so a failure repeats.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include "platform/AudioConverter.h"
#include "platform/AudioConverterKernels.h"
#include "tests/support/PackedSamples.h"

namespace {

using TestSupport::ReadPackedSample;
using TestSupport::WritePackedSample;

using namespace AudioConverterKernels;

// Without the big-endian flag these integers are little-endian, whatever the host is.
constexpr UInt32 kSignedPacked = kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked;
constexpr UInt32 kNativeFloat = kAudioFormatFlagsNativeFloatPacked;
// The XOR turns the host's own byte order around: on a little-endian host the native flag is 0,
// which leaves the big-endian flag set.
constexpr UInt32 kOtherEndian = kAudioFormatFlagIsBigEndian ^ kAudioFormatFlagsNativeEndian;

AudioStreamBasicDescription Format(UInt32 bits, UInt32 channels, UInt32 flags, Float64 rate = 48000.0)
{
    // Samples are interleaved and a packet is one frame, so both byte counts are the same: 24 bits
    // and 8 channels give 24 / 8 * 8 = 24. The width must be a multiple of 8, since the division
    // comes first.
    const UInt32 bytes = bits / 8 * channels;
    return {rate, kAudioFormatLinearPCM, flags, bytes, 1, bytes, channels, bits, 0};
}

// Ties a converter's life to a scope. A failed creation is recorded as a test failure but doesn't
// stop the constructor; ref then goes to AudioConverterDispose as it is, which accepts null.
struct Converter {
    AudioConverterRef ref = nullptr;
    Converter(const AudioStreamBasicDescription& source, const AudioStreamBasicDescription& destination)
    {
        EXPECT_EQ(noErr, AudioConverterNew(&source, &destination, &ref));
    }
    ~Converter() { AudioConverterDispose(ref); }
};

// Only the first count entries of the array are filled, so only those are copied. Tests rely on
// the order: the scalar table comes first and the one BestKernels returns comes last.
std::vector<const KernelTable*> Tables()
{
    const KernelTable* tables[kMaxKernelTables];
    const std::size_t count = AvailableKernelTables(tables);
    return std::vector<const KernelTable*>(tables, tables + count);
}

// Frame counts that leave every kind of tail behind a vector block.
const std::size_t kFrameCounts[] = {1, 2, 3, 4, 5, 7, 8, 9, 17, 33};

// Serves both as the guard behind an output and as the fill that shows which output bytes were
// never written.
constexpr UInt8 kGuard = 0xA5;

// Runs a kernel into an output with guard bytes behind it, then checks them.
template <typename In>
std::vector<UInt8> RunKernel(Kernel kernel, const std::vector<In>& in, std::size_t frames, std::size_t outBytes)
{
    // The 64 extra bytes take a write past the end without harming the heap, and the loop then
    // names each damaged byte. A write in front of the buffer isn't seen here; the fenced pages
    // cover that.
    std::vector<UInt8> out(outBytes + 64, kGuard);
    kernel(in.data(), out.data(), frames);
    for (std::size_t i = outBytes; i < out.size(); ++i) {
        EXPECT_EQ(kGuard, out[i]) << "write past the end at byte " << i;
    }
    // With the guard cut off, two results can be compared directly as vectors.
    out.resize(outBytes);
    return out;
}

}  // namespace

TEST(AudioConverterKernels, EveryVariantIsListedAndComplete)
{
    const auto tables = Tables();
    ASSERT_GE(tables.size(), 1u);
    EXPECT_STREQ("scalar", tables.front()->name);
#if defined(__SSE4_1__)
    // Asked only when this test itself is compiled for SSE4.1, because then the processor running
    // it must support it.
    EXPECT_NE(nullptr, SSEKernels());
#endif
    // A variant has to fill every slot, even where it has no code of its own, because the tests
    // call table->kernels[id] without a null check.
    for (const KernelTable* table : tables) {
        for (int id = 0; id < kNumberKernels; ++id) {
            EXPECT_NE(nullptr, table->kernels[id]) << table->name << " " << kKernelShapes[id].name;
        }
    }
    // Compares addresses: the best table has to be the very object that ends the list, not a copy
    // with the same kernels.
    EXPECT_EQ(tables.back(), &BestKernels());
}

// Every 16- and 24-bit value goes to float exactly (x / 2^(bits-1)) and back
// bit for bit, in every variant.
TEST(AudioConverterKernels, EveryIntegerValueSurvivesTheRoundTripThroughFloat)
{
    for (int bits : {16, 24}) {
        const std::size_t values = std::size_t(1) << bits;
        // The kernels used here take 8 channels, so all values fit in values / 8 frames: 65536 / 8
        // = 8192 for 16 bits and 2097152 for 24 bits. Every value appears once.
        const std::size_t frames = values / 8;
        const std::size_t bytes = std::size_t(bits) / 8;
        std::vector<UInt8> integers(values * bytes);
        for (std::size_t i = 0; i < values; ++i) {
            // Index 0 becomes the smallest value and the last index the largest: for 16 bits, 0
            // gives -32768 and 65535 gives 32767.
            WritePackedSample(&integers[i * bytes], SInt32(i) - SInt32(values / 2), bits / 8);
        }
        const int toFloat = bits == 24 ? kS24To8Float : kS16To8Float;
        const int fromFloat = bits == 24 ? k8FloatToS24 : k8FloatToS16;
        for (const KernelTable* table : Tables()) {
            std::vector<Float32> floats(values);
            table->kernels[toFloat](integers.data(), floats.data(), frames);
            // Mismatches are counted and reported once, because an expectation per sample could
            // print millions of lines for one broken kernel.
            std::size_t inexact = 0;
            for (std::size_t i = 0; i < values; ++i) {
                // An exact comparison is fair here: a Float32 has 24 significant bits, so each of
                // these quotients can be represented without rounding.
                const double expected = std::ldexp(double(SInt32(i) - SInt32(values / 2)), -(bits - 1));
                inexact += floats[i] != expected;
            }
            EXPECT_EQ(0u, inexact) << table->name << " " << bits << "-bit to float";
            std::vector<UInt8> back(integers.size());
            table->kernels[fromFloat](floats.data(), back.data(), frames);
            EXPECT_TRUE(back == integers) << table->name << " " << bits << "-bit round trip";
        }
    }
}

namespace {

// One float and the integer it must become at each width. For example 0.5f * kLSB16 is 2^-16: half
// a step at 16 bits, a tie that goes to 0, but 2^-16 * 2^23 = 128 at 24 bits.
struct EdgeCase {
    Float32 input;
    SInt32 expected16;
    SInt32 expected24;
};

// One integer step on the float scale: 1 / 2^15 for 16 bits and 1 / 2^23 for 24 bits.
constexpr Float32 kLSB16 = 1.0f / 32768.0f;
constexpr Float32 kLSB24 = 1.0f / 8388608.0f;
constexpr SInt32 kMax16 = 32767, kMin16 = -32768, kMax24 = 8388607, kMin24 = -8388608;
const Float32 kInf = std::numeric_limits<Float32>::infinity();
const Float32 kNaN = std::numeric_limits<Float32>::quiet_NaN();

// Values given in LSBs are only meaningful at one width: the other column is
// what that same float gives there.
const EdgeCase kEdgeCases[] = {
    {0.0f, 0, 0},
    {-0.0f, 0, 0},
    {1.0f, kMax16, kMax24},  // +1.0 is the largest integer, not a wrap to the smallest
    {-1.0f, kMin16, kMin24},
    {1.1f, kMax16, kMax24},
    {-1.1f, kMin16, kMin24},
    {kInf, kMax16, kMax24},
    {-kInf, kMin16, kMin24},
    {1e30f, kMax16, kMax24},
    {-1e30f, kMin16, kMin24},
    {kNaN, 0, 0},
    {-kNaN, 0, 0},
    {0.5f * kLSB16, 0, 128},  // ties go to even
    {-0.5f * kLSB16, 0, -128},
    {1.5f * kLSB16, 2, 384},
    {-1.5f * kLSB16, -2, -384},
    {2.5f * kLSB16, 2, 640},
    {0.5f * kLSB24, 0, 0},
    {1.5f * kLSB24, 0, 2},
    {-1.5f * kLSB24, 0, -2},
    {kLSB24, 0, 1},
    {-kLSB24, 0, -1},
    {1.0f - 0.5f * kLSB24, kMax16, kMax24},  // 8388607.5 clamps before rounding
    {0.75f, 24576, 6291456},
    {-0.25f, -8192, -2097152},
};
// The table has 25 entries. As that is odd, each further pass through the table puts a value on a
// different channel when a frame has 2, 4 or 8 of them.
constexpr std::size_t kEdgeCount = sizeof kEdgeCases / sizeof kEdgeCases[0];

}  // namespace

// One table of edge values through every float-to-integer kernel of every
// variant, at every lane position and with vector tails.
TEST(AudioConverterKernels, EdgeValuesRoundSaturateAndMapNaNToZeroInEveryVariant)
{
    for (const KernelTable* table : Tables()) {
        for (int id = 0; id < kNumberKernels; ++id) {
            const KernelShape& shape = kKernelShapes[id];
            if (shape.toFloat) {
                continue;
            }
            const int bits = int(shape.integerBits);
            const std::size_t bytes = bits / 8;
            for (std::size_t frames : kFrameCounts) {
                // Starting at entry 0, 3, 6 and so on lets even a one-frame run meet many of the
                // values. With shift 3, the first channel of the first frame gets -1.0 instead of
                // 0.0.
                for (std::size_t shift = 0; shift < kEdgeCount; shift += 3) {
                    std::vector<Float32> in(frames * shape.floatChannels);
                    for (std::size_t i = 0; i < in.size(); ++i) {
                        in[i] = kEdgeCases[(i + shift) % kEdgeCount].input;
                    }
                    // The integer side has 8 channels whatever the float side has, hence frames *
                    // 8 samples of output.
                    const auto out = RunKernel(table->kernels[id], in, frames, frames * 8 * bytes);
                    for (std::size_t f = 0; f < frames; ++f) {
                        for (std::size_t c = 0; c < 8; ++c) {
                            // Channels the float side doesn't have must come out as silence, so
                            // zero is the expectation unless the channel has an input.
                            SInt32 expected = 0;
                            if (c < shape.floatChannels) {
                                // Repeats the index used for filling, with i = f * floatChannels +
                                // c, so the expected value belongs to the same table entry as the
                                // input.
                                const EdgeCase& edge = kEdgeCases[(f * shape.floatChannels + c + shift) % kEdgeCount];
                                expected = bits == 16 ? edge.expected16 : edge.expected24;
                            }
                            // Stops at the first mismatch, since one bad kernel would fail at many
                            // positions. The modulo in the message only keeps the index inside the
                            // input for channels that have no sample of their own.
                            ASSERT_EQ(expected, ReadPackedSample(&out[(f * 8 + c) * bytes], bits / 8))
                                << table->name << " " << shape.name << " frames " << frames << " frame " << f
                                << " channel " << c << " input " << in[(f * shape.floatChannels + c) % in.size()];
                        }
                    }
                }
            }
        }
    }
}

// Integer edge values through every integer-to-float kernel of every variant:
// exact quotients, and only the first channels kept.
TEST(AudioConverterKernels, IntegerToFloatIsExactAndKeepsTheFirstChannelsInEveryVariant)
{
    // Next to zero and the limits, values such as 255, 256 and -256 sit on byte boundaries, where
    // samples put together wrongly from packed bytes or with a wrong sign extension show up.
    const SInt32 edges24[] = {0, 1, -1, kMax24, kMin24, 0x400000, -0x400000, 0x123456, -0x123456, 255, 256, -256};
    const SInt32 edges16[] = {0, 1, -1, kMax16, kMin16, 0x4000, -0x4000, 0x1234, -0x1234, 255, 256, -256};
    for (const KernelTable* table : Tables()) {
        for (int id = 0; id < kNumberKernels; ++id) {
            const KernelShape& shape = kKernelShapes[id];
            if (!shape.toFloat) {
                continue;
            }
            const int bits = int(shape.integerBits);
            const std::size_t bytes = bits / 8;
            const SInt32* edges = bits == 24 ? edges24 : edges16;
            // Has to match the length of both edge arrays, since either may be selected above.
            const std::size_t count = 12;
            for (std::size_t frames : kFrameCounts) {
                std::vector<UInt8> in(frames * 8 * bytes);
                for (std::size_t i = 0; i < frames * 8; ++i) {
                    // The step of 5 shares no factor with 12, so any 12 samples in a row use every
                    // edge value once. For one frame the first samples take entries 1, 6 and 11.
                    WritePackedSample(&in[i * bytes], edges[(i * 5 + frames) % count], bits / 8);
                }
                const auto out = RunKernel(table->kernels[id], in, frames, frames * shape.floatChannels * 4);
                for (std::size_t f = 0; f < frames; ++f) {
                    for (std::size_t c = 0; c < shape.floatChannels; ++c) {
                        Float32 value;
                        // The output is a byte vector, so the float is copied out rather than read
                        // through a cast pointer, which would break the aliasing rules.
                        std::memcpy(&value, &out[(f * shape.floatChannels + c) * 4], 4);
                        // The source index steps by 8 per frame even if fewer channels are kept:
                        // frame 1, channel 0 is sample 8. A kernel that packed the channels
                        // wrongly would read sample 2 or 4 there.
                        const SInt32 source = edges[((f * 8 + c) * 5 + frames) % count];
                        ASSERT_EQ(std::ldexp(double(source), -(bits - 1)), double(value))
                            << table->name << " " << shape.name << " frames " << frames << " frame " << f << " channel "
                            << c;
                    }
                }
            }
        }
    }
}

// Random data, including the edges: every variant writes the same bytes as
// the scalar kernels, and the general path agrees with the fast paths.
TEST(AudioConverterKernels, VariantsAndTheGeneralPathAgreeOnRandomData)
{
    std::mt19937 random(1234);
    // 1471 is 16 * 91 + 15, so blocks of 2, 4, 8 or 16 frames all leave a tail.
    const std::size_t frames = 1471;
    for (int id = 0; id < kNumberKernels; ++id) {
        const KernelShape& shape = kKernelShapes[id];
        const std::size_t bytes = shape.integerBits / 8;
        // The same shape described for the general path: little-endian integers in 8 channels, and
        // floats in the host's byte order, where the last flag is true only on a big-endian host.
        const SampleLayout integer{UInt32(bytes), 8, false, false};
        const SampleLayout floating{4, shape.floatChannels, true, kAudioFormatFlagsNativeEndian != 0};
        std::vector<UInt8> in(frames * (shape.toFloat ? 8 * bytes : shape.floatChannels * 4));
        if (shape.toFloat) {
            // Any byte pattern is a valid integer sample, so raw random bytes will do. Raw bytes
            // taken as floats would mostly be far too large or too small to test rounding.
            for (auto& byte : in) {
                byte = UInt8(random());
            }
        } else {
            // The range goes past full scale on purpose, so that some of the ordinary random
            // values have to clamp as well.
            std::uniform_real_distribution<Float32> level(-1.2f, 1.2f);
            for (std::size_t i = 0; i < in.size() / 4; ++i) {
                // Every seventh sample comes from the edge table. As 7 and 25 share no factor, all
                // 25 entries have been used after 175 samples.
                const Float32 value = (i % 7 == 0) ? kEdgeCases[i % kEdgeCount].input : level(random);
                std::memcpy(&in[i * 4], &value, 4);
            }
        }
        const std::size_t outBytes = frames * (shape.toFloat ? shape.floatChannels * 4 : 8 * bytes);
        const auto reference = RunKernel(ScalarKernels().kernels[id], in, frames, outBytes);
        for (const KernelTable* table : Tables()) {
            EXPECT_TRUE(RunKernel(table->kernels[id], in, frames, outBytes) == reference)
                << table->name << " " << shape.name;
        }
        std::vector<UInt8> general(outBytes);
        // The general path must give identical bytes, so a format's sound doesn't depend on
        // whether a fast kernel exists for it.
        ConvertGeneric(shape.toFloat ? integer : floating, shape.toFloat ? floating : integer, in.data(),
                       general.data(), frames);
        EXPECT_TRUE(general == reference) << "general path " << shape.name;
    }
}

namespace {

// One readable page between two inaccessible ones: a buffer placed flush
// against either end faults on any access past that end.
class FencedPage {
public:
    FencedPage()
    {
        // Access rights apply to whole pages, so the size is asked from the system instead of
        // assumed.
        mSize = std::size_t(sysconf(_SC_PAGESIZE));
        // All three pages are reserved without access first and only the middle one is opened.
        // That way the neighbours are sure to belong to this mapping and to stay closed.
        void* base = mmap(nullptr, 3 * mSize, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        EXPECT_NE(MAP_FAILED, base);
        mBase = static_cast<UInt8*>(base);
        EXPECT_EQ(0, mprotect(mBase + mSize, mSize, PROT_READ | PROT_WRITE));
    }
    ~FencedPage() { munmap(mBase, 3 * mSize); }
    // A copy would unmap the same three pages a second time.
    FencedPage(const FencedPage&) = delete;
    FencedPage& operator=(const FencedPage&) = delete;

    // Where size bytes start flush against the page's start or its end.
    UInt8* Place(std::size_t size, bool atEnd) { return mBase + mSize + (atEnd ? mSize - size : 0); }

private:
    // Start of the front fence; the usable bytes begin one page later. On a 4096-byte page, 4064
    // bytes placed at the end start 32 bytes into the usable page, and size must never exceed the
    // page.
    UInt8* mBase = nullptr;
    std::size_t mSize = 0;
};

}  // namespace

// Every frame count from 0 to 40, so every tail behind every block size and
// every way a vector kernel may split its work (the AVX-512 kernels' masked
// tails included), and the longest runs a page holds, with source and destination
// each flush against an inaccessible page in front or behind: a kernel that
// reads or writes a byte outside its buffers faults. Every variant writes what
// the scalar kernels write.
TEST(AudioConverterKernels, EveryFrameCountStaysWithinTheBuffersAndMatchesTheScalarKernels)
{
    FencedPage sourcePage, destinationPage;
    std::mt19937 random(99);
    std::uniform_real_distribution<Float32> level(-1.2f, 1.2f);
    for (int id = 0; id < kNumberKernels; ++id) {
        const KernelShape& shape = kKernelShapes[id];
        // Bytes per frame on each side: 8 channels of 24 bits take 24 bytes, 2 floats take 8. The
        // shape's direction then decides which one is the input.
        const std::size_t integerFrame = 8 * shape.integerBits / 8, floatFrame = shape.floatChannels * 4;
        const std::size_t inFrame = shape.toFloat ? integerFrame : floatFrame;
        const std::size_t outFrame = shape.toFloat ? floatFrame : integerFrame;
        // Every count up to 40 (each kernel's blocks and tails), then the
        // longest runs that still fit the page (127 frames of 8 floats).
        std::vector<std::size_t> counts;
        // With 0 frames the end placement points at the closed page itself, so a kernel that
        // touches even one byte faults.
        for (std::size_t frames = 0; frames <= 40; ++frames) {
            counts.push_back(frames);
        }
        counts.insert(counts.end(), {63, 64, 65, 126, 127});
        for (std::size_t frames : counts) {
            std::vector<UInt8> in(frames * inFrame);
            if (shape.toFloat) {
                for (auto& byte : in) {
                    byte = UInt8(random());
                }
            } else {
                for (std::size_t i = 0; i < in.size() / 4; ++i) {
                    const Float32 value = (i % 5 == 0) ? kEdgeCases[i % kEdgeCount].input : level(random);
                    std::memcpy(&in[i * 4], &value, 4);
                }
            }
            std::vector<UInt8> reference(frames * outFrame);
            ScalarKernels().kernels[id](in.data(), reference.data(), frames);
            for (const KernelTable* table : Tables()) {
                // Bit 0 of placement moves the source to the end of its page and bit 1 the
                // destination, so 0 to 3 cover all four combinations. End placements also produce
                // addresses without vector alignment: 24 bytes at the end of a 4096-byte page
                // start at offset 4072.
                for (int placement = 0; placement < 4; ++placement) {
                    UInt8* source = sourcePage.Place(in.size(), placement & 1);
                    UInt8* destination = destinationPage.Place(reference.size(), placement & 2);
                    // An empty vector may return a null pointer, which memcpy must not get even
                    // for zero bytes.
                    if (!in.empty()) {
                        std::memcpy(source, in.data(), in.size());
                        // Refilled before each call, because the correct output of the previous
                        // variant would otherwise hide a kernel that writes too little.
                        std::memset(destination, kGuard, reference.size());
                    }
                    table->kernels[id](source, destination, frames);
                    ASSERT_TRUE(reference.empty() || std::memcmp(destination, reference.data(), reference.size()) == 0)
                        << table->name << " " << shape.name << " frames " << frames << " placement " << placement;
                }
            }
        }
    }
}

// Where the processor has AVX-512 (F, BW, VL), the 8-channel float-to-integer
// shapes run its own kernels; the others may stay with AVX2.
TEST(AudioConverterKernels, TheBestTableUsesTheAVX512FloatToIntegerKernelsWhereAvailable)
{
    const KernelTable* avx512 = AVX512Kernels();
    const KernelTable* avx2 = AVX2Kernels();
    // A missing variant is reported as a null table. The comparison below needs both tables, so
    // the test is skipped if either one is absent.
    if (avx512 == nullptr || avx2 == nullptr) {
        GTEST_SKIP() << "this processor has no AVX-512";
    }
    EXPECT_EQ(&BestKernels(), avx512);
    for (int id : {k8FloatToS24, k8FloatToS16}) {
        // Different addresses show that the table has its own entry for these shapes and doesn't
        // just borrow the AVX2 one.
        EXPECT_NE(avx512->kernels[id], avx2->kernels[id]) << kKernelShapes[id].name;
    }
}

TEST(AudioConverter, PicksAFastPathForTheUnitShapesOnly)
{
    const auto unit24 = Format(24, 8, kSignedPacked), unit16 = Format(16, 8, kSignedPacked);
    // Each channel count is checked once in each direction, with 24 bits towards float and 16 bits
    // back.
    for (UInt32 channels : {8u, 4u, 2u}) {
        const auto floats = Format(32, channels, kNativeFloat);
        EXPECT_NE(nullptr, FindKernel(BestKernels(), unit24, floats)) << channels;
        EXPECT_NE(nullptr, FindKernel(BestKernels(), floats, unit16)) << channels;
    }
    // Null means no kernel matches. The four cases each break one condition: a channel count other
    // than 8, 4 or 2 for the floats, swapped integers, swapped floats, and an integer side without
    // 8 channels.
    EXPECT_EQ(nullptr, FindKernel(BestKernels(), unit24, Format(32, 6, kNativeFloat)));
    EXPECT_EQ(nullptr,
              FindKernel(BestKernels(), Format(24, 8, kSignedPacked | kOtherEndian), Format(32, 8, kNativeFloat)));
    EXPECT_EQ(nullptr, FindKernel(BestKernels(), unit24, Format(32, 8, kNativeFloat | kOtherEndian)));
    EXPECT_EQ(nullptr, FindKernel(BestKernels(), Format(24, 2, kSignedPacked), Format(32, 2, kNativeFloat)));
}

TEST(AudioConverter, RefusesWhatItCannotConvertAndLeavesTheOutputAlone)
{
    const auto good = Format(24, 8, kSignedPacked);
    // Takes a fresh copy of the good format for each change, so the entries made with it start
    // from something convertible and the change is what causes the refusal.
    auto with = [&](auto change) {
        auto format = good;
        change(format);
        return format;
    };
    const AudioStreamBasicDescription refused[] = {
        with([](auto& f) { f.mFormatID = FourCC("ac-3"); }),
        with([](auto& f) { f.mFormatFlags = kAudioFormatFlagIsPacked; }),  // unsigned
        with([](auto& f) { f.mFormatFlags |= kAudioFormatFlagIsNonInterleaved; }),
        Format(8, 8, kSignedPacked),
        Format(64, 2, kNativeFloat),
        Format(16, 2, kNativeFloat),
        with([](auto& f) { f.mBitsPerChannel = 20; }),
        with([](auto& f) { f.mBytesPerFrame = f.mBytesPerPacket = 32; }),  // 24 bits in 4 bytes
        with([](auto& f) { f.mFramesPerPacket = 2; }),
        with([](auto& f) { f.mBytesPerPacket = 0; }),
        with([](auto& f) {
            // The byte counts go to zero together with the channels, so the sizes still agree with
            // each other and only the channel count is left to object to.
            f.mChannelsPerFrame = 0;
            f.mBytesPerFrame = f.mBytesPerPacket = 0;
        }),
        with([](auto& f) { f.mSampleRate = 44100.0; }),
        with([](auto& f) { f.mSampleRate = 0.0; }),
    };
    // The accepted partner runs at 48000, so the entry at 44100 is refused because the rates
    // differ: the converter doesn't resample.
    const auto floats = Format(32, 8, kNativeFloat);
    for (const auto& format : refused) {
        // A marker that is never dereferenced. If a refused creation stored anything, even null,
        // the comparison at the end of the pass would show it.
        AudioConverterRef converter = reinterpret_cast<AudioConverterRef>(0x1);
        EXPECT_EQ(kAudioConverterErr_FormatNotSupported, AudioConverterNew(&format, &floats, &converter))
            << FourCCText(format.mFormatID).c_str() << " flags " << format.mFormatFlags << " bits "
            << format.mBitsPerChannel << " rate " << format.mSampleRate;
        // Each format is tried as the destination too, since both sides have to be checked.
        EXPECT_EQ(kAudioConverterErr_FormatNotSupported, AudioConverterNew(&floats, &format, &converter));
        EXPECT_EQ(reinterpret_cast<AudioConverterRef>(0x1), converter);
    }
    AudioConverterRef converter = nullptr;
    // A missing argument is reported as paramErr, distinct from an unsupported format, and nothing
    // is stored in converter.
    EXPECT_EQ(paramErr, AudioConverterNew(nullptr, &floats, &converter));
    EXPECT_EQ(paramErr, AudioConverterNew(&good, nullptr, &converter));
    EXPECT_EQ(paramErr, AudioConverterNew(&good, &floats, nullptr));
    EXPECT_EQ(nullptr, converter);
}

TEST(AudioConverter, AcceptsEveryWidthAndByteOrder)
{
    for (UInt32 sourceBits : {16u, 24u, 32u}) {
        for (UInt32 sourceOrder : {0u, UInt32(kAudioFormatFlagIsBigEndian)}) {
            // 12 channels go beyond the 8 of the source, so creation has to accept extra
            // destination channels as well as fewer.
            for (UInt32 destinationChannels : {1u, 2u, 8u, 12u}) {
                const auto source = Format(sourceBits, 8, kSignedPacked | sourceOrder);
                for (const auto& destination :
                     {Format(32, destinationChannels, kAudioFormatFlagIsFloat | kAudioFormatFlagIsBigEndian),
                      Format(32, destinationChannels, kNativeFloat), Format(16, destinationChannels, kSignedPacked),
                      Format(24, destinationChannels, kSignedPacked | kAudioFormatFlagIsBigEndian),
                      Format(32, destinationChannels, kAudioFormatFlagIsSignedInteger)}) {
                    AudioConverterRef converter = nullptr;
                    // The destinations include 32-bit formats without the packed flag: those
                    // samples fill their container, so the flag makes no difference to acceptance.
                    EXPECT_EQ(noErr, AudioConverterNew(&source, &destination, &converter));
                    EXPECT_EQ(noErr, AudioConverterDispose(converter));
                }
            }
        }
    }
}

// The unit's packets always carry 8 channels; a 2-channel client keeps the
// first two, and on the way back the missing six are silent.
TEST(AudioConverter, DropsExtraChannelsAndZeroFillsMissingOnes)
{
    for (UInt32 bits : {16u, 24u}) {
        const std::size_t bytes = bits / 8, frames = 5;
        std::vector<UInt8> packet(frames * 8 * bytes);
        for (std::size_t i = 0; i < frames * 8; ++i) {
            // Numbering from 1 keeps every sample nonzero and different, so a dropped or swapped
            // channel can't pass unnoticed. The largest, 40 * 64 = 2560, fits 16 bits.
            WritePackedSample(&packet[i * bytes], SInt32(i + 1) * 64, int(bits) / 8);
        }
        // Kept to prove that converting leaves the source untouched.
        const std::vector<UInt8> packetCopy = packet;
        for (UInt32 channels : {1u, 2u, 4u, 6u, 8u}) {
            Converter in(Format(bits, 8, kSignedPacked), Format(32, channels, kNativeFloat));
            // -9 can't come out of an integer sample, so any float left unwritten stands out.
            std::vector<Float32> floats(frames * channels, -9.0f);
            // size works both ways: it gives the room in bytes on the way in and returns the bytes
            // written.
            UInt32 size = UInt32(floats.size() * 4);
            ASSERT_EQ(noErr,
                      AudioConverterConvertBuffer(in.ref, UInt32(packet.size()), packet.data(), &size, floats.data()));
            EXPECT_EQ(floats.size() * 4, size);
            for (std::size_t f = 0; f < frames; ++f) {
                for (std::size_t c = 0; c < channels; ++c) {
                    // The packet steps by 8 samples per frame, the floats by channels. At 16 bits,
                    // frame 1 channel 0 is 9 * 64 = 576, which gives 576 / 32768 = 0.017578125.
                    EXPECT_EQ(std::ldexp(double((f * 8 + c + 1) * 64), -int(bits - 1)), floats[f * channels + c])
                        << bits << " bits, " << channels << " channels";
                }
            }
            EXPECT_TRUE(packet == packetCopy);

            Converter out(Format(32, channels, kNativeFloat), Format(bits, 8, kSignedPacked));
            // Prefilled with a nonzero byte, so the zeros expected in the missing channels must
            // have been written by the converter.
            std::vector<UInt8> back(packet.size(), 0x77);
            size = UInt32(back.size());
            ASSERT_EQ(noErr, AudioConverterConvertBuffer(out.ref, UInt32(floats.size() * 4), floats.data(), &size,
                                                         back.data()));
            EXPECT_EQ(back.size(), size);
            for (std::size_t f = 0; f < frames; ++f) {
                for (std::size_t c = 0; c < 8; ++c) {
                    const SInt32 expected = c < channels ? SInt32(f * 8 + c + 1) * 64 : 0;
                    EXPECT_EQ(expected, ReadPackedSample(&back[(f * 8 + c) * bytes], int(bits) / 8))
                        << bits << " bits, " << channels << " channels, channel " << c;
                }
            }
        }
    }
}

// The muxer's sync pattern arrives as big-endian float; clients get native
// float, also with fewer channels.
TEST(AudioConverter, SwapsBigEndianFloatIntoNativeFloat)
{
    const Float32 values[8] = {0.5f, -0.25f, 1.0f, -1.0f, 0.125f, 3.0f, -0.0f, 1e-3f};
    std::vector<UInt8> pattern(2 * 32);
    for (std::size_t i = 0; i < 16; ++i) {
        UInt32 word;
        std::memcpy(&word, &values[i % 8], 4);
        // Writing the top byte first by shifting gives big-endian data on any host, without asking
        // for the host's own order.
        pattern[i * 4] = UInt8(word >> 24);
        pattern[i * 4 + 1] = UInt8(word >> 16);
        pattern[i * 4 + 2] = UInt8(word >> 8);
        pattern[i * 4 + 3] = UInt8(word);
    }
    // The flags the driver gives the pattern: float and big-endian, no packed bit.
    Converter sync(Format(32, 8, kAudioFormatFlagIsFloat | kAudioFormatFlagIsBigEndian), Format(32, 2, kNativeFloat));
    Float32 out[4] = {};
    UInt32 size = sizeof out;
    ASSERT_EQ(noErr, AudioConverterConvertBuffer(sync.ref, UInt32(pattern.size()), pattern.data(), &size, out));
    EXPECT_EQ(sizeof out, size);
    EXPECT_EQ(0.5f, out[0]);
    EXPECT_EQ(-0.25f, out[1]);
    // Both frames hold the same values, so the second must begin with 0.5 again. Stepping by the 2
    // output channels instead of the 8 input ones would give 1.0 here.
    EXPECT_EQ(0.5f, out[2]);
    EXPECT_EQ(-0.25f, out[3]);
}

TEST(AudioConverter, ThirtyTwoBitIntegersSaturateAndRoundTrip)
{
    Converter toInt(Format(32, 1, kNativeFloat), Format(32, 1, kSignedPacked));
    // 1.0 scales to 2^31, one more than the largest SInt32, and has to clamp; -1.0 reaches the
    // smallest value exactly. 0.5 gives 2^30, and NaN becomes 0.
    const Float32 in[] = {1.0f, -1.0f, 2.0f, kNaN, 0.5f, -kInf};
    SInt32 out[6] = {};
    UInt32 size = sizeof out;
    ASSERT_EQ(noErr, AudioConverterConvertBuffer(toInt.ref, sizeof in, in, &size, out));
    EXPECT_EQ(std::numeric_limits<SInt32>::max(), out[0]);
    EXPECT_EQ(std::numeric_limits<SInt32>::min(), out[1]);
    EXPECT_EQ(std::numeric_limits<SInt32>::max(), out[2]);
    EXPECT_EQ(0, out[3]);
    EXPECT_EQ(1 << 30, out[4]);
    EXPECT_EQ(std::numeric_limits<SInt32>::min(), out[5]);

    // Integer to integer goes through double: 32-bit values stay exact.
    Converter swap(Format(32, 1, kSignedPacked), Format(32, 1, kSignedPacked | kAudioFormatFlagIsBigEndian));
    const SInt32 ints[] = {0x12345678, -0x7654321, std::numeric_limits<SInt32>::max()};
    UInt8 swapped[12] = {};
    size = sizeof swapped;
    ASSERT_EQ(noErr, AudioConverterConvertBuffer(swap.ref, sizeof ints, ints, &size, swapped));
    // The first sample becomes the bytes 12 34 56 78. Passing through a 24-bit float significand
    // would have rounded it to 0x12345680, so the 0x78 at index 3 proves the precision.
    EXPECT_EQ(0x12, swapped[0]);
    EXPECT_EQ(0x78, swapped[3]);
    EXPECT_EQ(0x7F, swapped[8]);
    EXPECT_EQ(0xFF, swapped[11]);
}

// Exact-size heap buffers, so that AddressSanitizer sees any read or write
// past either end; guard bytes catch writes in a plain build.
TEST(AudioConverter, NeverWritesPastTheOutputSizeAndTakesOnlyWholeFrames)
{
    // A source and destination pair. The list mixes widths, channel counts and byte orders, so
    // that both growing and shrinking frames are met.
    struct Case {
        AudioStreamBasicDescription source, destination;
    };
    const Case cases[] = {
        {Format(24, 8, kSignedPacked), Format(32, 8, kNativeFloat)},
        {Format(24, 8, kSignedPacked), Format(32, 2, kNativeFloat)},
        {Format(16, 8, kSignedPacked), Format(32, 4, kNativeFloat)},
        {Format(32, 8, kNativeFloat), Format(24, 8, kSignedPacked)},
        {Format(32, 2, kNativeFloat), Format(24, 8, kSignedPacked)},
        {Format(32, 4, kNativeFloat), Format(16, 8, kSignedPacked)},
        {Format(32, 8, kAudioFormatFlagIsFloat | kAudioFormatFlagIsBigEndian), Format(32, 6, kNativeFloat)},
        {Format(16, 2, kSignedPacked | kAudioFormatFlagIsBigEndian), Format(24, 3, kSignedPacked)},
    };
    for (const Case& c : cases) {
        Converter converter(c.source, c.destination);
        for (std::size_t frames : {1u, 3u, 5u, 9u, 1471u}) {
            // Input of frames whole frames plus a partial one; output room
            // for one frame less plus a partial one.
            const std::size_t inSize = frames * c.source.mBytesPerFrame + c.source.mBytesPerFrame / 2;
            // Room for frames - 1 whole frames and all but one byte of another. With 3 frames of
            // 32 bytes that is 2 * 32 + 31 = 95, of which 64 may be used; with 1 frame it is 31,
            // so nothing may be written.
            const std::size_t room = (frames - 1) * c.destination.mBytesPerFrame + c.destination.mBytesPerFrame - 1;
            std::unique_ptr<UInt8[]> in(new UInt8[inSize]);
            std::memset(in.get(), 0x11, inSize);
            std::unique_ptr<UInt8[]> out(new UInt8[room + 16]);
            std::memset(out.get(), kGuard, room + 16);
            UInt32 size = UInt32(room);
            ASSERT_EQ(noErr, AudioConverterConvertBuffer(converter.ref, UInt32(inSize), in.get(), &size, out.get()));
            // The input holds one whole frame more than the output can take, so the output limit
            // decides, and the partial frames on both sides are left out.
            EXPECT_EQ((frames - 1) * c.destination.mBytesPerFrame, size);
            // The check begins at size and not at room, so the unused part of the last frame has
            // to be untouched too.
            for (std::size_t i = size; i < room + 16; ++i) {
                ASSERT_EQ(kGuard, out[i]) << "byte " << i << " of " << room;
            }

            // The second call has room for exactly the whole frames and no spare byte, so all of
            // them must be converted this time.
            std::unique_ptr<UInt8[]> exact(new UInt8[frames * c.destination.mBytesPerFrame]);
            size = UInt32(frames * c.destination.mBytesPerFrame);
            ASSERT_EQ(noErr, AudioConverterConvertBuffer(converter.ref, UInt32(frames * c.source.mBytesPerFrame),
                                                         in.get(), &size, exact.get()));
            EXPECT_EQ(frames * c.destination.mBytesPerFrame, size);
        }
    }
}

TEST(AudioConverter, BadBuffersGetAStatusAndChangeNothing)
{
    Converter converter(Format(16, 8, kSignedPacked), Format(32, 8, kNativeFloat));
    std::vector<UInt8> in(64, 0x22);
    std::vector<UInt8> out(128, kGuard);
    // A source frame has 16 bytes and a float frame 32, so 64 bytes in are 4 frames and need
    // exactly these 128 bytes. The sizes are therefore valid in each refused call below.
    UInt32 size = 128;
    EXPECT_EQ(paramErr, AudioConverterConvertBuffer(nullptr, 64, in.data(), &size, out.data()));
    EXPECT_EQ(paramErr, AudioConverterConvertBuffer(converter.ref, 64, in.data(), nullptr, out.data()));
    EXPECT_EQ(paramErr, AudioConverterConvertBuffer(converter.ref, 64, nullptr, &size, out.data()));
    EXPECT_EQ(paramErr, AudioConverterConvertBuffer(converter.ref, 64, in.data(), &size, nullptr));
    // In place: the output would overwrite input not yet read.
    std::vector<UInt8> shared(128, 0x22);
    EXPECT_EQ(paramErr, AudioConverterConvertBuffer(converter.ref, 64, shared.data(), &size, shared.data()));
    // Still the original room: a refused call must not report a byte count.
    EXPECT_EQ(128u, size);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](UInt8 b) { return b == kGuard; }));
    EXPECT_TRUE(std::all_of(shared.begin(), shared.end(), [](UInt8 b) { return b == 0x22; }));

    // Nothing to convert is no error: zero bytes written.
    EXPECT_EQ(noErr, AudioConverterConvertBuffer(converter.ref, 0, nullptr, &size, nullptr));
    EXPECT_EQ(0u, size);
    size = 31;  // less than one output frame
    // The input has 4 whole frames, but 31 bytes can't hold one output frame of 32, so the call
    // succeeds without writing.
    EXPECT_EQ(noErr, AudioConverterConvertBuffer(converter.ref, 64, in.data(), &size, out.data()));
    EXPECT_EQ(0u, size);
    EXPECT_EQ(kGuard, out[0]);
}

// The Converter helper depends on this when creation has failed and ref is still null.
TEST(AudioConverter, DisposeOfNothingIsHarmless) { EXPECT_EQ(noErr, AudioConverterDispose(nullptr)); }
