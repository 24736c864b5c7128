/*
 * Hands out aligned pieces of one heap block by raising a fill level, so an allocation costs a few
 * checks and an addition, and space comes back only through a mark and release or with the whole
 * arena. The arena record, its main block and, in debug mode, the entry table are separate heap
 * blocks that creation obtains and destruction returns. The mode is read once at creation and then
 * steers allocation, free and destroy. In debug mode allocation fills the guards and records the
 * piece, and free and the final report look it up and compare its guards.
 */
#include "mem_arena.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr const char *kModeVariable = "ZRT_VaruvOrazov_MODE";
constexpr int32_t kHeapAlignment = 16;

// Heap block aligned to `alignment` (at most 255): starts at the first multiple
// strictly above the raw address; the byte before it holds the distance back.
void *AlignedHeapAlloc(size_t size, size_t alignment) {
    uint8_t *raw = static_cast<uint8_t *>(std::malloc(size + alignment));
    if (raw == nullptr) return nullptr;
    uintptr_t address = reinterpret_cast<uintptr_t>(raw);
    // An address that is already aligned moves by a full alignment, not by 0, so the byte before
    // the block always belongs to the allocation. For example, raw 0x1008 with alignment 16 gives
    // shift 8 and block 0x1010, while raw 0x1010 gives shift 16 and block 0x1020.
    size_t shift = alignment - (address % alignment); // 1..alignment
    uint8_t *block = raw + shift;
    block[-1] = static_cast<uint8_t>(shift);
    return block;
}

// Accepts only blocks from AlignedHeapAlloc, since the stored distance leads back to the address
// malloc returned. Null is ignored, which the cleanup paths rely on for a missing table.
void AlignedHeapFree(void *block) {
    if (block == nullptr) return;
    uint8_t *b = static_cast<uint8_t *>(block);
    std::free(b - b[-1]);
}

// Two's-complement reading of 32 bits, without implementation-defined casts.
int32_t WrapToInt32(uint32_t bits) {
    // The upper half goes through the complement, which always fits: 0xFFFFFFFF gives -0 - 1 = -1,
    // and 0x80000000 gives -2147483647 - 1.
    return bits <= 0x7FFFFFFFu ? static_cast<int32_t>(bits) : -static_cast<int32_t>(~bits) - 1;
}

// Decimal value of the mode variable: leading white space, one sign, digits up
// to the first non-digit; 0 without digits or when unset.  Longer numbers wrap
// modulo 2^32, so bit 0 is always the parity of the number written.
int32_t ReadMode() {
    const char *text = std::getenv(kModeVariable);
    if (text == nullptr) return 0;
    while (*text == ' ' || (*text >= '\t' && *text <= '\r'))
        ++text;
    bool negative = false;
    if (*text == '+' || *text == '-') negative = (*text++ == '-');
    uint32_t value = 0;
    for (; *text >= '0' && *text <= '9'; ++text)
        value = value * 10u + static_cast<uint32_t>(*text - '0');
    // Negating in unsigned arithmetic keeps the parity, so "-3" turns debug mode on just as "3"
    // does.
    if (negative) value = 0u - value;
    return WrapToInt32(value);
}

bool IsDebug(const MemArena *arena) { return (arena->mode & 1) != 0; }

// The bump step: n + alignment bytes of the fill level per reservation.
uint8_t *MemArenaReserve(MemArena *arena, int32_t n, int32_t alignment) {
    if (arena == nullptr) return nullptr;
    if (n <= 0 || alignment <= 0 || (alignment & (alignment - 1)) != 0) return nullptr;
    // A release to a position below the block never hands out memory outside it.
    if (arena->used < 0) return nullptr;
    // Summed in 64 bits, because n plus alignment may pass the 32-bit range.
    int64_t cost = int64_t{n} + alignment;
    // A fill level above the capacity makes the difference negative, so that case is refused here
    // too.
    if (int64_t{arena->capacity} - arena->used < cost) return nullptr;
    uintptr_t start = reinterpret_cast<uintptr_t>(arena->base) + static_cast<uint32_t>(arena->used);
    // Rounding up skips at most alignment - 1 bytes, so the piece always ends within its cost.
    // With start 0x1010, n 100 and alignment 64 the piece begins at 0x1040 and ends 148 bytes
    // after start, while the fill level rises by 164.
    uintptr_t aligned = (start + static_cast<uintptr_t>(alignment) - 1) & ~(static_cast<uintptr_t>(alignment) - 1);
    arena->used = static_cast<int32_t>(arena->used + cost);
    return arena->base + (aligned - reinterpret_cast<uintptr_t>(arena->base));
}

