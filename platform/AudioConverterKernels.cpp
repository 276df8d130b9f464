/*
 * Converts packed PCM frames between sample formats, either with a kernel specialised for one pair
 * of formats or with a slower loop that handles every sample layout the converter accepts. A shape
 * list and the kernel tables share one index, so a match found in the list selects the function in
 * whichever table the CPU supports. BestKernels picks that table once, and FindKernel then looks
 * up the format pair. When it finds nothing, the caller runs ConvertGeneric, which takes each
 * sample through a double.
 */
#include "platform/AudioConverterKernels.h"

#include <cmath>
#include <cstring>

#include "platform/AudioConverterSamples.h"

namespace AudioConverterKernels {

// The position here is the kernel's id: FindKernel returns table.kernels[id] for the shape at the
// same id. Reordering or inserting a shape means changing every table alike, or a format pair gets
// a kernel with other sample sizes and writes the wrong number of bytes.
const KernelShape kKernelShapes[kNumberKernels] = {
    {"s24x8_to_f32x8", 24, 8, true},  {"s24x8_to_f32x4", 24, 4, true},  {"s24x8_to_f32x2", 24, 2, true},
    {"s16x8_to_f32x8", 16, 8, true},  {"s16x8_to_f32x4", 16, 4, true},  {"s16x8_to_f32x2", 16, 2, true},
    {"f32x8_to_s24x8", 24, 8, false}, {"f32x4_to_s24x8", 24, 4, false}, {"f32x2_to_s24x8", 24, 2, false},
    {"f32x8_to_s16x8", 16, 8, false}, {"f32x4_to_s16x8", 16, 4, false}, {"f32x2_to_s16x8", 16, 2, false},
};

namespace {

// Adapts the typed template to the untyped Kernel signature, so that each instantiation can sit in
// a table.
template <int Bits, std::size_t FloatChannels>
void ScalarToFloat(const void* source, void* destination, std::size_t frames)
{
    IntegerFramesToFloat<Bits, FloatChannels>(static_cast<const UInt8*>(source), static_cast<Float32*>(destination),
                                              frames);
}

template <int Bits, std::size_t FloatChannels>
void ScalarFromFloat(const void* source, void* destination, std::size_t frames)
{
    FloatFramesToInteger<Bits, FloatChannels>(static_cast<const Float32*>(source), static_cast<UInt8*>(destination),
                                              frames);
}

const KernelTable kScalarTable = {
    "scalar",
    {
        ScalarToFloat<24, 8>,
        ScalarToFloat<24, 4>,
        ScalarToFloat<24, 2>,
        ScalarToFloat<16, 8>,
        ScalarToFloat<16, 4>,
        ScalarToFloat<16, 2>,
        ScalarFromFloat<24, 8>,
        ScalarFromFloat<24, 4>,
        ScalarFromFloat<24, 2>,
        ScalarFromFloat<16, 8>,
        ScalarFromFloat<16, 4>,
        ScalarFromFloat<16, 2>,
    },
};

// Signedness isn't tested here; AudioConverterNew has already refused unsigned integers by the
// time it calls FindKernel.
bool IsUnitInteger(const AudioStreamBasicDescription& format, UInt32 bits)
{
    return (format.mFormatFlags & (kAudioFormatFlagIsFloat | kAudioFormatFlagIsBigEndian)) == 0 &&
           format.mBitsPerChannel == bits && format.mChannelsPerFrame == kUnitChannels;
}

bool IsNativeFloat(const AudioStreamBasicDescription& format)
{
    return (format.mFormatFlags & kAudioFormatFlagIsFloat) != 0 &&
           (format.mFormatFlags & kAudioFormatFlagIsBigEndian) == kAudioFormatFlagsNativeEndian &&
           format.mBitsPerChannel == 32;
}

}  // namespace

// Defined with the vector kernels; null when the build has none.
const KernelTable* SSEKernelTable();
const KernelTable* AVX2KernelTable();
const KernelTable* AVX512KernelTable(bool inWithVBMI);

const KernelTable& ScalarKernels() { return kScalarTable; }

const KernelTable* SSEKernels() { return SSEKernelTable(); }

const KernelTable* AVX2Kernels()
{
#if defined(__x86_64__) || defined(__i386__)
    static const bool supported = [] {
        // The CPU data must be initialised before __builtin_cpu_supports is asked. As a static's
        // initialiser this runs once, even with concurrent first callers.
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return supported ? AVX2KernelTable() : nullptr;
#else
    return nullptr;
#endif
}

const KernelTable* AVX512Kernels()
{
#if defined(__x86_64__) || defined(__i386__)
    // The float-to-integer kernels need AVX512F, BW and VL; the byte
    // permutes of the integer-to-float ones VBMI as well, and without it
    // those shapes stay with AVX2.
    static const bool supported = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0 && __builtin_cpu_supports("avx512f") != 0 &&
               __builtin_cpu_supports("avx512bw") != 0 && __builtin_cpu_supports("avx512vl") != 0;
    }();
    // Must follow the line above, whose initialiser also sets up the CPU data this query reads.
    static const bool withVBMI = supported && __builtin_cpu_supports("avx512vbmi") != 0;
    return supported ? AVX512KernelTable(withVBMI) : nullptr;
#else
    return nullptr;
#endif
}

const KernelTable& BestKernels()
{
    // Tried from widest to narrowest; the scalar table is the fallback, so the pointer is never
    // null. The choice is made on the first call and kept for the life of the process.
    static const KernelTable* best = [] {
        if (const KernelTable* table = AVX512Kernels()) {
            return table;
        }
        if (const KernelTable* table = AVX2Kernels()) {
            return table;
        }
        if (const KernelTable* table = SSEKernels()) {
            return table;
        }
        return &kScalarTable;
    }();
    return *best;
}

// Fills the array from scalar upwards and returns how many entries were set, at least one. Entries
// past the count are left untouched, and the array needs room for all four tables.
std::size_t AvailableKernelTables(const KernelTable* outTables[kMaxKernelTables])
{
    std::size_t count = 0;
    outTables[count++] = &kScalarTable;
    if (const KernelTable* table = SSEKernels()) {
        outTables[count++] = table;
    }
    if (const KernelTable* table = AVX2Kernels()) {
        outTables[count++] = table;
    }
    if (const KernelTable* table = AVX512Kernels()) {
        outTables[count++] = table;
    }
    return count;
}

Kernel FindKernel(const KernelTable& table, const AudioStreamBasicDescription& source,
                  const AudioStreamBasicDescription& destination)
{
    for (int id = 0; id < kNumberKernels; ++id) {
        const KernelShape& shape = kKernelShapes[id];
        // The shape's direction decides which side must be the integer one. For 24-bit integer to
        // stereo float, ids 0 and 1 fail on the channel count and id 2 matches; integer to integer
        // matches nothing and yields null.
        const AudioStreamBasicDescription& integer = shape.toFloat ? source : destination;
        const AudioStreamBasicDescription& floating = shape.toFloat ? destination : source;
        if (IsUnitInteger(integer, shape.integerBits) && IsNativeFloat(floating) &&
            floating.mChannelsPerFrame == shape.floatChannels) {
            return table.kernels[id];
        }
    }
    return nullptr;
}

namespace {

UInt32 LoadWord(const UInt8* p, UInt32 bytes, bool bigEndian)
{
    UInt32 word = 0;
    for (UInt32 i = 0; i < bytes; ++i) {
        // Reads from the most significant byte down. Bytes 01 02 03 give 0x030201 as little-endian
        // and 0x010203 as big-endian; unused high bits stay zero.
        const UInt32 byte = p[bigEndian ? i : bytes - 1 - i];
        word = (word << 8) | byte;
    }
    return word;
}

void StoreWord(UInt8* p, UInt32 bytes, bool bigEndian, UInt32 word)
{
    for (UInt32 i = 0; i < bytes; ++i) {
        // Emits the low byte first, so for a negative 24-bit sample the sign bits above bit 23 are
        // simply dropped.
        p[bigEndian ? bytes - 1 - i : i] = UInt8(word);
        word >>= 8;
    }
}

// One sample as a value in [-1, 1] (any value for float samples). Double
// holds every 32-bit integer exactly.
double Decode(const UInt8* p, const SampleLayout& layout)
{
    const UInt32 word = LoadWord(p, layout.bytesPerSample, layout.isBigEndian);
    if (layout.isFloat) {
        Float32 value;
        std::memcpy(&value, &word, sizeof value);
        return value;
    }
    const UInt32 bits = layout.bytesPerSample * 8;
    // Moves the sample's sign bit to bit 31 and shifts back to extend it: 24-bit 0x800000 becomes
    // -8388608, which scales to exactly -1.0.
    const SInt32 value = SInt32(word << (32 - bits)) >> (32 - bits);
    return std::ldexp(double(value), -int(bits - 1));
}

void Encode(UInt8* p, const SampleLayout& layout, double value)
{
    UInt32 word;
    if (layout.isFloat) {
        const Float32 f = Float32(value);
        std::memcpy(&word, &f, sizeof word);
    } else {
        const int bits = int(layout.bytesPerSample * 8);
        const double scale = std::ldexp(1.0, bits - 1);
        double v = value * scale;
        // NaN would pass both clamps below unchanged, and converting it to an integer is
        // undefined, so it becomes silence.
        if (v != v) {
            v = 0.0;
        }
        v = v < -scale ? -scale : v;
        // Positive full scale has no integer code: for 16 bits, 1.0 scales to 32768 and is held at
        // 32767, while -1.0 fits as -32768. Both limits are whole numbers, so the rounding that
        // follows can't leave the range.
        v = v > scale - 1.0 ? scale - 1.0 : v;
        word = UInt32(SInt32(std::nearbyint(v)));
    }
    StoreWord(p, layout.bytesPerSample, layout.isBigEndian, word);
}

}  // namespace

void ConvertGeneric(const SampleLayout& source, const SampleLayout& destination, const void* sourceData,
                    void* destinationData, std::size_t frames)
{
    const auto* in = static_cast<const UInt8*>(sourceData);
    auto* out = static_cast<UInt8*>(destinationData);
    const std::size_t inFrameBytes = std::size_t(source.bytesPerSample) * source.channels;
    const std::size_t outFrameBytes = std::size_t(destination.bytesPerSample) * destination.channels;
    const UInt32 shared = source.channels < destination.channels ? source.channels : destination.channels;
    for (std::size_t frame = 0; frame < frames; ++frame) {
        // Declared outside the loop because the memset starts where copying stopped. From 2 to 4
        // channels of 16 bits, c ends at 2 and bytes 4 to 7 are cleared; with no extra channels
        // the length is zero. Surplus source channels are skipped when the input advances by a
        // whole frame.
        UInt32 c = 0;
        for (; c < shared; ++c) {
            Encode(out + c * destination.bytesPerSample, destination, Decode(in + c * source.bytesPerSample, source));
        }
        // Channels the source lacks are silent.
        std::memset(out + c * destination.bytesPerSample, 0,
                    outFrameBytes - std::size_t(c) * destination.bytesPerSample);
        in += inFrameBytes;
        out += outFrameBytes;
    }
}

}  // namespace AudioConverterKernels
