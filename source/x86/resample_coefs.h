// The converter's constant data (resample_coefs.cpp, printed by
// tools/gen_resample_coefs): the eleven Q15 filter tables and one record per
// conversion (resample_conversion.h).
#pragma once

#include <cstdint>

#include "resample_conversion.h"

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

constexpr int32_t kResampleConversionCount = 11;

// The conversions in ascending order of ratio key.
extern const ResampleConversion kResampleConversions[kResampleConversionCount];
