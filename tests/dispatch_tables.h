// Comparisons of whole kernel tables and the tier a dispatch must choose, for
// the dispatch tests.  The tier comes from the rows' feature bits, which
// Dispatch.TierRows ties to what each tier's code needs (tiers.h), and the
// cap from the build and the environment as tiers.h reads them.
#pragma once

#include <cstdint>

#include "cpu_probe.h"
#include "dispatch.h"
#include "tiers.h"

namespace audtest {

inline bool SameTable(const AudProcKernelTable &a, const AudProcKernelTable &b) {
    return a.gainKernel == b.gainKernel && a.powerKernel == b.powerKernel && a.speechKernel == b.speechKernel;
}
inline bool SameTable(const AudMixKernelTable &a, const AudMixKernelTable &b) {
    return a.proc16 == b.proc16 && a.proc32 == b.proc32;
}

// The row of the tier of that name in the build's list.
inline const AudKernelTierRow &Row(const char *name) { return kAudKernelTiers[BuildTierNamed(name)]; }

// A tier at most the cap of this process.
inline int32_t Capped(int32_t tier) { return tier < TierCap() ? tier : TierCap(); }

// The tier a dispatch must install for a probe result: the highest row whose
// feature bits are all reported, at most the cap.
inline int32_t ExpectedTier(uint32_t features) {
    int32_t tier = kAudTierGeneric;
    for (int32_t t = 1; t < kAudTierCount; ++t) {
        const uint32_t need = kAudKernelTiers[t].requiredFeatures;
        if ((features & need) == need) tier = t;
    }
    return Capped(tier);
}

// What the first open of each family must leave on this processor: the tier
// of the compiler's view of it (tiers.h), which the probe must agree with.
inline const AudProcKernelTable &ProcTableHere() { return kAudKernelTiers[TierHere()].proc; }
inline const AudMixKernelTable &MixTableHere() { return kAudKernelTiers[TierHere()].mix; }

} // namespace audtest
