#include <gtest/gtest.h>

#include <cpuid.h>

#include <vector>

#include "cpu_probe.h"

namespace {

// Stand-in processor: fixed CPUID answers and a chosen set of test
// instructions that fault.  Records every test instruction it is asked for.
struct FakeCpu {
    bool hasCpuid = true;
    uint32_t highestLeaf = 1;
    uint32_t ecx = 0;
    uint32_t edx = 0;
    bool sseFaults = false;
    bool sse2Faults = false;
    std::vector<uint32_t> leaves;
    std::vector<CpuTestInstruction> tests;

    uint32_t Probe() {
        const CpuProbeSource source = {
            this,
            [](void *self) { return static_cast<FakeCpu *>(self)->hasCpuid; },
            [](void *self, uint32_t leaf, uint32_t regs[4]) {
                FakeCpu &cpu = *static_cast<FakeCpu *>(self);
                cpu.leaves.push_back(leaf);
                regs[0] = leaf == 0 ? cpu.highestLeaf : 0x000906EAu; // a family/model word in leaf 1
                regs[1] = 0x756E6547u;
                regs[2] = leaf == 0 ? 0x6C65746Eu : cpu.ecx;
                regs[3] = leaf == 0 ? 0x49656E69u : cpu.edx;
            },
            [](void *self, CpuTestInstruction instruction) -> int32_t {
                FakeCpu &cpu = *static_cast<FakeCpu *>(self);
                cpu.tests.push_back(instruction);
                if (instruction == CpuTestInstruction::kSse) return cpu.sseFaults ? 1 : 0;
                if (instruction == CpuTestInstruction::kSse2) return cpu.sse2Faults ? 1 : 0;
                return 0;
            },
        };
        return CpuFeatureProbeFrom(source);
    }
};

constexpr uint32_t kAllFeatures = 0x3FF;

// The published leaf-1 flags and the bits they set, written as the numbers
// the library's callers rely on (not through the named constants, so that a
// constant with a wrong value is caught too).
uint32_t ExpectedForEdxBit(int bit) {
    switch (bit) {
    case 4: return 0x40;       // time-stamp counter
    case 23: return 0x1;       // MMX
    case 25: return 0x2 | 0x4; // SSE: reported and (once confirmed) usable
    case 26: return 0x8;       // SSE2
    default: return 0;
    }
}
uint32_t ExpectedForEcxBit(int bit) {
    switch (bit) {
    case 0: return 0x10;  // SSE3
    case 9: return 0x20;  // SSSE3
    case 19: return 0x100; // SSE4.1
    case 20: return 0x200; // SSE4.2
    default: return 0;
    }
}

} // namespace

TEST(CpuProbe, EveryRegisterBitMapsAsPublished) {
    for (int bit = 0; bit < 32; ++bit) {
        FakeCpu edx;
        edx.edx = 1u << bit;
        EXPECT_EQ(edx.Probe(), 0x80u | ExpectedForEdxBit(bit)) << "edx bit " << bit;
        FakeCpu ecx;
        ecx.ecx = 1u << bit;
        EXPECT_EQ(ecx.Probe(), 0x80u | ExpectedForEcxBit(bit)) << "ecx bit " << bit;
    }
    FakeCpu all;
    all.ecx = all.edx = 0xFFFFFFFFu;
    EXPECT_EQ(all.Probe(), kAllFeatures);
    EXPECT_EQ(all.leaves, (std::vector<uint32_t>{0, 1}));
}

TEST(CpuProbe, ConfirmsEachVectorBitInOrderWithItsInstruction) {
    FakeCpu all;
    all.ecx = all.edx = 0xFFFFFFFFu;
    all.Probe();
    using I = CpuTestInstruction;
    EXPECT_EQ(all.tests, (std::vector<I>{I::kSse, I::kSse2, I::kSse2, I::kSse2, I::kSse2, I::kSse2}));

    // Only the set bits are confirmed: SSE3 alone needs one SSE2 test; MMX,
    // the reported SSE bit of a processor without it and TSC need none.
    FakeCpu sse3;
    sse3.ecx = 1u << 0;
    sse3.Probe();
    EXPECT_EQ(sse3.tests, (std::vector<I>{I::kSse2}));
    FakeCpu plain;
    plain.edx = (1u << 23) | (1u << 4);
    EXPECT_EQ(plain.Probe(), kCpuAlways | kCpuMmx | kCpuTsc);
    EXPECT_TRUE(plain.tests.empty());
}

