// The AVX-512 kernels, compiled for their features function by function and
// reached only through AVX512Kernels(), which checks the processor first.
//
// Integer to float (AVX512F, AVX512BW masked byte loads and AVX512VBMI byte
// permutes): one byte permute places 16 samples from anywhere in a 64-byte
// register into 16 lanes, so a 64-byte load becomes 64 bytes of float in four
// instructions. They are in the table only when the processor has VBMI.
//
// Float to integer (AVX512F, BW, VL): 16 floats (two frames) a register,
// scaled, NaN to 0 and clamped exactly as the other kernels do, rounded by
// the same conversion; 16-bit samples are narrowed by one saturating move,
// 24-bit ones packed by a byte shuffle per 128-bit lane and a dword permute,
// then stored with a mask that touches only their 48 bytes.
//
// The table holds these where they do better than AVX2 and the AVX2 kernels
// for every other shape.
#include "platform/AudioConverterKernels.h"
#include "platform/AudioConverterSamples.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#include <cstdint>

#define KESTRO_AVX512 __attribute__((target("avx2,avx512f,avx512bw,avx512vbmi")))
#define KESTRO_AVX512_FBWVL __attribute__((target("avx2,avx512f,avx512bw,avx512vl")))

// The loops are short; two blocks per turn halve their counting overhead.
#define KESTRO_UNROLL _Pragma("GCC unroll 2")

