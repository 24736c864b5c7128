// The converter's kernels: what a tier computes, and what it is given.
//
// The frame shell (resample.cpp) does everything around the filtering, once
// for every tier: it takes the frame into the histories (the set's
// `deinterleave` for stereo), counts the call's outputs, runs the
// conversion's kernel, makes the outputs the kernel left with the set's
// `single` kernel, carries the Poly phase and moves the histories on.  A
// tier's kernels only compute outputs from the prepared history; they write
// nothing but `dst`.
//
// History: every channel's array keeps the real samples only.  A Fir
// conversion keeps `carried` = taps / up samples of earlier calls at indices
// 0 on (the inserted zeros of the stuffed stream are never stored: they add
// nothing to a wrapping sum), and the call's frame follows at index
// `carried`.  The Poly conversion keeps the last 19 input samples, the frame
// following at 19.  Kernels may read up to `overread` samples past the frame
// (always inside the array), where only zero coefficients meet them.
//
// Outputs: output i (0 <= i < count) of a call is, per channel, the dot
// product of a coefficient row with a window of the history, each product
// 16 x 16 bits, summed in 32-bit arithmetic that wraps, clamped to
// +-(2^30 - 1) and shifted right by 15 (floor).  Which row and window:
//   Fir: slot s = i mod up, q = i / up; the slot's coefficients
//        slotCoefs[s] (slotVectors[s] vectors of eight) with the history from
//        slotStart[s] + q * down on;
//   Poly: P = phase + 147 i, j = P / 160; row P mod 160 of `rows` (20 taps,
//        padded to 24) with the history from j on.
// The record's lane layout (`lanes`, resample_conversion.h) gives the same
// outputs in groups of eight, one output per 32-bit lane.  Mono writes
// output i to dst[i]; stereo the left result to dst[2i] and the right to
// dst[2i + 1].  Wrapping adds make the order of the additions irrelevant, so
// every grouping gives the plain sequential sum's result, bit for bit.
#pragma once

#include <cstdint>

#include "resample_coefs.h"

// What a kernel is given for one call.  The right channel's history lies
// kResampleHistory samples after the left one's (the converter's two
// arrays): a kernel that takes it as ResampleRight(work) lets the compiler
// address both off one register, which the i386 loops need.
struct ResampleWork {
    const ResampleConversion *plan; // the conversion's record: slot plan, rows, lane layout
    const int16_t *history;         // the left (mono) channel's history, the frame in place
    int32_t phase;                  // Poly: the phase at the start of the call; Fir: 0
    int32_t count;                  // outputs per channel of the call
};

inline const int16_t *ResampleRight(const ResampleWork &work) { return work.history + kResampleHistory; }

// The outputs a kernel made: begin to end - 1, 0 <= begin <= end <= count.
struct ResampleRun {
    int32_t begin, end;
};

// The kernel of one kind: makes the outputs it can in its groups (all of
// them, or a run in the middle: a kernel whose groups follow a cycle starts
// at the first output where a group begins) and says which.
typedef ResampleRun (*ResampleKernelFn)(const ResampleWork &work, int16_t *dst);

// Makes outputs first to last - 1 of any conversion, one after another: the
// shell's head and tail around a kernel's run.
typedef void (*ResampleSingleFn)(const ResampleWork &work, int16_t *dst, int32_t first, int32_t last);

// Splits n interleaved pairs (left first) into two planes.
typedef void (*ResampleDeinterleaveFn)(const int16_t *src, int16_t *left, int16_t *right, int32_t n);

// The converter's kernels of one tier: a mono and a stereo kernel for every
// kind (resample_conversion.h; the record of a conversion names the kind it
// runs), the single-output kernels and the deinterleave.  A tier may name a
// lower tier's kernel where its own would bring nothing.  The row of every
// tier in dispatch.cpp names its set.
struct ResampleKernelSet {
    ResampleKernelFn mono[kResampleKindCount];
    ResampleKernelFn stereo[kResampleKindCount];
    ResampleSingleFn single[2]; // mono, stereo
    ResampleDeinterleaveFn deinterleave;
};

extern const ResampleKernelSet kResampleKernelsGeneric; // resample_kernels.cpp: the plain sequential form
extern const ResampleKernelSet kResampleKernelsSse2;    // resample_kernels_sse2.cpp
extern const ResampleKernelSet kResampleKernelsAvx2;    // resample_kernels_avx2.cpp
extern const ResampleKernelSet kResampleKernelsAvx512;  // resample_kernels_avx512.cpp

// The SSE2 single-output kernels, which the AVX2 and AVX-512 sets name too.
void ResampleSingleMonoSse2(const ResampleWork &work, int16_t *dst, int32_t first, int32_t last);
void ResampleSingleStSse2(const ResampleWork &work, int16_t *dst, int32_t first, int32_t last);
