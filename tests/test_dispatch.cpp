// The once-guard on tables and state words of the test's own (so these tests
// do not depend on what else the process has done), and then the process-wide
// tables on this processor.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "cpu_probe.h"
#include "dispatch.h"
#include "dispatch_tables.h"

namespace {

using audtest::SameTable;

std::atomic<int> probeRuns{0};
uint32_t ProbeWithSse2() {
    probeRuns.fetch_add(1);
    return kCpuAlways | kCpuMmx | kCpuSseReported | kCpuSse | kCpuSse2;
}
uint32_t ProbeWithoutCpuid() {
    probeRuns.fetch_add(1);
    return kCpuAlways;
}
// A processor that reports SSE2 in CPUID but refuses the test instruction:
// the real probe's algorithm on a stand-in.
uint32_t ProbeSse2Refused() {
    probeRuns.fetch_add(1);
    const CpuProbeSource source = {
        nullptr,
        [](void *) { return true; },
        [](void *, uint32_t leaf, uint32_t regs[4]) {
            regs[0] = 1;
            regs[1] = 0;
            regs[2] = leaf == 1 ? 0xFFFFFFFFu : 0;
            regs[3] = leaf == 1 ? 0xFFFFFFFFu : 0;
        },
        [](void *, CpuTestInstruction instruction) -> int32_t { return instruction == CpuTestInstruction::kSse2; },
    };
    return CpuFeatureProbeFrom(source);
}

} // namespace

TEST(Dispatch, TheTwoKindsDifferInEveryEntry) {
    EXPECT_NE(kAudProcGenericKernels.gainKernel, kAudProcSse2Kernels.gainKernel);
    EXPECT_NE(kAudProcGenericKernels.powerKernel, kAudProcSse2Kernels.powerKernel);
    EXPECT_NE(kAudProcGenericKernels.speechKernel, kAudProcSse2Kernels.speechKernel);
    EXPECT_NE(kAudMixGenericKernels.proc16, kAudMixSse2Kernels.proc16);
    EXPECT_NE(kAudMixGenericKernels.proc32, kAudMixSse2Kernels.proc32);
}

TEST(Dispatch, FirstRunProbesAndInstallsLaterRunsChangeNothing) {
    struct Case {
        DispatchProbeFn probe;
        bool installs;
    };
    const Case cases[] = {{ProbeWithSse2, true}, {ProbeWithoutCpuid, false}, {ProbeSse2Refused, false}};
    for (const Case &c : cases) {
        probeRuns.store(0);
        std::atomic<uint32_t> procState{0};
        std::atomic<uint32_t> mixState{0};
        AudProcKernelTable proc = kAudProcGenericKernels;
        AudMixKernelTable mix = kAudMixGenericKernels;

        const uint32_t features = c.probe();
        probeRuns.store(0);
        EXPECT_EQ(AudProcDispatchRun(procState, proc, c.probe), features);
        EXPECT_EQ(procState.load(), 3u);
        EXPECT_TRUE(SameTable(proc, c.installs ? audtest::ProcTableWithSse2() : kAudProcGenericKernels));
        EXPECT_EQ(mixState.load(), 0u) << "the mixer's dispatch is independent";
        EXPECT_TRUE(SameTable(mix, kAudMixGenericKernels));

        EXPECT_EQ(AudMixDispatchRun(mixState, mix, c.probe), features);
        EXPECT_EQ(mixState.load(), 3u);
        EXPECT_TRUE(SameTable(mix, c.installs ? audtest::MixTableWithSse2() : kAudMixGenericKernels));
        EXPECT_EQ(probeRuns.load(), 2) << "one probe per table";

        // Later runs return 0, probe nothing and leave the tables alone, even
        // when the table was changed behind the dispatch's back.
        proc.gainKernel = nullptr;
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(AudProcDispatchRun(procState, proc, c.probe), 0u);
            EXPECT_EQ(AudMixDispatchRun(mixState, mix, c.probe), 0u);
        }
        EXPECT_EQ(proc.gainKernel, nullptr);
        EXPECT_EQ(procState.load(), 3u);
        EXPECT_EQ(probeRuns.load(), 2);
    }
    EXPECT_EQ(ProbeSse2Refused() & kCpuSse2, 0u);
}

