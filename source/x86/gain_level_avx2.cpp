// Gain and level kernels, AVX2 variants.  Sixteen samples per step, then one
// step of eight, then the scalar rule, all loads and stores unaligned, so the
// results equal the generic variants for every input and nothing past the
// count is read or written.
#include <immintrin.h>

#include "gain_level.h"

namespace {

// s * g as an exact 32-bit product per lane: the sample beside a zero word
// times the factor beside a zero word in a 16x16 multiply-add.  The unpacks
// and the pack work within each 128-bit half, so the pack puts the samples
// back in their order.
inline __m256i Scale16(__m256i s, __m256i gain, __m256i zero) {
    const __m256i lo = _mm256_madd_epi16(_mm256_unpacklo_epi16(s, zero), gain);
    const __m256i hi = _mm256_madd_epi16(_mm256_unpackhi_epi16(s, zero), gain);
    return _mm256_packs_epi32(_mm256_srai_epi32(lo, 6), _mm256_srai_epi32(hi, 6));
}

inline __m128i Scale8(__m128i s, __m128i gain, __m128i zero) {
    const __m128i lo = _mm_madd_epi16(_mm_unpacklo_epi16(s, zero), gain);
    const __m128i hi = _mm_madd_epi16(_mm_unpackhi_epi16(s, zero), gain);
    return _mm_packs_epi32(_mm_srai_epi32(lo, 6), _mm_srai_epi32(hi, 6));
}

} // namespace

int32_t AudProcGainAvx2(int16_t *samples, int32_t count, int32_t index) {
    if (index < 0 || index >= kGainSteps) return -1;
    if (index == kGainUnityIndex) return 0;
    const int32_t factor = GainTable[index];
    const __m256i gain = _mm256_set1_epi32(factor);
    const __m256i zero = _mm256_setzero_si256();
    int32_t i = 0;
    for (; i + 32 <= count; i += 32) {
        __m256i *p = reinterpret_cast<__m256i *>(samples + i);
        const __m256i a = _mm256_loadu_si256(p);
        const __m256i b = _mm256_loadu_si256(p + 1);
        _mm256_storeu_si256(p, Scale16(a, gain, zero));
        _mm256_storeu_si256(p + 1, Scale16(b, gain, zero));
    }
    if (i + 16 <= count) {
        __m256i *p = reinterpret_cast<__m256i *>(samples + i);
        _mm256_storeu_si256(p, Scale16(_mm256_loadu_si256(p), gain, zero));
        i += 16;
    }
    if (i + 8 <= count) {
        __m128i *p = reinterpret_cast<__m128i *>(samples + i);
        _mm_storeu_si128(p, Scale8(_mm_loadu_si128(p), _mm256_castsi256_si128(gain), _mm_setzero_si128()));
        i += 8;
    }
    if (i < count) AudProcGainScalar(samples + i, count - i, factor);
    return 0;
}

uint64_t AudProcSumSquaresAvx2(const int16_t *samples, int32_t count) {
    const __m256i zero = _mm256_setzero_si256();
    // Four sums of two squares per 128-bit half; each is taken as unsigned
    // (two samples of -32768 give exactly 2^31) and widened to 64 bits with
    // zeros.  Two accumulators of four 64-bit lanes.
    __m256i acc0 = zero, acc1 = zero;
    int32_t i = 0;
    for (; i + 16 <= count; i += 16) {
        const __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(samples + i));
        const __m256i pairs = _mm256_madd_epi16(s, s);
        acc0 = _mm256_add_epi64(acc0, _mm256_unpacklo_epi32(pairs, zero));
        acc1 = _mm256_add_epi64(acc1, _mm256_unpackhi_epi32(pairs, zero));
    }
    __m256i acc = _mm256_add_epi64(acc0, acc1);
    __m128i sum2 = _mm_add_epi64(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
    if (i + 8 <= count) {
        const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i *>(samples + i));
        const __m128i pairs = _mm_madd_epi16(s, s);
        sum2 = _mm_add_epi64(sum2, _mm_unpacklo_epi32(pairs, _mm_setzero_si128()));
        sum2 = _mm_add_epi64(sum2, _mm_unpackhi_epi32(pairs, _mm_setzero_si128()));
        i += 8;
    }
    alignas(16) uint64_t lanes[2];
    _mm_store_si128(reinterpret_cast<__m128i *>(lanes), sum2);
    uint64_t sum = lanes[0] + lanes[1];
    for (; i < count; ++i) {
        const int32_t s = AudProcLoadSample(samples, i);
        sum += static_cast<uint64_t>(static_cast<uint32_t>(s * s));
    }
    return sum;
}

uint32_t AudProcPowerAvx2(const int16_t *samples, uint32_t *result, int32_t bytes) {
    const int32_t n = bytes / 2; // bytes < 2 (negatives included) gives no sample
    const uint32_t power = n > 0 ? AudProcMeanPower(AudProcSumSquaresAvx2(samples, n), n) : 0;
    *result = power;
    return power;
}
