// The Windows guard of the CPU probe under real structured exceptions: the
// illegal-instruction fault of the test instruction is caught and reported,
// and every other exception, also one raised by another thread while a probe
// is under way, still reaches the handlers that were there before.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <thread>

#include "cpu_guard.h"

TEST(CpuGuardWin32, ReportsOnlyTheRefusedInstruction) {
    // ud2 is refused by every processor; xorps and xorpd run on every
    // processor this suite runs on (x86-64 machines); vpxor of a ymm
    // register where the processor and the system support AVX2, vpxord of a
    // zmm register where they support AVX-512 F.
    __builtin_cpu_init();
    const int32_t avx2Refused = __builtin_cpu_supports("avx2") ? 0 : 1;
    const int32_t avx512Refused = __builtin_cpu_supports("avx512f") ? 0 : 1;
    for (int round = 0; round < 3; ++round) {
        EXPECT_EQ(CpuGuardExecute(CpuTestInstruction::kIllegal), 1);
        EXPECT_EQ(CpuGuardExecute(CpuTestInstruction::kSse), 0);
        EXPECT_EQ(CpuGuardExecute(CpuTestInstruction::kSse2), 0);
        EXPECT_EQ(CpuGuardExecute(CpuTestInstruction::kAvx2), avx2Refused);
        EXPECT_EQ(CpuGuardExecute(CpuTestInstruction::kAvx512), avx512Refused);
    }
}

extern "C" const char audtest_ud2_test[] __asm__("audtest_ud2_test");
extern "C" const char audtest_ud2_resume[] __asm__("audtest_ud2_resume");

namespace {

constexpr DWORD kOwnCode = 0xE0A0D001u;
std::atomic<int> ownIllegal{0};
std::atomic<int> ownRaised{0};

// An illegal instruction of the test's own, outside any guard.
__attribute__((noinline, noclone)) void OwnUd2() {
    __asm__ volatile("audtest_ud2_test:\n\t"
                     "ud2\n"
                     "audtest_ud2_resume:\n" ::
                         : "memory");
}

// Stands for a host's handler: it resumes after its own ud2 and continues
// after its own software exception; everything else goes on searching.
LONG CALLBACK HostHandler(EXCEPTION_POINTERS *info) {
    const EXCEPTION_RECORD *record = info->ExceptionRecord;
    if (record->ExceptionCode == EXCEPTION_ILLEGAL_INSTRUCTION &&
        record->ExceptionAddress == static_cast<const void *>(audtest_ud2_test)) {
        ++ownIllegal;
#if defined(__x86_64__)
        info->ContextRecord->Rip = reinterpret_cast<DWORD64>(audtest_ud2_resume);
#else
        info->ContextRecord->Eip = reinterpret_cast<DWORD>(audtest_ud2_resume);
#endif
        return EXCEPTION_CONTINUE_EXECUTION;
    }
    if (record->ExceptionCode == kOwnCode) {
        ++ownRaised;
        return EXCEPTION_CONTINUE_EXECUTION;
    }
    return EXCEPTION_CONTINUE_SEARCH;
}

} // namespace

TEST(CpuGuardWin32, LeavesOtherExceptionsToTheHost) {
    void *host = AddVectoredExceptionHandler(0, HostHandler);
    ASSERT_NE(host, nullptr);
    constexpr int kRounds = 2000;
    std::atomic<int> refused{0};
    std::thread prober([&refused] {
        for (int i = 0; i < kRounds; ++i)
            refused += CpuGuardExecute(CpuTestInstruction::kIllegal);
    });
    for (int i = 0; i < kRounds; ++i) {
        OwnUd2();
        RaiseException(kOwnCode, 0, 0, nullptr);
    }
    prober.join();
    RemoveVectoredExceptionHandler(host);
    EXPECT_EQ(refused.load(), kRounds);
    EXPECT_EQ(ownIllegal.load(), kRounds);
    EXPECT_EQ(ownRaised.load(), kRounds);
}

namespace {

std::atomic<int> addedSeen{0};
LONG CALLBACK AddedHandler(EXCEPTION_POINTERS *info) {
    if (info->ExceptionRecord->ExceptionCode != kOwnCode) return EXCEPTION_CONTINUE_SEARCH;
    ++addedSeen;
    return EXCEPTION_CONTINUE_EXECUTION;
}
LONG WINAPI HostFilter(EXCEPTION_POINTERS *) { return EXCEPTION_CONTINUE_SEARCH; }

} // namespace

// A host that adds and removes vectored handlers (first and last in the
// chain) and sets its unhandled-exception filter while the guard runs over
// and over: every test instruction is still caught, and the host's last
// handler and filter stay in place.  The host stops while the guard goes on
// (its calls are fast, each guarded fault is slow): its last change falls in
// the middle of the guard's rounds.
TEST(CpuGuardWin32, HandlersTheHostAddsMeanwhileStay) {
    constexpr int kRounds = 2000;
    std::atomic<int> refused{0};
    std::atomic<int> started{0};
    std::thread prober([&] {
        for (int i = 0; i < kRounds; ++i) {
            refused += CpuGuardExecute(CpuTestInstruction::kIllegal);
            started.store(1);
        }
    });
    while (started.load() == 0) {
    }
    void *last = nullptr;
    for (int i = 0; i < 200; ++i) {
        if (last != nullptr) RemoveVectoredExceptionHandler(last);
        last = AddVectoredExceptionHandler(static_cast<ULONG>(i % 2), AddedHandler);
        SetUnhandledExceptionFilter(HostFilter);
    }
    prober.join();
    EXPECT_EQ(refused.load(), kRounds);
    ASSERT_NE(last, nullptr);
    addedSeen.store(0);
    RaiseException(kOwnCode, 0, 0, nullptr);
    EXPECT_EQ(addedSeen.load(), 1);
    EXPECT_EQ(SetUnhandledExceptionFilter(nullptr), HostFilter);
    RemoveVectoredExceptionHandler(last);
}
