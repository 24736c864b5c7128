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

// The record holds exactly its listed fields (the arena's debug report shows
// its size): the configured flag shares the word of converterKind, and the
// work buffers need no alignment of their own (every kernel loads unaligned).
struct AudProcInstance {
    int32_t converterKind : 16; // 0 none, 1 mono, 2 stereo (mode 0)
    int32_t configured : 16;    // 1 after a successful configure step, 0 after a refused one
    int32_t layoutCode;         // input format code minus output format code (mode 0)
    int32_t inFormat;
    int32_t outFormat;
    ResampleInstance *converter;   // live converter, or null
    MemArena *converterArena;      // same arena as `arena`
    SpeechExcitInstance *detector; // live detector, or null
    MemArena *arena;
    int16_t *workIn;
    int16_t *workOut;
    int16_t workInData[AUDPROC_WORK_SAMPLES];
    int16_t workOutData[AUDPROC_WORK_SAMPLES];
    MemArenaMarkRecord arenaMark;
    AudProcConfig config;
};
static_assert(sizeof(AudProcInstance) == 4 * 4 + 7 * sizeof(void *) + 2 * 2 * AUDPROC_WORK_SAMPLES + 8 * 4,
              "the instance is its listed fields and nothing more");

// Module path and line that tag the instance block in the arena's debug
// report.
constexpr const char *kAudProcModulePath = "..\\source\\x86\\aud_proc";
constexpr int32_t kAudProcInstanceLine = 260;

// The configure step shared by AudProcOpen and AudProcSetParams: copies the
// eight configuration words, checks them and, in mode 0 with different rates
// or in mode 2, creates the converter or the detector in the instance's arena.
// On success `configured` is 1; on failure 0 and nothing live is held.
int32_t AudProcConfigure(AudProcInstance *instance, const AudProcParams *params);

// Format code of one side: width bit (1 for 16, 2 for 32 bits) OR channel bit
// (4 mono, 8 stereo); AUDPROC_ERR_BITS or AUDPROC_ERR_CHANNELS (width first).
int32_t AudProcFormatCode(int32_t channels, int32_t bits);
