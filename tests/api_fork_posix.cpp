// A process that forks while another of its threads is inside the first
// open's probe: the child inherits a dispatch in progress that no thread of
// its own will finish, and the guard's SIGILL handler and lock with it.  The
// child's first open must still return, probe for itself and leave SIGILL to
// the host, in both families.
//
// The probing thread is held inside the probe by this program's own
// sigaction, which the library calls instead of the C library's: when the
// guard installs its SIGILL handler, the call sleeps until the test lets it go.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "audproc.h"
#include "test_support.h"

namespace {

std::atomic<int> holdArmed{0}; // hold the next installation of a SIGILL handler
std::atomic<int> held{0};      // a thread is being held
std::atomic<int> letGo{0};

void Nap() {
    const struct timespec nap = {0, 1000 * 1000};
    nanosleep(&nap, nullptr);
}

} // namespace

extern "C" int sigaction(int sig, const struct sigaction *action, struct sigaction *old) {
    using Real = int (*)(int, const struct sigaction *, struct sigaction *);
    static Real real = nullptr; // constant-initialised: no guard
    if (real == nullptr) real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "sigaction"));
    const int result = real(sig, action, old);
    const bool installsAHandler = sig == SIGILL && action != nullptr && (action->sa_flags & SA_SIGINFO) != 0;
    if (installsAHandler && holdArmed.exchange(0) != 0) {
        held.store(1);
        while (letGo.load() == 0)
            Nap();
    }
    return result;
}

namespace {

enum Family { kProcessor, kMixer };

// The family's first open (and a frame, and the close): 0 when all went well.
int OpenUseClose(Family family) {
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

// What the child does: its first open must return (an alarm ends a child
// that hangs), work, and leave SIGILL as the host had it.
[[noreturn]] void Child(Family family) {
    alarm(10);
    int code = OpenUseClose(family);
    if (code == 0) code = OpenUseClose(family) == 0 ? 0 : 4; // and the next open too
    struct sigaction after;
    sigaction(SIGILL, nullptr, &after);
    if (code == 0 && (after.sa_handler != SIG_DFL || (after.sa_flags & SA_SIGINFO) != 0)) code = 5;
    _exit(code);
}

} // namespace

TEST(Fork, DuringTheFirstOpenTheChildsFirstOpenStillReturns) {
    // The child inherits the half-made instance of the parent's prober and
    // leaves without the parent's threads: memcheck would count both as leaks.
    if (audtest::RunningOnValgrind()) GTEST_SKIP() << "a forked child's inherited blocks are leaks to memcheck";
    // The probe confirms SSE and the features above it with guarded test
    // instructions; on a processor that reports none of them (the qemu stage's
    // Pentium II) the first open runs no guard that could hold it.
    __builtin_cpu_init();
    if (!__builtin_cpu_supports("sse")) GTEST_SKIP() << "this processor reports no SSE: the probe installs no guard";
    for (Family family : {kProcessor, kMixer}) {
        const char *name = family == kProcessor ? "processor" : "mixer";
        held.store(0);
        letGo.store(0);
        holdArmed.store(1);
        int parentCode = -1;
        std::thread prober([&] { parentCode = OpenUseClose(family); });
        for (int waited = 0; held.load() == 0 && waited < 20000; ++waited)
            Nap();
        ASSERT_EQ(held.load(), 1) << name << ": the first open never reached the guard";

        const pid_t child = fork();
        if (child == 0) Child(family);
        letGo.store(1);
        prober.join();
        EXPECT_EQ(parentCode, 0) << name;
        ASSERT_GT(child, 0);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status)) << name << ": the child hung or crashed (signal "
                                       << (WIFSIGNALED(status) ? WTERMSIG(status) : 0) << ")";
        if (WIFEXITED(status)) {
            EXPECT_EQ(WEXITSTATUS(status), 0) << name;
        }
    }
}
