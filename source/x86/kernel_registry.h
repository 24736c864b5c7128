// The registry of kernel variants: for every hot kernel, its variants with a
// name, read off the tier rows of dispatch.cpp.  The unit tests, the fuzz
// targets and the benchmarks iterate these lists, so a new tier (or a new
// variant in a tier) is tested against the generic variant, fuzzed and
// benchmarked without further edits.  Not used by the library itself.
#pragma once

#include <cstdint>
#include <vector>

#include "cpu_probe.h"
#include "dispatch.h"

template <typename Fn> struct AudKernelVariant {
    const char *name;          // the tier's name: "generic", "sse2", "avx2"
    AudKernelTier tier;        // the lowest tier that installs this variant
    uint32_t requiredFeatures; // what the processor must have to run it
    Fn fn;
};

// The distinct variants of one kernel, lowest tier first (the first is the
// generic one).  A tier that reuses a lower tier's variant adds nothing.
// select reads the kernel's entry from a row.
template <typename Fn> std::vector<AudKernelVariant<Fn>> AudKernelVariants(Fn (*select)(const AudKernelTierRow &)) {
    std::vector<AudKernelVariant<Fn>> list;
    for (int32_t t = 0; t < kAudTierCount; ++t) {
        const AudKernelTierRow &row = kAudKernelTiers[t];
        const Fn fn = select(row);
        bool seen = fn == nullptr;
        for (const auto &v : list)
            seen = seen || v.fn == fn;
        if (!seen) list.push_back({row.name, t, row.requiredFeatures, fn});
    }
    return list;
}

// True when this processor can run a variant (the probe is run once).
inline bool AudKernelRunsHere(uint32_t requiredFeatures) {
    static const uint32_t features = CpuFeatureProbe();
    return (features & requiredFeatures) == requiredFeatures;
}
template <typename Fn> bool AudKernelRunsHere(const AudKernelVariant<Fn> &variant) {
    return AudKernelRunsHere(variant.requiredFeatures);
}

// The entries of the two tables, as selectors for AudKernelVariants.
inline AudProcGainFn AudKernelGain(const AudKernelTierRow &row) { return row.proc.gainKernel; }
inline AudProcPowerFn AudKernelPower(const AudKernelTierRow &row) { return row.proc.powerKernel; }
inline SpeechExcitProcFn AudKernelSpeech(const AudKernelTierRow &row) { return row.proc.speechKernel; }
// The mixer's entries are the loops of a mode; run them through the mode's
// frame function (AudMixProc16 / AudMixProc32, mixer_kernels.h).
inline AudMixLoopsFn AudKernelMix16(const AudKernelTierRow &row) { return row.mix.proc16; }
inline AudMixLoopsFn AudKernelMix32(const AudKernelTierRow &row) { return row.mix.proc32; }
// The converter's kernel set of a row (resample_kernels.h).
inline const ResampleKernelSet *AudKernelResample(const AudKernelTierRow &row) { return row.resample; }
