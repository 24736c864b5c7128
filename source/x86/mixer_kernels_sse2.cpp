// SSE2 loops of the mixing kernels.  Same results and the same order of
// writes as the generic loops (mixer_kernels.cpp).
//
// The sum is formed one block of samples at a time over all active channels
// in registers and stored once per block into the accumulator; only reads
// happen until the sum is complete, so the order in which they happen does
// not matter.  The writes then follow the generic order exactly: the whole
// total, then each channel's own output in ascending channel order.  Samples
// past the last whole block are handled one at a time as in the generic
// kernels, so nothing at or beyond count is read or written.
//
// The accumulator starts at the first 16-byte boundary after the instance's
// start and is accessed in aligned 16-byte blocks; host buffers may have any
// alignment.  Mode 1 forms its outputs four at a time as well, saturating the
// 64-bit differences with 32-bit lane operations.
#include <emmintrin.h>

#include "mixer_kernels.h"

namespace {

inline uint8_t *AlignedAccumulator(AudMixInstance *instance) {
    const uintptr_t start = reinterpret_cast<uintptr_t>(instance);
    return reinterpret_cast<uint8_t *>((start & ~static_cast<uintptr_t>(15)) + 16);
}

inline __m128i LoadU(const uint8_t *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); }

inline void StoreU(uint8_t *p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v); }

inline __m128i LoadA(const uint8_t *p) { return _mm_load_si128(reinterpret_cast<const __m128i *>(p)); }

inline void StoreA(uint8_t *p, __m128i v) { _mm_store_si128(reinterpret_cast<__m128i *>(p), v); }

// In mode 0 the accumulator holds each block of 8 samples as its even
// samples (0, 2, 4, 6) followed by its odd ones: PMADDWD of the samples
// against (w, 0) in every pair of 16-bit lanes gives the even terms w * x
// exactly, against (0, w) the odd ones, with no shuffle per channel.
inline __m128i EvenWeight(int32_t w) {
    return _mm_set1_epi32(static_cast<int32_t>(static_cast<uint32_t>(w) & 0xFFFFu));
}
inline __m128i OddWeight(int32_t w) { return _mm_set1_epi32(static_cast<int32_t>(static_cast<uint32_t>(w) << 16)); }

// sat16(v >> 8) of one block given as its even and odd 32-bit values,
// stored in sample order.
inline void Store16(uint8_t *out, __m128i even, __m128i odd) {
    const __m128i p = _mm_packs_epi32(_mm_srai_epi32(even, 8), _mm_srai_epi32(odd, 8)); // e0..e3 o0..o3
    StoreU(out, _mm_unpacklo_epi16(p, _mm_unpackhi_epi64(p, p)));
}

// The same for two blocks (a, then b), which share their packs.
inline void Store16x2(uint8_t *out, __m128i evenA, __m128i oddA, __m128i evenB, __m128i oddB) {
    const __m128i even = _mm_packs_epi32(_mm_srai_epi32(evenA, 8), _mm_srai_epi32(evenB, 8));
    const __m128i odd = _mm_packs_epi32(_mm_srai_epi32(oddA, 8), _mm_srai_epi32(oddB, 8));
    StoreU(out, _mm_unpacklo_epi16(even, odd));
    StoreU(out + 16, _mm_unpackhi_epi16(even, odd));
}

// sat32 of four 64-bit values (samples 0, 1 in lo, 2, 3 in hi).  A value
// fits when its upper half is the sign extension of its lower half;
// otherwise the sign of the upper half picks INT32_MAX or INT32_MIN.
inline __m128i Sat32(__m128i lo, __m128i hi) {
    const __m128i low = _mm_castps_si128(
        _mm_shuffle_ps(_mm_castsi128_ps(lo), _mm_castsi128_ps(hi), _MM_SHUFFLE(2, 0, 2, 0)));
    const __m128i high = _mm_castps_si128(
        _mm_shuffle_ps(_mm_castsi128_ps(lo), _mm_castsi128_ps(hi), _MM_SHUFFLE(3, 1, 3, 1)));
    const __m128i fits = _mm_cmpeq_epi32(high, _mm_srai_epi32(low, 31));
    const __m128i clamped = _mm_xor_si128(_mm_srai_epi32(high, 31), _mm_set1_epi32(INT32_MAX));
    return _mm_or_si128(_mm_and_si128(fits, low), _mm_andnot_si128(fits, clamped));
}

