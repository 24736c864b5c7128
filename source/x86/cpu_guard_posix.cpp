// The guard of the CPU probe on POSIX systems: a SIGILL handler installed
// around one test instruction.  The handler recognises the fault of the test
// instruction by three things at once: the guard is armed by the calling
// thread, the signal was raised by the processor (not sent by kill or raise),
// and the faulting address is the test instruction.  Every other SIGILL goes
// on to the host's disposition: the one the guard found in place, never the
// guard's own handler.  When CpuGuardExecute returns, the host's disposition
// is back in place, or whatever handler the host installed from another
// thread in the meantime.
//
// sigaction is process-wide, so one guard runs at a time (a mutex; the guard
// only runs during the one-time dispatch, never per frame).  Because of that
// the jump buffer, the owning thread and the host's disposition live in
// statics rather than in thread-local storage, which a signal handler in a
// shared library cannot rely on.  A child forked while another thread was
// inside the guard may inherit the guard's handler and a held mutex without
// the thread that would undo them: CpuGuardAfterForkInChild undoes them in
// the child.
#include "cpu_guard.h"

#include <pthread.h>
#include <setjmp.h>
#include <signal.h>

#include <atomic>

// The test instructions, each the first instruction of a tiny function, so the
// faulting address is the function's address.  xmm0 (and ymm0) is a scratch
// register in every x86 calling convention; the AVX2 and AVX-512 tests clear
// the upper halves again (vzeroupper) so that later SSE code pays no
// transition.  The AVX-512 instruction is written as its bytes (62 f1 7d 48
// ef c0: vpxord %zmm0, %zmm0, %zmm0, the same in 32-bit and 64-bit code), so
// that no assembler option is needed for it.
extern "C" {
void AudCpuTestSse();
void AudCpuTestSse2();
void AudCpuTestAvx2();
void AudCpuTestAvx512();
void AudCpuTestIllegal();
}
__asm__(".pushsection .text\n"
        ".p2align 4\n"
        ".hidden AudCpuTestSse\n"
        ".globl AudCpuTestSse\n"
        ".type AudCpuTestSse, @function\n"
        "AudCpuTestSse:\n"
        "\txorps %xmm0, %xmm0\n"
        "\tret\n"
        ".size AudCpuTestSse, .-AudCpuTestSse\n"
        ".p2align 4\n"
        ".hidden AudCpuTestSse2\n"
        ".globl AudCpuTestSse2\n"
        ".type AudCpuTestSse2, @function\n"
        "AudCpuTestSse2:\n"
        "\txorpd %xmm0, %xmm0\n"
        "\tret\n"
        ".size AudCpuTestSse2, .-AudCpuTestSse2\n"
        ".p2align 4\n"
        ".hidden AudCpuTestAvx2\n"
        ".globl AudCpuTestAvx2\n"
        ".type AudCpuTestAvx2, @function\n"
        "AudCpuTestAvx2:\n"
        "\tvpxor %ymm0, %ymm0, %ymm0\n"
        "\tvzeroupper\n"
        "\tret\n"
        ".size AudCpuTestAvx2, .-AudCpuTestAvx2\n"
        ".p2align 4\n"
        ".hidden AudCpuTestAvx512\n"
        ".globl AudCpuTestAvx512\n"
        ".type AudCpuTestAvx512, @function\n"
        "AudCpuTestAvx512:\n"
        "\t.byte 0x62, 0xf1, 0x7d, 0x48, 0xef, 0xc0\n"
        "\tvzeroupper\n"
        "\tret\n"
        ".size AudCpuTestAvx512, .-AudCpuTestAvx512\n"
        ".p2align 4\n"
        ".hidden AudCpuTestIllegal\n"
        ".globl AudCpuTestIllegal\n"
        ".type AudCpuTestIllegal, @function\n"
        "AudCpuTestIllegal:\n"
        "\tud2\n"
        "\tret\n"
        ".size AudCpuTestIllegal, .-AudCpuTestIllegal\n"
        ".popsection\n");

