// Speech-excitation detector: state in the owner's arena and the decision of
// every tier's variant.
#include "speech_excit.h"

#include <cstring>

#include "gain_level.h"
#include "mem_arena.h"

namespace {

const char kModulePath[] = "..\\source\\x86\\speech_excit";
constexpr int32_t kOpenLine = 43;
constexpr int32_t kCloseLine = 373;

constexpr int32_t kStartupFrames = 50;
constexpr uint32_t kFloorCap = 1073741;        // 2^30 / 1000
constexpr uint32_t kStartupFixedShare = 33554; // kFloorCap / 32
constexpr uint32_t kNeverSpeechPower = 33954;  // 2^30 / 10^4.5
constexpr int32_t kOnsetCount = 3;
constexpr int32_t kLongQuiet = 10;

uint32_t Cap(uint32_t floor) { return floor > kFloorCap ? kFloorCap : floor; }

uint32_t SmallestHistory(const SpeechExcitInstance &st) {
    uint32_t smallest = st.floorHistory[0];
    for (int i = 1; i < kSpeechExcitHistory; ++i)
        if (st.floorHistory[i] < smallest) smallest = st.floorHistory[i];
    return smallest;
}

// A frame's power p is at most 2^30 and the floor at most kFloorCap, so no
// product below overflows 32 bits.

// Start-up learning: a quick 31/32 average over the first frames.  Returns
// the floor the rest of the frame works with.
uint32_t LearnAtStartup(SpeechExcitInstance &st, uint32_t p) {
    if (st.startupFrames >= kStartupFrames) return st.noiseFloor;
    ++st.startupFrames;
    const uint32_t share = p < kFloorCap ? p >> 5 : kStartupFixedShare;
    st.noiseFloor = Cap(((st.noiseFloor * 31) >> 5) + share);
    return st.noiseFloor;
}

// The raw decision against multiples of the floor, with hysteresis and the
// onset rule (a middling frame after silence turns to speech at every fourth
// count).
int32_t RawDecision(SpeechExcitInstance &st, uint32_t p, uint32_t floor) {
    if (p > 10 * floor) return 1; // loud
    if (p > 5 * floor) {          // middling
        if (st.lastDecision == 1) return 1;
        if (st.onsetCount >= kOnsetCount) {
            st.onsetCount = 0;
            return 1;
        }
        ++st.onsetCount;
        return 0;
    }
    if (p > 2 * floor) return st.lastDecision; // faint
    return 0;                                  // quiet
}

// The gate of a raw speech decision: an absolute minimum power, and after a
// long quiet period a rise of at least kFloorCap above the lowest recent floor.
bool PassesGate(const SpeechExcitInstance &st, uint32_t p) {
    if (p <= kNeverSpeechPower) return false;
    if (st.quietFrames != kLongQuiet) return true;
    const uint32_t lowest = SmallestHistory(st);
    return p >= lowest && p - lowest >= kFloorCap;
}

// A speech frame keeps the floor and ends a quiet period; any other frame
// counts towards one and moves the floor 1/512 of the way to its power.
uint32_t NextFloor(SpeechExcitInstance &st, uint32_t p, uint32_t floor, bool speech) {
    if (speech) {
        st.quietFrames = 0;
        return floor;
    }
    if (st.quietFrames < kLongQuiet) ++st.quietFrames;
    return Cap((p >> 9) + ((floor * 511) >> 9));
}

// Drops the oldest floor of the history and appends the newest.
void PushHistory(SpeechExcitInstance &st, uint32_t floor) {
    std::memmove(st.floorHistory, st.floorHistory + 1, sizeof(st.floorHistory) - sizeof(st.floorHistory[0]));
    st.floorHistory[kSpeechExcitHistory - 1] = floor;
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
    const uint32_t floor = LearnAtStartup(st, power);
    int32_t d = RawDecision(st, power, floor);
    const bool speech = d == 1 && PassesGate(st, power);
    if (!speech) d = 0;
    st.noiseFloor = NextFloor(st, power, floor, speech);
    PushHistory(st, st.noiseFloor);
    st.lastDecision = d;
    return d;
}
