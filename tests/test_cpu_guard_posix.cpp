#include <gtest/gtest.h>

#include <pthread.h>
#include <setjmp.h>
#include <signal.h>

#include <atomic>
#include <thread>
#include <vector>

#include "cpu_guard.h"
#include "sigill_hook.h"

namespace {

// A host's own SIGILL handler: counts what reaches it, and leaves a fault of
// its own thread's ud2 through that thread's jump buffer.
std::atomic<int> hostSigills{0};
thread_local sigjmp_buf *hostJump = nullptr;

void HostHandler(int, siginfo_t *, void *) {
    hostSigills.fetch_add(1);
    if (hostJump != nullptr) siglongjmp(*hostJump, 1);
}

// Installs HostHandler for the life of the object.
class HostSigill {
public:
    HostSigill() {
        struct sigaction action = {};
        action.sa_sigaction = HostHandler;
        action.sa_flags = SA_SIGINFO;
        sigemptyset(&action.sa_mask);
        sigaction(SIGILL, &action, &saved_);
        hostSigills.store(0);
    }
    ~HostSigill() { sigaction(SIGILL, &saved_, nullptr); }

private:
    struct sigaction saved_;
};

void (*CurrentSigillHandler())(int, siginfo_t *, void *) {
    struct sigaction current;
    sigaction(SIGILL, nullptr, &current);
    return current.sa_sigaction;
}

// Executes a ud2 of the test's own under the host handler.
bool HostUd2Caught() {
    sigjmp_buf jump;
    hostJump = &jump;
    bool caught = false;
    if (sigsetjmp(jump, 1) == 0) {
        __asm__ __volatile__("ud2");
    } else {
        caught = true;
    }
    hostJump = nullptr;
    return caught;
}

// What the guard must answer for the SSE and SSE2 test instructions: 1 where
// the processor lacks the instruction set, as the compiler's own CPU check
// sees it (the qemu stage runs this on a processor without SSE).
int32_t SseRefused() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("sse") ? 0 : 1;
}
int32_t Sse2Refused() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("sse2") ? 0 : 1;
}

} // namespace

TEST(CpuGuard, IllegalInstructionCaughtAgainAndAgain) {
    // With the default disposition a stray ud2 would end the process: the
    // second and third rounds show that SIGILL is not left blocked.
    for (int round = 0; round < 3; ++round) {
        EXPECT_EQ(CpuGuardExecute(CpuTestInstruction::kIllegal), 1) << round;
    }
    EXPECT_EQ(CpuGuardExecute(CpuTestInstruction::kSse), SseRefused());
    EXPECT_EQ(CpuGuardExecute(CpuTestInstruction::kSse2), Sse2Refused());
    sigset_t blocked;
    pthread_sigmask(SIG_BLOCK, nullptr, &blocked);
    EXPECT_EQ(sigismember(&blocked, SIGILL), 0);
    struct sigaction current;
    sigaction(SIGILL, nullptr, &current);
    EXPECT_EQ(current.sa_handler, SIG_DFL);
}

TEST(CpuGuard, WorksInAThreadThatBlocksSigill) {
    std::thread host([] {
        sigset_t onlySigill;
        sigemptyset(&onlySigill);
        sigaddset(&onlySigill, SIGILL);
        pthread_sigmask(SIG_BLOCK, &onlySigill, nullptr);
        EXPECT_EQ(CpuGuardExecute(CpuTestInstruction::kIllegal), 1);
        EXPECT_EQ(CpuGuardExecute(CpuTestInstruction::kSse2), Sse2Refused());
        sigset_t after;
        pthread_sigmask(SIG_BLOCK, nullptr, &after);
        EXPECT_EQ(sigismember(&after, SIGILL), 1) << "the thread's own mask is given back";
    });
    host.join();
}

TEST(CpuGuard, PreviousHandlerRestoredAndStillReached) {
    HostSigill host;
    EXPECT_EQ(CpuGuardExecute(CpuTestInstruction::kIllegal), 1);
    EXPECT_EQ(hostSigills.load(), 0) << "the guard's own fault never reaches the host";
    EXPECT_EQ(CurrentSigillHandler(), HostHandler);
    raise(SIGILL);
    EXPECT_EQ(hostSigills.load(), 1);
    EXPECT_TRUE(HostUd2Caught());
    EXPECT_EQ(hostSigills.load(), 2);
}

namespace {

std::atomic<int> plainSigills{0};
void PlainHostHandler(int) { plainSigills.fetch_add(1); }

} // namespace

