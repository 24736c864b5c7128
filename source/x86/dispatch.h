// The two process-wide kernel tables and their one-time dispatch.  Both tables
// start with the generic variants (static initialisation), so every kernel can
// run before any dispatch.  AudProcDispatchInit / AudMixDispatchInit run at the
// end of every successful open: the first one of each family probes the CPU
// (cpu_probe.h) and installs the SSE2 variants of all entries when SSE2 is
// usable; later calls wait until the table is final and return 0.
#pragma once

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

uint32_t AudProcDispatchInit();
uint32_t AudMixDispatchInit();