constexpr uint32_t kBlock16 = 8; // samples per vector step, mode 0
constexpr uint32_t kBlock32 = 4; // samples per vector step, mode 1

// Mode 0 takes the channels through PMADDWD in pairs; an odd last one is
// paired with itself at weight 0.
struct Pairs16 {
    int32_t n;
    const uint8_t *a[kAudMixMaxChannels / 2];
    const uint8_t *b[kAudMixMaxChannels / 2];
    __m128i weights[kAudMixMaxChannels / 2]; // (w_a, w_b) in every pair of 16-bit lanes
};

inline void MakePairs16(const AudMixActive &active, Pairs16 *pairs) {
    pairs->n = AudMixPairCount(active);
    for (int32_t p = 0; p < pairs->n; ++p) {
        const AudMixPair pair = AudMixPairOf(active, p);
        pairs->a[p] = pair.a;
        pairs->b[p] = pair.b;
        pairs->weights[p] = _mm_set1_epi32(static_cast<int32_t>(pair.weights));
    }
}

// Sums Blocks blocks of 8 samples from sample k over all channels in
// registers and stores them, even samples first, into the accumulator.  The
// pairs give their sums in sample order (PMADDWD of (xa, xb) against
// (wa, wb) wraps modulo 2^32 like the accumulator: its one overflow, all
// four values -32768, gives 0x80000000).
template <int Blocks> inline void SumBlocks16(const Pairs16 &pairs, uint32_t k, uint8_t *acc) {
    __m128i sum[2 * Blocks];
    for (int j = 0; j < 2 * Blocks; ++j) {
        sum[j] = _mm_setzero_si128();
    }
    for (int32_t p = 0; p < pairs.n; ++p) {
        for (int j = 0; j < Blocks; ++j) {
            const __m128i xa = LoadU(pairs.a[p] + 2 * k + 16 * j);
            const __m128i xb = LoadU(pairs.b[p] + 2 * k + 16 * j);
            sum[2 * j] = _mm_add_epi32(sum[2 * j], _mm_madd_epi16(_mm_unpacklo_epi16(xa, xb), pairs.weights[p]));
            sum[2 * j + 1] = _mm_add_epi32(sum[2 * j + 1],
                                           _mm_madd_epi16(_mm_unpackhi_epi16(xa, xb), pairs.weights[p]));
        }
    }
    for (int j = 0; j < Blocks; ++j) {
        const __m128 lo = _mm_castsi128_ps(sum[2 * j]);
        const __m128 hi = _mm_castsi128_ps(sum[2 * j + 1]);
        StoreA(acc + 4 * k + 32 * j, _mm_castps_si128(_mm_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0))));
        StoreA(acc + 4 * k + 32 * j + 16, _mm_castps_si128(_mm_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1))));
    }
}

// Even and odd values of the accumulator block at byte offset off of a
// mode-0 buffer (the accumulator's offset is twice that), less the terms of
// the samples at in + off when in is not null.
struct EvenOdd {
    __m128i even, odd;
};

inline EvenOdd Block16(const uint8_t *acc, size_t off, const uint8_t *in, __m128i wEven, __m128i wOdd) {
    EvenOdd v = {LoadA(acc + 2 * off), LoadA(acc + 2 * off + 16)};
    if (in != nullptr) {
        const __m128i x = LoadU(in + off);
        v.even = _mm_sub_epi32(v.even, _mm_madd_epi16(x, wEven));
        v.odd = _mm_sub_epi32(v.odd, _mm_madd_epi16(x, wOdd));
    }
    return v;
}

// Writes the vector part of the total (in null) or of one channel's own
// output: end bytes from the start of its buffers.
inline void Output16(const uint8_t *acc, const uint8_t *in, uint8_t *out, int32_t weight, size_t end) {
    const __m128i wEven = EvenWeight(weight);
    const __m128i wOdd = OddWeight(weight);
    size_t off = 0;
    for (; off + 32 <= end; off += 32) {
        const EvenOdd a = Block16(acc, off, in, wEven, wOdd);
        const EvenOdd b = Block16(acc, off + 16, in, wEven, wOdd);
        Store16x2(out + off, a.even, a.odd, b.even, b.odd);
    }
    if (off < end) {
        const EvenOdd a = Block16(acc, off, in, wEven, wOdd);
        Store16(out + off, a.even, a.odd);
    }
}

