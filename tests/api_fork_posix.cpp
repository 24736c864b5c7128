// A process that forks while another of its threads is inside the first
// open's probe: the child inherits a dispatch in progress that no thread of
// its own will finish, and the guard's SIGILL handler and lock with it.  The
// child's first open must still return, probe for itself and leave SIGILL to
// the host, in both families.  A child forked after the dispatch has finished
// keeps its parent's tables and probes nothing.
//
// Each case runs in a fresh process of its own, one family at a time, so
// that what one family's first open prepares for a fork cannot stand in for
// the other's.  The probing thread is held inside the probe by this
// program's own sigaction (sigill_hook.h): when the guard installs its
// SIGILL handler, the call sleeps until the test lets it go.
#include <gtest/gtest.h>

#include <thread>

#include "api_first_open.h"
#include "test_support.h"

using audfirst::ExitedWith;
using audfirst::Family;
using audfirst::InFreshProcess;
using audfirst::kMixer;
using audfirst::kProcessor;
using audfirst::OpenUseClose;

namespace {

// What the child does: its first open must return (an alarm ends a child
// that hangs), work, and leave SIGILL as the host had it.
[[noreturn]] void Child(Family family) {
    alarm(10);
    int code = OpenUseClose(family);
    if (code == 0) code = OpenUseClose(family) == 0 ? 0 : 4; // and the next open too
    if (code == 0 && !audfirst::SigillIsDefault()) code = 5;
    _exit(code);
}

// In a fresh process: the family's first open, held in its probe while this
// thread forks.  Exits with 0 when parent and child both did well.
[[noreturn]] void ForkDuringTheFirstOpen(Family family) {
    audhook::HoldNextInstall();
    int parentCode = -1;
    std::thread prober([&] { parentCode = OpenUseClose(family); });
    if (!audhook::WaitUntilHeld()) _exit(20); // the first open never reached the guard
    const pid_t child = fork();
    if (child == 0) Child(family);
    audhook::LetGo();
    prober.join();
    if (parentCode != 0) _exit(21);
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child) _exit(22);
    if (!WIFEXITED(status)) _exit(23); // the child hung or crashed
    _exit(WEXITSTATUS(status));
}

// In a fresh process: both first opens, then a fork.  The child's opens
// install no SIGILL handler (its tables are final), and work.
[[noreturn]] void ForkAfterTheDispatch() {
    if (OpenUseClose(kProcessor) != 0 || OpenUseClose(kMixer) != 0) _exit(30);
    if (audhook::hook.installs.load() == 0) _exit(31); // this process probed
    audhook::hook.installs.store(0);
    const pid_t child = fork();
    if (child == 0) {
        alarm(10);
        if (OpenUseClose(kProcessor) != 0 || OpenUseClose(kMixer) != 0) _exit(32);
        _exit(audhook::hook.installs.load() == 0 ? 0 : 33);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) _exit(34);
    _exit(WEXITSTATUS(status));
}

} // namespace

TEST(Fork, DuringTheFirstOpenTheChildsFirstOpenStillReturns) {
    // The child inherits the half-made instance of the parent's prober and
    // leaves without the parent's threads: memcheck would count both as leaks.
    if (audtest::RunningOnValgrind()) GTEST_SKIP() << "a forked child's inherited blocks are leaks to memcheck";
    if (!audfirst::ProbeInstallsItsGuard()) GTEST_SKIP() << audfirst::kNoGuard;
    for (Family family : {kProcessor, kMixer}) {
        const int status = InFreshProcess([&] { ForkDuringTheFirstOpen(family); });
        EXPECT_TRUE(ExitedWith(status, 0))
            << audfirst::Name(family) << ": " << audfirst::StatusText(status)
            << " (exit 20: no probe; 21: the parent's open failed; 23: the child hung or crashed; 1 to 5: the "
               "child's opens failed or it kept the probe's handler)";
    }
}

TEST(Fork, AfterTheDispatchTheChildProbesNothing) {
    if (audtest::RunningOnValgrind()) GTEST_SKIP() << "a forked child's inherited blocks are leaks to memcheck";
    if (!audfirst::ProbeInstallsItsGuard()) GTEST_SKIP() << audfirst::kNoGuard;
    const int status = InFreshProcess(ForkAfterTheDispatch);
    EXPECT_TRUE(ExitedWith(status, 0)) << audfirst::StatusText(status)
                                       << " (exit 31: this process installed no SIGILL handler; 33: the child did)";
}
