/*
 * Allocates, measures, clears, copies and mixes audio buffer lists. Clear and Sum call through two
 * function pointers, set during static initialisation to the widest vector kernel the processor
 * supports and only read after that. Copy works by channel instead: it treats the buffers of a
 * list as one run of channels and asks GetBufferForChannel where each one lies. Sample memory
 * belongs to the caller throughout; only the list record itself is allocated and freed here.
 */
#include "support/CAAudioBufferList.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
// Guards the intrinsic kernels of both Sum and Clear. Where it is undefined, the #if tests below
// read it as 0 and the portable versions are used.
#define KESTRO_SUM_X86 1
#endif

namespace {

#if KESTRO_SUM_X86
// Adds in to out in place, eight samples a round. The loads and stores accept unaligned addresses,
// and the scalar loop finishes the last count % 8 samples.
void SumSSE(const Float32* __restrict in, Float32* __restrict out, std::size_t count)
{
    std::size_t k = 0;
    for (; k + 8 <= count; k += 8) {
        __m128 a = _mm_add_ps(_mm_loadu_ps(out + k), _mm_loadu_ps(in + k));
        __m128 b = _mm_add_ps(_mm_loadu_ps(out + k + 4), _mm_loadu_ps(in + k + 4));
        _mm_storeu_ps(out + k, a);
        _mm_storeu_ps(out + k + 4, b);
    }
    for (; k < count; ++k) {
        out[k] += in[k];
    }
}

__attribute__((target("avx2"))) void SumAVX2(const Float32* __restrict in, Float32* __restrict out, std::size_t count)
{
    std::size_t k = 0;
    // Scalar steps up to a 32-byte boundary of out: the stores and half the
    // loads then never split a cache line.
    for (; k < count && (reinterpret_cast<std::uintptr_t>(out + k) & 31) != 0; ++k) {
        out[k] += in[k];
    }
    // With out already aligned and a count of 100, three rounds here cover 96 samples, the
    // 8-sample loop finds no full vector and the scalar loop adds the last 4.
    for (; k + 32 <= count; k += 32) {
        const __m256 a = _mm256_add_ps(_mm256_loadu_ps(out + k), _mm256_loadu_ps(in + k));
        const __m256 b = _mm256_add_ps(_mm256_loadu_ps(out + k + 8), _mm256_loadu_ps(in + k + 8));
        const __m256 c = _mm256_add_ps(_mm256_loadu_ps(out + k + 16), _mm256_loadu_ps(in + k + 16));
        const __m256 e = _mm256_add_ps(_mm256_loadu_ps(out + k + 24), _mm256_loadu_ps(in + k + 24));
        _mm256_storeu_ps(out + k, a);
        _mm256_storeu_ps(out + k + 8, b);
        _mm256_storeu_ps(out + k + 16, c);
        _mm256_storeu_ps(out + k + 24, e);
    }
    for (; k + 8 <= count; k += 8) {
        _mm256_storeu_ps(out + k, _mm256_add_ps(_mm256_loadu_ps(out + k), _mm256_loadu_ps(in + k)));
    }
    for (; k < count; ++k) {
        out[k] += in[k];
    }
}
// The processors that have AVX-512 move 64 bytes per load and store, as their
// memcpy does; the two streams of a mix need the wider operations to keep up.
__attribute__((target("avx512f"))) void SumAVX512(const Float32* __restrict in, Float32* __restrict out,
                                                  std::size_t count)
{
    std::size_t k = 0;
    // One masked step up to a 64-byte boundary of in: then only the accesses
    // to out may split a cache line (measured a little faster than aligning
    // out, whose loads and stores share each line).
    const std::size_t misaligned = (reinterpret_cast<std::uintptr_t>(in) & 63) / sizeof(Float32);
    // head can be as large as 15, so a count of at least 16 keeps this step inside both buffers;
    // shorter runs are left to the masked tail. For in 20 bytes past a boundary, misaligned is 5,
    // head is 11 and the mask 0x7FF, and the loops go on from sample 11.
    if (misaligned != 0 && count >= 16) {
        const std::size_t head = 16 - misaligned;
        const __mmask16 mask = __mmask16((1u << head) - 1u);
        // The store must be masked too: the loops below start again at head, so samples written
        // beyond it here would be added twice.
        _mm512_mask_storeu_ps(out, mask,
                              _mm512_add_ps(_mm512_maskz_loadu_ps(mask, out), _mm512_maskz_loadu_ps(mask, in)));
        k = head;
    }
    for (; k + 32 <= count; k += 32) {
        const __m512 a = _mm512_add_ps(_mm512_loadu_ps(out + k), _mm512_loadu_ps(in + k));
        const __m512 b = _mm512_add_ps(_mm512_loadu_ps(out + k + 16), _mm512_loadu_ps(in + k + 16));
        _mm512_storeu_ps(out + k, a);
        _mm512_storeu_ps(out + k + 16, b);
    }
    for (; k + 16 <= count; k += 16) {
        _mm512_storeu_ps(out + k, _mm512_add_ps(_mm512_loadu_ps(out + k), _mm512_loadu_ps(in + k)));
    }
    // Between 1 and 15 samples are left, so the mask fits its 16 bits; 9 left give 0x1FF.
    // Masked-out lanes are not accessed, which keeps the step from running past the end of either
    // buffer.
    if (k < count) {
        const __mmask16 mask = __mmask16((1u << (count - k)) - 1u);
        _mm512_mask_storeu_ps(out + k, mask,
                              _mm512_add_ps(_mm512_maskz_loadu_ps(mask, out + k), _mm512_maskz_loadu_ps(mask, in + k)));
    }
}
#else
// out[k] += in[k]. __restrict lets the compiler vectorise the loop; the two
// buffers of a mix never overlap.
void SumPortable(const Float32* __restrict in, Float32* __restrict out, std::size_t count)
{
    for (std::size_t k = 0; k < count; ++k) {
        out[k] += in[k];
    }
}
#endif

// What the sum kernels share: a count in samples, not bytes, which may be 0, and two buffers that
// must not overlap.
typedef void (*SumKernel)(const Float32* __restrict, Float32* __restrict, std::size_t);

SumKernel ChooseSumKernel()
{
#if KESTRO_SUM_X86
    // Fills in the feature data that the queries below read; needed because this may run before
    // the runtime's own constructors have done it.
    __builtin_cpu_init();
    // Widest first: processors with AVX-512 report AVX2 as well, so with the tests swapped this
    // kernel would not be chosen.
    if (__builtin_cpu_supports("avx512f")) {
        return SumAVX512;
    }
    if (__builtin_cpu_supports("avx2")) {
        return SumAVX2;
    }
    return SumSSE;
#else
    return SumPortable;
#endif
}

// Chosen once, before main, so the I/O thread only reads it.
const SumKernel gSumKernel = ChooseSumKernel();

// Clearing a packet's worth of samples (tens of kilobytes, in the cache):
// glibc's memset does it with `rep stosb`, which some processors run far
// slower than plain vector stores (on an AMD EPYC 0.95 times a memcpy of the
// same bytes, against 0.6). clang would turn the loops back into memset
// calls; no_builtin keeps them.
#if defined(__clang__)
#define KESTRO_NO_MEMSET_IDIOM no_builtin("memset")
#else
#define KESTRO_NO_MEMSET_IDIOM
#endif

#if KESTRO_SUM_X86
__attribute__((target("avx512f"), KESTRO_NO_MEMSET_IDIOM)) void ZeroAVX512(void* out, std::size_t bytes)
{
    auto* p = static_cast<char*>(out);
    const __m512i zero = _mm512_setzero_si512();
    std::size_t k = 0;
    // For 1000 bytes this loop clears 768, the 64-byte loop 192 and memset the last 40.
    for (; k + 256 <= bytes; k += 256) {
        _mm512_storeu_si512(p + k, zero);
        _mm512_storeu_si512(p + k + 64, zero);
        _mm512_storeu_si512(p + k + 128, zero);
        _mm512_storeu_si512(p + k + 192, zero);
    }
    for (; k + 64 <= bytes; k += 64) {
        _mm512_storeu_si512(p + k, zero);
    }
    std::memset(p + k, 0, bytes - k);
}

__attribute__((target("avx2"), KESTRO_NO_MEMSET_IDIOM)) void ZeroAVX2(void* out, std::size_t bytes)
{
    auto* p = static_cast<char*>(out);
    const __m256i zero = _mm256_setzero_si256();
    std::size_t k = 0;
    // For 300 bytes, two rounds here clear 256, one 32-byte store follows and memset clears the
    // last 12.
    for (; k + 128 <= bytes; k += 128) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + k), zero);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + k + 32), zero);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + k + 64), zero);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + k + 96), zero);
    }
    for (; k + 32 <= bytes; k += 32) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + k), zero);
    }
    std::memset(p + k, 0, bytes - k);
}
#endif

