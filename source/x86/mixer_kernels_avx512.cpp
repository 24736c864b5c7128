// AVX-512 loops of the mixing kernels.  Same results and the same order of
// writes as the generic loops (mixer_kernels.cpp): the sum reads every
// input before anything is written, then the total is written, then each
// channel's own output in ascending channel order, each block of 32 samples
// read before the same block of the output is written.  The last samples of
// a frame are a masked block: nothing at or past count is read or written,
// and no scalar tail is left.
//
// The accumulator starts at the first 16-byte boundary at or after the
// instance's start, as in the AVX2 loops (the library's instances are 64-byte
// aligned, so it is aligned for zmm there), and is accessed with unaligned
// instructions.
#include "mixer_kernels.h"
#include "simd_avx512.h"

namespace {

inline uint8_t *Accumulator(AudMixInstance *instance) {
    const uintptr_t start = reinterpret_cast<uintptr_t>(instance);
    return reinterpret_cast<uint8_t *>((start + 15) & ~static_cast<uintptr_t>(15));
}

// acc + the pairwise products of a and b (vpdpwssd, wrapping like the
// accumulator).  gcc 12 copies the sum around the intrinsic in unrolled
// loops and spills it; the asm ties it to one register.
__attribute__((always_inline)) inline __m512i Dp(__m512i acc, __m512i a, __m512i b) {
    __asm__("vpdpwssd %2, %1, %0" : "+v"(acc) : "v"(a), "v"(b));
    return acc;
}

// --- mode 0 -------------------------------------------------------------------

// A block of 32 samples is kept in the accumulator as its even samples
// followed by its odd ones, per 128-bit lane of eight samples (as the AVX2
// loops keep 16): 16 sums of samples 0 2 4 6 | 8 10 12 14 | ..., then 16 of
// 1 3 5 7 | ....  The sum of a pair of channels is vpdpwssd of their
// interleaved samples against (w_a, w_b): the low interleave gives samples
// 0-3 of each lane, the high one 4-7.  A channel's own output is then one
// vpdpwssd of its raw samples against (-w, 0) into the even sums and (0, -w)
// into the odd ones.
constexpr uint32_t kBlock16 = 32; // samples per zmm of 16-bit values

// 32 samples from p, the first n of them (the rest read as zeros).
inline __m512i Load16(const uint8_t *p, uint32_t n) {
    return n >= 32 ? _mm512_loadu_si512(p) : _mm512_maskz_loadu_epi16(AudMask32(static_cast<int32_t>(n)), p);
}

// x86-64 keeps the sums of four blocks in registers while it goes over the
// channels; i386, with 8 vector registers, two.
#if defined(__x86_64__)
constexpr int kSumBlocks16 = 4;
#else
constexpr int kSumBlocks16 = 2;
#endif

// Sums B blocks of 32 samples from sample k (count samples in the frame)
// over every pair of channels and stores them at the accumulator.
template <int B>
inline void SumBlocks16(const AudMixActive &active, const __m512i *weights, uint32_t k, uint32_t count, uint8_t *acc) {
    __m512i even[B], odd[B];
    for (int b = 0; b < B; ++b)
        even[b] = odd[b] = _mm512_setzero_si512();
    const int32_t pairs = AudMixPairCount(active);
    for (int32_t p = 0; p < pairs; ++p) {
        const AudMixPair pair = AudMixPairOf(active, p);
        for (int b = 0; b < B; ++b) {
            const uint32_t at = k + kBlock16 * b;
            const __m512i xa = Load16(pair.a + 2 * at, count - at), xb = Load16(pair.b + 2 * at, count - at);
            even[b] = Dp(even[b], _mm512_unpacklo_epi16(xa, xb), weights[p]);
            odd[b] = Dp(odd[b], _mm512_unpackhi_epi16(xa, xb), weights[p]);
        }
    }
    for (int b = 0; b < B; ++b) {
        const __m512 lo = _mm512_castsi512_ps(even[b]), hi = _mm512_castsi512_ps(odd[b]);
        uint8_t *to = acc + 4 * (k + kBlock16 * b);
        _mm512_storeu_si512(to, _mm512_castps_si512(_mm512_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0))));
        _mm512_storeu_si512(to + 64, _mm512_castps_si512(_mm512_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1))));
    }
}

// sat16(v >> 8) of a block's even and odd sums, in sample order: the pack
// gives per 128-bit lane the even samples 0-3 then the odd ones, which this
// byte order interleaves again.
inline __m512i Narrow16(__m512i even, __m512i odd) {
    const __m512i order = _mm512_set4_epi32(0x0F0E0706, 0x0D0C0504, 0x0B0A0302, 0x09080100);
    return _mm512_shuffle_epi8(_mm512_packs_epi32(_mm512_srai_epi32(even, 8), _mm512_srai_epi32(odd, 8)), order);
}

