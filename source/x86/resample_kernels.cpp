// The converter's generic kernels: the plain sequential form of every
// output (resample_kernels.h), in plain C++, for processors without SSE2 and
// as the twin every vector tier is compared with.  Every kind runs the same
// walk: output after output, each a sequential wrapping sum over its
// coefficients.
#include <cstring>

#include "fixed_point.h"
#include "resample_kernels.h"

namespace {

// The sum of `taps` products c[k] x[k], wrapping at 32 bits, to an output
// sample: clamped to +-(2^30 - 1) and shifted right by 15 (floor).
int16_t Dot(const int16_t *c, const int16_t *x, int32_t taps) {
    int32_t acc = 0;
    for (int32_t k = 0; k < taps; ++k)
        acc = AudWrapAdd32(acc, c[k] * x[k]);
    acc = acc > 1073741823 ? 1073741823 : acc < -1073741823 ? -1073741823 : acc;
    return static_cast<int16_t>(AudShiftRightFloor(acc, 15));
}

template <int C> void Single(const ResampleWork &work, int16_t *dst, int32_t first, int32_t last) {
    const ResampleConversion &plan = *work.plan;
    const int16_t *const x[2] = {work.history, ResampleRight(work)};
    for (int32_t i = first; i < last; ++i) {
        const int16_t *coefs;
        int32_t at, taps;
        if (plan.slots == 0) { // Poly: row P mod 160 at input P / 160
            const int32_t p = work.phase + kResamplePolyDown * i;
            coefs = plan.rows + 24 * (p % kResamplePolyUp);
            at = p / kResamplePolyUp;
            taps = kResamplePolyTaps;
        } else { // Fir: slot i mod L from slotStart + (i / L) M
            const int32_t s = i % plan.up;
            coefs = plan.slotCoefs[s];
            at = plan.slotStart[s] + i / plan.up * plan.down;
            taps = 8 * plan.slotVectors[s];
        }
        for (int ch = 0; ch < C; ++ch)
            dst[C * i + ch] = Dot(coefs, x[ch] + at, taps);
    }
}

// Every kind: all outputs, one after another.
template <int C> ResampleRun All(const ResampleWork &work, int16_t *dst) {
    Single<C>(work, dst, 0, work.count);
    return {0, work.count};
}

void Deinterleave(const int16_t *src, int16_t *left, int16_t *right, int32_t n) {
    for (int32_t j = 0; j < n; ++j) {
        left[j] = src[2 * j];
        right[j] = src[2 * j + 1];
    }
}

constexpr ResampleKernelSet MakeSet() {
    ResampleKernelSet set{};
    for (int32_t k = 0; k < kResampleKindCount; ++k) {
        set.mono[k] = All<1>;
        set.stereo[k] = All<2>;
    }
    set.single[0] = Single<1>;
    set.single[1] = Single<2>;
    set.deinterleave = Deinterleave;
    return set;
}

} // namespace

const ResampleKernelSet kResampleKernelsGeneric = MakeSet();
