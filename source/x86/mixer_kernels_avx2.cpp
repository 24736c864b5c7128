// AVX2 loops of the mixing kernels.  Same results and the same order of
// writes as the generic loops (mixer_kernels.cpp).
//
// The layout of the work follows the SSE2 twins (mixer_kernels_sse2.cpp) at twice the
// width: the sum is formed one block of samples at a time over all active
// channels in registers and stored once per block into the accumulator, and
// only reads happen until the sum is complete.  The writes then follow the
// generic order exactly: the whole total, then each channel's own output in
// ascending channel order.  Each pass takes whole 256-bit blocks first, then
// at most one 128-bit block, then the last samples one at a time as in the
// generic kernels, so nothing at or beyond count is read or written and a
// block is always read before the same block of the output is written.
//
// The accumulator starts at the first 16-byte boundary at or after the
// instance's start (a 32-byte boundary for the library's instances, which
// are 64-byte aligned), so it fits work for every count; it is accessed with
// unaligned instructions, which cost nothing on aligned addresses.
#include <immintrin.h>

#include "mixer_kernels.h"

namespace {

inline uint8_t *Accumulator(AudMixInstance *instance) {
    const uintptr_t start = reinterpret_cast<uintptr_t>(instance);
    return reinterpret_cast<uint8_t *>((start + 15) & ~static_cast<uintptr_t>(15));
}

inline __m256i Load(const uint8_t *p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p)); }
inline void Store(uint8_t *p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i *>(p), v); }
inline __m128i Load128(const uint8_t *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); }
inline void Store128(uint8_t *p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v); }

// --- mode 0 -------------------------------------------------------------------

// A block of 16 samples (8 in a 128-bit block) is kept in the accumulator as
// its even samples followed by its odd ones, per 128-bit lane: for 16 samples
// 0 2 4 6 | 8 10 12 14, then 1 3 5 7 | 9 11 13 15.  VPMADDWD of the samples
// against (w, 0) in every pair of 16-bit lanes gives the even terms w * x
// exactly, against (0, w) the odd ones, with no shuffle per channel.
constexpr uint32_t kBlock16 = 16; // samples per 256-bit step
constexpr uint32_t kHalf16 = 8;   // samples per 128-bit step

inline uint32_t EvenWeightBits(int32_t w) { return static_cast<uint32_t>(w) & 0xFFFFu; }
inline uint32_t OddWeightBits(int32_t w) { return static_cast<uint32_t>(w) << 16; }

// Mode 0 takes the channels through VPMADDWD in pairs; an odd last one is
// paired with itself at weight 0.
struct Pairs16 {
    int32_t n;
    const uint8_t *a[kAudMixMaxChannels / 2];
    const uint8_t *b[kAudMixMaxChannels / 2];
    __m256i weights[kAudMixMaxChannels / 2]; // (w_a, w_b) in every pair of 16-bit lanes
};

inline void MakePairs16(const AudMixActive &active, Pairs16 *pairs) {
    pairs->n = AudMixPairCount(active);
    for (int32_t p = 0; p < pairs->n; ++p) {
        const AudMixPair pair = AudMixPairOf(active, p);
        pairs->a[p] = pair.a;
        pairs->b[p] = pair.b;
        pairs->weights[p] = _mm256_set1_epi32(static_cast<int32_t>(pair.weights));
    }
}

// Sums Blocks blocks of 16 samples from sample k over all channels in
// registers and stores them, even samples first, at acc.  The
// interleaved pair (xa, xb) against (wa, wb) gives the pair's sums of samples
// 0-3 | 8-11 (low unpack) and 4-7 | 12-15 (high unpack); VPMADDWD wraps
// modulo 2^32 like the accumulator (its one overflow, all four values
// -32768, gives 0x80000000).
template <int Blocks> inline void SumBlocks16(const Pairs16 &pairs, uint32_t k, uint8_t *acc) {
    __m256i sum[2 * Blocks];
    for (int j = 0; j < 2 * Blocks; ++j) {
        sum[j] = _mm256_setzero_si256();
    }
    for (int32_t p = 0; p < pairs.n; ++p) {
        for (int j = 0; j < Blocks; ++j) {
            const __m256i xa = Load(pairs.a[p] + 2 * k + 32 * j);
            const __m256i xb = Load(pairs.b[p] + 2 * k + 32 * j);
            sum[2 * j] = _mm256_add_epi32(sum[2 * j],
                                          _mm256_madd_epi16(_mm256_unpacklo_epi16(xa, xb), pairs.weights[p]));
            sum[2 * j + 1] = _mm256_add_epi32(sum[2 * j + 1],
                                              _mm256_madd_epi16(_mm256_unpackhi_epi16(xa, xb), pairs.weights[p]));
        }
    }
    for (int j = 0; j < Blocks; ++j) {
        const __m256 lo = _mm256_castsi256_ps(sum[2 * j]);
        const __m256 hi = _mm256_castsi256_ps(sum[2 * j + 1]);
        Store(acc + 64 * j, _mm256_castps_si256(_mm256_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0))));
        Store(acc + 64 * j + 32, _mm256_castps_si256(_mm256_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1))));
    }
}