// Byte `index` of a zone for the damage dump; bytes outside the main block are
// never read and show as 0.
unsigned DumpByte(const MemArena *arena, const uint8_t *zone, int32_t index) {
    // Work with the offset into the main block, so no pointer is ever formed
    // outside it.
    const intptr_t offset = (zone - arena->base) + index;
    if (offset < 0 || offset >= arena->capacity) return 0;
    return arena->base[offset];
}

// Compares a guard zone with the entry's fill byte; prints and returns 1 at
// the first difference.
int32_t CheckZone(const MemArena *arena, const MemArenaEntry *entry, const uint8_t *zone, bool before) {
    for (int32_t i = 0; i < kMemArenaGuardBytes; ++i) {
        if (zone[i] == entry->fill) continue;
        std::printf(before ? "[$zuvedaruvozi]:   memory overflow-before at \r\n\t[%s] line:%d!\r\n"
                           : "[$zuvedaruvozi]:   memory overflow-after at \r\n\t[%s] line:%d!\r\n",
                    entry->file, entry->line);
        // Offsets count from the piece's edges: -1024 to -1 before its first byte, 0 to 1023 after
        // its last.
        std::printf("                  [offset:%d] 0x%x 0x%x 0x%x 0x%x .... .... \r\n",
                    before ? i - kMemArenaGuardBytes : i, DumpByte(arena, zone, i), DumpByte(arena, zone, i + 1),
                    DumpByte(arena, zone, i + 2), DumpByte(arena, zone, i + 3));
        return 1;
    }
    return 0;
}

int32_t MemArenaCheckBefore(const MemArena *arena, const MemArenaEntry *entry) {
    return CheckZone(arena, entry, static_cast<const uint8_t *>(entry->block) - kMemArenaGuardBytes, true);
}

int32_t MemArenaCheckAfter(const MemArena *arena, const MemArenaEntry *entry) {
    // The zone starts directly after the size asked for, with no rounding, so even a one-byte
    // overrun lands in it.
    return CheckZone(arena, entry, static_cast<const uint8_t *>(entry->block) + entry->size, false);
}

// Lists the pieces still recorded and checks their guards again; the overflow figure counts
// damaged zones, so one piece can add two.
void MemArenaReport(const MemArena *arena) {
    std::printf("\r\n============= $zuvedaruvozi: memory usage list =============\r\n");
    int32_t live = 0;
    int64_t total = 0;
    int32_t overflow = 0;
    for (int32_t i = 0; i < kMemArenaTableEntries; ++i) {
        const MemArenaEntry *entry = &arena->table[i];
        if (entry->block == nullptr) continue;
        std::printf(" %8d bytes, alloc at %s \tline:%d\r\n", entry->size, entry->file, entry->line);
        overflow += MemArenaCheckBefore(arena, entry);
        overflow += MemArenaCheckAfter(arena, entry);
        ++live;
        total += entry->size;
    }
    std::printf("===== $leaking: %d , $total %d bytes, $overflow:%d =====\r\n\r\n", live, static_cast<int32_t>(total),
                overflow);
}

} // namespace

int32_t MemArenaCreate(MemArena **out, const MemArenaConfig *config) {
    if (out == nullptr || config == nullptr || config->size < 0) return -1;
    MemArena *arena = static_cast<MemArena *>(AlignedHeapAlloc(sizeof(MemArena), kHeapAlignment));
    if (arena == nullptr) return -1;
    arena->base = nullptr;
    arena->capacity = config->size;
    arena->used = 0;
    arena->mode = ReadMode();
    arena->table = nullptr;
    int64_t mainSize = config->size;
    // Debug mode enlarges the main block, so that guard zones do not use up the size the caller
    // configured. The sum must still fit the 32-bit capacity.
    if (IsDebug(arena)) {
        mainSize += kMemArenaDebugExtra;
        if (mainSize > INT32_MAX) {
            AlignedHeapFree(arena);
            return -1;
        }
        size_t tableBytes = sizeof(MemArenaEntry) * kMemArenaTableEntries;
        arena->table = static_cast<MemArenaEntry *>(AlignedHeapAlloc(tableBytes, kHeapAlignment));
        if (arena->table == nullptr) {
            AlignedHeapFree(arena);
            return -1;
        }
        // Zeroed entries have a null block, which marks them as free.
        std::memset(arena->table, 0, tableBytes);
    }
    arena->base = static_cast<uint8_t *>(AlignedHeapAlloc(static_cast<size_t>(mainSize), kHeapAlignment));
    if (arena->base == nullptr) {
        AlignedHeapFree(arena->table);
        AlignedHeapFree(arena);
        return -1;
    }
    // The capacity now includes the guard room, since MemArenaReserve tests against it.
    arena->capacity = static_cast<int32_t>(mainSize);
    *out = arena;
    return 0;
}

