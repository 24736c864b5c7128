// Gain and level kernels, AVX-512 variants.  64 samples per step, then the
// last samples in masked blocks of 32: a masked load reads nothing and a
// masked store writes nothing at or past the count, so the results equal the
// generic variants for every input and no scalar tail is needed.
#include "gain_level.h"
#include "simd_avx512.h"

namespace {

// s * g as exact 32-bit products: the pairwise multiply-add of the samples
// against (g, 0) gives the even samples' products, against (0, g) the odd
// ones'.  >> 6, a saturating pack of the two (per 128-bit lane: even 0-3,
// odd 0-3, even 4-7, odd 4-7) and an in-lane byte shuffle put them back in
// their order.
inline __m512i Scale32(__m512i s, __m512i gainEven, __m512i gainOdd) {
    const __m512i order = _mm512_set4_epi32(0x0F0E0706, 0x0D0C0504, 0x0B0A0302, 0x09080100);
    const __m512i even = _mm512_srai_epi32(_mm512_madd_epi16(s, gainEven), 6);
    const __m512i odd = _mm512_srai_epi32(_mm512_madd_epi16(s, gainOdd), 6);
    return _mm512_shuffle_epi8(_mm512_packs_epi32(even, odd), order);
}

} // namespace

int32_t AudProcGainAvx512(int16_t *samples, int32_t count, int32_t index) {
    if (index < 0 || index >= kGainSteps) return -1;
    if (index == kGainUnityIndex) return 0;
    const int32_t factor = GainTable[index];
    const __m512i gainEven = _mm512_set1_epi32(factor);
    const __m512i gainOdd = _mm512_set1_epi32(static_cast<int32_t>(static_cast<uint32_t>(factor) << 16));
    int32_t i = 0;
    for (; i + 64 <= count; i += 64) {
        const __m512i a = _mm512_loadu_si512(samples + i);
        const __m512i b = _mm512_loadu_si512(samples + i + 32);
        _mm512_storeu_si512(samples + i, Scale32(a, gainEven, gainOdd));
        _mm512_storeu_si512(samples + i + 32, Scale32(b, gainEven, gainOdd));
    }
    // At most 63 samples are left: two masked blocks.
    const int32_t rest = count - i;
    for (int32_t b = 0; b < 2 && rest > 32 * b; ++b) {
        const __mmask32 m = AudMask32(rest - 32 * b);
        int16_t *p = samples + i + 32 * b;
        _mm512_mask_storeu_epi16(p, m, Scale32(_mm512_maskz_loadu_epi16(m, p), gainEven, gainOdd));
    }
    return 0;
}

uint64_t AudProcSumSquaresAvx512(const int16_t *samples, int32_t count) {
    // Sums of two squares as unsigned 32-bit values (two samples of -32768
    // give exactly 2^31), widened to 64 bits by adding the low and the high
    // half of every 64-bit lane separately.  Four accumulators of eight
    // 64-bit lanes; a masked load reads the last samples as zeros.
    const __m512i low = _mm512_set1_epi64(0xFFFFFFFF);
    __m512i a0 = _mm512_setzero_si512(), a1 = a0, a2 = a0, a3 = a0;
    int32_t i = 0;
    for (; i + 64 <= count; i += 64) {
        const __m512i s = _mm512_loadu_si512(samples + i), t = _mm512_loadu_si512(samples + i + 32);
        const __m512i p = _mm512_madd_epi16(s, s), q = _mm512_madd_epi16(t, t);
        a0 = _mm512_add_epi64(a0, _mm512_and_si512(p, low));
        a1 = _mm512_add_epi64(a1, _mm512_srli_epi64(p, 32));
        a2 = _mm512_add_epi64(a2, _mm512_and_si512(q, low));
        a3 = _mm512_add_epi64(a3, _mm512_srli_epi64(q, 32));
    }
    const int32_t rest = count - i; // at most 63
    for (int32_t b = 0; b < 2 && rest > 32 * b; ++b) {
        const __m512i s = _mm512_maskz_loadu_epi16(AudMask32(rest - 32 * b), samples + i + 32 * b);
        const __m512i p = _mm512_madd_epi16(s, s);
        a0 = _mm512_add_epi64(a0, _mm512_and_si512(p, low));
        a1 = _mm512_add_epi64(a1, _mm512_srli_epi64(p, 32));
    }
    const __m512i sum = _mm512_add_epi64(_mm512_add_epi64(a0, a1), _mm512_add_epi64(a2, a3));
    return static_cast<uint64_t>(_mm512_reduce_add_epi64(sum));
}

uint32_t AudProcPowerAvx512(const int16_t *samples, uint32_t *result, int32_t bytes) {
    const int32_t n = bytes / 2; // bytes < 2 (negatives included) gives no sample
    const uint32_t power = n > 0 ? AudProcMeanPower(AudProcSumSquaresAvx512(samples, n), n) : 0;
    *result = power;
    return power;
}