// The total (in null) or one channel's own output: the sums less w * x.
// -w does not fit 16 bits for w = -32768; it is then 32767 and 1 more.
inline void Output16(const uint8_t *acc, const uint8_t *in, uint8_t *out, int32_t weight, uint32_t count) {
    const int32_t minus = -weight;
    const bool twice = minus > 32767;
    const uint32_t first = twice ? 32767u : static_cast<uint32_t>(minus) & 0xFFFFu;
    const __m512i evenW = _mm512_set1_epi32(static_cast<int32_t>(first));
    const __m512i oddW = _mm512_set1_epi32(static_cast<int32_t>(first << 16));
    const __m512i evenOne = _mm512_set1_epi32(1), oddOne = _mm512_set1_epi32(1 << 16);
    for (uint32_t k = 0; k < count; k += kBlock16) {
        __m512i even = _mm512_loadu_si512(acc + 4 * k), odd = _mm512_loadu_si512(acc + 4 * k + 64);
        if (in != nullptr) {
            const __m512i x = Load16(in + 2 * k, count - k);
            even = Dp(even, x, evenW);
            odd = Dp(odd, x, oddW);
            if (twice) {
                even = Dp(even, x, evenOne);
                odd = Dp(odd, x, oddOne);
            }
        }
        _mm512_mask_storeu_epi16(out + 2 * k, AudMask32(static_cast<int32_t>(count - k)), Narrow16(even, odd));
    }
}

// --- mode 1 -------------------------------------------------------------------

// 64-bit sums, one per sample in order: vpmovsxdq widens eight samples,
// vpmovsqd saturates eight sums back into 32 bits as it stores them.
constexpr uint32_t kBlock32 = 8;

inline __m512i Widen32(const uint8_t *p, uint32_t n) {
    const __m256i x = n >= kBlock32 ? _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p))
                                    : _mm256_maskz_loadu_epi32(static_cast<__mmask8>((1u << n) - 1u), p);
    return _mm512_cvtepi32_epi64(x);
}

// Sums four blocks of eight samples from sample k (the blocks at or past
// count are not read) and stores them.  k is a multiple of 32, so the four
// blocks end within the 2304 sums of the accumulator.
inline void SumBlocks32(const AudMixActive &active, uint32_t k, uint32_t count, uint8_t *acc) {
    __m512i sum[4];
    for (int j = 0; j < 4; ++j)
        sum[j] = _mm512_setzero_si512();
    const int blocks = static_cast<int>((count - k + kBlock32 - 1) / kBlock32);
    for (int32_t i = 0; i < active.n; ++i) {
        const uint8_t *in = active.list[i].in;
        for (int j = 0; j < 4 && j < blocks; ++j) {
            const uint32_t at = k + kBlock32 * j;
            sum[j] = _mm512_add_epi64(sum[j], Widen32(in + 4 * at, count - at));
        }
    }
    for (int j = 0; j < 4; ++j)
        _mm512_storeu_si512(acc + 8 * (k + kBlock32 * j), sum[j]);
}

inline void Output32(const uint8_t *acc, const uint8_t *in, uint8_t *out, uint32_t count) {
    for (uint32_t k = 0; k < count; k += kBlock32) {
        __m512i sum = _mm512_loadu_si512(acc + 8 * k);
        const uint32_t n = count - k;
        if (in != nullptr) sum = _mm512_sub_epi64(sum, Widen32(in + 4 * k, n));
        _mm512_mask_cvtsepi64_storeu_epi32(out + 4 * k, n >= kBlock32 ? 0xFF : static_cast<__mmask8>((1u << n) - 1u),
                                           sum);
    }
}

} // namespace

void AudMixProc16Avx512(AudMixInstance *instance, const AudMixActive &active, uint32_t count) {
    uint8_t *acc = Accumulator(instance);
    __m512i weights[kAudMixMaxChannels / 2];
    const int32_t pairs = AudMixPairCount(active);
    for (int32_t p = 0; p < pairs; ++p)
        weights[p] = _mm512_set1_epi32(static_cast<int32_t>(AudMixPairOf(active, p).weights));
    uint32_t k = 0;
    for (; k + kSumBlocks16 * kBlock16 <= count; k += kSumBlocks16 * kBlock16)
        SumBlocks16<kSumBlocks16>(active, weights, k, count, acc);
    for (; k < count; k += kBlock16)
        SumBlocks16<1>(active, weights, k, count, acc);
    Output16(acc, nullptr, active.total, 0, count);
    for (int32_t i = 0; i < active.n; ++i) {
        const AudMixChannel ch = active.list[i];
        Output16(acc, ch.in, ch.out, ch.weight, count);
    }
}

void AudMixProc32Avx512(AudMixInstance *instance, const AudMixActive &active, uint32_t count) {
    uint8_t *acc = Accumulator(instance);
    for (uint32_t k = 0; k < count; k += 4 * kBlock32)
        SumBlocks32(active, k, count, acc);
    Output32(acc, nullptr, active.total, count);
    for (int32_t i = 0; i < active.n; ++i) {
        const AudMixChannel ch = active.list[i];
        Output32(acc, ch.in, ch.out, count);
    }
}
