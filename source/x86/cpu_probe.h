// CPU feature probe: CPUID leaves 0 and 1 mapped to the library's feature bits,
// with the vector extensions confirmed by executing a test instruction under a
// guard (cpu_guard.h: cpu_guard_posix.cpp / cpu_guard_win32.cpp); AVX2 and
// AVX-512 also need leaf 7 and the operating system's consent (XGETBV).  Used
// only by the one-time dispatch (dispatch.h) and by the tests' kernel registry.
#pragma once

#include <cstdint>

#include "cpu_guard.h"

constexpr uint32_t kCpuMmx = 0x1;
constexpr uint32_t kCpuSseReported = 0x2;
constexpr uint32_t kCpuSse = 0x4;
constexpr uint32_t kCpuSse2 = 0x8;
constexpr uint32_t kCpuSse3 = 0x10;
constexpr uint32_t kCpuSsse3 = 0x20;
constexpr uint32_t kCpuTsc = 0x40;
constexpr uint32_t kCpuAlways = 0x80;
constexpr uint32_t kCpuSse41 = 0x100;
constexpr uint32_t kCpuSse42 = 0x200;
// AVX2 usable: leaf 1 reports OSXSAVE (ECX bit 27) and AVX (ECX bit 28),
// XCR0 has the SSE and AVX state bits (1 and 2), the highest standard leaf is
// at least 7, leaf 7 sub-leaf 0 reports AVX2 (EBX bit 5), and the AVX2 test
// instruction runs.
constexpr uint32_t kCpuAvx2 = 0x400;
// AVX-512 usable, with everything the AVX-512 kernels use: leaf 1 reports
// OSXSAVE and AVX, XCR0 has the SSE and AVX state bits and the three AVX-512
// state bits (5 opmask, 6 upper halves of zmm0-15, 7 zmm16-31), the highest
// standard leaf is at least 7, leaf 7 sub-leaf 0 reports AVX-512 F, BW and VL
// (EBX bits 16, 30, 31) and VNNI (ECX bit 11), and the AVX-512 test
// instruction runs.  DQ and the later extensions are not asked for: the
// kernels do without them.
constexpr uint32_t kCpuAvx512 = 0x800;

// The feature bits of this processor.
uint32_t CpuFeatureProbe();

// Executes one test instruction under the guard: 1 when the processor refused
// it as an illegal instruction, 0 otherwise.
int32_t CpuFeatureTest(CpuTestInstruction test);

// Where the probe gets its answers from.  CpuFeatureProbe uses the processor;
// the tests pass stand-ins to reach every path on any machine.
struct CpuProbeSource {
    void *context;
    bool (*hasCpuid)(void *context); // the ID flag of EFLAGS can be flipped
    // eax, ebx, ecx, edx of a leaf and sub-leaf (ecx on entry)
    void (*cpuid)(void *context, uint32_t leaf, uint32_t subleaf, uint32_t regs[4]);
    // an extended control register; asked only when leaf 1 reports OSXSAVE
    uint64_t (*xgetbv)(void *context, uint32_t index);
    int32_t (*test)(void *context, CpuTestInstruction instruction); // as CpuFeatureTest
};

// The probe's algorithm on any source of answers.
uint32_t CpuFeatureProbeFrom(const CpuProbeSource &source);
