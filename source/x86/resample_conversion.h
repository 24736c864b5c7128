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

// One group of eight consecutive outputs in the one-output-per-lane layout:
// its window starts `base` history samples after the cycle's start and takes
// `pairs` steps; step m is laneCoefs + 16 * (first + m), whose 32-bit lane k
// holds output k's two coefficients for the samples at base + 2m, base + 2m + 1.
struct ResampleLaneGroup {
    int32_t base;
    int32_t pairs;
    int32_t first;
};

// The outputs of a call as cycles of `groups` groups of eight, each cycle
// `advance` history samples on from the last (Fir: the cycle starts with
// output 0 at the history's start; Poly: with row 0 at input 0).
struct ResampleLanes {
    int32_t groups;
    int32_t advance;
    const int16_t *coefs; // 32-byte aligned
    const ResampleLaneGroup *group;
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
    const int16_t *pairs; // kResampleFirHalve: tap pairs of coefDown2, each over four 32-bit lanes
    const int16_t *rows;  // kResamplePoly: coefUp160Down147 with every row padded to 24 taps
    ResampleLanes lanes;  // the one-output-per-lane layout
};
