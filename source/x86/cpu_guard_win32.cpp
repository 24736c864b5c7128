// The Windows guard of the CPU probe: a vectored exception handler, added just
// before the test instruction runs and removed right after it.
//
// Each test instruction sits in a small assembly sequence of its own:
//
//     xor   eax, eax        ; result 0: the instruction ran
//   test:
//     <instruction>
//   resume:
//
// The handler acts only on an illegal-instruction fault (0xC000001D) raised at
// one of the "test" addresses: it sets the thread's eax to 1 and resumes at
// the matching "resume" address.  Everything else is passed on to the next
// handler.  The result travels in the faulting thread's own context, so two
// threads probing at once (each with its handler added) cannot mix up their
// results, whichever handler sees the fault first.
#include "cpu_guard.h"

#include <windows.h>

#if !defined(__i386__) && !defined(__x86_64__)
#error "the CPU guard is written for x86 processors"
#endif

// The labels of the five sequences (defined by the asm statements below).
extern "C" const char audproc_guard_sse_test[] __asm__("audproc_guard_sse_test");
extern "C" const char audproc_guard_sse_resume[] __asm__("audproc_guard_sse_resume");
extern "C" const char audproc_guard_sse2_test[] __asm__("audproc_guard_sse2_test");
extern "C" const char audproc_guard_sse2_resume[] __asm__("audproc_guard_sse2_resume");
extern "C" const char audproc_guard_avx2_test[] __asm__("audproc_guard_avx2_test");
extern "C" const char audproc_guard_avx2_resume[] __asm__("audproc_guard_avx2_resume");
extern "C" const char audproc_guard_avx512_test[] __asm__("audproc_guard_avx512_test");
extern "C" const char audproc_guard_avx512_resume[] __asm__("audproc_guard_avx512_resume");
extern "C" const char audproc_guard_ud2_test[] __asm__("audproc_guard_ud2_test");
extern "C" const char audproc_guard_ud2_resume[] __asm__("audproc_guard_ud2_resume");

// xmm0 is named as clobbered only where the compiler itself uses SSE
// registers; elsewhere it never keeps a value there.
#if defined(__SSE__)
#define AUDPROC_GUARD_XMM0 "xmm0",
#else
#define AUDPROC_GUARD_XMM0
#endif

namespace {

struct GuardedInstruction {
    const char *test;
    const char *resume;
};

const GuardedInstruction kGuarded[] = {
    {audproc_guard_sse_test, audproc_guard_sse_resume},   {audproc_guard_sse2_test, audproc_guard_sse2_resume},
    {audproc_guard_avx2_test, audproc_guard_avx2_resume}, {audproc_guard_avx512_test, audproc_guard_avx512_resume},
    {audproc_guard_ud2_test, audproc_guard_ud2_resume},
};

// noinline and noclone: each sequence defines its labels exactly once.
__attribute__((noinline, noclone)) int32_t ExecuteSse() {
    int32_t refused;
    __asm__ volatile("xorl %%eax, %%eax\n"
                     "audproc_guard_sse_test:\n\t"
                     "xorps %%xmm0, %%xmm0\n"
                     "audproc_guard_sse_resume:\n"
                     : "=a"(refused)
                     :
                     : AUDPROC_GUARD_XMM0 "memory");
    return refused;
}

__attribute__((noinline, noclone)) int32_t ExecuteSse2() {
    int32_t refused;
    __asm__ volatile("xorl %%eax, %%eax\n"
                     "audproc_guard_sse2_test:\n\t"
                     "xorpd %%xmm0, %%xmm0\n"
                     "audproc_guard_sse2_resume:\n"
                     : "=a"(refused)
                     :
                     : AUDPROC_GUARD_XMM0 "memory");
    return refused;
}

// The compiler of this file knows no ymm registers: xmm0 stands for ymm0,
// whose upper half no code of this file keeps anything in.  vzeroupper runs
// only when vpxor did, and spares later SSE code the transition.
__attribute__((noinline, noclone)) int32_t ExecuteAvx2() {
    int32_t refused;
    __asm__ volatile("xorl %%eax, %%eax\n"
                     "audproc_guard_avx2_test:\n\t"
                     "vpxor %%ymm0, %%ymm0, %%ymm0\n\t"
                     "vzeroupper\n"
                     "audproc_guard_avx2_resume:\n"
                     : "=a"(refused)
                     :
                     : AUDPROC_GUARD_XMM0 "memory");
    return refused;
}

// vpxord %zmm0, %zmm0, %zmm0 as its EVEX bytes (the same in 32-bit and
// 64-bit code), so that no assembler option is needed; zmm0 stands in the
// clobbers as xmm0 for the same reason as ymm0 above.
__attribute__((noinline, noclone)) int32_t ExecuteAvx512() {
    int32_t refused;
    __asm__ volatile("xorl %%eax, %%eax\n"
                     "audproc_guard_avx512_test:\n\t"
                     ".byte 0x62, 0xf1, 0x7d, 0x48, 0xef, 0xc0\n\t"
                     "vzeroupper\n"
                     "audproc_guard_avx512_resume:\n"
                     : "=a"(refused)
                     :
                     : AUDPROC_GUARD_XMM0 "memory");
    return refused;
}

__attribute__((noinline, noclone)) int32_t ExecuteUd2() {
    int32_t refused;
    __asm__ volatile("xorl %%eax, %%eax\n"
                     "audproc_guard_ud2_test:\n\t"
                     "ud2\n"
                     "audproc_guard_ud2_resume:\n"
                     : "=a"(refused)
                     :
                     : "memory");
    return refused;
}

LONG CALLBACK IllegalInstructionHandler(EXCEPTION_POINTERS *info) {
    const EXCEPTION_RECORD *record = info->ExceptionRecord;
    if (record->ExceptionCode != EXCEPTION_ILLEGAL_INSTRUCTION) return EXCEPTION_CONTINUE_SEARCH;
    for (const GuardedInstruction &guarded : kGuarded) {
        if (record->ExceptionAddress != static_cast<const void *>(guarded.test)) continue;
        CONTEXT *context = info->ContextRecord;
#if defined(__x86_64__)
        context->Rax = 1;
        context->Rip = reinterpret_cast<DWORD64>(guarded.resume);
#else
        context->Eax = 1;
        context->Eip = reinterpret_cast<DWORD>(guarded.resume);
#endif
        return EXCEPTION_CONTINUE_EXECUTION;
    }
    return EXCEPTION_CONTINUE_SEARCH;
}

} // namespace

int32_t CpuGuardExecute(CpuTestInstruction test) {
    // First in the chain: a host's own handler must not see, and possibly
    // end the process on, the fault the probe provokes on purpose.
    void *handler = AddVectoredExceptionHandler(1, IllegalInstructionHandler);
    // Without a guard the instruction is not tried, and counts as refused, so
    // the generic kernels stay.
    if (handler == nullptr) return 1;
    int32_t refused = 0;
    switch (test) {
    case CpuTestInstruction::kSse: refused = ExecuteSse(); break;
    case CpuTestInstruction::kSse2: refused = ExecuteSse2(); break;
    case CpuTestInstruction::kAvx2: refused = ExecuteAvx2(); break;
    case CpuTestInstruction::kAvx512: refused = ExecuteAvx512(); break;
    case CpuTestInstruction::kIllegal: refused = ExecuteUd2(); break;
    }
    RemoveVectoredExceptionHandler(handler);
    return refused;
}
