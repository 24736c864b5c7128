// The converter's kernel sets and what the process calls need to know about
// a conversion before running them.
//
// History between calls: every channel's array keeps the real samples only.
// A Fir conversion keeps taps / up samples of earlier calls at indices 0 on
// (the inserted zeros of the stuffed stream are never stored: they add nothing
// to a wrapping sum); during a call the frame follows at index `carried`.  The
// Poly conversion keeps the last 19 input samples, the frame following at 19.
#pragma once

#include <cstdint>

#include "resample_coefs.h"

struct ResampleInstance; // resample.h: the kernels' own files include it

// A converter kernel: converts one frame of instance->frameSamples values.
typedef void (*ResampleKernelFn)(ResampleInstance *instance, const int16_t *src, int16_t *dst);

constexpr int32_t kResamplePolyKey = 11;
constexpr int32_t kResamplePolyUp = 160;
constexpr int32_t kResamplePolyDown = 147;
constexpr int32_t kResamplePolyTaps = 20;
constexpr int32_t kResamplePolyCarried = kResamplePolyTaps - 1;

// The kernels of one tier, a mono and a stereo kernel per kind
// (resample_coefs.h).  Each converts one frame of instance->frameSamples
// values (n = frameSamples per channel for mono, frameSamples >> 1 for
// stereo, at most ResampleHistoryLimit), reads its plan from
// instance->conversion, writes `produced` and the histories, and (Poly)
// `phase`.  The row of every tier in dispatch.cpp names its set.
struct ResampleKernelSet {
    ResampleKernelFn mono[kResampleKindCount];
    ResampleKernelFn stereo[kResampleKindCount];
};

extern const ResampleKernelSet kResampleKernelsSse2; // resample_kernels_sse2.cpp
extern const ResampleKernelSet kResampleKernelsAvx2; // resample_kernels_avx2.cpp

// Fir outputs `first` to c - 1 of a call one by one (SSE2), from the compact
// histories x[0] (and x[1] for stereo, channels 2) that hold the frame:
// what the AVX2 kernels leave after their last whole group.
void ResampleFirTailSse2(const ResampleConversion *plan, int16_t *const *x, int32_t channels, int16_t *dst,
                         int32_t first, int32_t c);
