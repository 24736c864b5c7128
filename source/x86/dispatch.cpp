#include "dispatch.h"

#include "cpu_probe.h"
#include "gain_level.h"
#include "mixer.h"
#include "speech_excit.h"

#if defined(AUDPROC_FORCE_GENERIC) && AUDPROC_FORCE_GENERIC
constexpr bool kKeepGeneric = true;
#else
constexpr bool kKeepGeneric = false;
#endif

const AudProcKernelTable kAudProcGenericKernels = {AudProcGainGeneric, AudProcPowerGeneric, SpeechExcitProcGeneric};
const AudProcKernelTable kAudProcSse2Kernels = {AudProcGainSse2, AudProcPowerSse2, SpeechExcitProcSse2};
const AudMixKernelTable kAudMixGenericKernels = {AudMixProc16Generic, AudMixProc32Generic};
const AudMixKernelTable kAudMixSse2Kernels = {AudMixProc16Sse2, AudMixProc32Sse2};

AudProcKernelTable AudProcKernels = {AudProcGainGeneric, AudProcPowerGeneric, SpeechExcitProcGeneric};
AudMixKernelTable AudMixKernels = {AudMixProc16Generic, AudMixProc32Generic};

std::atomic<uint32_t> AudProcDispatchState{0};
std::atomic<uint32_t> AudMixDispatchState{0};

bool AudDispatchKeepsGeneric() { return kKeepGeneric; }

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

bool UseSse2(uint32_t features) { return !kKeepGeneric && (features & kCpuSse2) != 0; }

// The one-time dispatch of either table.  Every entry is written while the
// word reads 1, when nobody reads the table, so no caller sees a mix.
template <typename Table>
uint32_t DispatchRun(std::atomic<uint32_t> &state, Table &table, const Table &sse2, DispatchProbeFn probe) {
    if (!ClaimDispatch(state)) return 0;
    const uint32_t features = probe();
    if (UseSse2(features)) table = sse2;
    FinishDispatch(state);
    return features;
}

} // namespace

uint32_t AudProcDispatchRun(std::atomic<uint32_t> &state, AudProcKernelTable &table, DispatchProbeFn probe) {
    return DispatchRun(state, table, kAudProcSse2Kernels, probe);
}

uint32_t AudMixDispatchRun(std::atomic<uint32_t> &state, AudMixKernelTable &table, DispatchProbeFn probe) {
    return DispatchRun(state, table, kAudMixSse2Kernels, probe);
}

uint32_t AudProcDispatchInit() { return AudProcDispatchRun(AudProcDispatchState, AudProcKernels, CpuFeatureProbe); }
uint32_t AudMixDispatchInit() { return AudMixDispatchRun(AudMixDispatchState, AudMixKernels, CpuFeatureProbe); }
