// The once-guard on tables and state words of the test's own (so these tests
// do not depend on what else the process has done), the choice of a tier for
// every kind of processor, and then the process-wide tables on this processor.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cpu_probe.h"
#include "dispatch.h"
#include "dispatch_tables.h"
#include "kernel_registry.h"
#include "resample_kernels.h"
#include "test_support.h"
#include "tier_variants.h"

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

// The rows against the build's list of tiers: the same names in the same
// order, every entry written, and each row's feature bits exactly what its
// tier's code needs on this processor (the compiler's own CPU check of the
// tier's flags; the qemu stage asks processors without SSE and without AVX).
TEST(Dispatch, TierRows) {
    const std::vector<audtest::BuildTier> &tiers = audtest::BuildTiers();
    ASSERT_EQ(kAudTierCount, static_cast<int32_t>(tiers.size())) << "one row per tier of cmake/AudprocTiers.cmake";
    const uint32_t features = CpuFeatureProbe();
    for (int32_t t = 0; t < kAudTierCount; ++t) {
        const AudKernelTierRow &row = kAudKernelTiers[t];
        EXPECT_STREQ(row.name, tiers[t].name);
        const void *entries[] = {
            reinterpret_cast<const void *>(row.proc.gainKernel),   reinterpret_cast<const void *>(row.proc.powerKernel),
            reinterpret_cast<const void *>(row.proc.speechKernel), reinterpret_cast<const void *>(row.mix.proc16),
            reinterpret_cast<const void *>(row.mix.proc32),        reinterpret_cast<const void *>(row.resample)};
        for (const void *entry : entries)
            EXPECT_NE(entry, nullptr) << row.name;
        EXPECT_EQ((features & row.requiredFeatures) == row.requiredFeatures, tiers[t].runsHere)
            << row.name << ": the row's bits 0x" << std::hex << row.requiredFeatures << " against 0x" << features;
        if (t == 0) {
            EXPECT_EQ(row.requiredFeatures, 0u) << "the generic row runs everywhere";
        } else {
            const uint32_t below = kAudKernelTiers[t - 1].requiredFeatures;
            EXPECT_EQ(row.requiredFeatures & below, below) << row.name << " needs what the tier below needs";
            EXPECT_NE(row.requiredFeatures, below) << row.name << " needs more than the tier below";
        }
    }
    EXPECT_EQ(AudDispatchMaxTier(), audtest::TierCap());
    EXPECT_EQ(AudDispatchTierNamed("generic"), kAudTierGeneric);
    EXPECT_EQ(AudDispatchTierNamed("sse"), -1);
    EXPECT_EQ(AudDispatchTierNamed(nullptr), -1);
}

// Every entry of every row pinned by name: the row of a tier names the
// tier's own variant of a kernel (<base><Tier>, which an object of that tier
// defines: tier_variants.h), and reuses the row below only where the kernel
// has no variant of that tier; the registry lists each of them at its tier.
// The detector is one body per power kernel: its entry changes exactly where
// the power entry does.
namespace {

struct Defined {
    std::string base;
    std::string tier;
    const void *address;
};
#define AUDTEST_DEFINED(base, Tier, tier) {#base, tier, reinterpret_cast<const void *>(&base##Tier)},
const Defined kDefined[] = {AUDTEST_TIER_SYMBOLS(AUDTEST_DEFINED)};
#undef AUDTEST_DEFINED

const void *DefinedVariant(const std::string &base, const char *tier) {
    for (const Defined &d : kDefined)
        if (d.base == base && d.tier == tier) return d.address;
    return nullptr;
}

// The registry's variants of an entry as (tier, address).
template <typename Fn> std::vector<std::pair<int32_t, const void *>> Listed(Fn (*select)(const AudKernelTierRow &)) {
    std::vector<std::pair<int32_t, const void *>> list;
    for (const auto &v : AudKernelVariants(select))
        list.push_back({v.tier, reinterpret_cast<const void *>(v.fn)});
    return list;
}

struct Entry {
    const char *base; // the kernel's name without its tier
    const void *(*of)(const AudKernelTierRow &);
    std::vector<std::pair<int32_t, const void *>> listed;
};

} // namespace

