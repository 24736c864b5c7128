// The conference mixer's two kernels, AudMixProc16 (mode 0) and AudMixProc32
// (mode 1), and the instance whose work area they accumulate in.  Each kernel
// is one frame function in C (mixer_kernels.cpp: the count check and its
// code, the active list) around the loops of a tier, which accumulate every
// active input and write the total and each mix-minus: a generic variant of
// the loops (mixer_kernels.cpp) and SIMD twins (mixer_kernels_<tier>.cpp) with the
// same signature.  The front end (mixer.cpp) passes the loops installed in
// AudMixKernels (dispatch.h).
//
// All variants of a mode give the same outputs for every frame.  Their order
// of writes is fixed: every input is read for the sum before anything is
// written, then the total is written completely, then each active channel's
// own output in ascending channel order, reading that channel's input again.
// So a channel's output may be its own input buffer, or overlap the input of
// a lower-numbered active channel; no other overlap of an output with an
// active input is allowed.
#pragma once

#include <cstdint>
#include <cstring>

#include "audproc.h"
#include "fixed_point.h"

struct MemArena;

constexpr int32_t kAudMixWorkBytes = 18448; // 2304 x 64-bit + 16 for the vector kernels' alignment
constexpr int32_t kAudMixInstanceBytes = 18456;
constexpr uint32_t kAudMixMaxCount = AUDMIX_MAX_COUNT;
constexpr int32_t kAudMixMaxChannels = AUDMIX_MAX_CHANNELS;

struct AudMixInstance {
    uint8_t work[kAudMixWorkBytes]; // the instance itself is 64-byte aligned
    MemArena *arena;                // the front end's; the kernels never touch it
};

static_assert(sizeof(AudMixInstance) <= static_cast<size_t>(kAudMixInstanceBytes), "instance request too small");
static_assert(kAudMixWorkBytes >= 16 + 8 * static_cast<int32_t>(kAudMixMaxCount), "work too small");

// One entry of a kernel's active list, built per call in ascending channel
// order.  Sample buffers are kept as byte addresses: hosts may pass them with
// any alignment.
struct AudMixChannel {
    const uint8_t *in;
    uint8_t *out;
    int32_t weight; // mode 0: the low 16 bits of the weight word, sign-extended
};

// What the loops read from a frame once the count has passed.
struct AudMixActive {
    int32_t n; // active channels, 0 to 32
    AudMixChannel list[kAudMixMaxChannels];
    uint8_t *total;
};

// The loops of one mode for count samples (at most kAudMixMaxCount): the
// sum of every active input in the instance's work, the total, then each
// active channel's own output.  The signature of the AudMixKernelTable
// entries.
typedef void (*AudMixLoopsFn)(AudMixInstance *instance, const AudMixActive &active, uint32_t count);

// One frame of mode 0 or 1 with the given loops: refuses a count above 2304
// with the mode's code (AUDMIX_ERR_COUNT16, AUDMIX_ERR_COUNT32) before reading
// any channel record, else builds the active list (weights in mode 0 only),
// runs the loops and returns 0.  No pointer is checked.
int32_t AudMixProc16(AudMixInstance *instance, const AudMixFrame *frame, AudMixLoopsFn loops);
int32_t AudMixProc32(AudMixInstance *instance, const AudMixFrame *frame, AudMixLoopsFn loops);

// The loops of each tier.
void AudMixProc16Generic(AudMixInstance *instance, const AudMixActive &active, uint32_t count);
void AudMixProc16Sse2(AudMixInstance *instance, const AudMixActive &active, uint32_t count);
void AudMixProc16Avx2(AudMixInstance *instance, const AudMixActive &active, uint32_t count);
void AudMixProc16Avx512(AudMixInstance *instance, const AudMixActive &active, uint32_t count);
void AudMixProc32Generic(AudMixInstance *instance, const AudMixActive &active, uint32_t count);
void AudMixProc32Sse2(AudMixInstance *instance, const AudMixActive &active, uint32_t count);
void AudMixProc32Avx2(AudMixInstance *instance, const AudMixActive &active, uint32_t count);
void AudMixProc32Avx512(AudMixInstance *instance, const AudMixActive &active, uint32_t count);