void *MemArenaAlloc(MemArena *arena, int32_t size, int32_t alignment, uint32_t fill, const char *file, int32_t line) {
    if (arena == nullptr || size <= 0) return nullptr;
    if (!IsDebug(arena)) return MemArenaReserve(arena, size, alignment);
    // Checked before the guards are added, so the sum below cannot overflow.
    if (size > INT32_MAX - 2 * kMemArenaGuardBytes) return nullptr;
    uint8_t *reservation = MemArenaReserve(arena, size + 2 * kMemArenaGuardBytes, alignment);
    if (reservation == nullptr) return nullptr;
    uint8_t fillByte = static_cast<uint8_t>(fill & 0xFF);
    // The alignment applies to the reservation; the piece keeps it for alignments up to 1024,
    // because the guard size is a multiple of those.
    uint8_t *piece = reservation + kMemArenaGuardBytes;
    std::memset(reservation, fillByte, kMemArenaGuardBytes);
    std::memset(piece + size, fillByte, kMemArenaGuardBytes);
    // Takes the first free entry, so entries cleared by MemArenaFree are used again although their
    // bytes are not.
    for (int32_t i = 0; i < kMemArenaTableEntries; ++i) {
        MemArenaEntry *entry = &arena->table[i];
        if (entry->block != nullptr) continue;
        entry->block = piece;
        entry->size = size;
        entry->file = file;
        entry->line = line;
        entry->fill = fillByte;
        break;
    }
    return piece;
}

// In normal mode this does nothing and reports success. In debug mode the guards are compared with
// the fill byte recorded at allocation, and damage is printed but does not change the result.
int32_t MemArenaFree(MemArena *arena, void *block, uint32_t /*fill*/, const char *file, int32_t line) {
    if (arena == nullptr || block == nullptr) return -1;
    if (!IsDebug(arena)) return 0;
    for (int32_t i = 0; i < kMemArenaTableEntries; ++i) {
        MemArenaEntry *entry = &arena->table[i];
        if (entry->block != block) continue;
        if (MemArenaCheckBefore(arena, entry)) std::printf("               free at %s \t line:%d\r\n", file, line);
        if (MemArenaCheckAfter(arena, entry)) std::printf("               free at %s \t line:%d\r\n", file, line);
        // Clearing the entry takes the piece out of the final report and makes a second free of it
        // end in the invalid-memory message.
        entry->block = nullptr;
        return 0;
    }
    std::printf("[$zuvedaruvozi]:trying to free invalid memory:0x%" PRIxPTR "\r\n", reinterpret_cast<uintptr_t>(block));
    std::printf("                free at %s \t line:%d\r\n", file, line);
    return -1;
}

int32_t MemArenaDestroy(MemArena *arena) {
    if (arena == nullptr) return -1;
    if (IsDebug(arena) && arena->table != nullptr) {
        // One live entry is enough to print the report, which must run while the table and main
        // block still exist.
        for (int32_t i = 0; i < kMemArenaTableEntries; ++i) {
            if (arena->table[i].block != nullptr) {
                MemArenaReport(arena);
                break;
            }
        }
    }
    // The arena record goes last because it holds the other two pointers.
    AlignedHeapFree(arena->base);
    AlignedHeapFree(arena->table);
    AlignedHeapFree(arena);
    return 0;
}

int32_t MemArenaMark(MemArena *arena, MemArenaMarkRecord *mark) {
    if (arena == nullptr || mark == nullptr) return -1;
    // Stores an address, not an offset, so a mark only makes sense for the arena it came from.
    mark->position = arena->base + arena->used;
    return 0;
}

int32_t MemArenaRelease(MemArena *arena, const MemArenaMarkRecord *mark) {
    if (arena == nullptr || mark == nullptr) return -1;
    // Plain address arithmetic: the position is not checked against the block.
    const uintptr_t offset = reinterpret_cast<uintptr_t>(mark->position) - reinterpret_cast<uintptr_t>(arena->base);
    // Only the low 32 bits are kept: a mark at base + 164 restores 164, and a position slightly
    // below base gives a negative level, after which MemArenaReserve returns null.
    arena->used = WrapToInt32(static_cast<uint32_t>(offset));
    return 0;
}