// Gives memset the signature of a ZeroKernel, for processors where neither vector version can run.
void ZeroMemset(void* out, std::size_t bytes) { std::memset(out, 0, bytes); }

// The second argument counts bytes, unlike the sample count of a SumKernel.
typedef void (*ZeroKernel)(void*, std::size_t);

ZeroKernel ChooseZeroKernel()
{
#if KESTRO_SUM_X86
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f")) {
        return ZeroAVX512;
    }
    if (__builtin_cpu_supports("avx2")) {
        return ZeroAVX2;
    }
#endif
    return ZeroMemset;
}

// Set during static initialisation, like gSumKernel, so Clear and Sum are not for use from static
// constructors in other files.
const ZeroKernel gZeroKernel = ChooseZeroKernel();

}  // namespace

UInt32 CAAudioBufferList::CalculateByteSize(UInt32 numberBuffers) { return AudioBufferListSize(numberBuffers); }

AudioBufferList* CAAudioBufferList::Create(UInt32 numberBuffers)
{
    // Worked out in std::size_t, so a large numberBuffers does not wrap at 32 bits on a 64-bit
    // host. Starting from the offset of mBuffers counts any padding in front of the first record.
    std::size_t size =
        std::size_t(offsetof(AudioBufferList, mBuffers)) + std::size_t(numberBuffers) * sizeof(AudioBuffer);
    if (size < sizeof(AudioBufferList)) {
        size = sizeof(AudioBufferList);  // the record type always declares one buffer
    }
    // The zero fill leaves each mData null, which Clear and Sum skip, so they accept the list
    // before any sample memory is attached.
    auto* list = static_cast<AudioBufferList*>(std::calloc(1, size));
    if (list != nullptr) {
        list->mNumberBuffers = numberBuffers;
    }
    return list;
}

