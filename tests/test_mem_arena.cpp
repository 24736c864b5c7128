/*
 * Checks a bump allocator in its normal mode and in a debug mode that adds guard zones and a table
 * of live pieces. ArenaScope sets the mode variable, creates the arena and destroys it, while
 * Alloc supplies a fixed file name and fill so that the printed reports can be predicted to the
 * byte. In debug mode a free looks the piece up, checks its zones and prints any damage, and a
 * destroy lists what is still live. The tests capture that output and compare it with text built
 * by the helpers, and also read the arena's fields and table directly.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "mem_arena.h"
#include "test_support.h"

namespace {

constexpr uint8_t kFill = 220; // 0xdc

// Creates an arena of `size` bytes in the mode the variable selects (null:
// unset) and destroys it at the end of the scope unless released.
class ArenaScope {
public:
    // The variable must be in place before the create call, which picks the mode from it. If
    // creation is refused, arena_ stays null and the destructor has nothing to do.
    ArenaScope(int32_t size, const char *modeValue) : mode_(modeValue) {
        MemArenaConfig config{size};
        status_ = MemArenaCreate(&arena_, &config);
    }
    ~ArenaScope() {
        if (arena_ == nullptr) return;
        audtest::StdoutCapture quiet; // a debug report of pieces left live on purpose
        MemArenaDestroy(arena_);
    }
    MemArena *get() const { return arena_; }
    int32_t status() const { return status_; }
    // Destroys now and returns what the destroy printed.
    std::string DestroyCapture(int32_t *result) {
        // Capturing has to start before the destroy, which prints the report. Clearing arena_
        // afterwards keeps the destructor from destroying the arena a second time.
        audtest::StdoutCapture capture;
        *result = MemArenaDestroy(arena_);
        arena_ = nullptr;
        return capture.Text();
    }

private:
    // Declared first so that it is constructed before the create call and torn down only after the
    // destructor body has destroyed the arena.
    audtest::ArenaModeGuard mode_;
    MemArena *arena_ = nullptr;
    int32_t status_ = -1;
};

// The line argument is a tag chosen by the test, not a real source line; it identifies the piece
// in table entries and reports.
uint8_t *Alloc(MemArena *arena, int32_t size, int32_t line, int32_t alignment = 64) {
    return static_cast<uint8_t *>(MemArenaAlloc(arena, size, alignment, kFill, "..\\src\\t", line));
}

// Gives bare lower-case digits without prefix or padding, so callers add the 0x themselves. The
// output of %p would depend on the C library.
std::string HexAddress(const void *p) {
    std::ostringstream s;
    s << std::hex << reinterpret_cast<uintptr_t>(p);
    return s.str();
}

std::string EntryLine(int32_t size, int32_t line) {
    char text[128];
    std::snprintf(text, sizeof text, " %8d bytes, alloc at ..\\src\\t \tline:%d\r\n", size, line);
    return text;
}

const std::string kReportHeader = "\r\n============= $zuvedaruvozi: memory usage list =============\r\n";

// leaking counts live pieces, total adds up their requested sizes without guard zones, and
// overflow counts damaged zones, so one piece can add two to it.
std::string Footer(int leaking, int total, int overflow) {
    return "===== $leaking: " + std::to_string(leaking) + " , $total " + std::to_string(total) +
           " bytes, $overflow:" + std::to_string(overflow) + " =====\r\n\r\n";
}

TEST(MemArena, NormalModeBump) {
    ArenaScope scope(18696, nullptr);
    MemArena *arena = scope.get();
    ASSERT_EQ(scope.status(), 0);
    EXPECT_EQ(arena->capacity, 18696);
    EXPECT_EQ(arena->used, 0);
    EXPECT_EQ(arena->table, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(arena->base) % 16, 0u);
    // The reservation costs 18456 + 64 = 18520 and leaves 176 bytes. A request for 113 needs 177
    // and is refused without moving used; 112 needs exactly 176 and fills the arena.
    uint8_t *a = Alloc(arena, 18456, 1);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 64, 0u);
    EXPECT_EQ(arena->used, 18520);
    EXPECT_EQ(Alloc(arena, 113, 2), nullptr);
    EXPECT_EQ(arena->used, 18520);
    uint8_t *b = Alloc(arena, 112, 3);
    ASSERT_NE(b, nullptr);
    EXPECT_GE(b, a + 18456);
    EXPECT_LE(b + 112, arena->base + arena->capacity);
    EXPECT_EQ(arena->used, 18696);
}

// The alignment is of the address, and every reservation costs size plus
// alignment, whatever gap was needed.
TEST(MemArena, AlignmentOfTheAddress) {
    ArenaScope scope(4096, nullptr);
    MemArena *arena = scope.get();
    // Alignment 1 needs no gap, so the piece sits at the base, yet it still costs 3 + 1 = 4 bytes.
    uint8_t *p1 = Alloc(arena, 3, 1, 1);
    EXPECT_EQ(p1, arena->base);
    EXPECT_EQ(arena->used, 4);
    for (int32_t alignment : {2, 8, 32, 128}) {
        const int32_t before = arena->used;
        uint8_t *p = Alloc(arena, 5, 2, alignment);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % static_cast<uintptr_t>(alignment), 0u);
        // The gap is at most alignment - 1 bytes, so the piece always ends inside its reservation.
        // Over the loop used goes 4, 11, 24, 61, 194.
        EXPECT_GE(p, arena->base + before);
        EXPECT_LT(p, arena->base + before + alignment);
        EXPECT_EQ(arena->used, before + 5 + alignment);
    }
}

TEST(MemArena, RefusedRequestsReserveNothing) {
    // The cast gives both list elements the same type; a bare nullptr next to a string literal
    // would not let the list type be deduced.
    for (const char *mode : {static_cast<const char *>(nullptr), "1"}) {
        ArenaScope scope(1024, mode);
        MemArena *arena = scope.get();
        EXPECT_EQ(Alloc(arena, 0, 1), nullptr);
        EXPECT_EQ(Alloc(arena, -5, 1), nullptr);
        EXPECT_EQ(Alloc(arena, 16, 1, 3), nullptr); // not a power of two
        EXPECT_EQ(arena->used, 0);
        EXPECT_EQ(MemArenaAlloc(nullptr, 16, 64, kFill, "f", 1), nullptr);
        // Only debug mode has a table, and a refused request must not leave an entry in it.
        if (arena->table != nullptr) {
            for (int i = 0; i < kMemArenaTableEntries; ++i)
                EXPECT_EQ(arena->table[i].block, nullptr);
        }
    }
}

TEST(MemArena, NullArguments) {
    audtest::ArenaModeGuard mode(nullptr);
    // Any non-null address serves here, as it is only compared and never dereferenced: a refused
    // create must leave the caller's pointer alone.
    MemArena *arena = reinterpret_cast<MemArena *>(&mode); // must stay untouched
    MemArena *const before = arena;
    EXPECT_EQ(MemArenaCreate(&arena, nullptr), -1);
    MemArenaConfig negative{-1};
    EXPECT_EQ(MemArenaCreate(&arena, &negative), -1);
    EXPECT_EQ(arena, before);
    MemArenaMarkRecord mark{};
    EXPECT_EQ(MemArenaDestroy(nullptr), -1);
    EXPECT_EQ(MemArenaMark(nullptr, &mark), -1);
    EXPECT_EQ(MemArenaRelease(nullptr, &mark), -1);
    ArenaScope scope(64, nullptr);
    EXPECT_EQ(MemArenaMark(scope.get(), nullptr), -1);
    EXPECT_EQ(MemArenaRelease(scope.get(), nullptr), -1);
    int dummy = 0;
    EXPECT_EQ(MemArenaFree(nullptr, &dummy, 218, "f", 1), -1);
    // A null block is refused even in normal mode, where any other pointer is accepted.
    EXPECT_EQ(MemArenaFree(scope.get(), nullptr, 218, "f", 1), -1);
}

TEST(MemArena, NormalFreeReclaimsNothing) {
    ArenaScope scope(4096, nullptr);
    MemArena *arena = scope.get();
    uint8_t *a = Alloc(arena, 100, 1);
    int foreign = 0;
    audtest::StdoutCapture capture;
    // Without a table there is nothing to check a pointer against, so a repeated free and a
    // foreign address both succeed silently, and the next piece still lies beyond the first.
    EXPECT_EQ(MemArenaFree(arena, a, 218, "f", 2), 0);
    EXPECT_EQ(MemArenaFree(arena, a, 218, "f", 3), 0);
    EXPECT_EQ(MemArenaFree(arena, &foreign, 218, "f", 4), 0);
    uint8_t *b = Alloc(arena, 100, 5);
    EXPECT_GE(b, a + 100);
    EXPECT_EQ(capture.Text(), "");
}

TEST(MemArena, MarkAndRelease) {
    for (const char *mode : {static_cast<const char *>(nullptr), "1"}) {
        ArenaScope scope(4096, mode);
        MemArena *arena = scope.get();
        Alloc(arena, 10, 1);
        MemArenaMarkRecord mark{};
        ASSERT_EQ(MemArenaMark(arena, &mark), 0);
        EXPECT_EQ(mark.position, arena->base + arena->used);
        const int32_t usedAtMark = arena->used;
        uint8_t *a = Alloc(arena, 200, 2);
        ASSERT_NE(a, nullptr);
        ASSERT_EQ(MemArenaRelease(arena, &mark), 0);
        EXPECT_EQ(arena->used, usedAtMark);
        // Releasing rewinds used to the mark, so a request of the same size and alignment lands on
        // the same address.
        EXPECT_EQ(Alloc(arena, 200, 3), a);
    }
}

TEST(MemArena, ModeVariable) {
    // The value is read as optional white space, an optional sign and then digits up to the first
    // other character: "0x1" stops after 0, and "- 1" has no digit after its sign. 4294967297 is
    // 2^32 + 1 and keeps only its low 32 bits, 1.
    struct Case {
        const char *value;
        int32_t mode;
    } cases[] = {{nullptr, 0}, {"0", 0},   {"2", 2},  {"abc", 0},   {"0x1", 0},        {"1", 1},
                 {"3", 3},     {"-1", -1}, {" 7", 7}, {"\t+9x", 9}, {"4294967297", 1}, {"- 1", 0}};
    for (const Case &c : cases) {
        ArenaScope scope(100, c.value);
        ASSERT_EQ(scope.status(), 0);
        MemArena *arena = scope.get();
        EXPECT_EQ(arena->mode, c.mode) << (c.value ? c.value : "(unset)");
        // Only the lowest bit turns debugging on, so 3, 7, 9 and -1 do and 2 does not.
        const bool debug = (c.mode & 1) != 0;
        EXPECT_EQ(arena->table != nullptr, debug);
        // The extra 262144 bytes are 128 table entries times 2048 guard bytes.
        EXPECT_EQ(arena->capacity, debug ? 100 + 262144 : 100);
    }
}

TEST(MemArena, DebugPieceLayout) {
    ArenaScope scope(1000, "1");
    MemArena *arena = scope.get();
    EXPECT_EQ(arena->capacity, 1000 + 262144);
    uint8_t *p = Alloc(arena, 80, 7);
    ASSERT_NE(p, nullptr);
    // 80 bytes of payload, two guard zones of 1024 and 64 for alignment make 2192.
    EXPECT_EQ(arena->used, 2192);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 64, 0u);
    for (int i = 1; i <= 1024; ++i)
        ASSERT_EQ(p[-i], kFill) << i;
    for (int i = 0; i < 1024; ++i)
        ASSERT_EQ(p[80 + i], kFill) << i;
    const MemArenaEntry &e = arena->table[0];
    EXPECT_EQ(e.block, p);
    EXPECT_EQ(e.size, 80);
    EXPECT_STREQ(e.file, "..\\src\\t");
    EXPECT_EQ(e.line, 7);
    EXPECT_EQ(e.fill, kFill);
    // Only the low 8 bits of the fill count.
    uint8_t *q = static_cast<uint8_t *>(MemArenaAlloc(arena, 4, 64, 0x1234, "g", 8));
    EXPECT_EQ(q[-1], 0x34);
    EXPECT_EQ(q[4], 0x34);
    EXPECT_EQ(arena->table[1].fill, 0x34);
    // No room left for the reservation with its guard zones: null, nothing recorded.
    const int32_t used = arena->used;
    // The largest payload that fits is the free space less 2048 guard bytes and 64 for alignment.
    // One byte more is refused; the exact size succeeds below and leaves used equal to capacity.
    EXPECT_EQ(Alloc(arena, arena->capacity - used - 2048 - 64 + 1, 9), nullptr);
    EXPECT_EQ(arena->used, used);
    EXPECT_EQ(arena->table[2].block, nullptr);
    EXPECT_NE(Alloc(arena, arena->capacity - used - 2048 - 64, 10), nullptr);
    EXPECT_EQ(arena->used, arena->capacity);
}

TEST(MemArena, DebugOverflowAfter) {
    ArenaScope scope(1000, "1");
    MemArena *arena = scope.get();
    uint8_t *p = Alloc(arena, 50, 33);
    // The first byte behind the payload is offset 0 of the rear zone. Damage is reported with that
    // byte and the three after it, but the free still succeeds and clears the entry.
    p[50] = 0x01;
    audtest::StdoutCapture capture;
    EXPECT_EQ(MemArenaFree(arena, p, 218, "..\\src\\free", 44), 0);
    EXPECT_EQ(capture.Text(), "[$zuvedaruvozi]:   memory overflow-after at \r\n\t[..\\src\\t] line:33!\r\n"
                              "                  [offset:0] 0x1 0xdc 0xdc 0xdc .... .... \r\n"
                              "               free at ..\\src\\free \t line:44\r\n");
    EXPECT_EQ(arena->table[0].block, nullptr);
}

TEST(MemArena, DebugOverflowBeforeAndBoth) {
    ArenaScope scope(1000, "1");
    MemArena *arena = scope.get();
    uint8_t *p = Alloc(arena, 50, 33);
    // The dump at offset -1 runs on into the payload, so the payload needs known contents. Front
    // offsets count from the start of the piece and rear offsets from its end, and the front zone
    // is reported first.
    std::memset(p, 0x33, 50);
    p[-1] = 0x00;
    p[50 + 700] = 0xFF;
    audtest::StdoutCapture capture;
    EXPECT_EQ(MemArenaFree(arena, p, 218, "fr", 45), 0);
    EXPECT_EQ(capture.Text(), "[$zuvedaruvozi]:   memory overflow-before at \r\n\t[..\\src\\t] line:33!\r\n"
                              "                  [offset:-1] 0x0 0x33 0x33 0x33 .... .... \r\n"
                              "               free at fr \t line:45\r\n"
                              "[$zuvedaruvozi]:   memory overflow-after at \r\n\t[..\\src\\t] line:33!\r\n"
                              "                  [offset:700] 0xff 0xdc 0xdc 0xdc .... .... \r\n"
                              "               free at fr \t line:45\r\n");
}

// Only the first difference of a zone is reported, from the lowest address.
TEST(MemArena, DebugFirstDifferenceOnly) {
    ArenaScope scope(1000, "1");
    MemArena *arena = scope.get();
    uint8_t *p = Alloc(arena, 8, 1);
    // This is the lowest byte of the front zone. The next one shows up only as its neighbour in
    // the dump, and the one at -5 not at all.
    p[-1024] = 0x10;
    p[-1023] = 0x11;
    p[-5] = 0x12;
    audtest::StdoutCapture capture;
    EXPECT_EQ(MemArenaFree(arena, p, 218, "fr", 2), 0);
    EXPECT_EQ(capture.Text(), "[$zuvedaruvozi]:   memory overflow-before at \r\n\t[..\\src\\t] line:1!\r\n"
                              "                  [offset:-1024] 0x10 0x11 0xdc 0xdc .... .... \r\n"
                              "               free at fr \t line:2\r\n");
}

TEST(MemArena, DebugDoubleFreeAndForeignBlock) {
    ArenaScope scope(1000, "1");
    MemArena *arena = scope.get();
    uint8_t *p = Alloc(arena, 16, 3);
    ASSERT_EQ(MemArenaFree(arena, p, 218, "fr", 10), 0);
    {
        audtest::StdoutCapture capture;
        // The first free cleared the entry, so the address is no longer found.
        EXPECT_EQ(MemArenaFree(arena, p, 218, "fr", 11), -1);
        EXPECT_EQ(capture.Text(), "[$zuvedaruvozi]:trying to free invalid memory:0x" + HexAddress(p) +
                                      "\r\n                free at fr \t line:11\r\n");
    }
    {
        audtest::StdoutCapture capture;
        // The lookup wants the exact start of a piece; an address inside it does not count.
        EXPECT_EQ(MemArenaFree(arena, p + 1, 218, "x", 12), -1);
        EXPECT_EQ(capture.Text(), "[$zuvedaruvozi]:trying to free invalid memory:0x" + HexAddress(p + 1) +
                                      "\r\n                free at x \t line:12\r\n");
    }
}

TEST(MemArena, DebugReport) {
    ArenaScope quiet(1000, "1");
    Alloc(quiet.get(), 10, 1);
    MemArenaFree(quiet.get(), quiet.get()->table[0].block, 218, "fr", 2);
    int32_t result = -1;
    // With no piece live, destroy prints nothing at all, not even the header.
    EXPECT_EQ(quiet.DestroyCapture(&result), "");
    EXPECT_EQ(result, 0);

    ArenaScope scope(1000, "1");
    Alloc(scope.get(), 100, 21);
    uint8_t *gone = Alloc(scope.get(), 5, 22);
    Alloc(scope.get(), 28, 23);
    MemArenaFree(scope.get(), gone, 218, "fr", 24);
    // The freed 5-byte piece is missing from both the list and the total of 100 + 28 = 128.
    EXPECT_EQ(scope.DestroyCapture(&result),
              kReportHeader + EntryLine(100, 21) + EntryLine(28, 23) + Footer(2, 128, 0));
    EXPECT_EQ(result, 0);
}

TEST(MemArena, DebugReportCountsDamagedZones) {
    ArenaScope scope(1000, "1");
    uint8_t *a = Alloc(scope.get(), 12, 1);
    uint8_t *b = Alloc(scope.get(), 20, 2);
    std::memset(a, 0x44, 12);
    a[-3] = 1;
    a[12] = 2;
    b[21] = 3;
    int32_t result = -1;
    // Each piece's damage follows its own entry line, without the "free at" line that a free adds.
    // Three damaged zones in two pieces give an overflow of 3.
    EXPECT_EQ(scope.DestroyCapture(&result),
              kReportHeader + EntryLine(12, 1) +
                  "[$zuvedaruvozi]:   memory overflow-before at \r\n\t[..\\src\\t] line:1!\r\n"
                  "                  [offset:-3] 0x1 0xdc 0xdc 0x44 .... .... \r\n"
                  "[$zuvedaruvozi]:   memory overflow-after at \r\n\t[..\\src\\t] line:1!\r\n"
                  "                  [offset:0] 0x2 0xdc 0xdc 0xdc .... .... \r\n" +
                  EntryLine(20, 2) +
                  "[$zuvedaruvozi]:   memory overflow-after at \r\n\t[..\\src\\t] line:2!\r\n"
                  "                  [offset:1] 0x3 0xdc 0xdc 0xdc .... .... \r\n" +
                  Footer(2, 32, 3));
}

// The table holds 128 pieces; a 129th is handed out unrecorded.
TEST(MemArena, DebugTableFull) {
    // Each 1-byte piece reserves 1 + 2048 + 64 = 2113 bytes, so 129 of them take 272577 of the
    // 278528 available. With the 1000 used elsewhere the arena would run out before the table did.
    ArenaScope scope(16384, "1");
    MemArena *arena = scope.get();
    for (int i = 0; i < kMemArenaTableEntries; ++i)
        ASSERT_NE(Alloc(arena, 1, 100 + i), nullptr) << i;
    uint8_t *extra = Alloc(arena, 1, 999);
    ASSERT_NE(extra, nullptr);
    EXPECT_EQ(extra[-1], kFill);
    EXPECT_EQ(extra[1], kFill);
    {
        audtest::StdoutCapture capture;
        // The unrecorded piece has its guard zones, but a free cannot find it and treats it as
        // foreign. The report below leaves it out too.
        EXPECT_EQ(MemArenaFree(arena, extra, 218, "fr", 5), -1);
        EXPECT_EQ(capture.Text(), "[$zuvedaruvozi]:trying to free invalid memory:0x" + HexAddress(extra) +
                                      "\r\n                free at fr \t line:5\r\n");
    }
    std::string expected = kReportHeader;
    for (int i = 0; i < kMemArenaTableEntries; ++i)
        expected += EntryLine(1, 100 + i);
    expected += Footer(128, 128, 0);
    int32_t result = -1;
    EXPECT_EQ(scope.DestroyCapture(&result), expected);
}

// A piece left live across a release keeps its entry; the next piece at the
// same address gets an entry of its own, and a free clears the lower index.
TEST(MemArena, DebugStaleEntryAfterRelease) {
    ArenaScope scope(1000, "1");
    MemArena *arena = scope.get();
    MemArenaMarkRecord mark{};
    MemArenaMark(arena, &mark);
    uint8_t *a = Alloc(arena, 100, 1);
    // The release only moves the position back; the entry of the first piece stays in the table.
    MemArenaRelease(arena, &mark);
    uint8_t *b = Alloc(arena, 100, 2);
    ASSERT_EQ(a, b);
    EXPECT_EQ(arena->table[0].line, 1);
    EXPECT_EQ(arena->table[1].line, 2);
    {
        audtest::StdoutCapture capture;
        EXPECT_EQ(MemArenaFree(arena, b, 218, "fr", 3), 0);
        EXPECT_EQ(capture.Text(), "");
    }
    EXPECT_EQ(arena->table[0].block, nullptr);
    EXPECT_EQ(arena->table[1].block, b);

    // A bigger piece over the stale one overwrites its rear zone.
    MemArenaRelease(arena, &mark);
    // The new piece takes the emptied entry 0, so it is listed before the older one. Its 200
    // zeroed bytes cover the rear zone that entry 1 expects from byte 100 on, which counts as one
    // damaged zone at offset 0.
    uint8_t *c = Alloc(arena, 200, 4);
    ASSERT_EQ(c, a);
    std::memset(c, 0, 200);
    int32_t result = -1;
    EXPECT_EQ(scope.DestroyCapture(&result),
              kReportHeader + EntryLine(200, 4) + EntryLine(100, 2) +
                  "[$zuvedaruvozi]:   memory overflow-after at \r\n\t[..\\src\\t] line:2!\r\n"
                  "                  [offset:0] 0x0 0x0 0x0 0x0 .... .... \r\n" +
                  Footer(2, 300, 1));
}

// A damaged byte at the end of a rear zone whose reservation ends at the end
// of the main block: bytes beyond the block are shown as 0, never read.
TEST(MemArena, DebugDumpStopsAtTheBlockEnd) {
    ArenaScope scope(0, "1");
    MemArena *arena = scope.get();
    // With capacity 262144 this is 260095 bytes, which together with 2048 guard bytes and an
    // alignment of 1 takes the whole block. The unused alignment byte ends up last, just behind
    // the rear zone.
    const int32_t size = arena->capacity - 2048 - 1;
    uint8_t *p = Alloc(arena, size, 5, 1);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(arena->used, arena->capacity);
    EXPECT_EQ(p + size + 1024, arena->base + arena->capacity - 1);
    // This byte lies outside the zone, so it is not checked, but it is still inside the block and
    // appears in the dump after the damaged byte. The two positions after it are past the end and
    // print as 0x0.
    arena->base[arena->capacity - 1] = 0x77;
    p[size + 1023] = 0x11;
    audtest::StdoutCapture capture;
    EXPECT_EQ(MemArenaFree(arena, p, 218, "fr", 6), 0);
    EXPECT_EQ(capture.Text(), "[$zuvedaruvozi]:   memory overflow-after at \r\n\t[..\\src\\t] line:5!\r\n"
                              "                  [offset:1023] 0x11 0x77 0x0 0x0 .... .... \r\n"
                              "               free at fr \t line:6\r\n");
}

} // namespace
