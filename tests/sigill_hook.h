// A wrapper of the C library's sigaction that watches the CPU guard handle
// SIGILL, for the programs that test the guard's handler against the host's.
//
// The wrapper is the program's own sigaction, which the library calls
// instead of the C library's: include this header from one source file of a
// program only.  It counts the SIGILL handlers installed with SA_SIGINFO (the
// guard's kind), keeps the last of them, and can hold a thread inside one of
// its calls until the test lets it go:
//
// - HoldNextInstall: the next thread that installs such a handler, after the
//   handler is in place (the guard's handler installed, its test
//   instruction not yet run);
// - HoldNextLookAfterInstall: a thread that installed such a handler, at its
//   next look at the disposition, before the look is made (the guard looks
//   before it puts the host's disposition back, after its test instruction
//   has run: with a faulting instruction, after the fault was delivered and
//   caught).
#pragma once

#include <dlfcn.h>
#include <signal.h>
#include <time.h>

#include <atomic>

namespace audhook {

enum Hold { kNoHold, kHoldInstall, kHoldLookAfterInstall };

struct HookState {
    std::atomic<int> holdArmed{kNoHold}; // which call to hold next
    std::atomic<int> held{0};            // a thread is being held
    std::atomic<int> letGo{0};
    std::atomic<int> installs{0};
    struct sigaction last {}; // the last handler installed (written by the installing thread)
};
inline HookState hook;
// This thread installed a handler since a hold of its next look was armed.
inline thread_local bool installedSinceArmed = false;

inline void Nap(long microseconds) {
    const struct timespec nap = {0, microseconds * 1000};
    nanosleep(&nap, nullptr);
}

inline void Arm(Hold hold) {
    hook.held.store(0);
    hook.letGo.store(0);
    hook.holdArmed.store(hold);
}
inline void HoldNextInstall() { Arm(kHoldInstall); }
inline void HoldNextLookAfterInstall() { Arm(kHoldLookAfterInstall); }
// True once a thread is held (gives up after about 20 s).
inline bool WaitUntilHeld() {
    for (int waited = 0; hook.held.load() == 0 && waited < 20000; ++waited)
        Nap(1000);
    return hook.held.load() != 0;
}
inline void LetGo() { hook.letGo.store(1); }

inline void HoldIf(Hold hold) {
    int armed = hold;
    if (!hook.holdArmed.compare_exchange_strong(armed, kNoHold)) return;
    hook.held.store(1);
    while (hook.letGo.load() == 0)
        Nap(1000);
}

} // namespace audhook

extern "C" int sigaction(int sig, const struct sigaction *action, struct sigaction *old) {
    using Real = int (*)(int, const struct sigaction *, struct sigaction *);
    static Real real = nullptr; // constant-initialised: no guard
    if (real == nullptr) real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "sigaction"));
    // A look is held before it is made, so that it sees what was installed
    // while the thread was held.
    if (sig == SIGILL && action == nullptr && audhook::installedSinceArmed) {
        audhook::installedSinceArmed = false;
        audhook::HoldIf(audhook::kHoldLookAfterInstall);
    }
    const int result = real(sig, action, old);
    if (sig == SIGILL && action != nullptr && (action->sa_flags & SA_SIGINFO) != 0) {
        audhook::hook.last = *action;
        audhook::hook.installs.fetch_add(1);
        if (audhook::hook.holdArmed.load() == audhook::kHoldLookAfterInstall) audhook::installedSinceArmed = true;
        audhook::HoldIf(audhook::kHoldInstall);
    }
    return result;
}
