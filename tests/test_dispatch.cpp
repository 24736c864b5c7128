// The once-guard on tables and state words of the test's own (so these tests
// do not depend on what else the process has done), the choice of a tier for
// every kind of processor, and then the process-wide tables on this processor.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "cpu_probe.h"
#include "dispatch.h"
#include "dispatch_tables.h"

namespace {

using audtest::ExpectedTier;
using audtest::SameTable;

std::atomic<int> probeRuns{0};

// Probe results of the processors the tiers are made for.
constexpr uint32_t kSse2Era = kCpuAlways | kCpuMmx | kCpuSseReported | kCpuSse | kCpuSse2 | kCpuTsc;
uint32_t ProbeWithAvx2() {
    probeRuns.fetch_add(1);
    return kSse2Era | kCpuSse3 | kCpuSsse3 | kCpuSse41 | kCpuSse42 | kCpuAvx2;
}
uint32_t ProbeWithSse2() {
    probeRuns.fetch_add(1);
    return kSse2Era;
}
uint32_t ProbeWithoutCpuid() {
    probeRuns.fetch_add(1);
    return kCpuAlways;
}

// The real probe's algorithm on a stand-in that reports everything up to
// AVX2 in CPUID and refuses the test instructions named in refusedTests.
uint32_t refusedTests = 0; // bits 1 << CpuTestInstruction
uint32_t ProbeRefusing() {
    probeRuns.fetch_add(1);
    const CpuProbeSource source = {
        nullptr,
        [](void *) { return true; },
        [](void *, uint32_t leaf, uint32_t, uint32_t regs[4]) {
            regs[0] = leaf == 0 ? 7 : 0;
            regs[1] = leaf == 7 ? 1u << 5 : 0;
            regs[2] = leaf == 1 ? 0xFFFFFFFFu : 0;
            regs[3] = leaf == 1 ? 0xFFFFFFFFu : 0;
        },
        [](void *, uint32_t) -> uint64_t { return 0x7; },
        [](void *, CpuTestInstruction instruction) -> int32_t {
            return (refusedTests >> static_cast<int>(instruction)) & 1u;
        },
    };
    return CpuFeatureProbeFrom(source);
}
uint32_t ProbeAvx2Refused() {
    refusedTests = 1u << static_cast<int>(CpuTestInstruction::kAvx2);
    return ProbeRefusing();
}
uint32_t ProbeSse2Refused() {
    refusedTests = 1u << static_cast<int>(CpuTestInstruction::kSse2);
    return ProbeRefusing();
}

// A table with no entry written yet: shows that a run writes every entry.
constexpr AudProcKernelTable kUnwrittenProc = {nullptr, nullptr, nullptr};
constexpr AudMixKernelTable kUnwrittenMix = {nullptr, nullptr};

} // namespace

TEST(Dispatch, TierRows) {
    const char *const names[kAudTierCount] = {"generic", "sse2", "avx2"};
    for (int32_t t = 0; t < kAudTierCount; ++t) {
        const AudKernelTierRow &row = kAudKernelTiers[t];
        EXPECT_STREQ(row.name, names[t]);
        const void *entries[] = {
            reinterpret_cast<const void *>(row.proc.gainKernel), reinterpret_cast<const void *>(row.proc.powerKernel),
            reinterpret_cast<const void *>(row.proc.speechKernel), reinterpret_cast<const void *>(row.mix.proc16),
            reinterpret_cast<const void *>(row.mix.proc32)};
        for (const void *entry : entries)
            EXPECT_NE(entry, nullptr) << row.name;
    }
    EXPECT_EQ(kAudKernelTiers[kAudTierGeneric].requiredFeatures, 0u);
    EXPECT_EQ(kAudKernelTiers[kAudTierSse2].requiredFeatures, kCpuSse2);
    EXPECT_EQ(kAudKernelTiers[kAudTierAvx2].requiredFeatures, kCpuSse2 | kCpuAvx2);
    // SSE2 has a variant of its own of every kernel.
    const AudKernelTierRow &generic = kAudKernelTiers[kAudTierGeneric];
    const AudKernelTierRow &sse2 = kAudKernelTiers[kAudTierSse2];
    EXPECT_NE(generic.proc.gainKernel, sse2.proc.gainKernel);
    EXPECT_NE(generic.proc.powerKernel, sse2.proc.powerKernel);
    EXPECT_NE(generic.proc.speechKernel, sse2.proc.speechKernel);
    EXPECT_NE(generic.mix.proc16, sse2.mix.proc16);
    EXPECT_NE(generic.mix.proc32, sse2.mix.proc32);
    EXPECT_EQ(AudDispatchMaxTier(), kTierCapOfThisBuild);
    EXPECT_EQ(AudDispatchKeepsGeneric(), kTierCapOfThisBuild == kAudTierGeneric);
}