// Pairs with the calloc in Create; a list from new or on the stack must not come here.
void CAAudioBufferList::Destroy(AudioBufferList* list) { std::free(list); }

UInt32 CAAudioBufferList::GetTotalNumberChannels(const AudioBufferList& list)
{
    UInt32 total = 0;
    for (UInt32 i = 0; i < list.mNumberBuffers; ++i) {
        total += list.mBuffers[i].mNumberChannels;
    }
    return total;
}

// Walks the buffers, taking each one's channel count off channel until the rest fits. With buffers
// of 2, 1 and 2 channels, channel 3 becomes 1 after the first and 0 after the second, giving
// buffer 2, channel 0. A buffer without channels is stepped over.
bool CAAudioBufferList::GetBufferForChannel(const AudioBufferList& list, UInt32 channel, UInt32& outBufferNumber,
                                            UInt32& outBufferChannel)
{
    UInt32 buffer = 0;
    while (buffer < list.mNumberBuffers && channel >= list.mBuffers[buffer].mNumberChannels) {
        channel -= list.mBuffers[buffer].mNumberChannels;
        ++buffer;
    }
    if (buffer >= list.mNumberBuffers) {
        return false;
    }
    outBufferNumber = buffer;
    outBufferChannel = channel;
    return true;
}

void CAAudioBufferList::Clear(AudioBufferList& list)
{
    for (UInt32 i = 0; i < list.mNumberBuffers; ++i) {
        AudioBuffer& buffer = list.mBuffers[i];
        if (buffer.mData != nullptr) {
            // Trusts mDataByteSize, which must not exceed the memory behind mData.
            gZeroKernel(buffer.mData, buffer.mDataByteSize);
        }
    }
}

