// Memory per instance, as docs/host-guide.md gives it: the heap blocks and
// bytes that each call of the public header takes, counted by wrappers of the
// C library's heap functions in this program, and the guide's table of them.
// Setting the same parameters again (the reset recipe) must take nothing.
//
// Sanitizer builds and valgrind bring heap functions of their own; there the
// counts are not taken.
#include <gtest/gtest.h>

#include <audproc.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "api_host_guide.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// With 0 the wrappers below are not compiled and Counting() returns false, so the counting tests
// skip while the comparison with the guide still runs.
#define AUDTEST_COUNT_HEAP 0
#else
#define AUDTEST_COUNT_HEAP 1
#endif

namespace {
// Nonzero just while HeapOf runs its callable, which keeps the heap traffic of the test framework
// and of this file's strings out of the counts. Constant initialisation matters here: malloc can
// be called before the program's dynamic initialisers have run.
std::atomic<int> armed{0};
std::atomic<long> blocks{0}, bytes{0}, frees{0};
// Counts requests before the C library has answered, so a failed allocation counts too. The size
// is what the caller asked for, without the allocator's own rounding.
inline void Take(size_t size) {
    if (armed.load(std::memory_order_relaxed) != 0) {
        blocks.fetch_add(1, std::memory_order_relaxed);
        bytes.fetch_add(static_cast<long>(size), std::memory_order_relaxed);
    }
}
// Freeing null gives nothing back and stays out of the count, which also makes realloc(nullptr, n)
// a pure taking.
inline void Give(void *block) {
    if (block != nullptr && armed.load(std::memory_order_relaxed) != 0) frees.fetch_add(1, std::memory_order_relaxed);
}
} // namespace

#if AUDTEST_COUNT_HEAP
extern "C" {
// glibc's own entry points. The wrappers have to forward to these names, as a call of malloc from
// inside malloc would come straight back here.
void *__libc_malloc(size_t size);
void *__libc_calloc(size_t count, size_t size);
void *__libc_realloc(void *block, size_t size);
void *__libc_memalign(size_t alignment, size_t size);
void __libc_free(void *block);

void *malloc(size_t size) {
    Take(size);
    return __libc_malloc(size);
}
void *calloc(size_t count, size_t size) {
    Take(count * size);
    return __libc_calloc(count, size);
}
// A resize counts as one block taken at the full new size and, for a non-null block, one given
// back, whether or not the C library moves it. Growing 100 bytes to 150 adds 150 to the bytes, not
// 50.
void *realloc(void *block, size_t size) {
    Take(size);
    Give(block);
    return __libc_realloc(block, size);
}
void free(void *block) {
    Give(block);
    __libc_free(block);
}
void *aligned_alloc(size_t alignment, size_t size) {
    Take(size);
    return __libc_memalign(alignment, size);
}
void *memalign(size_t alignment, size_t size) {
    Take(size);
    return __libc_memalign(alignment, size);
}
// Failure is reported through the return value and *out is left unwritten then, as callers of
// posix_memalign expect.
int posix_memalign(void **out, size_t alignment, size_t size) {
    Take(size);
    void *block = __libc_memalign(alignment, size);
    if (block == nullptr) return ENOMEM;
    *out = block;
    return 0;
}
} // extern "C"
#endif

