// Conference mixer: the instance (an accumulator work area in its own arena)
// and the two mixing kernels, each in a generic variant (mixer.cpp) and an
// SSE2 twin (mixer_sse2.cpp).  AudMixProcess reaches the kernels only through
// AudMixKernels (dispatch.h).
#pragma once

#include <cstdint>

#include "audproc.h"

struct MemArena;

constexpr int32_t kAudMixWorkBytes = 18448; // 2304 x 64-bit + 16 for SSE2 alignment
constexpr int32_t kAudMixInstanceBytes = 18456;
constexpr int32_t kAudMixArenaBytes = 18696;

struct AudMixInstance {
    uint8_t work[kAudMixWorkBytes]; // the instance itself is 64-byte aligned
    MemArena *arena;
};

int32_t AudMixProc16Generic(AudMixInstance *instance, const AudMixFrame *frame, void *reserved);
int32_t AudMixProc16Sse2(AudMixInstance *instance, const AudMixFrame *frame, void *reserved);
int32_t AudMixProc32Generic(AudMixInstance *instance, const AudMixFrame *frame, void *reserved);
int32_t AudMixProc32Sse2(AudMixInstance *instance, const AudMixFrame *frame, void *reserved);
