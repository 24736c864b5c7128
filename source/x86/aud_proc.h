// Processor front end: the AudProc... exports, the instance and its configure
// step (aud_proc.cpp) and the per-frame pipeline of the four modes.  Calls
// downwards only: layout converters, gain/level kernels and the detector
// through AudProcKernels, the rate converter, the arena.
#pragma once

#include <cstdint>

#include "audproc.h"
#include "mem_arena.h"

struct ResampleInstance;
struct SpeechExcitInstance;

constexpr int32_t kAudProcArenaBytes = 50872;

struct AudProcConfig {
    int32_t mode;
    int32_t frameBytes;
    int32_t inRate;
    int32_t inBits;
    int32_t inChannels;
    int32_t outRate;
    int32_t outBits;
    int32_t outChannels;
};

struct AudProcInstance {
    int32_t converterKind; // 0 none, 1 mono, 2 stereo (mode 0)
    int32_t layoutCode;    // input format code minus output format code (mode 0)
    int32_t inFormat;
    int32_t outFormat;
    ResampleInstance *converter; // live converter, or null
    MemArena *converterArena;    // same arena as `arena`
    SpeechExcitInstance *detector; // live detector, or null
    MemArena *arena;
    int16_t *workIn;
    int16_t *workOut;
    alignas(16) int16_t workInData[AUDPROC_WORK_SAMPLES];
    alignas(16) int16_t workOutData[AUDPROC_WORK_SAMPLES];
    MemArenaMarkRecord arenaMark;
    AudProcConfig config;
    int32_t configured; // 1 after a successful configure step, 0 after a refused one
};
