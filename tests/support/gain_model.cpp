/*
 * Does the arithmetic in 64-bit integers, so products and sums stay exact, and narrows only the
 * finished result.
 */
#include "gain_model.h"

#include <algorithm>

namespace audtest {
namespace gain {

const int32_t kFactors[32] = {0,  11, 13, 14, 16, 18,  20,  23,  25,  28,  32,  36,  40,  45,  51,  57,
                              64, 70, 77, 84, 93, 102, 111, 122, 134, 147, 161, 177, 194, 213, 233, 256};

int32_t Scale(int32_t sample, int32_t index) {
    const int64_t product = int64_t{sample} * kFactors[index];
    int64_t q = product / 64;
    // Division truncates toward zero, so an inexact negative quotient is lowered by one: -5 at
    // index 1 gives -55, then 0, then -1.
    if (product % 64 != 0 && product < 0) q -= 1; // toward minus infinity
    return static_cast<int32_t>(std::min<int64_t>(32767, std::max<int64_t>(-32768, q)));
}

void ScaleAll(std::vector<int32_t> &samples, int32_t index) {
    for (int32_t &s : samples)
        s = Scale(s, index);
}

uint32_t MeanPower(const int16_t *samples, int64_t n) {
    if (n <= 0) return 0;
    uint64_t sum = 0;
    for (int64_t i = 0; i < n; ++i)
        sum += static_cast<uint64_t>(int64_t{samples[i]} * samples[i]);
    // A square is at most 2^30, so the mean fits 32 bits.
    return static_cast<uint32_t>(sum / static_cast<uint64_t>(n));
}

} // namespace gain
} // namespace audtest
