// The converter's four filter kernels (resample_kernels_sse2.cpp) and what the
// process calls need to know about a conversion before running them.
//
// History between calls: every channel's array keeps the real samples only.
// A Fir conversion keeps taps / up samples of earlier calls at indices 0 on
// (the inserted zeros of the stuffed stream are never stored: they add nothing
// to a wrapping sum); during a call the frame follows at index `carried`.  The
// Poly conversion keeps the last 19 input samples, the frame following at 19.
#pragma once

#include <cstdint>

#include "resample.h"
#include "resample_coefs.h"

constexpr int32_t kResamplePolyKey = 11;
constexpr int32_t kResamplePolyUp = 160;
constexpr int32_t kResamplePolyDown = 147;
constexpr int32_t kResamplePolyTaps = 20;
constexpr int32_t kResamplePolyCarried = kResamplePolyTaps - 1;

// The Fir plan of a ratio key, or null for the Poly key and unknown keys.
const ResampleFirPlan *ResampleFirPlanFor(int32_t ratioKey);

// Largest number of samples per channel one call of this conversion can take
// without reading or writing past the history (0 for unknown keys).
int32_t ResampleKernelCapacity(int32_t ratioKey);

// The kernels.  Each converts one frame of instance->frameSamples values (n =
// frameSamples per channel for mono, frameSamples >> 1 for stereo, which must
// not exceed ResampleKernelCapacity), writes `produced` and the histories, and
// (Poly) `phase`.
void ResampleFirMono(ResampleInstance *instance, const int16_t *src, int16_t *dst);
void ResampleFirSt(ResampleInstance *instance, const int16_t *src, int16_t *dst);
void ResamplePolyMono(ResampleInstance *instance, const int16_t *src, int16_t *dst);
void ResamplePolySt(ResampleInstance *instance, const int16_t *src, int16_t *dst);