// The same for one block of 8 samples from sample k.
inline void SumHalf16(const Pairs16 &pairs, uint32_t k, uint8_t *acc) {
    __m128i lo = _mm_setzero_si128();
    __m128i hi = _mm_setzero_si128();
    for (int32_t p = 0; p < pairs.n; ++p) {
        const __m128i xa = Load128(pairs.a[p] + 2 * k);
        const __m128i xb = Load128(pairs.b[p] + 2 * k);
        const __m128i w = _mm256_castsi256_si128(pairs.weights[p]);
        lo = _mm_add_epi32(lo, _mm_madd_epi16(_mm_unpacklo_epi16(xa, xb), w));
        hi = _mm_add_epi32(hi, _mm_madd_epi16(_mm_unpackhi_epi16(xa, xb), w));
    }
    const __m128 l = _mm_castsi128_ps(lo);
    const __m128 h = _mm_castsi128_ps(hi);
    Store128(acc, _mm_castps_si128(_mm_shuffle_ps(l, h, _MM_SHUFFLE(2, 0, 2, 0))));
    Store128(acc + 16, _mm_castps_si128(_mm_shuffle_ps(l, h, _MM_SHUFFLE(3, 1, 3, 1))));
}

// After the pack of a block's even and odd values each 128-bit lane holds
// samples 0 2 4 6 1 3 5 7 (of that lane); this byte order restores 0 to 7.
inline __m256i SampleOrder() {
    return _mm256_setr_epi8(0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15, 0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12,
                            13, 6, 7, 14, 15);
}

// sat16(v >> 8) of one accumulator block of 16 samples in sample order, less
// the terms of the samples at in when in is not null.
inline __m256i Own16(const uint8_t *acc, const uint8_t *in, __m256i wEven, __m256i wOdd, __m256i order) {
    __m256i even = Load(acc);
    __m256i odd = Load(acc + 32);
    if (in != nullptr) {
        const __m256i x = Load(in);
        even = _mm256_sub_epi32(even, _mm256_madd_epi16(x, wEven));
        odd = _mm256_sub_epi32(odd, _mm256_madd_epi16(x, wOdd));
    }
    const __m256i packed = _mm256_packs_epi32(_mm256_srai_epi32(even, 8), _mm256_srai_epi32(odd, 8));
    return _mm256_shuffle_epi8(packed, order);
}

// Writes the vector part of the total (in null) or of one channel's own
// output: the samples below whole in 256-bit blocks, two at a time, then
// those up to half in one 128-bit block.  Two blocks are read before either
// is written; they are different samples, so for an output that is its own
// input this is the order of one block at a time.
inline void Output16(const uint8_t *acc, const uint8_t *in, uint8_t *out, int32_t weight, uint32_t whole,
                     uint32_t half) {
    const __m256i wEven = _mm256_set1_epi32(static_cast<int32_t>(EvenWeightBits(weight)));
    const __m256i wOdd = _mm256_set1_epi32(static_cast<int32_t>(OddWeightBits(weight)));
    const __m256i order = SampleOrder();
    const uint32_t twos = whole - whole % (2 * kBlock16);
    uint32_t k = 0;
    for (; k < twos; k += 2 * kBlock16) {
        const __m256i r0 = Own16(acc + 4 * k, in == nullptr ? nullptr : in + 2 * k, wEven, wOdd, order);
        const __m256i r1 = Own16(acc + 4 * k + 64, in == nullptr ? nullptr : in + 2 * k + 32, wEven, wOdd, order);
        Store(out + 2 * k, r0);
        Store(out + 2 * k + 32, r1);
    }
    if (k < whole) {
        Store(out + 2 * k, Own16(acc + 4 * k, in == nullptr ? nullptr : in + 2 * k, wEven, wOdd, order));
    }
    if (whole < half) {
        __m128i even = Load128(acc + 4 * whole);
        __m128i odd = Load128(acc + 4 * whole + 16);
        if (in != nullptr) {
            const __m128i x = Load128(in + 2 * whole);
            even = _mm_sub_epi32(even, _mm_madd_epi16(x, _mm256_castsi256_si128(wEven)));
            odd = _mm_sub_epi32(odd, _mm_madd_epi16(x, _mm256_castsi256_si128(wOdd)));
        }
        const __m128i packed = _mm_packs_epi32(_mm_srai_epi32(even, 8), _mm_srai_epi32(odd, 8));
        Store128(out + 2 * whole, _mm_shuffle_epi8(packed, _mm256_castsi256_si128(order)));
    }
}

