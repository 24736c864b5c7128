#include "cpu_probe.h"

#include <cpuid.h>

namespace {

// Leaf-1 feature flags: which register and bit set which of our bits.
struct CpuidFlag {
    int reg; // 2 = ecx, 3 = edx (index into the regs array)
    int bit;
    uint32_t features;
};
constexpr int kEcx = 2;
constexpr int kEdx = 3;
constexpr CpuidFlag kLeaf1Flags[] = {
    {kEdx, 23, kCpuMmx},   {kEdx, 25, kCpuSseReported | kCpuSse},
    {kEdx, 26, kCpuSse2},  {kEcx, 0, kCpuSse3},
    {kEcx, 9, kCpuSsse3},  {kEdx, 4, kCpuTsc},
    {kEcx, 19, kCpuSse41}, {kEcx, 20, kCpuSse42},
};

// The bits confirmed by a test instruction, in the order they are tested.
// Only SSE has an instruction of its own; everything from SSE2 upwards is
// confirmed by the SSE2 instruction.
struct Confirmation {
    uint32_t feature;
    CpuTestInstruction instruction;
};
constexpr Confirmation kConfirmations[] = {
    {kCpuSse, CpuTestInstruction::kSse},    {kCpuSse2, CpuTestInstruction::kSse2},
    {kCpuSse3, CpuTestInstruction::kSse2},  {kCpuSsse3, CpuTestInstruction::kSse2},
    {kCpuSse41, CpuTestInstruction::kSse2}, {kCpuSse42, CpuTestInstruction::kSse2},
};

// Whether the processor has CPUID: it does when software can flip the ID flag
// of EFLAGS.  Every x86-64 processor has it; on i386 the flag is toggled and
// read back, and EFLAGS is restored afterwards.
bool ProcessorHasCpuid(void *) {
#if defined(__i386__)
    constexpr uint32_t kEflagsId = 1u << 21;
    uint32_t original;
    uint32_t flipped;
    __asm__ __volatile__("pushfl\n\t"
                         "popl %0\n\t" // original = EFLAGS
                         "movl %0, %1\n\t"
                         "xorl %2, %1\n\t" // flip ID
                         "pushl %1\n\t"
                         "popfl\n\t"
                         "pushfl\n\t"
                         "popl %1\n\t" // flipped = EFLAGS as the processor kept it
                         "pushl %0\n\t"
                         "popfl" // restore
                         : "=&r"(original), "=&r"(flipped)
                         : "i"(kEflagsId)
                         : "cc");
    return ((original ^ flipped) & kEflagsId) != 0;
#else
    return true;
#endif
}

void ProcessorCpuid(void *, uint32_t leaf, uint32_t subleaf, uint32_t regs[4]) {
    uint32_t eax, ebx, ecx, edx;
    __cpuid_count(leaf, subleaf, eax, ebx, ecx, edx);
    regs[0] = eax;
    regs[1] = ebx;
    regs[2] = ecx;
    regs[3] = edx;
}

// XGETBV, written out so that this file needs no -mxsave.  Faults unless the
// operating system has set CR4.OSXSAVE, which leaf 1 reports as OSXSAVE.
uint64_t ProcessorXgetbv(void *, uint32_t index) {
    uint32_t low, high;
    __asm__ __volatile__(".byte 0x0f, 0x01, 0xd0" : "=a"(low), "=d"(high) : "c"(index));
    return (static_cast<uint64_t>(high) << 32) | low;
}

int32_t ProcessorTest(void *, CpuTestInstruction instruction) { return CpuFeatureTest(instruction); }

// What AVX2 and AVX-512 need besides their test instructions.
constexpr int kOsxsaveBit = 27;       // leaf 1, ECX
constexpr int kAvxBit = 28;           // leaf 1, ECX
constexpr uint64_t kXcr0SseAvx = 0x6; // XCR0: the SSE (bit 1) and AVX (bit 2) state is saved
// XCR0: the opmask registers (bit 5), the upper halves of zmm0-15 (bit 6) and
// zmm16-31 (bit 7); a system enables the three together or none of them.
constexpr uint64_t kXcr0Avx512 = 0xE0;
constexpr uint32_t kLeafExtended = 7;
constexpr int kAvx2Bit = 5;                                               // leaf 7 sub-leaf 0, EBX
constexpr uint32_t kAvx512EbxBits = (1u << 16) | (1u << 30) | (1u << 31); // EBX: F, BW, VL
constexpr uint32_t kAvx512EcxBits = 1u << 11;                             // ECX: VNNI

struct ExtendedReport {
    bool avx2 = false;
    bool avx512 = false;
};

// What CPUID and the operating system allow of AVX2 and AVX-512, asked in an
// order that never runs XGETBV where it would fault or reads a leaf that is
// not there; one XGETBV and one read of leaf 7 serve both.
ExtendedReport ExtendedReported(const CpuProbeSource &source, uint32_t highestLeaf, uint32_t leaf1Ecx) {
    ExtendedReport report;
    if (((leaf1Ecx >> kOsxsaveBit) & 1u) == 0 || ((leaf1Ecx >> kAvxBit) & 1u) == 0) return report;
    const uint64_t xcr0 = source.xgetbv(source.context, 0);
    if ((xcr0 & kXcr0SseAvx) != kXcr0SseAvx) return report;
    if (highestLeaf < kLeafExtended) return report;
    uint32_t regs[4] = {0, 0, 0, 0};
    source.cpuid(source.context, kLeafExtended, 0, regs);
    report.avx2 = ((regs[1] >> kAvx2Bit) & 1u) != 0;
    report.avx512 = (xcr0 & kXcr0Avx512) == kXcr0Avx512 && (regs[1] & kAvx512EbxBits) == kAvx512EbxBits &&
                    (regs[2] & kAvx512EcxBits) == kAvx512EcxBits;
    return report;
}

} // namespace

int32_t CpuFeatureTest(CpuTestInstruction test) { return CpuGuardExecute(test); }

uint32_t CpuFeatureProbeFrom(const CpuProbeSource &source) {
    uint32_t features = 0;
    ExtendedReport extended;
    uint32_t regs[4] = {0, 0, 0, 0};
    if (source.hasCpuid(source.context)) {
        source.cpuid(source.context, 0, 0, regs);
        const uint32_t highestLeaf = regs[0];
        if (highestLeaf != 0) {
            source.cpuid(source.context, 1, 0, regs);
            for (const CpuidFlag &flag : kLeaf1Flags) {
                if ((regs[flag.reg] >> flag.bit) & 1u) features |= flag.features;
            }
            extended = ExtendedReported(source, highestLeaf, regs[kEcx]);
        }
    }
    features |= kCpuAlways;
    for (const Confirmation &confirmation : kConfirmations) {
        if ((features & confirmation.feature) != 0 && source.test(source.context, confirmation.instruction) == 1) {
            features &= ~confirmation.feature;
        }
    }
    // AVX2 and AVX-512 last, each confirmed by an instruction of its own.
    if (extended.avx2 && source.test(source.context, CpuTestInstruction::kAvx2) == 0) features |= kCpuAvx2;
    if (extended.avx512 && source.test(source.context, CpuTestInstruction::kAvx512) == 0) features |= kCpuAvx512;
    return features;
}

uint32_t CpuFeatureProbe() {
    const CpuProbeSource processor = {nullptr, ProcessorHasCpuid, ProcessorCpuid, ProcessorXgetbv, ProcessorTest};
    return CpuFeatureProbeFrom(processor);
}
