// The platform layer of the CPU probe: executes one test instruction under a
// guard that catches only the illegal-instruction fault raised by that
// instruction in the calling thread (POSIX: cpu_guard_posix.cpp, Windows:
// cpu_guard_win32.cpp).  Any other fault is left to whoever handled it before.
#pragma once

#include <cstdint>

enum class CpuTestInstruction {
    kSse,     // xorps of a register with itself
    kSse2,    // xorpd of a register with itself
    kAvx2,    // vpxor of a 256-bit register with itself (then vzeroupper)
    kAvx512,  // vpxord of a 512-bit register with itself, EVEX-encoded (then vzeroupper)
    kIllegal, // ud2: always faults (used by the tests of the guard)
};

// 1 when the processor refused the instruction as illegal, 0 otherwise.
int32_t CpuGuardExecute(CpuTestInstruction test);

#if !defined(_WIN32)
// For a child process forked while another thread of the parent was inside
// CpuGuardExecute: where the child has the guard's SIGILL handler in place,
// puts the host's disposition back, and frees the guard, so that the child
// can probe for itself.  Called from the dispatch's fork handler in the child
// (async-signal-safe calls only).
void CpuGuardAfterForkInChild();
#endif
