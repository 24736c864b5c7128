// The detector reads its frame without any alignment requirement: a frame that
// starts at an odd byte address gives the same power, decision and state as
// the same samples at an aligned address, in both variants (and the sanitizer
// build sees no misaligned access).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "mem_arena.h"
#include "speech_excit.h"

namespace {

typedef int32_t (*ProcFn)(SpeechExcitInstance *, const int16_t *, uint32_t *);

TEST(ReviewSpeechExcit, OddByteAddress) {
    const ProcFn variants[] = {SpeechExcitProcGeneric, SpeechExcitProcSse2};
    for (ProcFn fn : variants) {
        for (int32_t n : {1, 7, 9, 161}) {
            std::vector<int16_t> aligned(static_cast<size_t>(n));
            for (int32_t i = 0; i < n; ++i) aligned[static_cast<size_t>(i)] = static_cast<int16_t>(i % 2 ? -32768 : 3001 * i);
            std::vector<unsigned char> bytes(2 * static_cast<size_t>(n) + 16);
            unsigned char *odd = bytes.data() + 1;
            std::memcpy(odd, aligned.data(), 2 * static_cast<size_t>(n));

            MemArenaConfig config{4096};
            MemArena *arena = nullptr;
            ASSERT_EQ(MemArenaCreate(&arena, &config), 0);
            SpeechExcitInstance *a = nullptr;
            SpeechExcitInstance *b = nullptr;
            ASSERT_EQ(SpeechExcitOpen(&a, n, arena), 0);
            ASSERT_EQ(SpeechExcitOpen(&b, n, arena), 0);
            for (int frame = 0; frame < 3; ++frame) {
                uint32_t pa = 1, pb = 2;
                const int32_t da = fn(a, aligned.data(), &pa);
                const int32_t db = fn(b, reinterpret_cast<const int16_t *>(odd), &pb);
                EXPECT_EQ(pa, pb) << n;
                EXPECT_EQ(da, db) << n;
            }
            EXPECT_EQ(a->noiseFloor, b->noiseFloor);
            EXPECT_EQ(MemArenaDestroy(arena), 0);
        }
    }
}

} // namespace