TEST(Dispatch, RowsNameTheirTiersVariants) {
    const Entry entries[] = {
        {"AudProcGain", [](const AudKernelTierRow &r) { return reinterpret_cast<const void *>(r.proc.gainKernel); },
         Listed(AudKernelGain)},
        {"AudProcPower", [](const AudKernelTierRow &r) { return reinterpret_cast<const void *>(r.proc.powerKernel); },
         Listed(AudKernelPower)},
        {"AudMixProc16", [](const AudKernelTierRow &r) { return reinterpret_cast<const void *>(r.mix.proc16); },
         Listed(AudKernelMix16)},
        {"AudMixProc32", [](const AudKernelTierRow &r) { return reinterpret_cast<const void *>(r.mix.proc32); },
         Listed(AudKernelMix32)},
        {"kResampleKernels", [](const AudKernelTierRow &r) { return reinterpret_cast<const void *>(r.resample); },
         Listed(AudKernelResample)},
    };
    for (const Entry &e : entries) {
        std::vector<std::pair<int32_t, const void *>> expected;
        for (int32_t t = 0; t < kAudTierCount; ++t) {
            const AudKernelTierRow &row = kAudKernelTiers[t];
            const void *own = DefinedVariant(e.base, row.name);
            if (own != nullptr) {
                EXPECT_EQ(e.of(row), own) << "the " << row.name << " row names " << e.base << " of another tier";
                if (expected.empty() || expected.back().second != own) expected.push_back({t, own});
            } else if (t > 0) {
                EXPECT_EQ(e.of(row), e.of(kAudKernelTiers[t - 1]))
                    << "no " << row.name << " variant of " << e.base << ": the row reuses the one below";
            } else {
                ADD_FAILURE() << e.base << " has no generic variant";
            }
        }
        EXPECT_EQ(e.listed, expected) << "the registry's variants of " << e.base;
    }
    // Every variant an object defines of an entry's kernel is in the rows.
    for (const Defined &d : kDefined) {
        for (const Entry &e : entries) {
            if (d.base != e.base) continue;
            const AudKernelTier tier = AudDispatchTierNamed(d.tier.c_str());
            ASSERT_GE(tier, 0) << d.base << " of " << d.tier;
            EXPECT_EQ(e.of(kAudKernelTiers[tier]), d.address) << d.base << " of " << d.tier;
        }
    }

    EXPECT_EQ(kAudKernelTiers[kAudTierGeneric].proc.speechKernel, &SpeechExcitProc<AudProcSumSquaresGeneric>);
    std::vector<std::pair<int32_t, const void *>> detectors;
    for (int32_t t = 0; t < kAudTierCount; ++t) {
        const AudProcKernelTable &row = kAudKernelTiers[t].proc;
        if (t == 0 || row.powerKernel != kAudKernelTiers[t - 1].proc.powerKernel) {
            EXPECT_TRUE(t == 0 || row.speechKernel != kAudKernelTiers[t - 1].proc.speechKernel)
                << kAudKernelTiers[t].name << ": a power kernel of its own, so a detector of its own";
            detectors.push_back({t, reinterpret_cast<const void *>(row.speechKernel)});
        } else {
            EXPECT_EQ(row.speechKernel, kAudKernelTiers[t - 1].proc.speechKernel)
                << kAudKernelTiers[t].name << ": the power kernel below, so the detector below";
        }
    }
    EXPECT_EQ(Listed(AudKernelSpeech), detectors) << "the registry's detectors";
}

// The tier for a probe result, for processors the tiers are made for and for
// every row's own bits with one of them missing.  The cases name tiers, so a
// higher tier added to the list leaves them true.
TEST(Dispatch, TierForEveryKindOfProcessor) {
    const struct {
        uint32_t features;
        const char *uncapped;
    } cases[] = {
        {0, "generic"},
        {kCpuAlways, "generic"},
        {kCpuAlways | kCpuMmx | kCpuSseReported | kCpuSse, "generic"}, // SSE without SSE2
        {kSse2Era, "sse2"},
        {kCpuSse2, "sse2"},
        {0x3FF, "sse2"},                    // everything up to SSE4.2
        {kCpuAlways | kCpuAvx2, "generic"}, // AVX2 with SSE2 refused
        {kCpuSse2 | kCpuAvx2, "avx2"},
        {0x7FF, "avx2"},
    };
    for (const auto &c : cases) {
        const int32_t expected = audtest::Capped(audtest::BuildTierNamed(c.uncapped));
        EXPECT_EQ(AudDispatchTierFor(c.features), expected) << std::hex << c.features;
        EXPECT_EQ(ExpectedTier(c.features), expected) << "the tests' own oracle, " << std::hex << c.features;
    }
    EXPECT_EQ(AudDispatchTierFor(0xFFFFFFFFu), audtest::TierCap());
    for (int32_t t = 1; t < kAudTierCount; ++t) {
        const uint32_t need = kAudKernelTiers[t].requiredFeatures;
        EXPECT_EQ(AudDispatchTierFor(need | kCpuAlways | kCpuTsc), audtest::Capped(t)) << kAudKernelTiers[t].name;
        for (uint32_t bit = 1; bit != 0; bit <<= 1) {
            if ((need & bit) != 0) {
                EXPECT_LT(AudDispatchTierFor(need & ~bit), t) << kAudKernelTiers[t].name << " without 0x" << bit;
            }
        }
    }
}

TEST(Dispatch, FirstRunProbesAndInstallsAWholeTierLaterRunsChangeNothing) {
    struct Case {
        const char *what;
        DispatchProbeFn probe;
        const char *uncapped;
    };
    const Case cases[] = {
        {"avx2", ProbeWithAvx2, "avx2"},
        {"sse2", ProbeWithSse2, "sse2"},
        {"no cpuid", ProbeWithoutCpuid, "generic"},
        {"avx2 refused", ProbeAvx2Refused, "sse2"},
        {"sse2 refused", ProbeSse2Refused, "generic"},
    };
    for (const Case &c : cases) {
        const uint32_t features = c.probe();
        const AudKernelTier tier = ExpectedTier(features);
        EXPECT_EQ(tier, audtest::Capped(audtest::BuildTierNamed(c.uncapped))) << c.what;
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
    const AudKernelTier tier = ExpectedTier(features);
    EXPECT_EQ(tier, audtest::TierHere()) << "the probe and the compiler see the same processor";
    std::printf("this processor, build and cap: the %s tier\n", kAudKernelTiers[tier].name);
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

    // The cap was read at the first dispatch: changing the variable now
    // changes nothing.
    const AudKernelTier cap = AudDispatchMaxTier();
    EXPECT_EQ(cap, audtest::TierCap());
    const char *const before = std::getenv("AUDPROC_MAX_TIER");
    const std::string saved = before != nullptr ? before : "";
    audtest::SetEnv("AUDPROC_MAX_TIER", "generic");
    EXPECT_EQ(AudDispatchMaxTier(), cap);
    EXPECT_EQ(AudDispatchTierFor(0xFFFFFFFFu), cap);
    audtest::SetEnv("AUDPROC_MAX_TIER", before != nullptr ? saved.c_str() : nullptr);
}
