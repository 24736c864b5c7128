#include <gtest/gtest.h>

#include <cpuid.h>

#include <vector>

#include "cpu_probe.h"

namespace {

// Stand-in processor: fixed CPUID and XGETBV answers and a chosen set of test
// instructions that fault.  Records every leaf, XGETBV and test instruction
// it is asked for.  Leaf 7 answers only sub-leaf 0 (any other sub-leaf has
// EBX clear and ECX, EDX set) and XGETBV only XCR0; EDX of leaf 7 holds every
// bit that EBX and ECX do not, so that reading the wrong sub-leaf or register
// is seen.
struct FakeCpu {
    bool hasCpuid = true;
    uint32_t highestLeaf = 1;
    uint32_t ecx = 0;
    uint32_t edx = 0;
    uint32_t leaf7Ebx = 0;
    uint32_t leaf7Ecx = 0;
    uint64_t xcr0 = 0x7; // x87, SSE and AVX state
    bool sseFaults = false;
    bool sse2Faults = false;
    bool avx2Faults = false;
    bool avx512Faults = false;
    std::vector<uint32_t> leaves; // leaf * 100 + sub-leaf
    std::vector<uint32_t> xgetbvs;
    std::vector<CpuTestInstruction> tests;

    uint32_t Probe() {
        const CpuProbeSource source = {
            this,
            [](void *self) { return static_cast<FakeCpu *>(self)->hasCpuid; },
            [](void *self, uint32_t leaf, uint32_t subleaf, uint32_t regs[4]) {
                FakeCpu &cpu = *static_cast<FakeCpu *>(self);
                cpu.leaves.push_back(leaf * 100 + subleaf);
                regs[0] = leaf == 0 ? cpu.highestLeaf : 0x000906EAu; // a family/model word in leaf 1
                regs[1] = 0x756E6547u;
                regs[2] = leaf == 0 ? 0x6C65746Eu : cpu.ecx;
                regs[3] = leaf == 0 ? 0x49656E69u : cpu.edx;
                if (leaf == 7) {
                    const bool zero = subleaf == 0;
                    regs[0] = 0;
                    regs[1] = zero ? cpu.leaf7Ebx : 0;
                    regs[2] = zero ? cpu.leaf7Ecx : ~0u;
                    regs[3] = zero ? ~(cpu.leaf7Ebx | cpu.leaf7Ecx) : ~0u;
                }
            },
            [](void *self, uint32_t index) -> uint64_t {
                FakeCpu &cpu = *static_cast<FakeCpu *>(self);
                cpu.xgetbvs.push_back(index);
                return index == 0 ? cpu.xcr0 : 0;
            },
            [](void *self, CpuTestInstruction instruction) -> int32_t {
                FakeCpu &cpu = *static_cast<FakeCpu *>(self);
                cpu.tests.push_back(instruction);
                if (instruction == CpuTestInstruction::kSse) return cpu.sseFaults ? 1 : 0;
                if (instruction == CpuTestInstruction::kSse2) return cpu.sse2Faults ? 1 : 0;
                if (instruction == CpuTestInstruction::kAvx2) return cpu.avx2Faults ? 1 : 0;
                if (instruction == CpuTestInstruction::kAvx512) return cpu.avx512Faults ? 1 : 0;
                return 0;
            },
        };
        return CpuFeatureProbeFrom(source);
    }
};

// A processor with everything up to AVX2, as leaf 1 and leaf 7 report it.
FakeCpu Avx2Cpu() {
    FakeCpu cpu;
    cpu.highestLeaf = 0xD;
    cpu.ecx = cpu.edx = 0xFFFFFFFFu;
    cpu.leaf7Ebx = 1u << 5;
    return cpu;
}

// A processor with AVX2 and the four AVX-512 extensions the library uses (F,
// BW, VL in EBX; VNNI in ECX), and a system that saves their state.
FakeCpu Avx512Cpu() {
    FakeCpu cpu = Avx2Cpu();
    cpu.leaf7Ebx |= (1u << 16) | (1u << 30) | (1u << 31);
    cpu.leaf7Ecx = 1u << 11;
    cpu.xcr0 = 0xE7;
    return cpu;
}

constexpr uint32_t kAllFeatures = 0x3FF; // every bit up to SSE4.2
constexpr uint32_t kAvx2Bit = 0x400;
constexpr uint32_t kAvx512Bit = 0x800;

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
    case 0: return 0x10;   // SSE3
    case 9: return 0x20;   // SSSE3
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
    EXPECT_EQ(all.Probe(), kAllFeatures) << "no AVX2 below leaf 7";
    EXPECT_EQ(all.leaves, (std::vector<uint32_t>{0, 100}));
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
        {false, true, unconfirmed | 0x4}, // SSE2 reported but refused: nothing from SSE2 up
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

TEST(CpuProbe, Avx2AcceptedOnlyWhenEveryConditionHolds) {
    using I = CpuTestInstruction;
    const std::vector<I> sse2Era = {I::kSse, I::kSse2, I::kSse2, I::kSse2, I::kSse2, I::kSse2};
    std::vector<I> withAvx2 = sse2Era;
    withAvx2.push_back(I::kAvx2);
    struct Case {
        const char *what;
        void (*change)(FakeCpu &);
        bool avx2;
        std::vector<uint32_t> leaves;  // as leaf * 100 + sub-leaf
        std::vector<uint32_t> xgetbvs; // XGETBV only where OSXSAVE allows it
        bool avx2Tested;
    };
    const Case cases[] = {
        {"everything", [](FakeCpu &) {}, true, {0, 100, 700}, {0}, true},
        {"leaf 7 is the highest", [](FakeCpu &c) { c.highestLeaf = 7; }, true, {0, 100, 700}, {0}, true},
        {"OSXSAVE clear", [](FakeCpu &c) { c.ecx &= ~(1u << 27); }, false, {0, 100}, {}, false},
        {"AVX clear", [](FakeCpu &c) { c.ecx &= ~(1u << 28); }, false, {0, 100}, {}, false},
        {"XCR0 without AVX state", [](FakeCpu &c) { c.xcr0 = 0x3; }, false, {0, 100}, {0}, false},
        {"XCR0 without SSE state", [](FakeCpu &c) { c.xcr0 = 0x5; }, false, {0, 100}, {0}, false},
        {"XCR0 with AVX-512 state too", [](FakeCpu &c) { c.xcr0 = 0xE7; }, true, {0, 100, 700}, {0}, true},
        {"leaf 7 absent", [](FakeCpu &c) { c.highestLeaf = 6; }, false, {0, 100}, {0}, false},
        {"AVX2 bit clear", [](FakeCpu &c) { c.leaf7Ebx = ~(1u << 5); }, false, {0, 100, 700}, {0}, false},
        {"test instruction faults", [](FakeCpu &c) { c.avx2Faults = true; }, false, {0, 100, 700}, {0}, true},
    };
    for (const Case &c : cases) {
        FakeCpu cpu = Avx2Cpu();
        c.change(cpu);
        // The bits up to SSE4.2 are exactly as without AVX2, whatever happens.
        EXPECT_EQ(cpu.Probe(), kAllFeatures | (c.avx2 ? kAvx2Bit : 0u)) << c.what;
        EXPECT_EQ(cpu.leaves, c.leaves) << c.what;
        EXPECT_EQ(cpu.xgetbvs, c.xgetbvs) << c.what;
        EXPECT_EQ(cpu.tests, c.avx2Tested ? withAvx2 : sse2Era) << c.what;
    }
}

TEST(CpuProbe, Avx2NeedsNothingButItsOwnConditions) {
    // Only the five AVX2 conditions: a processor reporting nothing else in
    // leaf 1 gets 0x80 | 0x400, and the SSE2-era refusals leave AVX2 alone
    // (whether to use it without SSE2 is the dispatch's decision).
    FakeCpu bare;
    bare.highestLeaf = 7;
    bare.ecx = (1u << 27) | (1u << 28);
    bare.leaf7Ebx = 1u << 5;
    EXPECT_EQ(bare.Probe(), kCpuAlways | kAvx2Bit);
    EXPECT_EQ(bare.tests, (std::vector<CpuTestInstruction>{CpuTestInstruction::kAvx2}));
    FakeCpu refused = Avx2Cpu();
    refused.sseFaults = refused.sse2Faults = true;
    EXPECT_EQ(refused.Probe(), 0x80u | 0x1 | 0x2 | 0x40 | kAvx2Bit);
    // Without CPUID, or with leaf 0 the highest, nothing is asked at all.
    FakeCpu noCpuid = Avx2Cpu();
    noCpuid.hasCpuid = false;
    EXPECT_EQ(noCpuid.Probe(), kCpuAlways);
    FakeCpu leafZero = Avx2Cpu();
    leafZero.highestLeaf = 0;
    EXPECT_EQ(leafZero.Probe(), kCpuAlways);
    for (const FakeCpu *cpu : {&noCpuid, &leafZero}) {
        EXPECT_TRUE(cpu->xgetbvs.empty());
        EXPECT_TRUE(cpu->tests.empty());
    }
}

TEST(CpuProbe, Avx512AcceptedOnlyWhenEveryConditionHolds) {
    using I = CpuTestInstruction;
    const std::vector<I> sse2Era = {I::kSse, I::kSse2, I::kSse2, I::kSse2, I::kSse2, I::kSse2};
    // AVX2 and AVX-512 are each confirmed by their own instruction, AVX2 first.
    struct Case {
        const char *what;
        void (*change)(FakeCpu &);
        bool avx2, avx512;
        bool avx2Tested, avx512Tested;
        bool leaf7Read;
    };
    const Case cases[] = {
        {"everything", [](FakeCpu &) {}, true, true, true, true, true},
        {"DQ and the later extensions are not needed", [](FakeCpu &c) { c.leaf7Ebx &= ~(1u << 17); }, true, true, true,
         true, true},
        {"F clear", [](FakeCpu &c) { c.leaf7Ebx &= ~(1u << 16); }, true, false, true, false, true},
        {"BW clear", [](FakeCpu &c) { c.leaf7Ebx &= ~(1u << 30); }, true, false, true, false, true},
        {"VL clear", [](FakeCpu &c) { c.leaf7Ebx &= ~(1u << 31); }, true, false, true, false, true},
        {"VNNI clear", [](FakeCpu &c) { c.leaf7Ecx = 0; }, true, false, true, false, true},
        {"XCR0 without opmask state", [](FakeCpu &c) { c.xcr0 = 0xC7; }, true, false, true, false, true},
        {"XCR0 without the upper halves of zmm0-15", [](FakeCpu &c) { c.xcr0 = 0xA7; }, true, false, true, false, true},
        {"XCR0 without zmm16-31", [](FakeCpu &c) { c.xcr0 = 0x67; }, true, false, true, false, true},
        {"XCR0 without AVX state", [](FakeCpu &c) { c.xcr0 = 0xE3; }, false, false, false, false, false},
        {"XCR0 without SSE state", [](FakeCpu &c) { c.xcr0 = 0xE5; }, false, false, false, false, false},
        {"OSXSAVE clear", [](FakeCpu &c) { c.ecx &= ~(1u << 27); }, false, false, false, false, false},
        {"AVX clear", [](FakeCpu &c) { c.ecx &= ~(1u << 28); }, false, false, false, false, false},
        {"leaf 7 absent", [](FakeCpu &c) { c.highestLeaf = 6; }, false, false, false, false, false},
        {"AVX-512 test instruction faults", [](FakeCpu &c) { c.avx512Faults = true; }, true, false, true, true, true},
        // Whether to use AVX-512 without AVX2 is the dispatch's decision.
        {"AVX2 test instruction faults", [](FakeCpu &c) { c.avx2Faults = true; }, false, true, true, true, true},
        {"AVX2 bit clear", [](FakeCpu &c) { c.leaf7Ebx &= ~(1u << 5); }, false, true, false, true, true},
    };
    for (const Case &c : cases) {
        FakeCpu cpu = Avx512Cpu();
        c.change(cpu);
        std::vector<I> tests = sse2Era;
        if (c.avx2Tested) tests.push_back(I::kAvx2);
        if (c.avx512Tested) tests.push_back(I::kAvx512);
        const bool xgetbvAllowed = ((cpu.ecx >> 27) & 1u) != 0 && ((cpu.ecx >> 28) & 1u) != 0;
        const std::vector<uint32_t> leaves = c.leaf7Read ? std::vector<uint32_t>{0, 100, 700}
                                                         : std::vector<uint32_t>{0, 100};
        const std::vector<uint32_t> xgetbvs = xgetbvAllowed ? std::vector<uint32_t>{0} : std::vector<uint32_t>{};
        EXPECT_EQ(cpu.Probe(), kAllFeatures | (c.avx2 ? kAvx2Bit : 0u) | (c.avx512 ? kAvx512Bit : 0u)) << c.what;
        EXPECT_EQ(cpu.tests, tests) << c.what;
        EXPECT_EQ(cpu.leaves, leaves) << c.what;
        EXPECT_EQ(cpu.xgetbvs, xgetbvs) << c.what;
    }
    // Only its own conditions: a processor reporting nothing else in leaf 1
    // and refusing SSE and SSE2 still gets the AVX-512 bit.
    FakeCpu bare;
    bare.highestLeaf = 7;
    bare.ecx = (1u << 27) | (1u << 28);
    bare.leaf7Ebx = (1u << 16) | (1u << 30) | (1u << 31);
    bare.leaf7Ecx = 1u << 11;
    bare.xcr0 = 0xE6;
    bare.sseFaults = bare.sse2Faults = true;
    EXPECT_EQ(bare.Probe(), kCpuAlways | kAvx512Bit);
    EXPECT_EQ(bare.tests, (std::vector<I>{I::kAvx512}));
}

TEST(CpuProbe, ThisProcessor) {
    const uint32_t features = CpuFeatureProbe();
    // The compiler's own view of the processor is an independent oracle.
    __builtin_cpu_init();
    const struct {
        uint32_t bit;
        bool present;
    } checks[] = {
        {kCpuMmx, __builtin_cpu_supports("mmx") != 0},
        {kCpuSseReported, __builtin_cpu_supports("sse") != 0},
        {kCpuSse, __builtin_cpu_supports("sse") != 0},
        {kCpuSse2, __builtin_cpu_supports("sse2") != 0},
        {kCpuSse3, __builtin_cpu_supports("sse3") != 0},
        {kCpuSsse3, __builtin_cpu_supports("ssse3") != 0},
        {kCpuSse41, __builtin_cpu_supports("sse4.1") != 0},
        {kCpuSse42, __builtin_cpu_supports("sse4.2") != 0},
        {kCpuAvx2, __builtin_cpu_supports("avx2") != 0},
        {kCpuAvx512, __builtin_cpu_supports("avx512f") != 0 && __builtin_cpu_supports("avx512bw") != 0 &&
                         __builtin_cpu_supports("avx512vl") != 0 && __builtin_cpu_supports("avx512vnni") != 0},
    };
    for (const auto &check : checks)
        EXPECT_EQ((features & check.bit) != 0, check.present) << std::hex << check.bit;
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    ASSERT_NE(__get_cpuid(1, &eax, &ebx, &ecx, &edx), 0);
    EXPECT_EQ((features & kCpuTsc) != 0, ((edx >> 4) & 1u) != 0);
    EXPECT_NE(features & kCpuAlways, 0u);
    EXPECT_EQ(features & ~(kAllFeatures | kAvx2Bit | kAvx512Bit), 0u);
    EXPECT_EQ(CpuFeatureProbe(), features) << "the probe can run again";
}

TEST(CpuProbe, FeatureTestOfTheRealInstructions) {
    // Refused exactly where the processor lacks the instruction set (the qemu
    // stage runs this on processors without SSE and without AVX).
    __builtin_cpu_init();
    EXPECT_EQ(CpuFeatureTest(CpuTestInstruction::kSse), __builtin_cpu_supports("sse") ? 0 : 1);
    EXPECT_EQ(CpuFeatureTest(CpuTestInstruction::kSse2), __builtin_cpu_supports("sse2") ? 0 : 1);
    EXPECT_EQ(CpuFeatureTest(CpuTestInstruction::kAvx2), __builtin_cpu_supports("avx2") ? 0 : 1);
    EXPECT_EQ(CpuFeatureTest(CpuTestInstruction::kAvx512), __builtin_cpu_supports("avx512f") ? 0 : 1);
    EXPECT_EQ(CpuFeatureTest(CpuTestInstruction::kIllegal), 1);
    EXPECT_EQ(CpuFeatureTest(CpuTestInstruction::kIllegal), 1);
}
