// The two process-wide kernel tables and their one-time dispatch.  Both tables
// start with the generic variants (static initialisation), so every kernel can
// run before any dispatch.  AudProcDispatchInit / AudMixDispatchInit run at the
// end of every successful open: the first one of each family probes the CPU
// (cpu_probe.h) and installs the highest kernel tier the processor can run
// (a row of kAudKernelTiers, dispatch.cpp), all entries alike; later calls
// wait until the table is final and return 0.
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
#include "gain_level.h"
#include "mixer_kernels.h"
#include "speech_excit.h"

// The entries hold the kernels of one tier: gain and mean power (gain_level.h),
// the detector (speech_excit.h), and for each mixer mode the loops that the
// mode's frame function runs (mixer_kernels.h).
struct AudProcKernelTable {
    AudProcGainFn gainKernel;
    AudProcPowerFn powerKernel;
    SpeechExcitProcFn speechKernel;
};

struct AudMixKernelTable {
    AudMixLoopsFn proc16; // mode 0: the loops of AudMixProc16
    AudMixLoopsFn proc32; // mode 1: the loops of AudMixProc32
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

// The kernel tiers, lowest first: the rows of kAudKernelTiers (dispatch.cpp),
// in the order of the build's list of tiers (cmake/AudprocTiers.cmake).  A
// tier is one row: the whole contents of both tables and the converter's
// kernel set, installed together when the probe reports every feature bit the
// row requires.  A tier may reuse a lower tier's variant of a kernel.  A tier
// is named by its row's index; row 0 is the generic one.
typedef int32_t AudKernelTier;
constexpr AudKernelTier kAudTierGeneric = 0;

struct ResampleKernelSet; // resample_kernels.h

struct AudKernelTierRow {
    const char *name;          // "generic", "sse2", "avx2": the tier's file suffix, in test and benchmark names
    uint32_t requiredFeatures; // probe bits (cpu_probe.h) that must all be set
    AudProcKernelTable proc;
    AudMixKernelTable mix;
    const ResampleKernelSet *resample; // the converter's kernels, chosen at ResampleOpen
};

extern const AudKernelTierRow kAudKernelTiers[];
extern const int32_t kAudTierCount;

// The row of that name, or -1.
AudKernelTier AudDispatchTierNamed(const char *name);

// The environment variable that caps the tier, a testing aid: a row's name
// ("generic", "sse2", ...) lowers the highest tier the dispatch installs to
// that row in both families; anything else is ignored, and it never raises
// the tier.  Read once, at the first dispatch of the process.
constexpr char kAudTierCapVariable[] = "AUDPROC_MAX_TIER";

// The highest tier the dispatch may install: the top row, or the generic or
// SSE2 row in builds made with AUDPROC_FORCE_GENERIC or AUDPROC_FORCE_SSE2,
// lowered by the environment variable above.
AudKernelTier AudDispatchMaxTier();

// The tier the dispatch installs for a probe result: the highest row, up to
// AudDispatchMaxTier, whose required bits are all in features.
AudKernelTier AudDispatchTierFor(uint32_t features);

// The tier the processor family's dispatch installed (kAudTierGeneric before
// it has run).  The converter reads it at ResampleOpen, always after the
// processor's dispatch has finished.
AudKernelTier AudProcDispatchTier();