// Looks up source and destination separately for each channel, so the two lists may be laid out
// differently: one interleaved stereo buffer can be copied into two mono buffers, or the reverse.
void CAAudioBufferList::Copy(const AudioBufferList& in, AudioBufferList& out, UInt32 outStartChannel)
{
    const UInt32 inChannels = GetTotalNumberChannels(in);
    for (UInt32 channel = 0; channel < inChannels; ++channel) {
        UInt32 inBuffer = 0, inChannel = 0, outBuffer = 0, outChannel = 0;
        // The middle test stops outStartChannel + channel from wrapping round to a low channel of
        // out. Once out has no such channel, later ones cannot exist either, so the copy ends.
        if (!GetBufferForChannel(in, channel, inBuffer, inChannel) || outStartChannel > ~UInt32(0) - channel ||
            !GetBufferForChannel(out, outStartChannel + channel, outBuffer, outChannel)) {
            return;
        }
        const AudioBuffer& source = in.mBuffers[inBuffer];
        AudioBuffer& destination = out.mBuffers[outBuffer];
        // Skips just this channel, since later ones may lie in buffers that do have data.
        if (source.mData == nullptr || destination.mData == nullptr) {
            continue;
        }
        // Channel counts are not zero here: GetBufferForChannel found the
        // channel inside each buffer.
        const UInt32 inStride = source.mNumberChannels;
        const UInt32 outStride = destination.mNumberChannels;
        // A stereo buffer of 4096 bytes holds 1024 samples, so 512 frames. An incomplete last
        // frame is dropped by the division.
        const std::size_t inFrames = source.mDataByteSize / sizeof(Float32) / inStride;
        const std::size_t outFrames = destination.mDataByteSize / sizeof(Float32) / outStride;
        const std::size_t frames = inFrames < outFrames ? inFrames : outFrames;
        const auto* s = static_cast<const Float32*>(source.mData) + inChannel;
        auto* d = static_cast<Float32*>(destination.mData) + outChannel;
        // Stepping by whole frames leaves the other channels interleaved in the destination as
        // they were.
        for (std::size_t frame = 0; frame < frames; ++frame) {
            d[frame * outStride] = s[frame * inStride];
        }
    }
}

// Pairs buffers by index and samples by position, without looking at channel counts, so both lists
// need the same layout for the channels to line up.
void CAAudioBufferList::Sum(const AudioBufferList& in, AudioBufferList& out)
{
    for (UInt32 i = 0; i < out.mNumberBuffers; ++i) {
        const void* source = in.mBuffers[i].mData;
        void* destination = out.mBuffers[i].mData;
        const std::size_t count = out.mBuffers[i].mDataByteSize / sizeof(Float32);
        if (source != nullptr && destination != nullptr && count != 0) {
            gSumKernel(static_cast<const Float32*>(source), static_cast<Float32*>(destination), count);
        }
    }
}

void CAAudioBufferList::PrintToLog(const AudioBufferList& list)
{
    std::fprintf(stderr, "%s%ld\n", "  Number streams: ", long(list.mNumberBuffers));
    for (UInt32 i = 0; i < list.mNumberBuffers; ++i) {
        // Streams are numbered from 1 in the output, though the buffers are indexed from 0.
        std::fprintf(stderr, "  %s %ld: %ld\n", "Channels in stream", long(i + 1),
                     long(list.mBuffers[i].mNumberChannels));
        std::fprintf(stderr, "  %s %ld: %ld\n", "Buffer size of stream", long(i + 1),
                     long(list.mBuffers[i].mDataByteSize));
    }
}
