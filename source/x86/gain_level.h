// Gain and level kernels of the processor: the 32-step Q6 gain table,
// AudProcGain (in-place gain with saturation) and AudProcPower (mean power).
// Each kernel has a generic variant (gain_level.cpp) and an SSE2 twin
// (gain_level_sse2.cpp) with the same signature and identical results; the
// processor reaches them only through AudProcKernels (dispatch.h).
#pragma once

#include <cstdint>

constexpr int32_t kGainSteps = 32;
constexpr int32_t kGainUnityIndex = 16;
extern const int16_t GainTable[kGainSteps]; // Q6, 64 is unity

// Scales count samples in place by GainTable[index]: (s * g) >> 6, saturated.
// Returns 0, or -1 for an index outside 0..31 (nothing touched).
int32_t AudProcGainGeneric(int16_t *samples, int32_t count, int32_t index);
int32_t AudProcGainSse2(int16_t *samples, int32_t count, int32_t index);

// Mean power of bytes >> 1 samples: sum of squares / count, rounded down.
// Fewer than one sample gives 0.  Stores the result and returns it.
uint32_t AudProcPowerGeneric(const int16_t *samples, uint32_t *result, int32_t bytes);
uint32_t AudProcPowerSse2(const int16_t *samples, uint32_t *result, int32_t bytes);