namespace {

void OnSigill(int sig, siginfo_t *info, void *context);

// The host's disposition in the form the guard's handler passes a SIGILL on
// to.  Written by the guarding thread, read by the handler in any thread: a
// SIGILL of another thread may arrive while the guard is being installed or
// removed.
struct HostHandler {
    std::atomic<void (*)(int)> handler{SIG_DFL}; // used when action is null
    std::atomic<void (*)(int, siginfo_t *, void *)> action{nullptr};
};

pthread_mutex_t guardMutex = PTHREAD_MUTEX_INITIALIZER;
sigjmp_buf guardJump; // used by the guarding thread alone
// The host's SIGILL disposition as the guard last found it before installing
// its handler; never the guard's own handler.  What the guard, and a child
// forked while the guard's handler was in place, put back.
struct sigaction hostAction; // zero: the default disposition
HostHandler host;
std::atomic<pthread_t> guardOwner{};
std::atomic<void *> guardSite{nullptr};
std::atomic<int> guardArmed{0};

bool IsGuardHandler(const struct sigaction &action) {
    return (action.sa_flags & SA_SIGINFO) != 0 && action.sa_sigaction == OnSigill;
}

bool SameDisposition(const struct sigaction &a, const struct sigaction &b) {
    if ((a.sa_flags & SA_SIGINFO) != (b.sa_flags & SA_SIGINFO)) return false;
    return (a.sa_flags & SA_SIGINFO) != 0 ? a.sa_sigaction == b.sa_sigaction : a.sa_handler == b.sa_handler;
}

void RememberHost(const struct sigaction &action) {
    hostAction = action;
    if ((action.sa_flags & SA_SIGINFO) != 0 && action.sa_handler != SIG_DFL && action.sa_handler != SIG_IGN) {
        host.action.store(action.sa_sigaction);
        host.handler.store(nullptr);
    } else {
        host.action.store(nullptr);
        host.handler.store(action.sa_handler);
    }
}

// Passes a SIGILL that is not ours to the host's disposition.
void ForwardSigill(int sig, siginfo_t *info, void *context) {
    if (void (*const action)(int, siginfo_t *, void *) = host.action.load()) {
        action(sig, info, context);
        return;
    }
    void (*const handler)(int) = host.handler.load();
    if (handler == SIG_IGN) return;
    if (handler == SIG_DFL || handler == nullptr) {
        // The default action ends the process.  Put it back and raise the
        // signal again: it is delivered as soon as this handler returns (a
        // fault that returns also repeats and meets the default action).
        struct sigaction fallback = {};
        fallback.sa_handler = SIG_DFL;
        sigemptyset(&fallback.sa_mask);
        sigaction(SIGILL, &fallback, nullptr);
        raise(SIGILL);
        return;
    }
    handler(sig);
}

void OnSigill(int sig, siginfo_t *info, void *context) {
    const bool ours = guardArmed.load() != 0 && info != nullptr && info->si_code > 0 &&
                      info->si_addr == guardSite.load() && pthread_equal(pthread_self(), guardOwner.load()) != 0;
    if (ours) {
        guardArmed.store(0);
        siglongjmp(guardJump, 1); // restores the signal mask saved by sigsetjmp
    }
    ForwardSigill(sig, info, context);
}

// Installs the guard's handler.  The disposition it replaces is the host's,
// unless it is the guard's own handler (left in place in a child forked while
// its parent probed, or put back by a host that had saved it): then the host's
// is the one found before.
bool InstallGuard(const struct sigaction &guard) {
    struct sigaction found;
    if (sigaction(SIGILL, nullptr, &found) != 0) return false;
    if (!IsGuardHandler(found)) RememberHost(found);
    struct sigaction replaced;
    if (sigaction(SIGILL, &guard, &replaced) != 0) return false;
    if (!IsGuardHandler(replaced) && !SameDisposition(replaced, found)) RememberHost(replaced); // changed meanwhile
    return true;
}

// Puts the host's disposition back where the guard's handler is still in
// place; a handler that the host installed meanwhile from another thread
// stays.  sigaction has no compare-and-swap: a handler installed between the
// look and the exchange is replaced for a moment and put back at once.
void RemoveGuard() {
    struct sigaction now;
    if (sigaction(SIGILL, nullptr, &now) != 0 || !IsGuardHandler(now)) return;
    struct sigaction put = hostAction;
    struct sigaction replaced;
    if (sigaction(SIGILL, &put, &replaced) != 0) return;
    for (int round = 0; round < 16 && !IsGuardHandler(replaced); ++round) {
        const struct sigaction written = put;
        put = replaced;
        if (sigaction(SIGILL, &put, &replaced) != 0 || SameDisposition(replaced, written)) return;
    }
}

void *SiteOf(CpuTestInstruction test) {
    void (*site)() = AudCpuTestIllegal;
    if (test == CpuTestInstruction::kSse) site = AudCpuTestSse;
    if (test == CpuTestInstruction::kSse2) site = AudCpuTestSse2;
    if (test == CpuTestInstruction::kAvx2) site = AudCpuTestAvx2;
    if (test == CpuTestInstruction::kAvx512) site = AudCpuTestAvx512;
    return reinterpret_cast<void *>(site);
}

class GuardLock {
public:
    GuardLock() { pthread_mutex_lock(&guardMutex); }
    ~GuardLock() { pthread_mutex_unlock(&guardMutex); }
    GuardLock(const GuardLock &) = delete;
    GuardLock &operator=(const GuardLock &) = delete;
};

} // namespace

void CpuGuardAfterForkInChild() {
    // fork copies the dispositions before the memory, while the parent's other
    // threads run on: what the child's memory says of the guard may be later
    // than its disposition.  The disposition the child has decides.
    struct sigaction now;
    if (sigaction(SIGILL, nullptr, &now) == 0 && IsGuardHandler(now)) sigaction(SIGILL, &hostAction, nullptr);
    guardArmed.store(0);
    // The thread that held the mutex does not exist in the child.
    static const pthread_mutex_t unlocked = PTHREAD_MUTEX_INITIALIZER;
    guardMutex = unlocked;
}

int32_t CpuGuardExecute(CpuTestInstruction test) {
    GuardLock lock;
    void (*const volatile run)() = reinterpret_cast<void (*)()>(SiteOf(test));
    guardSite.store(reinterpret_cast<void *>(run));
    guardOwner.store(pthread_self());

    struct sigaction action = {};
    action.sa_sigaction = OnSigill;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    // Without the guard the instruction cannot be tried safely: count it as
    // refused, which keeps the lower tier's kernels.
    if (!InstallGuard(action)) return 1;

    // A fault while SIGILL is blocked would end the process whatever the
    // handler: unblock it in this thread for the test, as the host had it after.
    sigset_t onlySigill;
    sigset_t hostMask;
    sigemptyset(&onlySigill);
    sigaddset(&onlySigill, SIGILL);
    pthread_sigmask(SIG_UNBLOCK, &onlySigill, &hostMask);

    volatile int32_t refused = 0;
    if (sigsetjmp(guardJump, 1) == 0) {
        guardArmed.store(1);
        run();
        guardArmed.store(0);
    } else {
        refused = 1;
    }
    pthread_sigmask(SIG_SETMASK, &hostMask, nullptr);
    RemoveGuard();
    return refused;
}
