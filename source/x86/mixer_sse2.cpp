// SSE2 mixing kernels.  Same results and the same order of writes as the
// generic kernels (mixer.cpp).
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

#include "mixer.h"

namespace {

inline uint8_t *AlignedAccumulator(AudMixInstance *instance) {
    const uintptr_t start = reinterpret_cast<uintptr_t>(instance);
    return reinterpret_cast<uint8_t *>((start & ~static_cast<uintptr_t>(15)) + 16);
}

inline __m128i LoadU(const uint8_t *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); }

inline void StoreU(uint8_t *p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v); }

inline __m128i LoadA(const uint8_t *p) { return _mm_load_si128(reinterpret_cast<const __m128i *>(p)); }

inline void StoreA(uint8_t *p, __m128i v) { _mm_store_si128(reinterpret_cast<__m128i *>(p), v); }

// PMADDWD of 16-bit pairs (x, 0) against (w, 0) gives w * x exactly.  The
// sum of two channels, (xa, xb) against (wa, wb), wraps modulo 2^32 like the
// accumulator (its one overflow, all four values -32768, gives 0x80000000).
inline __m128i Terms16Lo(__m128i x, __m128i w) { return _mm_madd_epi16(_mm_unpacklo_epi16(x, x), w); }
inline __m128i Terms16Hi(__m128i x, __m128i w) { return _mm_madd_epi16(_mm_unpackhi_epi16(x, x), w); }

// sat16(acc >> 8) of samples 0..3 (lo) and 4..7 (hi).
inline __m128i Out16(__m128i lo, __m128i hi) { return _mm_packs_epi32(_mm_srai_epi32(lo, 8), _mm_srai_epi32(hi, 8)); }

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

} // namespace

int32_t AudMixProc16Sse2(AudMixInstance *instance, const AudMixFrame *frame, void *) {
    const uint32_t count = frame->count;
    if (count > kAudMixMaxCount) {
        return AUDMIX_ERR_COUNT16;
    }
    AudMixChannel list[kAudMixMaxChannels];
    const int32_t n = AudMixActiveList(frame, true, list);
    uint8_t *total = static_cast<uint8_t *>(frame->total->samples);
    uint8_t *accBytes = AlignedAccumulator(instance);
    uint32_t *acc = reinterpret_cast<uint32_t *>(accBytes);
    const uint32_t blocks = count - count % kBlock16;

    // Channels go through PMADDWD in pairs; an odd last one is paired with
    // itself at weight 0.
    const int32_t pairs = (n + 1) / 2;
    const uint8_t *pairA[kAudMixMaxChannels / 2];
    const uint8_t *pairB[kAudMixMaxChannels / 2];
    __m128i pairWeight[kAudMixMaxChannels / 2];
    for (int32_t p = 0; p < pairs; ++p) {
        const AudMixChannel &a = list[2 * p];
        const bool single = 2 * p + 1 == n;
        const AudMixChannel &b = single ? a : list[2 * p + 1];
        const uint32_t wb = single ? 0u : static_cast<uint32_t>(b.weight) & 0xFFFFu;
        pairA[p] = a.in;
        pairB[p] = b.in;
        pairWeight[p] = _mm_set1_epi32(static_cast<int32_t>(wb << 16 | (static_cast<uint32_t>(a.weight) & 0xFFFFu)));
    }

    // Two blocks at a time while they last, then one.
    uint32_t b = 0;
    for (; b + 2 * kBlock16 <= blocks; b += 2 * kBlock16) {
        __m128i s0 = _mm_setzero_si128();
        __m128i s1 = _mm_setzero_si128();
        __m128i s2 = _mm_setzero_si128();
        __m128i s3 = _mm_setzero_si128();
        for (int32_t p = 0; p < pairs; ++p) {
            const __m128i w = pairWeight[p];
            const __m128i xa0 = LoadU(pairA[p] + 2 * b);
            const __m128i xb0 = LoadU(pairB[p] + 2 * b);
            const __m128i xa1 = LoadU(pairA[p] + 2 * b + 16);
            const __m128i xb1 = LoadU(pairB[p] + 2 * b + 16);
            s0 = _mm_add_epi32(s0, _mm_madd_epi16(_mm_unpacklo_epi16(xa0, xb0), w));
            s1 = _mm_add_epi32(s1, _mm_madd_epi16(_mm_unpackhi_epi16(xa0, xb0), w));
            s2 = _mm_add_epi32(s2, _mm_madd_epi16(_mm_unpacklo_epi16(xa1, xb1), w));
            s3 = _mm_add_epi32(s3, _mm_madd_epi16(_mm_unpackhi_epi16(xa1, xb1), w));
        }
        StoreA(accBytes + 4 * b, s0);
        StoreA(accBytes + 4 * b + 16, s1);
        StoreA(accBytes + 4 * b + 32, s2);
        StoreA(accBytes + 4 * b + 48, s3);
    }
    for (; b < blocks; b += kBlock16) {
        __m128i lo = _mm_setzero_si128();
        __m128i hi = _mm_setzero_si128();
        for (int32_t p = 0; p < pairs; ++p) {
            const __m128i xa = LoadU(pairA[p] + 2 * b);
            const __m128i xb = LoadU(pairB[p] + 2 * b);
            lo = _mm_add_epi32(lo, _mm_madd_epi16(_mm_unpacklo_epi16(xa, xb), pairWeight[p]));
            hi = _mm_add_epi32(hi, _mm_madd_epi16(_mm_unpackhi_epi16(xa, xb), pairWeight[p]));
        }
        StoreA(accBytes + 4 * b, lo);
        StoreA(accBytes + 4 * b + 16, hi);
    }
    for (uint32_t k = blocks; k < count; ++k) {
        uint32_t sum = 0;
        for (int32_t i = 0; i < n; ++i) {
            sum += AudMixTerm16(list[i].weight, AudMixLoad16(list[i].in, k));
        }
        acc[k] = sum;
    }

    for (uint32_t k = 0; k < blocks; k += kBlock16) {
        StoreU(total + 2 * k, Out16(LoadA(accBytes + 4 * k), LoadA(accBytes + 4 * k + 16)));
    }
    for (uint32_t k = blocks; k < count; ++k) {
        AudMixStore16(total, k, AudMixOut16(acc[k]));
    }

    for (int32_t i = 0; i < n; ++i) {
        const uint8_t *in = list[i].in;
        uint8_t *out = list[i].out;
        const int32_t weight = list[i].weight;
        const __m128i w = _mm_set1_epi32(weight & 0xFFFF);
        // One byte offset walks input and output; the accumulator moves at twice its pace.
        const size_t end = 2 * static_cast<size_t>(blocks);
        size_t off = 0;
        for (; off + 32 <= end; off += 32) {
            const __m128i x0 = LoadU(in + off);
            const __m128i x1 = LoadU(in + off + 16);
            const __m128i a0 = _mm_sub_epi32(LoadA(accBytes + 2 * off), Terms16Lo(x0, w));
            const __m128i a1 = _mm_sub_epi32(LoadA(accBytes + 2 * off + 16), Terms16Hi(x0, w));
            const __m128i a2 = _mm_sub_epi32(LoadA(accBytes + 2 * off + 32), Terms16Lo(x1, w));
            const __m128i a3 = _mm_sub_epi32(LoadA(accBytes + 2 * off + 48), Terms16Hi(x1, w));
            StoreU(out + off, Out16(a0, a1));
            StoreU(out + off + 16, Out16(a2, a3));
        }
        if (off < end) {
            const __m128i x = LoadU(in + off);
            const __m128i lo = _mm_sub_epi32(LoadA(accBytes + 2 * off), Terms16Lo(x, w));
            const __m128i hi = _mm_sub_epi32(LoadA(accBytes + 2 * off + 16), Terms16Hi(x, w));
            StoreU(out + off, Out16(lo, hi));
        }
        for (uint32_t k = blocks; k < count; ++k) {
            AudMixStore16(out, k, AudMixOut16(acc[k] - AudMixTerm16(weight, AudMixLoad16(in, k))));
        }
    }
    return 0;
}

