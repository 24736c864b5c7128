#include "dispatch.h"

#include "cpu_probe.h"
#include "gain_level.h"
#include "mixer_kernels.h"
#include "speech_excit.h"

#if defined(AUDPROC_FORCE_GENERIC) && AUDPROC_FORCE_GENERIC
constexpr AudKernelTier kMaxTier = kAudTierGeneric;
#elif defined(AUDPROC_FORCE_SSE2) && AUDPROC_FORCE_SSE2
constexpr AudKernelTier kMaxTier = kAudTierSse2;
#else
constexpr AudKernelTier kMaxTier = static_cast<AudKernelTier>(kAudTierCount - 1);
#endif
constexpr bool kKeepGeneric = kMaxTier == kAudTierGeneric;

// The tiers.  Until a kernel has a variant of a tier, the row names the
// lower tier's variant.
const AudKernelTierRow kAudKernelTiers[kAudTierCount] = {
    {"generic", 0,
     {AudProcGainGeneric, AudProcPowerGeneric, SpeechExcitProcGeneric},
     {AudMixProc16Generic, AudMixProc32Generic},
     nullptr},
    {"sse2", kCpuSse2,
     {AudProcGainSse2, AudProcPowerSse2, SpeechExcitProcSse2},
     {AudMixProc16Sse2, AudMixProc32Sse2},
     nullptr},
    {"avx2", kCpuSse2 | kCpuAvx2,
     {AudProcGainSse2, AudProcPowerSse2, SpeechExcitProcSse2},
     {AudMixProc16Avx2, AudMixProc32Avx2},
     nullptr},
};

const AudProcKernelTable &kAudProcGenericKernels = kAudKernelTiers[kAudTierGeneric].proc;
const AudProcKernelTable &kAudProcSse2Kernels = kAudKernelTiers[kAudTierSse2].proc;
const AudMixKernelTable &kAudMixGenericKernels = kAudKernelTiers[kAudTierGeneric].mix;
const AudMixKernelTable &kAudMixSse2Kernels = kAudKernelTiers[kAudTierSse2].mix;

AudProcKernelTable AudProcKernels = {AudProcGainGeneric, AudProcPowerGeneric, SpeechExcitProcGeneric};
AudMixKernelTable AudMixKernels = {AudMixProc16Generic, AudMixProc32Generic};

std::atomic<uint32_t> AudProcDispatchState{0};
std::atomic<uint32_t> AudMixDispatchState{0};

std::atomic<int32_t> AudProcInstalledTier{kAudTierGeneric};

bool AudDispatchKeepsGeneric() { return kKeepGeneric; }

AudKernelTier AudDispatchMaxTier() { return kMaxTier; }

AudKernelTier AudDispatchTierFor(uint32_t features) {
    AudKernelTier tier = kAudTierGeneric;
    for (int32_t t = 1; t <= kMaxTier; ++t) {
        const uint32_t need = kAudKernelTiers[t].requiredFeatures;
        if ((features & need) == need) tier = static_cast<AudKernelTier>(t);
    }
    return tier;
}

AudKernelTier AudProcDispatchTier() {
    return static_cast<AudKernelTier>(AudProcInstalledTier.load(std::memory_order_acquire));
}

namespace {

inline void CpuPauseHint() { __asm__ __volatile__("pause"); }

// Claims the dispatch, or waits until whoever claimed it has finished.
// Returns true for the one caller that must probe and install.
bool ClaimDispatch(std::atomic<uint32_t> &state) {
    if ((state.fetch_or(kDispatchClaimed, std::memory_order_acq_rel) & kDispatchClaimed) == 0) return true;
    while (state.load(std::memory_order_acquire) == kDispatchClaimed) CpuPauseHint();
    return false;
}

void FinishDispatch(std::atomic<uint32_t> &state) {
    state.store(kDispatchClaimed | kDispatchFinished, std::memory_order_release);
}

// The one-time dispatch of either table.  Every entry is written while the
// word reads 1, when nobody reads the table, so no caller sees a mix.
template <typename Table>
uint32_t DispatchRun(std::atomic<uint32_t> &state, Table &table, Table AudKernelTierRow::*member,
                     DispatchProbeFn probe, std::atomic<int32_t> *installed) {
    if (!ClaimDispatch(state)) return 0;
    const uint32_t features = probe();
    const AudKernelTier tier = AudDispatchTierFor(features);
    if (tier != kAudTierGeneric) table = kAudKernelTiers[tier].*member;
    if (installed != nullptr) installed->store(tier, std::memory_order_relaxed); // published by the release below
    FinishDispatch(state);
    return features;
}

} // namespace

uint32_t AudProcDispatchRun(std::atomic<uint32_t> &state, AudProcKernelTable &table, DispatchProbeFn probe) {
    return DispatchRun(state, table, &AudKernelTierRow::proc, probe, nullptr);
}

uint32_t AudMixDispatchRun(std::atomic<uint32_t> &state, AudMixKernelTable &table, DispatchProbeFn probe) {
    return DispatchRun(state, table, &AudKernelTierRow::mix, probe, nullptr);
}

uint32_t AudProcDispatchInit() {
    return DispatchRun(AudProcDispatchState, AudProcKernels, &AudKernelTierRow::proc, CpuFeatureProbe,
                       &AudProcInstalledTier);
}
uint32_t AudMixDispatchInit() { return AudMixDispatchRun(AudMixDispatchState, AudMixKernels, CpuFeatureProbe); }
