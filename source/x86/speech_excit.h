// Speech-excitation detector: frame mean power, an adaptive noise floor and
// the speech decision with hysteresis.  The state lives in the owner's arena.
// The detector has one body for every tier (SpeechExcitProc below and
// SpeechExcitDecide): a tier's variant is SpeechExcitProc<its sum of
// squares>, named in its row of the dispatch, so only the power pass differs
// between tiers.
#pragma once

#include <cstdint>

#include "gain_level.h"

struct MemArena;

constexpr int kSpeechExcitHistory = 10;

struct SpeechExcitInstance {
    int32_t startupFrames;                      // 0..50
    int32_t onsetCount;                         // 0..3
    uint32_t noiseFloor;                        // never above 1073741
    int32_t lastDecision;                       // 0 or 1
    int32_t frameSamples;                       // fixed at open
    uint32_t floorHistory[kSpeechExcitHistory]; // floors left by the last ten frames, oldest first
    int32_t quietFrames;                        // non-speech frames since the last speech, held at 10
    MemArena *arena;
};

// Allocates a zeroed state from arena (alignment 64, fill 220) with the given
// frame length.  Returns 0, or -1 when out is null or the arena gives nothing.
// A frameSamples of 0 or less is accepted: such frames have power 0.
int32_t SpeechExcitOpen(SpeechExcitInstance **out, int32_t frameSamples, MemArena *arena);
// Hands the state back to its arena (which reclaims nothing).  Returns 0, or
// -1 for a null instance or when the arena refuses the free.
int32_t SpeechExcitClose(SpeechExcitInstance *instance);

// Steps 2 to 7 of a frame: start-up learning, decision, gate, floor update.
// Returns the decision.
int32_t SpeechExcitDecide(SpeechExcitInstance *instance, uint32_t power);

// The signature of the table entry speechKernel.
typedef int32_t (*SpeechExcitProcFn)(SpeechExcitInstance *instance, const int16_t *samples, uint32_t *power);

// One frame with a tier's sum of squares (gain_level.h): stores the mean
// power through power and returns 1 (speech) or 0.  A frame of 0 or fewer
// samples reads nothing and has power 0; the decision then runs as for any
// frame of power 0 (and so is 0).  SpeechExcitProc<AudProcSumSquaresGeneric>
// is the generic variant, SpeechExcitProc<AudProcSumSquaresSse2> the SSE2
// one, and so on: the row of a tier names the one with its power kernel's sum.
template <AudProcSumSquaresFn SumSquares>
int32_t SpeechExcitProc(SpeechExcitInstance *instance, const int16_t *samples, uint32_t *power) {
    const int32_t n = instance->frameSamples; // 0 or less: no sample is read, the power is 0
    const uint32_t p = AudProcMeanPower(SumSquares(samples, n), n);
    *power = p;
    return SpeechExcitDecide(instance, p);
}