namespace {

struct Heap {
    long blocks, bytes, frees;
};

// What `call` took from the heap and gave back.
template <typename Call> Heap HeapOf(Call call) {
    // The counters are zeroed before arming and read after disarming, so allocations around the
    // call stay out. They are global: one measurement must not be nested in another, and what
    // other threads allocate during the call is counted with it.
    blocks.store(0);
    bytes.store(0);
    frees.store(0);
    armed.store(1);
    call();
    armed.store(0);
    return Heap{blocks.load(), bytes.load(), frees.load()};
}

bool Counting() {
    // Valgrind preloads a vgpreload library whose allocator takes the place of the wrappers, so
    // the counts would mean nothing.
    const char *preload = std::getenv("LD_PRELOAD");
    return AUDTEST_COUNT_HEAP && (preload == nullptr || std::strstr(preload, "vgpreload") == nullptr);
}

AudProcParams Params(int32_t mode, int32_t frameBytes, int32_t inRate, int32_t inChannels, int32_t outRate,
                     int32_t outChannels) {
    return AudProcParams{0, mode, frameBytes, inRate, 16, inChannels, outRate, 16, outChannels};
}

// Every configuration family of the processor: the instance's block does not
// depend on the mode or the conversion.
const AudProcParams kConfigs[] = {
    Params(0, 3840, 48000, 2, 16000, 1), Params(0, 1764, 44100, 2, 48000, 2), Params(0, 320, 8000, 1, 8000, 1),
    Params(0, 320, 8000, 1, 48000, 2),   Params(1, 320, 8000, 1, 8000, 1),    Params(2, 1920, 48000, 1, 48000, 1),
    Params(3, 2560, 8000, 1, 8000, 1),
};

// One row of the guide's memory table.
struct Row {
    const char *call;
    long blocks;
    long bytes64, bytes32; // on 64-bit and on 32-bit targets
    long frees;
    long bytes() const { return sizeof(void *) == 8 ? bytes64 : bytes32; }
};

// The tests pick these rows by index: 0 to 3 for the processor, 4 and 5 for the mixer, with row 2
// shared by both process calls. A row inserted or moved needs those indices changed too.
const Row kRows[] = {
    {"`AudProcOpen`, any mode and configuration", 2, 50936, 50924, 0},
    {"`AudProcSetParams`, any configuration (the reset recipe included)", 0, 0, 0, 0},
    {"`AudProcess`, `AudMixProcess`", 0, 0, 0, 0},
    {"`AudProcClose`", 0, 0, 0, 2},
    {"`AudMixOpen`", 2, 18760, 18748, 0},
    {"`AudMixClose`", 0, 0, 0, 2},
};

// Both byte columns are printed whatever the target, so one text of the guide holds for 32-bit and
// 64-bit builds.
std::string Render() {
    std::string t = "| call | heap blocks taken | bytes requested, 64-bit / 32-bit target | blocks given back |\n"
                    "|---|---|---|---|\n";
    for (const Row &r : kRows) {
        t += std::string("| ") + r.call + " | " + std::to_string(r.blocks) + " | " + std::to_string(r.bytes64) + " / " +
             std::to_string(r.bytes32) + " | " + std::to_string(r.frees) + " |\n";
    }
    return t;
}

void ExpectRow(const Row &row, const Heap &heap, const std::string &what) {
    EXPECT_EQ(heap.blocks, row.blocks) << row.call << " " << what;
    EXPECT_EQ(heap.bytes, row.bytes()) << row.call << " " << what;
    EXPECT_EQ(heap.frees, row.frees) << row.call << " " << what;
}

TEST(MemoryPerInstance, TableInGuide) { audtest::ExpectGuideShows("memory", Render()); }

TEST(MemoryPerInstance, TheWrappersCount) {
    if (!Counting()) GTEST_SKIP() << "heap functions are not this program's here";
    // The volatile pointers keep the compiler from dropping the malloc and free pair as unused.
    // Without this test, wrappers that were not linked in would let the rows of zeros pass
    // unnoticed.
    void *(*volatile allocate)(size_t) = malloc;
    void (*volatile release)(void *) = free;
    const Heap heap = HeapOf([&] { release(allocate(100)); });
    EXPECT_EQ(heap.blocks, 1);
    EXPECT_EQ(heap.bytes, 100);
    EXPECT_EQ(heap.frees, 1);
}

TEST(MemoryPerInstance, ProcessorCalls) {
    if (!Counting()) GTEST_SKIP() << "heap functions are not this program's here";
    // The first open of the process also runs the kernel dispatch; count from the second.
    AudProcInstance *first = nullptr;
    ASSERT_EQ(AudProcOpen(&first, &kConfigs[0]), 0);
    ASSERT_EQ(AudProcClose(first), 0);
    for (const AudProcParams &p : kConfigs) {
        const std::string what = "mode " + std::to_string(p.mode) + " " + std::to_string(p.inRate) + "->" +
                                 std::to_string(p.outRate);
        AudProcInstance *instance = nullptr;
        int32_t status = -1;
        ExpectRow(kRows[0], HeapOf([&] { status = AudProcOpen(&instance, &p); }), what);
        ASSERT_EQ(status, 0) << what;
        // All seven configurations go through the one instance, so changes of mode and of rates
        // are measured as well as repeats.
        for (const AudProcParams &q : kConfigs) {
            ExpectRow(kRows[1], HeapOf([&] { status = AudProcSetParams(instance, &q); }), what);
            EXPECT_EQ(status, 0);
        }
        // The loop above ended on the last configuration. This puts p back, which the frame below
        // needs for its size and its result record.
        ExpectRow(kRows[1], HeapOf([&] { status = AudProcSetParams(instance, &p); }), what + " again");
        EXPECT_EQ(status, 0);
        std::vector<int16_t> in(static_cast<size_t>(p.frameBytes / 2), 1000), out(6144 * 2);
        AudProcLevelResult level{0, 1, 0};
        AudProcSpeechResult speech{0, 2, 0, 0};
        AudProcInput input{0, in.data(), out.data(), p.frameBytes, static_cast<int32_t>(out.size() * 2), 16, 16};
        // Mode 1 wants a level record of type 1 and mode 2 a speech record of type 2; modes 0 and
        // 3 need no result.
        AudProcOutput output{0, 0, 0, p.mode == 1 ? static_cast<void *>(&level) : static_cast<void *>(&speech)};
        ExpectRow(kRows[2], HeapOf([&] { status = AudProcess(instance, &input, &output); }), what);
        EXPECT_EQ(status, 0);
        ExpectRow(kRows[3], HeapOf([&] { status = AudProcClose(instance); }), what);
        EXPECT_EQ(status, 0);
    }
}

TEST(MemoryPerInstance, MixerCalls) {
    if (!Counting()) GTEST_SKIP() << "heap functions are not this program's here";
    int dummy = 0;
    AudMixInstance *first = nullptr;
    // As with the processor, one open and close goes before the measured ones, so work done once
    // per process is not charged to the instance.
    ASSERT_EQ(AudMixOpen(&first, &dummy), 0);
    ASSERT_EQ(AudMixClose(first), 0);
    AudMixInstance *mixer = nullptr;
    int32_t status = -1;
    ExpectRow(kRows[4], HeapOf([&] { status = AudMixOpen(&mixer, &dummy); }), "");
    ASSERT_EQ(status, 0);
    std::vector<int16_t> a(960, 100), b(960, -200), outA(960), outB(960), sum(960);
    AudMixInput inA{a.data(), 256}, inB{b.data(), 256};
    AudMixOutput oA{outA.data()}, oB{outB.data()}, total{sum.data()};
    AudMixInput *inputs[32] = {&inA, &inB};
    AudMixOutput *outputs[32] = {&oA, &oB};
    // Mask 3 makes channels 0 and 1 active; the other 30 entries of both arrays stay null, which
    // the mixer accepts for inactive channels.
    const AudMixFrame frame{0, inputs, 3u, outputs, &total, 960};
    ExpectRow(kRows[2], HeapOf([&] { status = AudMixProcess(mixer, &frame, nullptr); }), "");
    EXPECT_EQ(status, 0);
    ExpectRow(kRows[5], HeapOf([&] { status = AudMixClose(mixer); }), "");
    EXPECT_EQ(status, 0);
}

} // namespace