// x86-64 keeps the sums of four blocks in registers while it goes over the
// channels; i386, with 8 vector registers, two.
#if defined(__x86_64__)
constexpr int kSumBlocks16 = 4;
#else
constexpr int kSumBlocks16 = 2;
#endif

// --- mode 1 -------------------------------------------------------------------

// A block of 8 samples is kept as two vectors of 64-bit values, the low and
// high interleave of the samples with their signs: 0 1 | 4 5, then 2 3 | 6 7
// (a 128-bit block of 4: 0 1, then 2 3).  Taking the low halves of both in
// shuffle order gives the samples back in order, 0 to 7.
constexpr uint32_t kBlock32 = 8; // samples per 256-bit step
constexpr uint32_t kHalf32 = 4;  // samples per 128-bit step

inline void Widen32(const uint8_t *p, __m256i *lo, __m256i *hi) {
    const __m256i x = Load(p);
    const __m256i sign = _mm256_srai_epi32(x, 31);
    *lo = _mm256_unpacklo_epi32(x, sign);
    *hi = _mm256_unpackhi_epi32(x, sign);
}

inline void Widen32Half(const uint8_t *p, __m128i *lo, __m128i *hi) {
    const __m128i x = Load128(p);
    const __m128i sign = _mm_srai_epi32(x, 31);
    *lo = _mm_unpacklo_epi32(x, sign);
    *hi = _mm_unpackhi_epi32(x, sign);
}

// sat32 of the 64-bit values of a block, in sample order.  A value fits when
// its upper half is the sign extension of its lower half; otherwise the sign
// of the upper half picks INT32_MAX or INT32_MIN.
inline __m256i Sat32(__m256i lo, __m256i hi) {
    const __m256 l = _mm256_castsi256_ps(lo);
    const __m256 h = _mm256_castsi256_ps(hi);
    const __m256i low = _mm256_castps_si256(_mm256_shuffle_ps(l, h, _MM_SHUFFLE(2, 0, 2, 0)));
    const __m256i high = _mm256_castps_si256(_mm256_shuffle_ps(l, h, _MM_SHUFFLE(3, 1, 3, 1)));
    const __m256i fits = _mm256_cmpeq_epi32(high, _mm256_srai_epi32(low, 31));
    const __m256i clamped = _mm256_xor_si256(_mm256_srai_epi32(high, 31), _mm256_set1_epi32(INT32_MAX));
    return _mm256_blendv_epi8(clamped, low, fits);
}

inline __m128i Sat32Half(__m128i lo, __m128i hi) {
    const __m128 l = _mm_castsi128_ps(lo);
    const __m128 h = _mm_castsi128_ps(hi);
    const __m128i low = _mm_castps_si128(_mm_shuffle_ps(l, h, _MM_SHUFFLE(2, 0, 2, 0)));
    const __m128i high = _mm_castps_si128(_mm_shuffle_ps(l, h, _MM_SHUFFLE(3, 1, 3, 1)));
    const __m128i fits = _mm_cmpeq_epi32(high, _mm_srai_epi32(low, 31));
    const __m128i clamped = _mm_xor_si128(_mm_srai_epi32(high, 31), _mm_set1_epi32(INT32_MAX));
    return _mm_blendv_epi8(clamped, low, fits);
}

// Sums Blocks blocks of 8 samples from sample k over all channels.
template <int Blocks> inline void SumBlocks32(const AudMixActive &active, uint32_t k, uint8_t *acc) {
    __m256i sum[2 * Blocks];
    for (int j = 0; j < 2 * Blocks; ++j) {
        sum[j] = _mm256_setzero_si256();
    }
    for (int32_t i = 0; i < active.n; ++i) {
        for (int j = 0; j < Blocks; ++j) {
            __m256i lo, hi;
            Widen32(active.list[i].in + 4 * k + 32 * j, &lo, &hi);
            sum[2 * j] = _mm256_add_epi64(sum[2 * j], lo);
            sum[2 * j + 1] = _mm256_add_epi64(sum[2 * j + 1], hi);
        }
    }
    for (int j = 0; j < Blocks; ++j) {
        Store(acc + 8 * k + 64 * j, sum[2 * j]);
        Store(acc + 8 * k + 64 * j + 32, sum[2 * j + 1]);
    }
}