namespace AudioConverterKernels {

// Defined with the AVX2 kernels.
const KernelTable* AVX2KernelTable();

namespace {

// Byte permutes: byte i of the result is byte order[i] of the source, or zero
// where the mask bit i is clear. The samples land in the top bytes of their
// 32-bit lanes (sample << (32 - bits)), so one scale by 2^-31 gives
// sample / 2^(bits-1) exactly.
struct alignas(64) ByteOrder {
    SInt8 bytes[64];
};

// 16 packed 24-bit samples (48 bytes) into 16 lanes; byte 0 of each lane zero.
constexpr ByteOrder MakeS24Order()
{
    ByteOrder order{};
    for (int lane = 0; lane < 16; ++lane) {
        for (int byte = 1; byte < 4; ++byte) {
            order.bytes[lane * 4 + byte] = SInt8(lane * 3 + byte - 1);
        }
    }
    return order;
}
constexpr ByteOrder kS24Order = MakeS24Order();
constexpr __mmask64 kTopThreeBytes = 0xEEEEEEEEEEEEEEEEull;

// Channels 0..3 of four 8-channel 16-bit frames (64 bytes) into 16 lanes;
// bytes 0 and 1 of each lane zero.
constexpr ByteOrder MakeS16First4Order()
{
    ByteOrder order{};
    for (int lane = 0; lane < 16; ++lane) {
        const int sample = (lane / 4) * 16 + (lane % 4) * 2;
        order.bytes[lane * 4 + 2] = SInt8(sample);
        order.bytes[lane * 4 + 3] = SInt8(sample + 1);
    }
    return order;
}
constexpr ByteOrder kS16First4Order = MakeS16First4Order();
constexpr __mmask64 kTopTwoBytes = 0xCCCCCCCCCCCCCCCCull;

constexpr float kTopAligned = 1.0f / 2147483648.0f;

KESTRO_AVX512 inline __m512i LoadOrder(const ByteOrder& order) { return _mm512_load_si512(order.bytes); }

// The first count bytes (count < 64).
inline __mmask64 FirstBytes(std::size_t count) { return (std::uint64_t(1) << count) - 1u; }
// The first count lanes (count <= 16).
inline __mmask16 FirstLanes(std::size_t count) { return __mmask16((1u << count) - 1u); }

KESTRO_AVX512 inline __m512 TopAlignedToFloat(__m512i lanes)
{
    // Every lane selected: the plain conversion. (GCC 12 warns about the
    // undefined pass-through operand of the unmasked intrinsic.)
    return _mm512_mul_ps(_mm512_maskz_cvtepi32_ps(__mmask16(0xFFFF), lanes), _mm512_set1_ps(kTopAligned));
}

// Two frames a turn: a 64-byte load holds their 48 bytes and 16 of the next
// frame, so it is used while a third frame follows; the last one or two
// frames are loaded and stored with masks, which touch only their own bytes.
KESTRO_AVX512 void S24To8Float(const void* source, void* destination, std::size_t frames)
{
    const auto* s = static_cast<const UInt8*>(source);
    auto* d = static_cast<Float32*>(destination);
    const __m512i order = LoadOrder(kS24Order);
    std::size_t f = 0;
    KESTRO_UNROLL
    for (; f + 3 <= frames; f += 2, s += 48, d += 16) {
        const __m512i lanes = _mm512_maskz_permutexvar_epi8(kTopThreeBytes, order, _mm512_loadu_si512(s));
        _mm512_storeu_ps(d, TopAlignedToFloat(lanes));
    }
    if (f < frames) {
        const std::size_t samples = (frames - f) * kUnitChannels;  // 8 or 16
        const __m512i bytes = _mm512_maskz_loadu_epi8(FirstBytes(samples * 3), s);
        _mm512_mask_storeu_ps(d, FirstLanes(samples),
                              TopAlignedToFloat(_mm512_maskz_permutexvar_epi8(kTopThreeBytes, order, bytes)));
    }
}

// Four frames a turn, one 64-byte load each; the last one to three frames
// with masks.
KESTRO_AVX512 void S16To4Float(const void* source, void* destination, std::size_t frames)
{
    const auto* s = static_cast<const UInt8*>(source);
    auto* d = static_cast<Float32*>(destination);
    const __m512i order = LoadOrder(kS16First4Order);
    std::size_t f = 0;
    KESTRO_UNROLL
    for (; f + 4 <= frames; f += 4, s += 64, d += 16) {
        const __m512i lanes = _mm512_maskz_permutexvar_epi8(kTopTwoBytes, order, _mm512_loadu_si512(s));
        _mm512_storeu_ps(d, TopAlignedToFloat(lanes));
    }
    if (f < frames) {
        const std::size_t rest = frames - f;  // 1..3
        const __m512i bytes = _mm512_maskz_loadu_epi8(FirstBytes(rest * 16), s);
        _mm512_mask_storeu_ps(d, FirstLanes(rest * 4),
                              TopAlignedToFloat(_mm512_maskz_permutexvar_epi8(kTopTwoBytes, order, bytes)));
    }
}

// Float to integer lanes, as the scalar and AVX2 kernels do it: scale,
// NaN to 0, clamp in float, round to nearest. For 24-bit samples the clamp
// keeps a NaN (max and min return their second operand when one is NaN), the
// conversion turns it into 0x80000000 and the packing keeps only its three
// low bytes: 0. The 16-bit narrowing would saturate it, so there the NaN is
// zeroed first.
template <int Bits>
KESTRO_AVX512_FBWVL inline __m512i FloatToLanes512(__m512 x)
{
    // Every lane selected: the plain operations (the unmasked intrinsics'
    // undefined pass-through operand makes GCC 12 warn).
    constexpr __mmask16 kAll = 0xFFFF;
    constexpr float kScale = float(1 << (Bits - 1));
    __m512 v = _mm512_maskz_mul_ps(kAll, x, _mm512_set1_ps(kScale));
    if constexpr (Bits != 24) {
        v = _mm512_maskz_mov_ps(_mm512_cmp_ps_mask(v, v, _CMP_ORD_Q), v);
    }
    v = _mm512_maskz_min_ps(kAll, _mm512_set1_ps(kScale - 1.0f), _mm512_maskz_max_ps(kAll, _mm512_set1_ps(-kScale), v));
    return _mm512_maskz_cvtps_epi32(kAll, v);
}

// The three low bytes of each dword, 12 bytes at the bottom of each 128-bit
// lane; then the lanes' 12-byte groups moved together (dwords 0..11).
alignas(64) constexpr SInt8 kPackS24PerLane[64] = {
    0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, 0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1,
    0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, 0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1};
alignas(64) constexpr SInt32 kS24Together[16] = {0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, 3, 7, 11, 15};

KESTRO_AVX512_FBWVL inline __m512i PackS24(__m512i lanes, __m512i perLane, __m512i together)
{
    return _mm512_maskz_permutexvar_epi32(__mmask16(0xFFFF), together,
                                          _mm512_maskz_shuffle_epi8(~__mmask64(0), lanes, perLane));
}

// Two frames (16 floats, 48 bytes out) a store; four a turn.
KESTRO_AVX512_FBWVL void From8FloatToS24(const void* source, void* destination, std::size_t frames)
{
    const auto* s = static_cast<const Float32*>(source);
    auto* d = static_cast<UInt8*>(destination);
    const __m512i perLane = _mm512_load_si512(kPackS24PerLane);
    const __m512i together = _mm512_load_si512(kS24Together);
    constexpr __mmask16 kTwelveDwords = 0x0FFF;
    std::size_t f = 0;
    for (; f + 4 <= frames; f += 4, s += 32, d += 96) {
        const __m512i a = PackS24(FloatToLanes512<24>(_mm512_loadu_ps(s)), perLane, together);
        const __m512i b = PackS24(FloatToLanes512<24>(_mm512_loadu_ps(s + 16)), perLane, together);
        _mm512_mask_storeu_epi32(d, kTwelveDwords, a);
        _mm512_mask_storeu_epi32(d + 48, kTwelveDwords, b);
    }
    for (; f < frames; f += 2, s += 16, d += 48) {
        // One or two frames: the loads and the store touch only their own.
        const bool one = (frames - f) == 1;
        const __m512 x = _mm512_maskz_loadu_ps(one ? __mmask16(0x00FF) : __mmask16(0xFFFF), s);
        _mm512_mask_storeu_epi32(d, one ? __mmask16(0x003F) : kTwelveDwords,
                                 PackS24(FloatToLanes512<24>(x), perLane, together));
    }
}

// Two frames (16 floats, 32 bytes out) a store; four a turn.
KESTRO_AVX512_FBWVL void From8FloatToS16(const void* source, void* destination, std::size_t frames)
{
    const auto* s = static_cast<const Float32*>(source);
    auto* d = static_cast<UInt8*>(destination);
    std::size_t f = 0;
    for (; f + 4 <= frames; f += 4, s += 32, d += 64) {
        const __m256i a = _mm512_maskz_cvtsepi32_epi16(__mmask16(0xFFFF), FloatToLanes512<16>(_mm512_loadu_ps(s)));
        const __m256i b = _mm512_maskz_cvtsepi32_epi16(__mmask16(0xFFFF), FloatToLanes512<16>(_mm512_loadu_ps(s + 16)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), a);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 32), b);
    }
    for (; f < frames; f += 2, s += 16, d += 32) {
        const __mmask16 lanes = (frames - f) == 1 ? __mmask16(0x00FF) : __mmask16(0xFFFF);
        _mm512_mask_cvtsepi32_storeu_epi16(d, lanes, FloatToLanes512<16>(_mm512_maskz_loadu_ps(lanes, s)));
    }
}

}  // namespace

const KernelTable* AVX512KernelTable(bool inWithVBMI)
{
    static const KernelTable withVBMI = [] {
        KernelTable t = *AVX2KernelTable();
        t.name = "avx512";
        t.kernels[kS24To8Float] = S24To8Float;
        t.kernels[kS16To4Float] = S16To4Float;
        t.kernels[k8FloatToS24] = From8FloatToS24;
        t.kernels[k8FloatToS16] = From8FloatToS16;
        return t;
    }();
    static const KernelTable withoutVBMI = [] {
        KernelTable t = *AVX2KernelTable();
        t.name = "avx512";
        t.kernels[k8FloatToS24] = From8FloatToS24;
        t.kernels[k8FloatToS16] = From8FloatToS16;
        return t;
    }();
    return inWithVBMI ? &withVBMI : &withoutVBMI;
}

}  // namespace AudioConverterKernels

#else

namespace AudioConverterKernels {
const KernelTable* AVX512KernelTable(bool) { return nullptr; }
}  // namespace AudioConverterKernels

#endif
