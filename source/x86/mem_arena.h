// Per-instance linear arena.  One main block is taken from the heap at
// creation; pieces are handed out by raising a fill level and are never
// reclaimed one by one; MemArenaMark / MemArenaRelease save and restore the
// fill level; MemArenaDestroy gives everything back.
//
// Debug mode (bit 0 of the decimal value of the environment variable
// "ZRT_VaruvOrazov_MODE" at creation): every piece sits between two guard
// zones of 1024 fill bytes and is recorded in a table of 128 entries; guards
// are checked at free and at destroy, and findings are printed on standard
// output tagged "$zuvedaruvozi".
//
// Calls nothing but the heap, the environment and formatted printing.
#pragma once

#include <cstdint>

struct MemArenaConfig {
    int32_t size; // bytes the callers may allocate in normal mode
};

struct MemArenaEntry {
    void *block;      // piece handed out; null marks a free entry
    int32_t size;     // size asked for, guard zones not counted
    const char *file; // allocation site (pointer kept, text not copied)
    int32_t line;
    uint8_t fill; // guard fill byte
};

struct MemArena {
    uint8_t *base;        // main block, 16-byte aligned
    int32_t capacity;     // size of the main block
    int32_t used;         // fill level, counted from base
    int32_t mode;         // the variable's value at creation; bit 0 = debug
    MemArenaEntry *table; // 128 entries in debug mode, null otherwise
};

struct MemArenaMarkRecord {
    uint8_t *position; // base + used at the time of the mark
};

constexpr int32_t kMemArenaTableEntries = 128;
constexpr int32_t kMemArenaGuardBytes = 1024;
constexpr int32_t kMemArenaDebugExtra = 262144; // 128 entries x 2048 guard bytes

// Fill bytes every caller in the library passes.
constexpr uint32_t kMemArenaAllocFill = 220;
constexpr uint32_t kMemArenaFreeFill = 218;
constexpr int32_t kMemArenaAlignment = 64;

int32_t MemArenaCreate(MemArena **out, const MemArenaConfig *config);
void *MemArenaAlloc(MemArena *arena, int32_t size, int32_t alignment, uint32_t fill, const char *file, int32_t line);
int32_t MemArenaFree(MemArena *arena, void *block, uint32_t fill, const char *file, int32_t line);
int32_t MemArenaDestroy(MemArena *arena);
int32_t MemArenaMark(MemArena *arena, MemArenaMarkRecord *mark);
int32_t MemArenaRelease(MemArena *arena, const MemArenaMarkRecord *mark);
