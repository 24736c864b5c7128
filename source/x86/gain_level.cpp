// Gain and level kernels, generic variants, and the gain table.
#include "gain_level.h"

#include <cstring>

#include "fixed_point.h"

const int16_t GainTable[kGainSteps] = {
    0,  11, 13, 14, 16, 18,  20,  23,  25,  28,  32,  36,  40,  45,  51,  57,
    64, 70, 77, 84, 93, 102, 111, 122, 134, 147, 161, 177, 194, 213, 233, 256,
};

// Scalar rule, also used by the SSE2 twin for the samples after its last block.
void AudProcGainScalar(int16_t *samples, int32_t count, int32_t factor) {
    for (int32_t i = 0; i < count; ++i) {
        // |s| <= 32768 and factor <= 256: the product fits 32 bits exactly.
        samples[i] = AudSaturate16(AudShiftRightFloor(int32_t{samples[i]} * factor, 6));
    }
}

int32_t AudProcGainGeneric(int16_t *samples, int32_t count, int32_t index) {
    if (index < 0 || index >= kGainSteps) return -1;
    if (index == kGainUnityIndex) return 0;
    AudProcGainScalar(samples, count, GainTable[index]);
    return 0;
}

int32_t AudProcLoadSample(const int16_t *samples, int32_t i) {
    int16_t s;
    std::memcpy(&s, reinterpret_cast<const unsigned char *>(samples) + 2 * static_cast<size_t>(i), sizeof s);
    return s;
}

uint64_t AudProcSumSquaresGeneric(const int16_t *samples, int32_t count) {
    uint64_t sum = 0;
    for (int32_t i = 0; i < count; ++i) {
        const int32_t s = AudProcLoadSample(samples, i);
        sum += static_cast<uint64_t>(static_cast<uint32_t>(s * s)); // at most 2^30
    }
    return sum;
}

uint32_t AudProcMeanPower(uint64_t sumSquares, int32_t count) {
    if (count <= 0) return 0;
    // Every square is at most 2^30, so the mean is too and fits 32 bits.
    return static_cast<uint32_t>(sumSquares / static_cast<uint64_t>(count));
}

uint32_t AudProcPowerGeneric(const int16_t *samples, uint32_t *result, int32_t bytes) {
    const int32_t n = bytes / 2; // bytes < 2 (negatives included) gives no sample
    const uint32_t power = n > 0 ? AudProcMeanPower(AudProcSumSquaresGeneric(samples, n), n) : 0;
    *result = power;
    return power;
}
