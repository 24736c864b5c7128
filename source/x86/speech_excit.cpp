// Speech-excitation detector: state in the owner's arena, the per-frame
// decision shared by both variants, and the generic variant.
#include "speech_excit.h"

#include <cstring>

#include "gain_level.h"
#include "mem_arena.h"

namespace {

const char kModulePath[] = "..\\source\\x86\\speech_excit";
constexpr int32_t kOpenLine = 43;
constexpr int32_t kCloseLine = 373;

constexpr int32_t kStartupFrames = 50;
constexpr uint32_t kFloorCap = 1073741;         // 2^30 / 1000
constexpr uint32_t kStartupFixedShare = 33554;  // kFloorCap / 32
constexpr uint32_t kNeverSpeechPower = 33954;   // 2^30 / 10^4.5
constexpr int32_t kOnsetCount = 3;
constexpr int32_t kLongQuiet = 10;

uint32_t Cap(uint32_t floor) { return floor > kFloorCap ? kFloorCap : floor; }

uint32_t SmallestHistory(const SpeechExcitInstance &st) {
    uint32_t smallest = st.floorHistory[0];
    for (int i = 1; i < kSpeechExcitHistory; ++i)
        if (st.floorHistory[i] < smallest) smallest = st.floorHistory[i];
    return smallest;
}

} // namespace

int32_t SpeechExcitOpen(SpeechExcitInstance **out, int32_t frameSamples, MemArena *arena) {
    if (out == nullptr) return -1;
    void *block = MemArenaAlloc(arena, static_cast<int32_t>(sizeof(SpeechExcitInstance)), kMemArenaAlignment,
                                kMemArenaAllocFill, kModulePath, kOpenLine);
    if (block == nullptr) return -1;
    std::memset(block, 0, sizeof(SpeechExcitInstance));
    SpeechExcitInstance *st = static_cast<SpeechExcitInstance *>(block);
    st->frameSamples = frameSamples;
    st->arena = arena;
    *out = st;
    return 0;
}

int32_t SpeechExcitClose(SpeechExcitInstance *instance) {
    if (instance == nullptr) return -1;
    return MemArenaFree(instance->arena, instance, kMemArenaFreeFill, kModulePath, kCloseLine) == 0 ? 0 : -1;
}

int32_t SpeechExcitDecide(SpeechExcitInstance *instance, uint32_t power) {
    SpeechExcitInstance &st = *instance;
    const uint32_t p = power; // at most 2^30; the floor at most kFloorCap, so no product below overflows

    // Start-up learning: a quick 31/32 average over the first frames.
    uint32_t floor = st.noiseFloor;
    if (st.startupFrames < kStartupFrames) {
        ++st.startupFrames;
        const uint32_t share = p < kFloorCap ? p >> 5 : kStartupFixedShare;
        floor = Cap(((floor * 31) >> 5) + share);
        st.noiseFloor = floor;
    }

    // Raw decision with hysteresis and the onset rule.
    int32_t d;
    if (p > 10 * floor) {
        d = 1;
    } else if (p > 5 * floor) {
        if (st.lastDecision == 1) {
            d = 1;
        } else if (st.onsetCount >= kOnsetCount) {
            st.onsetCount = 0;
            d = 1;
        } else {
            ++st.onsetCount;
            d = 0;
        }
    } else if (p > 2 * floor) {
        d = st.lastDecision;
    } else {
        d = 0;
    }

    // Gate: absolute minimum, and after a long quiet period a rise of at least
    // kFloorCap above the lowest recent floor.
    bool speech = false;
    if (p > kNeverSpeechPower && d == 1) {
        if (st.quietFrames != kLongQuiet) {
            speech = true;
        } else {
            const uint32_t lowest = SmallestHistory(st);
            speech = p >= lowest && p - lowest >= kFloorCap;
        }
    }

    uint32_t next;
    if (speech) {
        st.quietFrames = 0;
        next = floor;
    } else {
        d = 0;
        if (st.quietFrames < kLongQuiet) ++st.quietFrames;
        next = (p >> 9) + ((floor * 511) >> 9);
    }
    st.noiseFloor = Cap(next);

    std::memmove(st.floorHistory, st.floorHistory + 1, sizeof(st.floorHistory) - sizeof(st.floorHistory[0]));
    st.floorHistory[kSpeechExcitHistory - 1] = st.noiseFloor;

    st.lastDecision = d;
    return d;
}

int32_t SpeechExcitProcGeneric(SpeechExcitInstance *instance, const int16_t *samples, uint32_t *power) {
    const int32_t n = instance->frameSamples; // 0 or less: no sample is read, the power is 0
    const uint32_t p = AudProcMeanPower(AudProcSumSquaresGeneric(samples, n), n);
    *power = p;
    return SpeechExcitDecide(instance, p);
}