TEST(Dispatch, LateComerWaitsWhileTheWordReadsOne) {
    // The word is claimed (1) by "someone else": a late comer neither probes
    // nor returns before that dispatch finishes, and then sees its table.
    probeRuns.store(0);
    std::atomic<uint32_t> state{kDispatchClaimed};
    AudProcKernelTable table = kAudProcGenericKernels;
    std::atomic<bool> returned{false};
    AudProcKernelTable seen = {};
    uint32_t result = 99;
    std::thread lateComer([&] {
        result = AudProcDispatchRun(state, table, ProbeWithSse2);
        seen = table;
        returned.store(true);
    });
    EXPECT_FALSE(returned.load());
    table = kAudProcSse2Kernels;
    EXPECT_FALSE(returned.load());
    state.store(3, std::memory_order_release);
    lateComer.join();
    EXPECT_EQ(result, 0u);
    EXPECT_TRUE(SameTable(seen, kAudProcSse2Kernels));
    EXPECT_EQ(probeRuns.load(), 0);
}

TEST(Dispatch, ConcurrentFirstRunsProbeOnceAndAllSeeTheFinalTable) {
    constexpr int kThreads = 24;
    probeRuns.store(0);
    std::atomic<uint32_t> procState{0};
    std::atomic<uint32_t> mixState{0};
    AudProcKernelTable proc = kAudProcGenericKernels;
    AudMixKernelTable mix = kAudMixGenericKernels;
    std::atomic<int> ready{0};
    std::vector<uint32_t> results(kThreads);
    std::vector<int> sawFinal(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            ready.fetch_add(1);
            while (ready.load() < kThreads) std::this_thread::yield();
            if (t % 2 == 0) {
                results[t] = AudProcDispatchRun(procState, proc, ProbeWithSse2);
                sawFinal[t] = SameTable(proc, audtest::ProcTableWithSse2());
            } else {
                results[t] = AudMixDispatchRun(mixState, mix, ProbeWithSse2);
                sawFinal[t] = SameTable(mix, audtest::MixTableWithSse2());
            }
        });
    }
    for (std::thread &thread : threads) thread.join();
    int procWinners = 0;
    int mixWinners = 0;
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_TRUE(sawFinal[t]) << t;
        if (results[t] != 0) {
            EXPECT_EQ(results[t], ProbeWithSse2());
            (t % 2 == 0 ? procWinners : mixWinners) += 1;
        }
    }
    EXPECT_EQ(procWinners, 1);
    EXPECT_EQ(mixWinners, 1);
    EXPECT_EQ(procState.load(), 3u);
    EXPECT_EQ(mixState.load(), 3u);
}

// The process-wide tables, driven directly (this program opens no instance).
// One test, so the order of events is fixed whatever else runs.
TEST(Dispatch, ProcessTablesOnThisProcessor) {
    EXPECT_EQ(AudProcDispatchState.load(), 0u);
    EXPECT_EQ(AudMixDispatchState.load(), 0u);
    EXPECT_TRUE(SameTable(AudProcKernels, kAudProcGenericKernels)) << "generic from load";
    EXPECT_TRUE(SameTable(AudMixKernels, kAudMixGenericKernels));

    const uint32_t features = AudProcDispatchInit();
    EXPECT_EQ(features, CpuFeatureProbe());
    EXPECT_NE(features & kCpuSse2, 0u);
    EXPECT_EQ(AudProcDispatchState.load(), 3u);
    EXPECT_TRUE(SameTable(AudProcKernels, audtest::ProcTableWithSse2()));
    for (int i = 0; i < 100; ++i) EXPECT_EQ(AudProcDispatchInit(), 0u);
    EXPECT_TRUE(SameTable(AudProcKernels, audtest::ProcTableWithSse2()));

    // The mixer's table is untouched by all that and probes for itself.
    EXPECT_EQ(AudMixDispatchState.load(), 0u);
    EXPECT_TRUE(SameTable(AudMixKernels, kAudMixGenericKernels));
    EXPECT_EQ(AudMixDispatchInit(), features);
    EXPECT_EQ(AudMixDispatchState.load(), 3u);
    EXPECT_TRUE(SameTable(AudMixKernels, audtest::MixTableWithSse2()));
    EXPECT_EQ(AudMixDispatchInit(), 0u);
    EXPECT_TRUE(SameTable(AudMixKernels, audtest::MixTableWithSse2()));
}