// The test instruction faults, its fault is caught, and before the guard puts
// the host's disposition back another thread installs the host's handler
// (the guard's thread is held at that moment by this program's sigaction,
// sigill_hook.h): the handler stays.  Also what a delivered fault leaves: the
// guard's handler still in place (no reset to the default), and the host's
// handler reached by the next SIGILL.
TEST(CpuGuard, AHandlerInstalledAfterTheFaultStays) {
    struct Case {
        const char *what;
        void (*handler)(int);                     // a plain handler, or
        void (*action)(int, siginfo_t *, void *); // one with SA_SIGINFO
        std::atomic<int> *count;
    };
    const std::vector<Case> cases = {
        {"a plain handler", PlainHostHandler, nullptr, &plainSigills},
        {"a handler with SA_SIGINFO", nullptr, HostHandler, &hostSigills},
    };
    for (const Case &c : cases) {
        audhook::HoldNextLookAfterInstall();
        int32_t refused = -1;
        std::thread guard([&] { refused = CpuGuardExecute(CpuTestInstruction::kIllegal); });
        const bool held = audhook::WaitUntilHeld();
        EXPECT_TRUE(held) << c.what << ": the guard never looked at the disposition after installing its handler";
        if (held) {
            EXPECT_EQ(CurrentSigillHandler(), audhook::hook.last.sa_sigaction)
                << c.what << ": the guard's handler is gone";
            struct sigaction host = {};
            if (c.action != nullptr) {
                host.sa_sigaction = c.action;
                host.sa_flags = SA_SIGINFO;
            } else {
                host.sa_handler = c.handler;
            }
            sigemptyset(&host.sa_mask);
            sigaction(SIGILL, &host, nullptr);
        }
        audhook::LetGo();
        guard.join();
        EXPECT_EQ(refused, 1) << c.what;
        struct sigaction now;
        sigaction(SIGILL, nullptr, &now);
        const bool kept = c.action != nullptr ? (now.sa_flags & SA_SIGINFO) != 0 && now.sa_sigaction == c.action
                                              : (now.sa_flags & SA_SIGINFO) == 0 && now.sa_handler == c.handler;
        EXPECT_TRUE(kept) << c.what << ": the host's handler was replaced";
        if (kept) {
            c.count->store(0);
            raise(SIGILL);
            EXPECT_EQ(c.count->load(), 1) << c.what;
        }
        struct sigaction fallback = {};
        fallback.sa_handler = SIG_DFL;
        sigemptyset(&fallback.sa_mask);
        sigaction(SIGILL, &fallback, nullptr);
    }
}

TEST(CpuGuard, OtherThreadsSigillsGoToTheHostWhileTheGuardRuns) {
    HostSigill host;
    constexpr int kGuardRounds = 2000;
    constexpr int kStrayRounds = 2000;
    std::atomic<bool> stop{false};
    std::atomic<int> guardFailures{0};
    std::thread guard([&] {
        for (int i = 0; i < kGuardRounds; ++i) {
            if (CpuGuardExecute(CpuTestInstruction::kIllegal) != 1) guardFailures.fetch_add(1);
        }
        stop.store(true);
    });
    // Faults and sent signals of this thread, raised while the guard installs
    // and removes its handler over and over: each must reach the host once.
    int stray = 0;
    int uncaught = 0;
    while (stray < kStrayRounds || !stop.load()) {
        if (stray % 2 == 0) {
            if (!HostUd2Caught()) ++uncaught;
        } else {
            pthread_kill(pthread_self(), SIGILL);
        }
        ++stray;
    }
    guard.join();
    EXPECT_EQ(guardFailures.load(), 0);
    EXPECT_EQ(uncaught, 0);
    EXPECT_EQ(hostSigills.load(), stray);
    EXPECT_EQ(CurrentSigillHandler(), HostHandler);
}

namespace {

// In a process of its own: the host's SIGILL disposition is `handler` (SIG_IGN
// or SIG_DFL), with or without SA_SIGINFO, while one thread runs the guard
// over and over and this one sends itself SIGILL.  Exits with 0 when the
// process lives through it and the disposition is the host's again, with 3
// when it is not.
[[noreturn]] void SentSigillsUnderTheGuard(void (*handler)(int), int flags) {
    struct sigaction host = {};
    host.sa_handler = handler;
    host.sa_flags = flags;
    sigemptyset(&host.sa_mask);
    sigaction(SIGILL, &host, nullptr);
    std::atomic<bool> stop{false};
    std::thread guard([&] {
        for (int i = 0; i < 2000; ++i)
            CpuGuardExecute(CpuTestInstruction::kIllegal);
        stop.store(true);
    });
    for (int sent = 0; sent < 2000 || !stop.load(); ++sent)
        pthread_kill(pthread_self(), SIGILL);
    guard.join();
    struct sigaction after;
    sigaction(SIGILL, nullptr, &after);
    _exit(after.sa_handler == handler && (after.sa_flags & SA_SIGINFO) == (flags & SA_SIGINFO) ? 0 : 3);
}

} // namespace

TEST(CpuGuard, OtherThreadsSigillsMeetTheHostsIgnoreOrDefault) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // An ignored SIGILL stays ignored, also with SA_SIGINFO set: the guard
    // must not call sa_sigaction, which then holds SIG_IGN's value.
    EXPECT_EXIT(SentSigillsUnderTheGuard(SIG_IGN, SA_SIGINFO), testing::ExitedWithCode(0), "");
    EXPECT_EXIT(SentSigillsUnderTheGuard(SIG_IGN, 0), testing::ExitedWithCode(0), "");
    // The default action ends the process by SIGILL, as it would without the guard.
    EXPECT_EXIT(SentSigillsUnderTheGuard(SIG_DFL, 0), testing::KilledBySignal(SIGILL), "");
    EXPECT_EXIT(SentSigillsUnderTheGuard(SIG_DFL, SA_SIGINFO), testing::KilledBySignal(SIGILL), "");
}
