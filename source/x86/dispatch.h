// The two process-wide kernel tables and their one-time dispatch.  Both tables
// start with the generic variants (static initialisation), so every kernel can
// run before any dispatch.  AudProcDispatchInit / AudMixDispatchInit run at the
// end of every successful open: the first one of each family probes the CPU
// (cpu_probe.h) and installs the SSE2 variants of all entries when SSE2 is
// usable; later calls wait until the table is final and return 0.
//
// Each table has a state word that only ever rises: 0 nothing started, 1 the
// probe and installation are running, 3 the table is final.  The first caller
// claims bit 0 with an atomic fetch-or; the others spin (pause hint, no sleep)
// while the word reads 1.  The store of 3 is a release after the table writes
// and the waiters read with acquire, so whoever returns sees the final table,
// and the per-frame calls read the entries without any lock.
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

// The generic and SSE2 contents of each table.
extern const AudProcKernelTable kAudProcGenericKernels;
extern const AudProcKernelTable kAudProcSse2Kernels;
extern const AudMixKernelTable kAudMixGenericKernels;
extern const AudMixKernelTable kAudMixSse2Kernels;

// True in builds made with AUDPROC_FORCE_GENERIC (a build option for testing
// the generic kernels everywhere): the dispatch still probes, but never
// installs the SSE2 variants.
bool AudDispatchKeepsGeneric();