TEST(Dispatch, TierForEveryKindOfProcessor) {
    const struct {
        uint32_t features;
        AudKernelTier uncapped;
    } cases[] = {
        {0, kAudTierGeneric},
        {kCpuAlways, kAudTierGeneric},
        {kCpuAlways | kCpuMmx | kCpuSseReported | kCpuSse, kAudTierGeneric}, // SSE without SSE2
        {kSse2Era, kAudTierSse2},
        {kCpuSse2, kAudTierSse2},
        {0x3FF, kAudTierSse2},                    // everything up to SSE4.2
        {kCpuAlways | kCpuAvx2, kAudTierGeneric}, // AVX2 with SSE2 refused
        {kCpuSse2 | kCpuAvx2, kAudTierAvx2},
        {0x7FF, kAudTierAvx2},
        {0xFFFFFFFFu, kAudTierAvx2},
    };
    for (const auto &c : cases) {
        const int32_t expected = c.uncapped < kTierCapOfThisBuild ? c.uncapped : kTierCapOfThisBuild;
        EXPECT_EQ(AudDispatchTierFor(c.features), expected) << std::hex << c.features;
        EXPECT_EQ(ExpectedTier(c.features), expected) << "the tests' own oracle, " << std::hex << c.features;
    }
}

TEST(Dispatch, FirstRunProbesAndInstallsAWholeTierLaterRunsChangeNothing) {
    struct Case {
        const char *what;
        DispatchProbeFn probe;
        AudKernelTier uncapped;
    };
    const Case cases[] = {
        {"avx2", ProbeWithAvx2, kAudTierAvx2},
        {"sse2", ProbeWithSse2, kAudTierSse2},
        {"no cpuid", ProbeWithoutCpuid, kAudTierGeneric},
        {"avx2 refused", ProbeAvx2Refused, kAudTierSse2},
        {"sse2 refused", ProbeSse2Refused, kAudTierGeneric},
    };
    for (const Case &c : cases) {
        const uint32_t features = c.probe();
        const AudKernelTier tier = ExpectedTier(features);
        EXPECT_EQ(tier, c.uncapped < kTierCapOfThisBuild ? c.uncapped : kTierCapOfThisBuild) << c.what;
        const AudKernelTierRow &row = kAudKernelTiers[tier];
        probeRuns.store(0);
        std::atomic<uint32_t> procState{0};
        std::atomic<uint32_t> mixState{0};
        AudProcKernelTable proc = kUnwrittenProc;
        AudMixKernelTable mix = kUnwrittenMix;

        EXPECT_EQ(AudProcDispatchRun(procState, proc, c.probe), features) << c.what;
        EXPECT_EQ(procState.load(), 3u);
        EXPECT_TRUE(SameTable(proc, row.proc)) << c.what << ": every entry of the " << row.name << " row";
        EXPECT_EQ(mixState.load(), 0u) << "the mixer's dispatch is independent";
        EXPECT_TRUE(SameTable(mix, kUnwrittenMix));

        EXPECT_EQ(AudMixDispatchRun(mixState, mix, c.probe), features);
        EXPECT_EQ(mixState.load(), 3u);
        EXPECT_TRUE(SameTable(mix, row.mix)) << c.what << ": every entry of the " << row.name << " row";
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
}

TEST(Dispatch, LateComerWaitsWhileTheWordReadsOne) {
    // The word is claimed (1) by "someone else": a late comer neither probes
    // nor returns before that dispatch finishes, and then sees its table.
    // It waits past its spin into its naps here.
    probeRuns.store(0);
    const AudProcKernelTable &final = kAudKernelTiers[kAudTierCount - 1].proc;
    std::atomic<uint32_t> state{kDispatchClaimed};
    AudProcKernelTable table = kAudKernelTiers[kAudTierGeneric].proc;
    std::atomic<bool> returned{false};
    AudProcKernelTable seen = {};
    uint32_t result = 99;
    std::thread lateComer([&] {
        result = AudProcDispatchRun(state, table, ProbeWithAvx2);
        seen = table;
        returned.store(true);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(returned.load());
    table = final;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(returned.load());
    state.store(3, std::memory_order_release);
    lateComer.join();
    EXPECT_EQ(result, 0u);
    EXPECT_TRUE(SameTable(seen, final));
    EXPECT_EQ(probeRuns.load(), 0);
}

TEST(Dispatch, ConcurrentFirstRunsProbeOnceAndAllSeeTheFinalTable) {
    constexpr int kThreads = 24;
    probeRuns.store(0);
    const AudKernelTierRow &row = kAudKernelTiers[ExpectedTier(ProbeWithAvx2())];
    probeRuns.store(0);
    std::atomic<uint32_t> procState{0};
    std::atomic<uint32_t> mixState{0};
    AudProcKernelTable proc = kUnwrittenProc;
    AudMixKernelTable mix = kUnwrittenMix;
    std::atomic<int> ready{0};
    std::vector<uint32_t> results(kThreads);
    std::vector<int> sawFinal(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            ready.fetch_add(1);
            while (ready.load() < kThreads)
                std::this_thread::yield();
            if (t % 2 == 0) {
                results[t] = AudProcDispatchRun(procState, proc, ProbeWithAvx2);
                sawFinal[t] = SameTable(proc, row.proc);
            } else {
                results[t] = AudMixDispatchRun(mixState, mix, ProbeWithAvx2);
                sawFinal[t] = SameTable(mix, row.mix);
            }
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    int procWinners = 0;
    int mixWinners = 0;
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_TRUE(sawFinal[t]) << t;
        if (results[t] != 0) {
            EXPECT_EQ(results[t], ProbeWithAvx2());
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
    const AudKernelTierRow &generic = kAudKernelTiers[kAudTierGeneric];
    EXPECT_EQ(AudProcDispatchState.load(), 0u);
    EXPECT_EQ(AudMixDispatchState.load(), 0u);
    EXPECT_TRUE(SameTable(AudProcKernels, generic.proc)) << "generic from load";
    EXPECT_TRUE(SameTable(AudMixKernels, generic.mix));
    EXPECT_EQ(AudProcDispatchTier(), kAudTierGeneric);

    const uint32_t features = AudProcDispatchInit();
    EXPECT_EQ(features, CpuFeatureProbe());
    EXPECT_NE(features & kCpuSse2, 0u);
    const AudKernelTier tier = ExpectedTier(features);
    std::printf("this processor and build: the %s tier\n", kAudKernelTiers[tier].name);
    EXPECT_EQ(AudProcDispatchState.load(), 3u);
    EXPECT_EQ(AudProcDispatchTier(), tier);
    EXPECT_TRUE(SameTable(AudProcKernels, kAudKernelTiers[tier].proc));
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(AudProcDispatchInit(), 0u);
    EXPECT_TRUE(SameTable(AudProcKernels, kAudKernelTiers[tier].proc));

    // The mixer's table is untouched by all that and probes for itself.
    EXPECT_EQ(AudMixDispatchState.load(), 0u);
    EXPECT_TRUE(SameTable(AudMixKernels, generic.mix));
    EXPECT_EQ(AudMixDispatchInit(), features);
    EXPECT_EQ(AudMixDispatchState.load(), 3u);
    EXPECT_TRUE(SameTable(AudMixKernels, kAudKernelTiers[tier].mix));
    EXPECT_EQ(AudMixDispatchInit(), 0u);
    EXPECT_TRUE(SameTable(AudMixKernels, kAudKernelTiers[tier].mix));
    EXPECT_EQ(AudProcDispatchTier(), tier);
}