int32_t AudMixProc32Sse2(AudMixInstance *instance, const AudMixFrame *frame, void *) {
    const uint32_t count = frame->count;
    if (count > kAudMixMaxCount) {
        return AUDMIX_ERR_COUNT32;
    }
    AudMixChannel list[kAudMixMaxChannels];
    const int32_t n = AudMixActiveList(frame, false, list);
    uint8_t *total = static_cast<uint8_t *>(frame->total->samples);
    uint8_t *accBytes = AlignedAccumulator(instance);
    int64_t *acc = reinterpret_cast<int64_t *>(accBytes);
    const uint32_t blocks = count - count % kBlock32;

    for (uint32_t k = 0; k < blocks; k += kBlock32) {
        __m128i lo = _mm_setzero_si128();
        __m128i hi = _mm_setzero_si128();
        for (int32_t i = 0; i < n; ++i) {
            const __m128i x = LoadU(list[i].in + 4 * k);
            const __m128i sign = _mm_srai_epi32(x, 31);
            lo = _mm_add_epi64(lo, _mm_unpacklo_epi32(x, sign));
            hi = _mm_add_epi64(hi, _mm_unpackhi_epi32(x, sign));
        }
        StoreA(accBytes + 8 * k, lo);
        StoreA(accBytes + 8 * k + 16, hi);
    }
    for (uint32_t k = blocks; k < count; ++k) {
        int64_t sum = 0;
        for (int32_t i = 0; i < n; ++i) {
            sum += AudMixLoad32(list[i].in, k);
        }
        acc[k] = sum;
    }

    for (uint32_t k = 0; k < blocks; k += kBlock32) {
        StoreU(total + 4 * k, Sat32(LoadA(accBytes + 8 * k), LoadA(accBytes + 8 * k + 16)));
    }
    for (uint32_t k = blocks; k < count; ++k) {
        AudMixStore32(total, k, AudMixOut32(acc[k]));
    }
    for (int32_t i = 0; i < n; ++i) {
        const uint8_t *in = list[i].in;
        uint8_t *out = list[i].out;
        for (uint32_t k = 0; k < blocks; k += kBlock32) {
            const __m128i x = LoadU(in + 4 * k);
            const __m128i sign = _mm_srai_epi32(x, 31);
            const __m128i lo = _mm_sub_epi64(LoadA(accBytes + 8 * k), _mm_unpacklo_epi32(x, sign));
            const __m128i hi = _mm_sub_epi64(LoadA(accBytes + 8 * k + 16), _mm_unpackhi_epi32(x, sign));
            StoreU(out + 4 * k, Sat32(lo, hi));
        }
        for (uint32_t k = blocks; k < count; ++k) {
            AudMixStore32(out, k, AudMixOut32(acc[k] - AudMixLoad32(in, k)));
        }
    }
    return 0;
}