inline void SumHalf32(const AudMixActive &active, uint32_t k, uint8_t *acc) {
    __m128i lo = _mm_setzero_si128();
    __m128i hi = _mm_setzero_si128();
    for (int32_t i = 0; i < active.n; ++i) {
        __m128i xlo, xhi;
        Widen32Half(active.list[i].in + 4 * k, &xlo, &xhi);
        lo = _mm_add_epi64(lo, xlo);
        hi = _mm_add_epi64(hi, xhi);
    }
    Store128(acc + 8 * k, lo);
    Store128(acc + 8 * k + 16, hi);
}

// The vector part of the total (in null) or of one channel's own output.
inline void Output32(const uint8_t *acc, const uint8_t *in, uint8_t *out, uint32_t whole, uint32_t half) {
    for (uint32_t k = 0; k < whole; k += kBlock32) {
        __m256i lo = Load(acc + 8 * k);
        __m256i hi = Load(acc + 8 * k + 32);
        if (in != nullptr) {
            __m256i xlo, xhi;
            Widen32(in + 4 * k, &xlo, &xhi);
            lo = _mm256_sub_epi64(lo, xlo);
            hi = _mm256_sub_epi64(hi, xhi);
        }
        Store(out + 4 * k, Sat32(lo, hi));
    }
    if (whole < half) {
        __m128i lo = Load128(acc + 8 * whole);
        __m128i hi = Load128(acc + 8 * whole + 16);
        if (in != nullptr) {
            __m128i xlo, xhi;
            Widen32Half(in + 4 * whole, &xlo, &xhi);
            lo = _mm_sub_epi64(lo, xlo);
            hi = _mm_sub_epi64(hi, xhi);
        }
        Store128(out + 4 * whole, Sat32Half(lo, hi));
    }
}

} // namespace

void AudMixProc16Avx2(AudMixInstance *instance, const AudMixActive &active, uint32_t count) {
    uint8_t *accBytes = Accumulator(instance);
    uint32_t *acc = reinterpret_cast<uint32_t *>(accBytes);
    const uint32_t whole = count - count % kBlock16;
    const uint32_t half = count - count % kHalf16; // whole, or whole + 8

    Pairs16 pairs;
    MakePairs16(active, &pairs);
    // The sum goes from the last samples to the first: it only reads, so its
    // order is free, and it leaves the first samples of every input in the
    // first-level cache, where the output passes begin.
    for (uint32_t k = half; k < count; ++k) {
        uint32_t sum = 0;
        for (int32_t i = 0; i < active.n; ++i) {
            sum += AudMixTerm16(active.list[i].weight, AudMixLoad16(active.list[i].in, k));
        }
        acc[k] = sum;
    }
    if (whole < half) {
        SumHalf16(pairs, whole, accBytes + 4 * whole);
    }
    uint32_t k = whole;
    for (; k >= kSumBlocks16 * kBlock16; k -= kSumBlocks16 * kBlock16) {
        const uint32_t from = k - kSumBlocks16 * kBlock16;
        SumBlocks16<kSumBlocks16>(pairs, from, accBytes + 4 * from);
    }
    for (; k > 0; k -= kBlock16) {
        SumBlocks16<1>(pairs, k - kBlock16, accBytes + 4 * (k - kBlock16));
    }

    Output16(accBytes, nullptr, active.total, 0, whole, half);
    AudMixTotal16(acc, active.total, half, count);
    for (int32_t i = 0; i < active.n; ++i) {
        const AudMixChannel ch = active.list[i];
        Output16(accBytes, ch.in, ch.out, ch.weight, whole, half);
        AudMixOwn16(ch, acc, half, count);
    }
}

void AudMixProc32Avx2(AudMixInstance *instance, const AudMixActive &active, uint32_t count) {
    uint8_t *accBytes = Accumulator(instance);
    int64_t *acc = reinterpret_cast<int64_t *>(accBytes);
    const uint32_t whole = count - count % kBlock32;
    const uint32_t half = count - count % kHalf32; // whole, or whole + 4

    uint32_t k = 0;
    for (; k + 2 * kBlock32 <= whole; k += 2 * kBlock32) {
        SumBlocks32<2>(active, k, accBytes);
    }
    if (k < whole) {
        SumBlocks32<1>(active, k, accBytes);
    }
    if (whole < half) {
        SumHalf32(active, whole, accBytes);
    }
    for (k = half; k < count; ++k) {
        int64_t sum = 0;
        for (int32_t i = 0; i < active.n; ++i) {
            sum += AudMixLoad32(active.list[i].in, k);
        }
        acc[k] = sum;
    }

    Output32(accBytes, nullptr, active.total, whole, half);
    AudMixTotal32(acc, active.total, half, count);
    for (int32_t i = 0; i < active.n; ++i) {
        const AudMixChannel ch = active.list[i];
        Output32(accBytes, ch.in, ch.out, whole, half);
        AudMixOwn32(ch, acc, half, count);
    }
}
