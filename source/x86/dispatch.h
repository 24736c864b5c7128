// The two process-wide kernel tables and their one-time dispatch.  Both tables
// start with the generic variants (static initialisation), so every kernel can
// run before any dispatch.  AudProcDispatchInit / AudMixDispatchInit run at the
// end of every successful open: the first one of each family probes the CPU
// (cpu_probe.h) and installs the highest kernel tier the processor can run
// (a row of kAudKernelTiers below: AVX2 when AVX2 is usable, else SSE2 when
// SSE2 is, else generic), all entries alike; later calls wait until the table
// is final and return 0.
//
// Each table has a state word: 0 nothing started, 1 the probe and
// installation are running, 3 the table is final.  The first caller claims
// bit 0 with an atomic fetch-or; the others wait while the word reads 1:
// they spin with the pause hint for a few microseconds, then sleep in naps
// that grow from 100 microseconds to 1.6 ms, so that real-time waiters, even
// many of them, cannot keep the prober off its processor.
// The store of 3 is a release after the table writes and the waiters read with
// acquire, so whoever returns sees the final table, and the per-frame calls
// read the entries without any lock.  The word only rises, with one exception
// on POSIX: in a child forked while its parent was dispatching, a fork handler
// puts a word at 1 back to 0, and the child's first open dispatches again.
#pragma once

#include <atomic>
#include <cstdint>

#include "audproc.h"

struct SpeechExcitInstance;

typedef int32_t (*AudProcGainFn)(int16_t *samples, int32_t count, int32_t index);
typedef uint32_t (*AudProcPowerFn)(const int16_t *samples, uint32_t *result, int32_t bytes);
typedef int32_t (*SpeechExcitProcFn)(SpeechExcitInstance *instance, const int16_t *samples, uint32_t *power);
typedef int32_t (*AudMixKernelFn)(AudMixInstance *instance, const AudMixFrame *frame, void *reserved);

struct AudProcKernelTable {
    AudProcGainFn gainKernel;
    AudProcPowerFn powerKernel;
    SpeechExcitProcFn speechKernel;
};

struct AudMixKernelTable {
    AudMixKernelFn proc16; // mode 0
    AudMixKernelFn proc32; // mode 1
};

extern AudProcKernelTable AudProcKernels;
extern AudMixKernelTable AudMixKernels;

constexpr uint32_t kDispatchClaimed = 1;  // bit 0: the dispatch has started
constexpr uint32_t kDispatchFinished = 2; // bit 1: the table is final
extern std::atomic<uint32_t> AudProcDispatchState;
extern std::atomic<uint32_t> AudMixDispatchState;

// Return the feature bits when this call ran the probe, otherwise 0.
uint32_t AudProcDispatchInit();
uint32_t AudMixDispatchInit();

// The once-guard on a given state word and table with a given probe; the Init
// functions pass the process-wide ones and CpuFeatureProbe.  The tests use
// their own words, tables and probes.
typedef uint32_t (*DispatchProbeFn)();
uint32_t AudProcDispatchRun(std::atomic<uint32_t> &state, AudProcKernelTable &table, DispatchProbeFn probe);
uint32_t AudMixDispatchRun(std::atomic<uint32_t> &state, AudMixKernelTable &table, DispatchProbeFn probe);

// The kernel tiers, lowest first.  A tier is one row of kAudKernelTiers: the
// whole contents of both tables and the converter's kernel set, installed
// together when the probe reports every feature bit the row requires.  A
// tier may reuse a lower tier's variant of a kernel.  Adding a tier is one
// more row (and its enumerator).
enum AudKernelTier : int32_t {
    kAudTierGeneric = 0,
    kAudTierSse2 = 1,
    kAudTierAvx2 = 2,
    kAudTierCount = 3,
};

struct ResampleKernelSet; // resample_kernels.h

struct AudKernelTierRow {
    const char *name;          // "generic", "sse2", "avx2": in test and benchmark names
    uint32_t requiredFeatures; // probe bits (cpu_probe.h) that must all be set
    AudProcKernelTable proc;
    AudMixKernelTable mix;
    const ResampleKernelSet *resample; // the converter's kernels, chosen at ResampleOpen
};

extern const AudKernelTierRow kAudKernelTiers[kAudTierCount];

// The highest tier this build may install: kAudTierGeneric in builds made
// with AUDPROC_FORCE_GENERIC, kAudTierSse2 with AUDPROC_FORCE_SSE2 (build
// options for testing the lower tiers on any machine), else the top tier.
AudKernelTier AudDispatchMaxTier();

// The tier the dispatch installs for a probe result: the highest row, up to
// AudDispatchMaxTier, whose required bits are all in features.
AudKernelTier AudDispatchTierFor(uint32_t features);

// The tier the processor family's dispatch installed (kAudTierGeneric before
// it has run).  The converter reads it at ResampleOpen, always after the
// processor's dispatch has finished.
AudKernelTier AudProcDispatchTier();

// True in builds made with AUDPROC_FORCE_GENERIC: the dispatch still probes,
// but never installs anything above the generic kernels.
bool AudDispatchKeepsGeneric();