TEST(CpuProbe, WithoutCpuidOnlyTheAlwaysBit) {
    FakeCpu cpu;
    cpu.hasCpuid = false;
    cpu.ecx = cpu.edx = 0xFFFFFFFFu;
    EXPECT_EQ(cpu.Probe(), kCpuAlways);
    EXPECT_TRUE(cpu.leaves.empty());
    EXPECT_TRUE(cpu.tests.empty());
}

TEST(CpuProbe, HighestLeafZeroReadsNoFeatureFlags) {
    FakeCpu cpu;
    cpu.highestLeaf = 0;
    cpu.ecx = cpu.edx = 0xFFFFFFFFu;
    EXPECT_EQ(cpu.Probe(), kCpuAlways);
    EXPECT_EQ(cpu.leaves, (std::vector<uint32_t>{0}));
    EXPECT_TRUE(cpu.tests.empty());
}

TEST(CpuProbe, FaultingTestInstructionsClearTheirBits) {
    struct Case {
        bool sseFaults, sse2Faults;
        uint32_t expected;
    };
    // As numbers: of the two SSE bits only 0x4 is confirmed, 0x2 stays.
    const uint32_t unconfirmed = 0x80 | 0x1 | 0x2 | 0x40;
    const uint32_t onSse2 = 0x8 | 0x10 | 0x20 | 0x100 | 0x200;
    const Case cases[] = {
        {false, false, kAllFeatures},
        {false, true, unconfirmed | 0x4},  // SSE2 reported but refused: nothing from SSE2 up
        {true, false, unconfirmed | onSse2},
        {true, true, unconfirmed},
    };
    for (const Case &c : cases) {
        FakeCpu cpu;
        cpu.ecx = cpu.edx = 0xFFFFFFFFu;
        cpu.sseFaults = c.sseFaults;
        cpu.sse2Faults = c.sse2Faults;
        EXPECT_EQ(cpu.Probe(), c.expected) << c.sseFaults << c.sse2Faults;
    }
    // A processor that reports only SSE2, and refuses it, keeps just 0x80.
    FakeCpu sse2Only;
    sse2Only.edx = 1u << 26;
    sse2Only.sse2Faults = true;
    EXPECT_EQ(sse2Only.Probe(), kCpuAlways);
}

TEST(CpuProbe, ThisProcessor) {
    const uint32_t features = CpuFeatureProbe();
    // The compiler's own view of the processor is an independent oracle.
    __builtin_cpu_init();
    const struct {
        uint32_t bit;
        bool present;
    } checks[] = {
        {kCpuMmx, __builtin_cpu_supports("mmx") != 0},       {kCpuSseReported, __builtin_cpu_supports("sse") != 0},
        {kCpuSse, __builtin_cpu_supports("sse") != 0},       {kCpuSse2, __builtin_cpu_supports("sse2") != 0},
        {kCpuSse3, __builtin_cpu_supports("sse3") != 0},     {kCpuSsse3, __builtin_cpu_supports("ssse3") != 0},
        {kCpuSse41, __builtin_cpu_supports("sse4.1") != 0}, {kCpuSse42, __builtin_cpu_supports("sse4.2") != 0},
    };
    for (const auto &check : checks) EXPECT_EQ((features & check.bit) != 0, check.present) << std::hex << check.bit;
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    ASSERT_NE(__get_cpuid(1, &eax, &ebx, &ecx, &edx), 0);
    EXPECT_EQ((features & kCpuTsc) != 0, ((edx >> 4) & 1u) != 0);
    EXPECT_NE(features & kCpuAlways, 0u);
    EXPECT_EQ(features & ~kAllFeatures, 0u);
    EXPECT_NE(features & kCpuSse2, 0u) << "every machine this library is tested on has SSE2";
    EXPECT_EQ(CpuFeatureProbe(), features) << "the probe can run again";
}

TEST(CpuProbe, FeatureTestOfTheRealInstructions) {
    EXPECT_EQ(CpuFeatureTest(CpuTestInstruction::kSse), 0);
    EXPECT_EQ(CpuFeatureTest(CpuTestInstruction::kSse2), 0);
    EXPECT_EQ(CpuFeatureTest(CpuTestInstruction::kIllegal), 1);
    EXPECT_EQ(CpuFeatureTest(CpuTestInstruction::kIllegal), 1);
}
