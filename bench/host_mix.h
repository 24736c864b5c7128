// The host-written mix-minus loops the mixer benchmark compares with.
#pragma once

#include <cstdint>

constexpr int kHostMixMaxCount = 2304;

// Built by the project's compiler at -O2 (gcc here).
void HostMix16Project(const int16_t *const *in, const int16_t *weight, int16_t *const *out, int16_t *total,
                      int channels, int count);
void HostMix32Project(const int32_t *const *in, int32_t *const *out, int32_t *total, int channels, int count);

// Built by clang++ -O2 (when BENCH_HAVE_CLANG_LOOP is defined).
void HostMix16Clang(const int16_t *const *in, const int16_t *weight, int16_t *const *out, int16_t *total, int channels,
                    int count);
void HostMix32Clang(const int32_t *const *in, int32_t *const *out, int32_t *total, int channels, int count);
