// The converter's constant tables (resample_coefs.cpp, printed by
// tools/gen_resample_coefs).
//
// The eleven Q15 filter tables are what the ratio table hands out in
// ResampleInstance::coefs.  The Fir kernels read them through a per-phase
// view: a zero-stuffed input only ever meets every L-th coefficient, so each
// output needs only the taps that land on real samples, and those taps meet
// consecutive samples of a history that keeps the real samples alone.
#pragma once

#include <cstdint>

alignas(16) extern const int16_t coefDown2[112];
alignas(16) extern const int16_t coefUp2[112];
alignas(16) extern const int16_t coefDown4[112];
alignas(16) extern const int16_t coefUp4[112];
alignas(16) extern const int16_t coefDown6[112];
alignas(16) extern const int16_t coefUp6[112];
alignas(16) extern const int16_t coefDown3[112];
alignas(16) extern const int16_t coefUp3[112];
alignas(16) extern const int16_t coefUp2Down3[64]; // 60 taps and four zeros
alignas(16) extern const int16_t coefUp3Down2[64]; // 60 taps and four zeros
alignas(16) extern const int16_t coefUp160Down147[160 * 20];

// coefUp160Down147 with every row padded to 24 taps (four zeros), so that each
// row starts on a 16-byte boundary.
alignas(16) extern const int16_t kResamplePolyRows[160 * 24];

// coefDown2 as its 56 pairs of neighbouring taps, each pair repeated over the
// four 32-bit lanes of a vector (56 vectors of eight entries).
alignas(16) extern const int16_t kResamplePairsDown2[56 * 8];

constexpr int32_t kResampleMaxSlots = 6;

// One Fir conversion as its kernel walks it.  Output i of a call is in slot
// s = i mod up; with q = i / up it is the dot product of slotCoefs[s]
// (slotVectors[s] vectors of eight taps, zero-padded) with the compact history
// from index slotStart[s] + q * down on.  The compact history holds `carried`
// real samples of earlier calls followed by this call's frame.
struct ResampleFirPlan {
    int32_t up;       // L
    int32_t down;     // M
    int32_t taps;     // T
    int32_t carried;  // real samples kept from call to call: T / L
    int32_t capacity; // largest frame per channel the conversion takes
    int32_t slotStart[kResampleMaxSlots];
    int32_t slotVectors[kResampleMaxSlots];
    int32_t slotProducts[kResampleMaxSlots]; // non-zero taps meeting real samples
    const int16_t *slotCoefs[kResampleMaxSlots];
};

extern const ResampleFirPlan kResamplePlan2;
extern const ResampleFirPlan kResamplePlan3;
extern const ResampleFirPlan kResamplePlan4;
extern const ResampleFirPlan kResamplePlan6;
extern const ResampleFirPlan kResamplePlan8;
extern const ResampleFirPlan kResamplePlan18;
extern const ResampleFirPlan kResamplePlan24;
extern const ResampleFirPlan kResamplePlan36;
extern const ResampleFirPlan kResamplePlan48;
extern const ResampleFirPlan kResamplePlan72;
