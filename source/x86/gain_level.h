// Gain and level kernels of the processor: the 32-step Q6 gain table,
// AudProcGain (in-place gain with saturation) and AudProcPower (mean power).
// Each kernel has a generic variant (gain_level.cpp) and a twin per tier
// (gain_level_<tier>.cpp), all with the signature of their table entry and
// identical results; the processor reaches them only through AudProcKernels
// (dispatch.h), the detector through its tier's row.
#pragma once

#include <cstdint>

// The kernels' signatures, those of their entries in AudProcKernelTable.
typedef int32_t (*AudProcGainFn)(int16_t *samples, int32_t count, int32_t index);
typedef uint32_t (*AudProcPowerFn)(const int16_t *samples, uint32_t *result, int32_t bytes);

constexpr int32_t kGainSteps = 32;
constexpr int32_t kGainUnityIndex = 16;
extern const int16_t GainTable[kGainSteps]; // Q6, 64 is unity

// Scales count samples in place by GainTable[index]: (s * g) >> 6 (arithmetic,
// rounding toward minus infinity), saturated to 16 bits.  Index 16 and a count
// of 0 or less touch nothing.  Returns 0, or -1 for an index outside 0..31
// (nothing touched).  The vector twins need no alignment.
int32_t AudProcGainGeneric(int16_t *samples, int32_t count, int32_t index);
int32_t AudProcGainSse2(int16_t *samples, int32_t count, int32_t index);
int32_t AudProcGainAvx2(int16_t *samples, int32_t count, int32_t index);
int32_t AudProcGainAvx512(int16_t *samples, int32_t count, int32_t index);

// The scalar gain rule over count samples with a Q6 factor (no index check);
// the vector twins use it for the samples after their last block of eight.
void AudProcGainScalar(int16_t *samples, int32_t count, int32_t factor);

// Mean power of bytes >> 1 samples: sum of squares / count, rounded down; an
// odd last byte is not read.  Fewer than one sample (bytes < 2) gives 0 and
// reads nothing.  Stores the result and returns it.
uint32_t AudProcPowerGeneric(const int16_t *samples, uint32_t *result, int32_t bytes);
uint32_t AudProcPowerSse2(const int16_t *samples, uint32_t *result, int32_t bytes);
uint32_t AudProcPowerAvx2(const int16_t *samples, uint32_t *result, int32_t bytes);
uint32_t AudProcPowerAvx512(const int16_t *samples, uint32_t *result, int32_t bytes);

// Exact sum of the squares of count samples (0 for count <= 0), shared by the
// power kernels and the detector (speech_excit.h).  Out of line on purpose: each vector twin
// lives in its tier's object so the generic one never picks up SSE2 code on
// i386, nor the SSE2 one AVX code.
typedef uint64_t (*AudProcSumSquaresFn)(const int16_t *samples, int32_t count);
uint64_t AudProcSumSquaresGeneric(const int16_t *samples, int32_t count);
uint64_t AudProcSumSquaresSse2(const int16_t *samples, int32_t count);
uint64_t AudProcSumSquaresAvx2(const int16_t *samples, int32_t count);
uint64_t AudProcSumSquaresAvx512(const int16_t *samples, int32_t count);

// Sample i of a run read byte-wise: frames handed to the power passes have no
// alignment requirement, not even that of a 16-bit value.  Out of line for the
// same reason as the sums.
int32_t AudProcLoadSample(const int16_t *samples, int32_t i);

// Mean of a sum of squares over count samples, rounded down; 0 for count <= 0.
uint32_t AudProcMeanPower(uint64_t sumSquares, int32_t count);
