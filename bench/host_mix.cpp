// A conference host's own mix-minus loop, written plainly as a host would:
// a wide sum over all channels, then for every channel the sum less its own
// term, saturated.  The benchmark builds this file with the project's
// compiler at -O2 and, where clang++ is found, once more with clang++ -O2;
// HOST_MIX_SUFFIX names the copy.
#include "host_mix.h"

#define HOST_MIX_CAT2(a, b) a##b
#define HOST_MIX_CAT(a, b)  HOST_MIX_CAT2(a, b)
#define HOST_MIX_NAME(name) HOST_MIX_CAT(name, HOST_MIX_SUFFIX)

static int16_t Clamp16(int32_t v) { return static_cast<int16_t>(v > 32767 ? 32767 : (v < -32768 ? -32768 : v)); }

static int32_t Clamp32(int64_t v) {
    return static_cast<int32_t>(v > 2147483647 ? 2147483647 : (v < -2147483647 - 1 ? -2147483647 - 1 : v));
}

void HOST_MIX_NAME(HostMix16)(const int16_t *const *in, const int16_t *weight, int16_t *const *out, int16_t *total,
                              int channels, int count) {
    int32_t acc[kHostMixMaxCount];
    for (int k = 0; k < count; ++k)
        acc[k] = 0;
    for (int c = 0; c < channels; ++c)
        for (int k = 0; k < count; ++k)
            acc[k] += weight[c] * in[c][k];
    for (int k = 0; k < count; ++k)
        total[k] = Clamp16(acc[k] >> 8);
    for (int c = 0; c < channels; ++c)
        for (int k = 0; k < count; ++k)
            out[c][k] = Clamp16((acc[k] - weight[c] * in[c][k]) >> 8);
}

void HOST_MIX_NAME(HostMix32)(const int32_t *const *in, int32_t *const *out, int32_t *total, int channels, int count) {
    int64_t acc[kHostMixMaxCount];
    for (int k = 0; k < count; ++k)
        acc[k] = 0;
    for (int c = 0; c < channels; ++c)
        for (int k = 0; k < count; ++k)
            acc[k] += in[c][k];
    for (int k = 0; k < count; ++k)
        total[k] = Clamp32(acc[k]);
    for (int c = 0; c < channels; ++c)
        for (int k = 0; k < count; ++k)
            out[c][k] = Clamp32(acc[k] - in[c][k]);
}
