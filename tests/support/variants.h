// The one rule for running kernel variants in the tests.  Every test of a
// kernel's variants takes them from Variants(): every variant of the kernel
// registry whose feature bits the probe reports.  A variant it leaves out is
// named on standard output with the bits it lacks.  When the program ends, a
// variant that was left out although this processor can run its tier's code
// (the compiler's own CPU check of the tier's flags, audtest_tiers.h), or a
// tier's variant of the rows that the registry did not list, fails the
// program: no variant passes its tests without having run.
#pragma once

#include <cstdint>
#include <vector>

#include "kernel_registry.h"

namespace audtest {

// Records that a test asked for the variant of kernel at tier (the first row
// that holds it) and whether it runs here; prints why not.  Returns whether
// it runs.
bool VariantRuns(const char *kernel, AudKernelTier tier, uint32_t requiredFeatures);

// Records a tier whose row holds a variant of its own of kernel, found
// without the registry, so that a registry that lists fewer is seen.
void VariantOfRow(const char *kernel, AudKernelTier tier);

// The variants of a kernel to test, generic first.
template <typename Fn>
std::vector<AudKernelVariant<Fn>> Variants(const char *kernel, Fn (*select)(const AudKernelTierRow &)) {
    for (int32_t t = 0; t < kAudTierCount; ++t) {
        const Fn fn = select(kAudKernelTiers[t]);
        if (t == 0 || fn != select(kAudKernelTiers[t - 1])) VariantOfRow(kernel, t);
    }
    std::vector<AudKernelVariant<Fn>> list;
    for (const AudKernelVariant<Fn> &v : AudKernelVariants(select)) {
        if (VariantRuns(kernel, v.tier, v.requiredFeatures)) list.push_back(v);
    }
    return list;
}

} // namespace audtest
