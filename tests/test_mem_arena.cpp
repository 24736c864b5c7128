#include <gtest/gtest.h>

#include "mem_arena.h"
#include "test_support.h"

TEST(MemArena, NormalModeBump) {
    audtest::ArenaModeGuard mode(nullptr);
    MemArena *arena = nullptr;
    MemArenaConfig config{18696};
    ASSERT_EQ(MemArenaCreate(&arena, &config), 0);
    EXPECT_EQ(arena->capacity, 18696);
    void *a = MemArenaAlloc(arena, 18456, 64, 220, "t", 1);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 64, 0u);
    EXPECT_EQ(arena->used, 18520);
    EXPECT_EQ(MemArenaAlloc(arena, 113, 64, 220, "t", 2), nullptr);
    EXPECT_NE(MemArenaAlloc(arena, 112, 64, 220, "t", 3), nullptr);
    EXPECT_EQ(MemArenaDestroy(arena), 0);
}