// Scalar steps shared by the generic kernels and the remainders of the vector
// kernels.  They are static so that each file keeps its own copy (on i386 the
// SSE2 file's copy may use SSE2 instructions, the generic one must not).
namespace {

inline int16_t AudMixLoad16(const uint8_t *p, uint32_t k) {
    int16_t v;
    std::memcpy(&v, p + 2 * static_cast<size_t>(k), sizeof v);
    return v;
}

inline int32_t AudMixLoad32(const uint8_t *p, uint32_t k) {
    int32_t v;
    std::memcpy(&v, p + 4 * static_cast<size_t>(k), sizeof v);
    return v;
}

inline void AudMixStore16(uint8_t *p, uint32_t k, int16_t v) {
    std::memcpy(p + 2 * static_cast<size_t>(k), &v, sizeof v);
}

inline void AudMixStore32(uint8_t *p, uint32_t k, int32_t v) {
    std::memcpy(p + 4 * static_cast<size_t>(k), &v, sizeof v);
}

// w * x of two signed 16-bit values is exact in 32 bits; the accumulator adds
// such terms modulo 2^32, so it is kept unsigned.
inline uint32_t AudMixTerm16(int32_t weight, int16_t sample) { return static_cast<uint32_t>(weight * sample); }

// The accumulator as a signed 32-bit value, divided by 256 rounding toward
// minus infinity, saturated to 16 bits.
inline int16_t AudMixOut16(uint32_t acc) { return AudSaturate16(AudShiftRightFloor(static_cast<int32_t>(acc), 8)); }

inline int32_t AudMixOut32(int64_t acc) { return AudSaturate32(acc); }

// The output steps over samples [from, to): the whole frame in the generic
// kernels, the samples past the last vector block in the vector ones.  A
// channel comes by value: its output stores may alias anything, and a copy
// keeps its pointers and weight in registers.
inline void AudMixTotal16(const uint32_t *acc, uint8_t *total, uint32_t from, uint32_t to) {
    for (uint32_t k = from; k < to; ++k) {
        AudMixStore16(total, k, AudMixOut16(acc[k]));
    }
}

inline void AudMixOwn16(AudMixChannel ch, const uint32_t *acc, uint32_t from, uint32_t to) {
    for (uint32_t k = from; k < to; ++k) {
        AudMixStore16(ch.out, k, AudMixOut16(acc[k] - AudMixTerm16(ch.weight, AudMixLoad16(ch.in, k))));
    }
}

inline void AudMixTotal32(const int64_t *acc, uint8_t *total, uint32_t from, uint32_t to) {
    for (uint32_t k = from; k < to; ++k) {
        AudMixStore32(total, k, AudMixOut32(acc[k]));
    }
}

inline void AudMixOwn32(AudMixChannel ch, const int64_t *acc, uint32_t from, uint32_t to) {
    for (uint32_t k = from; k < to; ++k) {
        AudMixStore32(ch.out, k, AudMixOut32(acc[k] - AudMixLoad32(ch.in, k)));
    }
}

// Mode 0's vector kernels take the channels through a pairwise multiply-add
// two at a time: pair p is active channels 2p and 2p + 1, an odd last one
// paired with itself at weight 0.  The pair's weight word holds w_a in its
// low and w_b in its high 16 bits, the lane pattern of (x_a, x_b).
struct AudMixPair {
    const uint8_t *a;
    const uint8_t *b;
    uint32_t weights;
};

inline int32_t AudMixPairCount(const AudMixActive &active) { return (active.n + 1) / 2; }

inline AudMixPair AudMixPairOf(const AudMixActive &active, int32_t p) {
    const AudMixChannel &a = active.list[2 * p];
    const bool single = 2 * p + 1 == active.n;
    const AudMixChannel &b = single ? a : active.list[2 * p + 1];
    const uint32_t wb = single ? 0u : static_cast<uint32_t>(b.weight) & 0xFFFFu;
    return {a.in, b.in, wb << 16 | (static_cast<uint32_t>(a.weight) & 0xFFFFu)};
}

} // namespace
