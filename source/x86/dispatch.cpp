#include "dispatch.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <pthread.h>
#include <time.h>
#endif

#include "cpu_probe.h"
#include "gain_level.h"
#include "mixer_kernels.h"
#include "resample_kernels.h"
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
    {"generic",
     0,
     {AudProcGainGeneric, AudProcPowerGeneric, SpeechExcitProcGeneric},
     {AudMixProc16Generic, AudMixProc32Generic},
     &kResampleKernelsGeneric},
    {"sse2",
     kCpuSse2,
     {AudProcGainSse2, AudProcPowerSse2, SpeechExcitProcSse2},
     {AudMixProc16Sse2, AudMixProc32Sse2},
     &kResampleKernelsSse2},
    {"avx2",
     kCpuSse2 | kCpuAvx2,
     {AudProcGainAvx2, AudProcPowerAvx2, SpeechExcitProcAvx2},
     {AudMixProc16Avx2, AudMixProc32Avx2},
     &kResampleKernelsAvx2},
};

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

// How long a late comer spins before it starts to nap: 2000 pause hints, from
// a few to about a hundred microseconds depending on the processor; enough
// for a probe that is almost done, short enough not to matter when the
// waiter keeps the prober off its processor (a real-time waiter on the
// prober's CPU lets it run only while the waiter naps).
constexpr uint32_t kDispatchSpinPauses = 2000;

// One short wait of a late comer whose spin is over.
void DispatchNap(uint32_t round) {
#if defined(_WIN32)
    // First give the processor to any ready thread, then wait out ticks.
    if (round < 64) {
        if (SwitchToThread() == 0) Sleep(0);
    } else {
        Sleep(1);
    }
#else
    (void)round;
    const struct timespec nap = {0, 100 * 1000}; // 100 microseconds
    nanosleep(&nap, nullptr);
#endif
}

// Claims the dispatch, or waits until whoever claimed it has finished.
// Returns true for the one caller that must probe and install.
bool ClaimDispatch(std::atomic<uint32_t> &state) {
    if ((state.fetch_or(kDispatchClaimed, std::memory_order_acq_rel) & kDispatchClaimed) == 0) return true;
    for (uint32_t spin = 0; spin < kDispatchSpinPauses; ++spin) {
        if (state.load(std::memory_order_acquire) != kDispatchClaimed) return false;
        CpuPauseHint();
    }
    for (uint32_t round = 0; state.load(std::memory_order_acquire) == kDispatchClaimed; ++round)
        DispatchNap(round);
    return false;
}

void FinishDispatch(std::atomic<uint32_t> &state) {
    state.store(kDispatchClaimed | kDispatchFinished, std::memory_order_release);
}

// The one-time dispatch of either table.  Every entry is written while the
// word reads 1, when nobody reads the table, so no caller sees a mix.
template <typename Table>
uint32_t DispatchRun(std::atomic<uint32_t> &state, Table &table, Table AudKernelTierRow::*member, DispatchProbeFn probe,
                     std::atomic<int32_t> *installed) {
    if (!ClaimDispatch(state)) return 0;
    const uint32_t features = probe();
    const AudKernelTier tier = AudDispatchTierFor(features);
    // The whole table, also when it is the generic row: a child forked in
    // the middle of its parent's installation inherits a half-written table.
    table = kAudKernelTiers[tier].*member;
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

#if !defined(_WIN32)
namespace {

// A child forked while a thread of its parent was dispatching inherits a word
// at 1 and no thread that will ever finish that dispatch: put the word back
// to 0, so that the child's first open runs the dispatch itself (and the
// guard, which that thread may have held, free again).  A finished word (3)
// stays as it is.
void AfterForkInChild() {
    CpuGuardAfterForkInChild();
    std::atomic<uint32_t> *const states[] = {&AudProcDispatchState, &AudMixDispatchState};
    for (std::atomic<uint32_t> *state : states) {
        uint32_t claimed = kDispatchClaimed;
        state->compare_exchange_strong(claimed, 0, std::memory_order_relaxed);
    }
}

pthread_once_t forkHandlerOnce = PTHREAD_ONCE_INIT;
void RegisterForkHandler() { pthread_atfork(nullptr, nullptr, AfterForkInChild); }

} // namespace
#endif

namespace {

// Registers the fork handler before the word can first read 1.  pthread_once
// itself restarts in a child forked during the registration.
void PrepareDispatch(const std::atomic<uint32_t> &state) {
#if defined(_WIN32)
    (void)state;
#else
    if (state.load(std::memory_order_acquire) != (kDispatchClaimed | kDispatchFinished)) {
        pthread_once(&forkHandlerOnce, RegisterForkHandler);
    }
#endif
}

} // namespace

uint32_t AudProcDispatchInit() {
    PrepareDispatch(AudProcDispatchState);
    return DispatchRun(AudProcDispatchState, AudProcKernels, &AudKernelTierRow::proc, CpuFeatureProbe,
                       &AudProcInstalledTier);
}
uint32_t AudMixDispatchInit() {
    PrepareDispatch(AudMixDispatchState);
    return AudMixDispatchRun(AudMixDispatchState, AudMixKernels, CpuFeatureProbe);
}
