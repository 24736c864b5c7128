// Gain and level kernels, SSE2 variants.  Eight samples per step, unaligned
// loads and stores; the samples after the last full block go through the
// scalar rule, so the results equal the generic variants for every input.
#include <emmintrin.h>

#include "gain_level.h"

int32_t AudProcGainSse2(int16_t *samples, int32_t count, int32_t index) {
    if (index < 0 || index >= kGainSteps) return -1;
    if (index == kGainUnityIndex) return 0;
    const int32_t factor = GainTable[index];
    // Each sample goes into a 32-bit lane beside a zero word, and the factor
    // beside a zero word too: the signed 16x16 multiply-add of a lane is then
    // s * g + 0 * 0, the exact 32-bit product.
    const __m128i gain = _mm_set1_epi32(factor);
    const __m128i zero = _mm_setzero_si128();
    int32_t i = 0;
    for (; i + 8 <= count; i += 8) {
        __m128i *p = reinterpret_cast<__m128i *>(samples + i);
        const __m128i s = _mm_loadu_si128(p);
        const __m128i lo = _mm_madd_epi16(_mm_unpacklo_epi16(s, zero), gain);
        const __m128i hi = _mm_madd_epi16(_mm_unpackhi_epi16(s, zero), gain);
        const __m128i out = _mm_packs_epi32(_mm_srai_epi32(lo, 6), _mm_srai_epi32(hi, 6));
        _mm_storeu_si128(p, out);
    }
    if (i < count) AudProcGainScalar(samples + i, count - i, factor);
    return 0;
}

uint64_t AudProcSumSquaresSse2(const int16_t *samples, int32_t count) {
    const __m128i zero = _mm_setzero_si128();
    __m128i acc = zero; // two 64-bit lanes
    int32_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i *>(samples + i));
        // Four sums of two squares; each is taken as unsigned (two samples of
        // -32768 give exactly 2^31) and widened to 64 bits with zeros.
        const __m128i pairs = _mm_madd_epi16(s, s);
        acc = _mm_add_epi64(acc, _mm_unpacklo_epi32(pairs, zero));
        acc = _mm_add_epi64(acc, _mm_unpackhi_epi32(pairs, zero));
    }
    alignas(16) uint64_t lanes[2];
    _mm_store_si128(reinterpret_cast<__m128i *>(lanes), acc);
    uint64_t sum = lanes[0] + lanes[1];
    for (; i < count; ++i) {
        const int32_t s = AudProcLoadSample(samples, i);
        sum += static_cast<uint64_t>(static_cast<uint32_t>(s * s));
    }
    return sum;
}

uint32_t AudProcPowerSse2(const int16_t *samples, uint32_t *result, int32_t bytes) {
    const int32_t n = bytes / 2; // bytes < 2 (negatives included) gives no sample
    const uint32_t power = n > 0 ? AudProcMeanPower(AudProcSumSquaresSse2(samples, n), n) : 0;
    *result = power;
    return power;
}
