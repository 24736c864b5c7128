// The constant record of one conversion ratio L/M: everything the converter
// and its kernels need to know about it, printed by tools/gen_resample_coefs
// into resample_coefs.cpp for every ratio of the list of conversions
// (resample_rates.h; 8000 -> 16000 and 16000 -> 32000 share the record of
// 2/1).
//
// The Fir kernels read the tables through a slot plan: a zero-stuffed input
// only ever meets every L-th coefficient, so each output needs only the taps
// that land on real samples, and those taps meet consecutive samples of a
// history that keeps the real samples alone.
#pragma once

#include <cstdint>

constexpr int32_t kResampleHistory = 6256; // samples per channel of each history array

// The Poly conversion (44100 -> 48000): 160 rows of 20 taps, 19 inputs carried.
constexpr int32_t kResamplePolyUp = 160;
constexpr int32_t kResamplePolyDown = 147;
constexpr int32_t kResamplePolyTaps = 20;
constexpr int32_t kResamplePolyCarried = kResamplePolyTaps - 1;

// The kernel kinds: one shape of filter walk each.  A kernel set
// (resample_kernels.h) has a mono and a stereo kernel for every kind; a
// conversion's record names the kind it runs.
enum ResampleKernelKind : int32_t {
    kResampleFirSlots = 0, // any Fir plan, output by output through its slots
    kResampleFirDown,      // L = 1, one slot of 14 vectors (48000 -> 16000, 32000 -> 8000, 48000 -> 8000)
    kResampleFirHalve,     // L = 1, M = 2 with coefDown2: four outputs per lane group
    kResampleFirUp2,       // L = 2, M = 1: two slots of 7 vectors
    kResampleFirUp3,       // L = 3, M = 1: three slots of 5 vectors
    kResampleFirUp4,       // L = 4, M = 1: four slots of 4 vectors
    kResampleFirUp6,       // L = 6, M = 1: one output per lane, 10 tap pairs per slot
    kResampleFirUp3Down2,  // L = 3, M = 2: one output per lane, 1 and 10 tap pairs
    kResampleFirUp2Down3,  // L = 2, M = 3: two slots of 4 vectors
    kResamplePoly,         // 44100 -> 48000: 160 rows of 20 taps, carried phase
    kResampleKindCount
};

constexpr int32_t kResampleMaxSlots = 6;
constexpr int32_t kResampleMaxSplit = 6; // phases of a split history: M at most

// One group of `width` consecutive outputs in the one-output-per-lane
// layout (ResampleLanes): its window starts `base` history samples after the
// cycle's start and takes `pairs` steps; step m is coefs + 2 * width *
// (first + m), whose 32-bit lane k holds output k's two coefficients for the
// samples at base + 2m, base + 2m + 1.
struct ResampleLaneGroup {
    int32_t base;
    int32_t pairs;
    int32_t first;
};

// The outputs of a call as cycles of `groups` groups of `width` (8: a ymm of
// 32-bit lanes; 16: a zmm), each cycle `advance` history samples on from the
// last (Fir: the cycle starts with output 0 at the history's start; Poly:
// with row 0 at input 0).
struct ResampleLanes {
    int32_t width;
    int32_t groups;
    int32_t advance;
    const int16_t *coefs; // aligned to a vector of its width (32 or 64 bytes)
    const ResampleLaneGroup *group;
};

// A Fir conversion's taps by phase of a split history, for the kernels that
// keep many outputs of one slot in the lanes of a vector.  With the history
// split by D, y_r[j] = x[D j + r], row (s, r) holds from its second entry on
// the taps slot s gives the samples x[M q + D u + r] of its output q (entry
// 1 + u), led by a zero and padded with zeros to `stride` entries.  D = M
// makes each phase a plain filter of stride 1: the values of y_r from q0 +
// 2j on hold in 32-bit lane k the samples of tap pair j of output q0 + 2k,
// whose coefficients are the pair at row + 1 + 2j, and of output q0 + 2k + 1,
// the pair at row + 2j, so one load serves the even and the odd outputs.
// D = 1 with M = 2 (32000 -> 48000) needs no split: the history from 2 q0 +
// 2j on holds in lane k tap pair j of output q0 + k (the pair at row + 1 +
// 2j).  Step j of row (s, r) is zero, for both parities, outside first[s][r]
// <= j < end[s][r]; the stride leaves room for the steps of the longest row
// in every row (2 max(end) + 1 <= stride).
struct ResamplePhases {
    int32_t split;  // D; 0: the record has no phase rows
    int32_t stride; // entries per row, a multiple of eight
    int32_t first[kResampleMaxSlots][kResampleMaxSplit];
    int32_t end[kResampleMaxSlots][kResampleMaxSplit];
    const int16_t *rows; // row (s, r) at rows + stride * (D s + r)
};

// One ratio.  Fir: output i of a call is in slot s = i mod L; with
// q = i / L it is the dot product of slotCoefs[s] (slotVectors[s] vectors of
// eight taps, zero-padded, slotProducts[s] of them non-zero) with the compact
// history from index slotStart[s] + q * M on.  The compact history holds
// `carried` real samples of earlier calls followed by this call's frame.
// Poly: the 19 carried inputs and rows of 24 taps (20 and four zeros).
struct ResampleConversion {
    int32_t up;                 // L: the ratio's numerator (outRate / inRate in lowest terms)
    int32_t down;               // M: its denominator
    int32_t taps;               // T
    const int16_t *coefs;       // the Q15 table, as ResampleInstance::coefs hands it out
    int32_t carried;            // real samples per channel kept from call to call
    int32_t overread;           // samples past the frame the kernels may read
    int32_t maxFrame[2];        // largest frameSamples open accepts: mono, stereo
    ResampleKernelKind kind[2]; // the kernel kind run for mono, stereo
    int32_t slots;              // L for Fir, 0 for Poly
    int32_t slotStart[kResampleMaxSlots];
    int32_t slotVectors[kResampleMaxSlots];
    int32_t slotProducts[kResampleMaxSlots];
    const int16_t *slotCoefs[kResampleMaxSlots];
    const int16_t *pairs;  // kResampleFirHalve: tap pairs of coefDown2, each over four 32-bit lanes
    const int16_t *rows;   // kResamplePoly: coefUp160Down147 with every row padded to 24 taps
    ResampleLanes lanes;   // the one-output-per-lane layout, eight outputs per group
    ResampleLanes lanes16; // the same, sixteen outputs per group
    ResamplePhases phases; // kResampleFirDown, kResampleFirHalve, kResampleFirUp2Down3, kResampleFirUp3Down2
};
