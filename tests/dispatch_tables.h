// Comparisons of whole kernel tables and the tier a dispatch must choose, for
// the dispatch tests.
#pragma once

#include <cstdint>

#include "cpu_probe.h"
#include "dispatch.h"

// The highest tier this build may install, from the build options (set by
// tests/tier_cap.cmake): an oracle for AudDispatchMaxTier that does not ask it.
#if defined(AUDTEST_TIER_CAP)
constexpr int32_t kTierCapOfThisBuild = AUDTEST_TIER_CAP;
#else
#error "tests/tier_cap.cmake gives every dispatch test AUDTEST_TIER_CAP"
#endif

namespace audtest {

inline bool SameTable(const AudProcKernelTable &a, const AudProcKernelTable &b) {
    return a.gainKernel == b.gainKernel && a.powerKernel == b.powerKernel && a.speechKernel == b.speechKernel;
}
inline bool SameTable(const AudMixKernelTable &a, const AudMixKernelTable &b) {
    return a.proc16 == b.proc16 && a.proc32 == b.proc32;
}

// The tier a dispatch must install for a probe result: AVX2 needs the SSE2
// and AVX2 bits, SSE2 the SSE2 bit, and nothing above the build's cap.
inline AudKernelTier ExpectedTier(uint32_t features) {
    int32_t tier = kAudTierGeneric;
    if ((features & kCpuSse2) != 0) tier = kAudTierSse2;
    if ((features & kCpuSse2) != 0 && (features & kCpuAvx2) != 0) tier = kAudTierAvx2;
    return static_cast<AudKernelTier>(tier < kTierCapOfThisBuild ? tier : kTierCapOfThisBuild);
}

// What the first open of each family must leave on this processor.
inline const AudProcKernelTable &ProcTableHere() { return kAudKernelTiers[ExpectedTier(CpuFeatureProbe())].proc; }
inline const AudMixKernelTable &MixTableHere() { return kAudKernelTiers[ExpectedTier(CpuFeatureProbe())].mix; }

} // namespace audtest
