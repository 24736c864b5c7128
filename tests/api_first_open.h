// What the programs that test the first opens of a process (fork, the host's
// SIGILL disposition) share: a first open of either family with one frame,
// fresh processes to run it in, whether the probe installs its guard at all,
// and the wrapper of sigaction that watches it do so (sigill_hook.h: include
// this header from one source file of a program only).
#pragma once

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "audproc.h"
#include "sigill_hook.h"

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

// Whether a first open installs the probe's guard at all.  The probe runs a
// test instruction only for a feature that CPUID reports, and every such
// feature comes with SSE: on a processor without SSE (the qemu stage's
// Pentium II) no first open installs a SIGILL handler, and a test of that
// handler against the host's has nothing to test.  The compiler's own view of
// the processor is the oracle.
inline bool ProbeInstallsItsGuard() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("sse") != 0;
}
inline constexpr const char *kNoGuard = "this processor reports no SSE: no first open installs the probe's guard";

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

// A wait status as words: "exit N", "signal N" or "no status".
inline std::string StatusText(int status) {
    if (status != -1 && WIFEXITED(status)) return "exit " + std::to_string(WEXITSTATUS(status));
    if (status != -1 && WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
    return "no status";
}

inline bool DiedOf(int status, int sig) { return status != -1 && WIFSIGNALED(status) && WTERMSIG(status) == sig; }
inline bool ExitedWith(int status, int code) {
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == code;
}

} // namespace audfirst
