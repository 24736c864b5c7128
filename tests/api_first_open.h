// What the programs that test the first opens of a process (fork, the host's
// SIGILL disposition) share: a first open of either family with one frame,
// fresh processes to run it in, and a wrapper of the C library's sigaction
// that watches the CPU probe install its SIGILL handler.
//
// The wrapper is the program's own sigaction, which the library calls
// instead of the C library's: include this header from one source file of a
// program only.  It counts the SIGILL handlers installed with SA_SIGINFO (the
// probe's kind; the tests' own handlers are plain ones), keeps the last of
// them, and can hold the thread that installs the next one inside the call,
// after the handler is in place, until the test lets it go.
#pragma once

#include <dlfcn.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>

#include "audproc.h"

namespace audfirst {

struct HookState {
    std::atomic<int> holdArmed{0}; // hold the next installation of a SIGILL handler
    std::atomic<int> held{0};      // a thread is being held
    std::atomic<int> letGo{0};
    std::atomic<int> installs{0};
    struct sigaction last {}; // the last handler installed (written by the installing thread)
};
inline HookState hook;

inline void Nap(long microseconds) {
    const struct timespec nap = {0, microseconds * 1000};
    nanosleep(&nap, nullptr);
}

// Holds the next thread that installs a SIGILL handler (SA_SIGINFO) in its
// sigaction call until LetGo.  WaitUntilHeld: true once a thread is held.
inline void HoldNextInstall() {
    hook.held.store(0);
    hook.letGo.store(0);
    hook.holdArmed.store(1);
}
inline bool WaitUntilHeld() {
    for (int waited = 0; hook.held.load() == 0 && waited < 20000; ++waited)
        Nap(1000);
    return hook.held.load() != 0;
}
inline void LetGo() { hook.letGo.store(1); }

} // namespace audfirst

extern "C" int sigaction(int sig, const struct sigaction *action, struct sigaction *old) {
    using Real = int (*)(int, const struct sigaction *, struct sigaction *);
    static Real real = nullptr; // constant-initialised: no guard
    if (real == nullptr) real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "sigaction"));
    const int result = real(sig, action, old);
    const bool installsAHandler = sig == SIGILL && action != nullptr && (action->sa_flags & SA_SIGINFO) != 0;
    if (installsAHandler) {
        audfirst::hook.last = *action;
        audfirst::hook.installs.fetch_add(1);
        if (audfirst::hook.holdArmed.exchange(0) != 0) {
            audfirst::hook.held.store(1);
            while (audfirst::hook.letGo.load() == 0)
                audfirst::Nap(1000);
        }
    }
    return result;
}

namespace audfirst {

enum Family { kProcessor, kMixer };
inline const char *Name(Family family) { return family == kProcessor ? "processor" : "mixer"; }

// An open of the family (the process's first one runs the probe), a frame,
// and the close: 0 when all went well.
inline int OpenUseClose(Family family) {
    if (family == kProcessor) {
        AudProcParams params = {0, 1, 320, 8000, 16, 1, 8000, 16, 1}; // mode 1: mean power
        AudProcInstance *processor = nullptr;
        if (AudProcOpen(&processor, &params) != 0) return 1;
        int16_t in[160];
        for (int i = 0; i < 160; ++i)
            in[i] = static_cast<int16_t>(i % 2 == 0 ? 1000 : -1000);
        int16_t out[160] = {};
        AudProcLevelResult level = {0, 1, 0};
        AudProcInput input = {0, in, out, 0, 0, 16, 16};
        AudProcOutput output = {0, -1, 0, &level};
        if (AudProcess(processor, &input, &output) != 0 || level.power == 0) return 2;
        return AudProcClose(processor) == 0 ? 0 : 3;
    }
    static const int params = 0;
    AudMixInstance *mixer = nullptr;
    if (AudMixOpen(&mixer, &params) != 0) return 1;
    int16_t samples[8] = {100, 200, 300, 400, 500, 600, 700, 800};
    int16_t own[8] = {};
    int16_t total[8] = {};
    AudMixInput input = {samples, 256};
    AudMixOutput output = {own};
    AudMixOutput totalOut = {total};
    AudMixInput *inputs[AUDMIX_MAX_CHANNELS] = {&input};
    AudMixOutput *outputs[AUDMIX_MAX_CHANNELS] = {&output};
    AudMixFrame frame = {0, inputs, 1u, outputs, &totalOut, 8};
    if (AudMixProcess(mixer, &frame, nullptr) != 0) return 2;
    for (int i = 0; i < 8; ++i) {
        if (total[i] != samples[i] || own[i] != 0) return 2;
    }
    return AudMixClose(mixer) == 0 ? 0 : 3;
}

// The disposition of SIGILL is the default one.
inline bool SigillIsDefault() {
    struct sigaction now;
    sigaction(SIGILL, nullptr, &now);
    return now.sa_handler == SIG_DFL && (now.sa_flags & SA_SIGINFO) == 0;
}

// Sends this process a SIGILL, which must end it; exits with 70 if it does not.
// No core file is written (a limit of 1 also stops a dump to a pipe).
[[noreturn]] inline void DieOfSigill() {
    const struct rlimit noCore = {1, 1};
    setrlimit(RLIMIT_CORE, &noCore);
    kill(getpid(), SIGILL);
    _exit(70);
}

// Runs body (which must end with _exit) in a child of this process and
// returns the child's wait status.  The test programs never open anything in
// their own process, so each child starts with the library as a fresh process
// has it: no dispatch run, no fork handler registered.
template <typename Body> int InFreshProcess(Body body) {
    const pid_t child = fork();
    if (child == 0) {
        body();
        _exit(99);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child) return -1;
    return status;
}

inline bool DiedOf(int status, int sig) { return status != -1 && WIFSIGNALED(status) && WTERMSIG(status) == sig; }
inline bool ExitedWith(int status, int code) {
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == code;
}

} // namespace audfirst
