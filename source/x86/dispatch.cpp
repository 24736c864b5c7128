#include "dispatch.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <pthread.h>
#include <time.h>
#endif

#include <cstdlib>
#include <cstring>

#include "cpu_probe.h"
#include "resample_kernels.h"

// The tiers, in the order of cmake/AudprocTiers.cmake.  Until a kernel has a
// variant of a tier, the row names the lower tier's variant.  Constant, so
// that the tables below are initialised statically from the generic row.
constexpr AudKernelTierRow kAudKernelTiers[] = {
    {"generic",
     0,
     {AudProcGainGeneric, AudProcPowerGeneric, SpeechExcitProc<AudProcSumSquaresGeneric>},
     {AudMixProc16Generic, AudMixProc32Generic},
     &kResampleKernelsGeneric},
    {"sse2",
     kCpuSse2,
     {AudProcGainSse2, AudProcPowerSse2, SpeechExcitProc<AudProcSumSquaresSse2>},
     {AudMixProc16Sse2, AudMixProc32Sse2},
     &kResampleKernelsSse2},
    {"avx2",
     kCpuSse2 | kCpuAvx2,
     {AudProcGainAvx2, AudProcPowerAvx2, SpeechExcitProc<AudProcSumSquaresAvx2>},
     {AudMixProc16Avx2, AudMixProc32Avx2},
     &kResampleKernelsAvx2},
    {"avx512",
     kCpuSse2 | kCpuAvx2 | kCpuAvx512,
     {AudProcGainAvx512, AudProcPowerAvx512, SpeechExcitProc<AudProcSumSquaresAvx512>},
     {AudMixProc16Avx512, AudMixProc32Avx512},
     &kResampleKernelsAvx512},
};
const int32_t kAudTierCount = static_cast<int32_t>(sizeof kAudKernelTiers / sizeof kAudKernelTiers[0]);

AudProcKernelTable AudProcKernels = kAudKernelTiers[kAudTierGeneric].proc;
AudMixKernelTable AudMixKernels = kAudKernelTiers[kAudTierGeneric].mix;

std::atomic<uint32_t> AudProcDispatchState{0};
std::atomic<uint32_t> AudMixDispatchState{0};

std::atomic<int32_t> AudProcInstalledTier{kAudTierGeneric};

AudKernelTier AudDispatchTierNamed(const char *name) {
    for (int32_t t = 0; t < kAudTierCount; ++t) {
        if (name != nullptr && std::strcmp(name, kAudKernelTiers[t].name) == 0) return t;
    }
    return -1;
}

namespace {

// The build's cap: the row named by AUDPROC_FORCE_GENERIC / AUDPROC_FORCE_SSE2
// (build options for testing the lower tiers), else the top row.
AudKernelTier BuildCap() {
#if defined(AUDPROC_FORCE_GENERIC) && AUDPROC_FORCE_GENERIC
    return kAudTierGeneric;
#elif defined(AUDPROC_FORCE_SSE2) && AUDPROC_FORCE_SSE2
    return AudDispatchTierNamed("sse2");
#else
    return kAudTierCount - 1;
#endif
}

// The cap, once read (-1 before).  Both families and every later dispatch
// use the value the first reader stored.
std::atomic<int32_t> tierCap{-1};

} // namespace

AudKernelTier AudDispatchMaxTier() {
    int32_t cap = tierCap.load(std::memory_order_acquire);
    if (cap >= 0) return cap;
    cap = BuildCap();
    const AudKernelTier named = AudDispatchTierNamed(std::getenv(kAudTierCapVariable));
    if (named >= 0 && named < cap) cap = named;
    int32_t unread = -1;
    if (!tierCap.compare_exchange_strong(unread, cap, std::memory_order_acq_rel)) cap = unread;
    return cap;
}

AudKernelTier AudDispatchTierFor(uint32_t features) {
    const AudKernelTier cap = AudDispatchMaxTier();
    AudKernelTier tier = kAudTierGeneric;
    for (int32_t t = 1; t <= cap; ++t) {
        const uint32_t need = kAudKernelTiers[t].requiredFeatures;
        if ((features & need) == need) tier = t;
    }
    return tier;
}

AudKernelTier AudProcDispatchTier() { return AudProcInstalledTier.load(std::memory_order_acquire); }

namespace {

inline void CpuPauseHint() { __asm__ __volatile__("pause"); }

// How long a late comer spins before it starts to nap: 500 pause hints, from
// one to about 25 microseconds depending on the processor; enough for a
// probe that is almost done, short enough not to matter when the waiter
// keeps the prober off its processor (a real-time waiter on the prober's CPU
// lets it run only while the waiter naps, and 64 of them spin one after the
// other).
constexpr uint32_t kDispatchSpinPauses = 500;

// The naps of a late comer whose spin is over: 100 microseconds, doubling
// each round up to 1.6 ms.  Every wake-up costs the CPU a few microseconds,
// so many real-time waiters on the prober's CPU must nap longer and longer to
// leave it most of that CPU; a waiter returns at most one nap after the
// dispatch has finished.
constexpr long kDispatchFirstNapNs = 100 * 1000;
constexpr uint32_t kDispatchNapDoublings = 4;

// One wait of a late comer whose spin is over.
void DispatchNap(uint32_t round) {
#if defined(_WIN32)
    // First give the processor to any ready thread, then wait out ticks.
    if (round < 64) {
        if (SwitchToThread() == 0) Sleep(0);
    } else {
        Sleep(1);
    }
#else
    const uint32_t doublings = round < kDispatchNapDoublings ? round : kDispatchNapDoublings;
    const long ns = kDispatchFirstNapNs << doublings;
    const struct timespec nap = {0, ns};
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
