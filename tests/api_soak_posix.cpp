// A long run over the whole API: every processor mode and both mixer modes,
// with instances reconfigured, closed and reopened all along.  Neither the
// heap in use (measured with every instance closed) nor the process's
// resident memory may grow.
//
// AUDPROC_SOAK_FRAMES sets the number of frames (shorter runs under
// valgrind); the default is a few million, one million under the sanitizers.
// Resident memory (anonymous pages) is measured only in plain runs: the
// sanitizers keep freed blocks in quarantine and valgrind has a heap of its
// own; and AddressSanitizer's shadow is terabytes of anonymous mappings,
// whose page walk alone would take minutes per measurement.
#include <gtest/gtest.h>

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "api_workload.h"
#include "test_support.h"

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

uint64_t FramesWanted() {
    const char *text = std::getenv("AUDPROC_SOAK_FRAMES");
    const long long value = text != nullptr ? std::atoll(text) : 0;
    if (value > 0) return static_cast<uint64_t>(value);
    return kSanitized ? 1000000u : 3000000u;
}

// The process's anonymous memory in core (heap, anonymous mappings, thread
// stacks), where a leak would show: the pages mincore finds resident in each
// mapping of /proc/self/maps that no file backs.  Not /proc/self/statm: under
// qemu's user-mode emulation (the qemu stage) that file describes the
// emulator's own process, whose code cache grows by megabytes as it
// translates, while /proc/self/maps lists the program's own mappings and
// mincore answers for them.
long AnonymousResidentBytes() {
    std::FILE *maps = std::fopen("/proc/self/maps", "r");
    if (maps == nullptr) return -1;
    const unsigned long page = static_cast<unsigned long>(sysconf(_SC_PAGESIZE));
    static unsigned char inCore[1024];
    long resident = 0;
    char line[4096];
    while (std::fgets(line, sizeof line, maps) != nullptr) {
        unsigned long low = 0;
        unsigned long high = 0;
        unsigned long long inode = 1;
        if (std::sscanf(line, "%lx-%lx %*s %*s %*s %llu", &low, &high, &inode) != 3 || inode != 0) continue;
        // A mapping mincore refuses ([vsyscall]; under qemu, one without
        // access) holds nothing of the program's.
        for (unsigned long at = low; at < high; at += sizeof inCore * page) {
            const unsigned long pages = std::min<unsigned long>(sizeof inCore, (high - at) / page);
            if (mincore(reinterpret_cast<void *>(at), pages * page, inCore) != 0) break;
            for (unsigned long i = 0; i < pages; ++i)
                resident += inCore[i] & 1;
        }
    }
    std::fclose(maps);
    return resident * static_cast<long>(page);
}

size_t HeapInUse() { return mallinfo2().uordblks; }

// Each cycle: open everything, run a stretch of frames, reconfigure every
// processor to the next configuration (the mode changes too) and run again,
// then close everything.
struct Cycle {
    std::vector<AudProcParams> configs = audwork::ProcessorConfigs();
    uint32_t seed = 1;
    uint64_t frames = 0;

    void Run(uint32_t roundsPerStretch) {
        std::vector<std::unique_ptr<audwork::ProcessorStream>> processors;
        for (size_t i = 0; i < configs.size(); ++i) {
            processors.emplace_back(new audwork::ProcessorStream(configs[i], seed++));
            ASSERT_EQ(processors.back()->Open(), 0) << i;
        }
        audwork::MixerStream mixer(seed++);
        ASSERT_EQ(mixer.Open(), 0);
        audwork::Digest digest;
        for (int stretch = 0; stretch < 2; ++stretch) {
            for (uint32_t round = 0; round < roundsPerStretch; ++round) {
                for (auto &p : processors) {
                    p->Prepare();
                    ASSERT_EQ(p->Run(), 0);
                    p->Absorb(digest);
                }
                mixer.Prepare();
                ASSERT_EQ(mixer.Run(), 0);
                mixer.Absorb(digest);
                frames += processors.size() + 1;
            }
            for (size_t i = 0; i < processors.size(); ++i) {
                ASSERT_EQ(processors[i]->SetParams(configs[(i + 1 + seed) % configs.size()]), 0) << i;
            }
        }
        for (auto &p : processors)
            ASSERT_EQ(p->Close(), 0);
        ASSERT_EQ(mixer.Close(), 0);
    }
};

} // namespace

TEST(Soak, MillionsOfFramesWithFlatMemory) {
    const uint64_t wanted = FramesWanted();
    constexpr uint32_t kRoundsPerStretch = 250;
    Cycle cycle;
    // Warm up: the first cycles settle the heap and the pages they touch.
    for (int i = 0; i < 2; ++i) {
        cycle.Run(kRoundsPerStretch);
        ASSERT_FALSE(HasFatalFailure());
    }
    const bool measureResident = !kSanitized && !audtest::RunningOnValgrind();
    const size_t heapBaseline = HeapInUse();
    const long residentBaseline = measureResident ? AnonymousResidentBytes() : 0;
    size_t heapMax = heapBaseline;
    long residentMax = residentBaseline;
    int cycles = 2;
    while (cycle.frames < wanted) {
        cycle.Run(kRoundsPerStretch);
        ASSERT_FALSE(HasFatalFailure());
        ++cycles;
        heapMax = std::max(heapMax, HeapInUse());
        if (measureResident) residentMax = std::max(residentMax, AnonymousResidentBytes());
    }
    std::printf(
        "soak: %llu frames in %d cycles; heap in use %zu bytes after warm-up, at most %zu; anonymous resident %ld "
        "KiB after warm-up, at most %ld KiB\n",
        static_cast<unsigned long long>(cycle.frames), cycles, heapBaseline, heapMax, residentBaseline / 1024,
        residentMax / 1024);
    // Every cycle opens, reconfigures and closes the same instances: the heap
    // and the resident set may wobble by the allocator's caches, but a leak of
    // even a hundred bytes per cycle would add up far beyond these bounds.
    EXPECT_LE(heapMax - heapBaseline, 64u * 1024u);
    if (!measureResident) return;
    ASSERT_GT(residentBaseline, 0);
    EXPECT_LE(residentMax - residentBaseline, 512 * 1024);
}
