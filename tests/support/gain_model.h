// An independent model of the processor's gain and mean-power kernels, in
// plain 64-bit arithmetic: the tests of the kernels, of the processor's road
// and the fuzz targets compare the library with it.
#pragma once

#include <cstdint>
#include <vector>

namespace audtest {
namespace gain {

// The 32 gain steps in Q6 (64 is unity), typed in from the documentation.
extern const int32_t kFactors[32];
constexpr int32_t kUnity = 16;

// One sample scaled by step index: the exact product, divided by 64 rounding
// toward minus infinity, clamped to 16 bits.
int32_t Scale(int32_t sample, int32_t index);

// Every sample of a run scaled in place (index 16 leaves it as it is).
void ScaleAll(std::vector<int32_t> &samples, int32_t index);

// Sum of the squares of n samples over n, rounded down; 0 for n <= 0.
uint32_t MeanPower(const int16_t *samples, int64_t n);

} // namespace gain
} // namespace audtest