// The 64-bit values of mode-1 samples from sample k: 0, 1 in lo, 2, 3 in hi.
inline void Widen32(const uint8_t *in, uint32_t k, __m128i *lo, __m128i *hi) {
    const __m128i x = LoadU(in + 4 * k);
    const __m128i sign = _mm_srai_epi32(x, 31);
    *lo = _mm_unpacklo_epi32(x, sign);
    *hi = _mm_unpackhi_epi32(x, sign);
}

} // namespace

void AudMixProc16Sse2(AudMixInstance *instance, const AudMixActive &active, uint32_t count) {
    uint8_t *accBytes = AlignedAccumulator(instance);
    uint32_t *acc = reinterpret_cast<uint32_t *>(accBytes);
    const uint32_t blocks = count - count % kBlock16;

    Pairs16 pairs;
    MakePairs16(active, &pairs);
    uint32_t k = 0;
    for (; k + 2 * kBlock16 <= blocks; k += 2 * kBlock16) {
        SumBlocks16<2>(pairs, k, accBytes);
    }
    if (k < blocks) {
        SumBlocks16<1>(pairs, k, accBytes);
    }
    for (k = blocks; k < count; ++k) {
        uint32_t sum = 0;
        for (int32_t i = 0; i < active.n; ++i) {
            sum += AudMixTerm16(active.list[i].weight, AudMixLoad16(active.list[i].in, k));
        }
        acc[k] = sum;
    }

    const size_t end = 2 * static_cast<size_t>(blocks); // bytes of the vector part
    Output16(accBytes, nullptr, active.total, 0, end);
    AudMixTotal16(acc, active.total, blocks, count);
    for (int32_t i = 0; i < active.n; ++i) {
        const AudMixChannel ch = active.list[i];
        Output16(accBytes, ch.in, ch.out, ch.weight, end);
        AudMixOwn16(ch, acc, blocks, count);
    }
}

void AudMixProc32Sse2(AudMixInstance *instance, const AudMixActive &active, uint32_t count) {
    uint8_t *accBytes = AlignedAccumulator(instance);
    int64_t *acc = reinterpret_cast<int64_t *>(accBytes);
    const uint32_t blocks = count - count % kBlock32;

    for (uint32_t k = 0; k < blocks; k += kBlock32) {
        __m128i lo = _mm_setzero_si128();
        __m128i hi = _mm_setzero_si128();
        for (int32_t i = 0; i < active.n; ++i) {
            __m128i xlo, xhi;
            Widen32(active.list[i].in, k, &xlo, &xhi);
            lo = _mm_add_epi64(lo, xlo);
            hi = _mm_add_epi64(hi, xhi);
        }
        StoreA(accBytes + 8 * k, lo);
        StoreA(accBytes + 8 * k + 16, hi);
    }
    for (uint32_t k = blocks; k < count; ++k) {
        int64_t sum = 0;
        for (int32_t i = 0; i < active.n; ++i) {
            sum += AudMixLoad32(active.list[i].in, k);
        }
        acc[k] = sum;
    }

    for (uint32_t k = 0; k < blocks; k += kBlock32) {
        StoreU(active.total + 4 * k, Sat32(LoadA(accBytes + 8 * k), LoadA(accBytes + 8 * k + 16)));
    }
    AudMixTotal32(acc, active.total, blocks, count);
    for (int32_t i = 0; i < active.n; ++i) {
        const AudMixChannel ch = active.list[i];
        for (uint32_t k = 0; k < blocks; k += kBlock32) {
            __m128i xlo, xhi;
            Widen32(ch.in, k, &xlo, &xhi);
            StoreU(ch.out + 4 * k, Sat32(_mm_sub_epi64(LoadA(accBytes + 8 * k), xlo),
                                         _mm_sub_epi64(LoadA(accBytes + 8 * k + 16), xhi)));
        }
        AudMixOwn32(ch, acc, blocks, count);
    }
}
