// The host's SIGILL disposition through the first opens of a process, during
// which the CPU probe installs a SIGILL handler of its own for a few
// microseconds at a time.  Whatever happens meanwhile, the host keeps its
// disposition and a SIGILL that is not the probe's meets it:
//
// - a child forked at any moment of the first opens (fork copies the
//   dispositions and the memory at different moments, so the child may start
//   with the probe's handler in place while its memory says no probe runs):
//   after its own first opens, a SIGILL it sends itself ends it as the default
//   disposition does, never loops in the handler or overflows the stack;
// - the probe's handler found in place at a probe (as such a child has it)
//   is never saved as the host's, nor called as the host's;
// - a handler that the host installs from another thread while a probe runs
//   is still in place when the opens return.
//
// Every case runs its first opens in fresh processes (audfirst::InFreshProcess).
#include <gtest/gtest.h>

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <random>
#include <thread>
#include <vector>

#include "api_first_open.h"
#include "test_support.h"

using audfirst::DiedOf;
using audfirst::ExitedWith;
using audfirst::InFreshProcess;
using audfirst::kMixer;
using audfirst::kProcessor;
using audfirst::OpenUseClose;

namespace {

// A child that has not died within this many seconds hangs (SIGALRM ends it).
constexpr unsigned kChildSeconds = 2;

// Fresh processes per random test: AUDPROC_FORK_TRIALS, else 400 (50 under
// ThreadSanitizer, whose forks are slow and which looks for races, not for
// rare timings).
int Trials() {
    const char *text = std::getenv("AUDPROC_FORK_TRIALS");
    const int trials = text != nullptr ? std::atoi(text) : 0;
#if defined(__SANITIZE_THREAD__)
    return trials > 0 ? trials : 50;
#else
    return trials > 0 ? trials : 400;
#endif
}

std::atomic<int> hostSigills{0};
void HostHandler(int) { hostSigills.fetch_add(1); }
void OtherHostHandler(int) { hostSigills.fetch_add(1000); }

void Install(void (*handler)(int)) {
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    sigaction(SIGILL, &action, nullptr);
}

void (*CurrentPlainHandler())(int) {
    struct sigaction now;
    sigaction(SIGILL, nullptr, &now);
    return (now.sa_flags & SA_SIGINFO) != 0 ? nullptr : now.sa_handler;
}

double Now() {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

void SpinFor(double seconds) {
    const double until = Now() + seconds;
    while (Now() < until) {
    }
}

// Threads that make first opens together, released at once: thread i opens
// the processor for even i + first, the mixer for odd; a single thread opens
// both, in the order `first` names.
class Openers {
public:
    Openers(int count, int first) {
        for (int i = 0; i < count; ++i) {
            threads_.emplace_back([this, i, first, count] {
                while (go_.load() == 0) {
                }
                int failed = 0;
                if (count == 1) {
                    failed |= OpenUseClose(first == 0 ? kProcessor : kMixer);
                    failed |= OpenUseClose(first == 0 ? kMixer : kProcessor);
                } else {
                    failed |= OpenUseClose((i + first) % 2 == 0 ? kProcessor : kMixer);
                }
                if (failed != 0) failures_.fetch_add(1);
                done_.fetch_add(1);
            });
        }
    }
    void Go() { go_.store(1); }
    bool Done() const { return done_.load() == static_cast<int>(threads_.size()); }
    int Join() {
        for (std::thread &t : threads_)
            t.join();
        return failures_.load();
    }

private:
    std::atomic<int> go_{0};
    std::atomic<int> failures_{0};
    std::atomic<int> done_{0};
    std::vector<std::thread> threads_;
};

// What became of the children of one trial of the fork test.
struct Outcomes {
    int children = 0;
    int diedOfSigill = 0;
    int hung = 0;       // ended by the alarm
    int otherDeath = 0; // another signal (a stack overflow: SIGSEGV)
    int survived = 0;   // the SIGILL did not end it, or an open failed
};

// A child forked during the first opens of its parent: its own first opens,
// then a SIGILL that must end it.
[[noreturn]] void ForkedChild() {
    alarm(kChildSeconds);
    if (OpenUseClose(kProcessor) != 0 || OpenUseClose(kMixer) != 0) _exit(71);
    audfirst::DieOfSigill();
}

constexpr size_t kForksPerTrial = 12;

// One trial, in a fresh process: `openers` threads make the first opens
// while this thread, from `offset` seconds after it let them go, forks one
// child after another until they are done.  Writes the outcomes to fd.
[[noreturn]] void ForkTrial(int openers, int first, double offset, int fd) {
    Openers threads(openers, first);
    std::vector<pid_t> children;
    const double start = Now();
    threads.Go();
    SpinFor(offset - (Now() - start));
    do {
        const pid_t child = fork();
        if (child == 0) ForkedChild();
        if (child > 0) children.push_back(child);
    } while (!threads.Done() && children.size() < kForksPerTrial);
    Outcomes outcomes;
    outcomes.survived = threads.Join();
    for (pid_t child : children) {
        int status = 0;
        if (waitpid(child, &status, 0) != child) continue;
        ++outcomes.children;
        if (DiedOf(status, SIGILL)) {
            ++outcomes.diedOfSigill;
        } else if (DiedOf(status, SIGALRM)) {
            ++outcomes.hung;
        } else if (WIFSIGNALED(status)) {
            ++outcomes.otherDeath;
        } else {
            ++outcomes.survived;
        }
    }
    _exit(write(fd, &outcomes, sizeof outcomes) == static_cast<ssize_t>(sizeof outcomes) ? 0 : 1);
}

} // namespace

TEST(HostSigill, ChildrenForkedDuringTheFirstOpensDieOfTheirOwnSigill) {
    if (audtest::RunningOnValgrind()) GTEST_SKIP() << "a forked child's inherited blocks are leaks to memcheck";
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer's heap is not fork-safe: a child forked while another thread allocates can "
                    "wait for ever on a lock of the heap (the C library's heap takes its locks around fork)";
#endif
    const int trials = Trials();
    std::mt19937 rng(19);
    Outcomes all;
    for (int trial = 0; trial < trials; ++trial) {
        const int openers = 1 + trial % 16;
        // The probes begin some hundreds of microseconds after the openers
        // are let go, and a fork takes some tens, about as long as the probe
        // of one family: the first fork at a random moment, the others back
        // to back.
        std::uniform_real_distribution<double> offset(50e-6, 500e-6);
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        const int status = InFreshProcess([&] {
            close(fds[0]);
            ForkTrial(openers, trial / 16 % 2, offset(rng), fds[1]);
        });
        close(fds[1]);
        Outcomes got;
        const bool read_ = read(fds[0], &got, sizeof got) == static_cast<ssize_t>(sizeof got);
        close(fds[0]);
        ASSERT_TRUE(ExitedWith(status, 0) && read_) << "trial " << trial << " itself failed";
        all.children += got.children;
        all.diedOfSigill += got.diedOfSigill;
        all.hung += got.hung;
        all.otherDeath += got.otherDeath;
        all.survived += got.survived;
    }
    EXPECT_EQ(all.diedOfSigill, all.children)
        << "of " << all.children << " children forked during the first opens of " << trials << " processes, "
        << all.hung << " hung, " << all.otherDeath << " died of another signal and " << all.survived
        << " survived their SIGILL or failed an open";
}

namespace {

// The probe's handler, as the first processor open installed it.  In a fresh
// process: opens the processor, then puts that handler back in place.
void LeaveTheProbesHandlerInPlace() {
    audhook::hook.installs.store(0);
    if (OpenUseClose(kProcessor) != 0 || audhook::hook.installs.load() == 0) _exit(72);
    if (!audfirst::SigillIsDefault()) _exit(73);
    const struct sigaction probes = audhook::hook.last;
    sigaction(SIGILL, &probes, nullptr);
}

} // namespace

// The probe's handler in place when no probe runs: what a child forked at the
// wrong moment starts with (the random test above meets it by chance only).
TEST(HostSigill, TheProbesHandlerFoundInPlaceIsNeverTakenForTheHosts) {
    if (audtest::RunningOnValgrind()) GTEST_SKIP() << "a forked child's inherited blocks are leaks to memcheck";
    if (!audfirst::ProbeInstallsItsGuard()) GTEST_SKIP() << audfirst::kNoGuard;
    struct Case {
        const char *what;
        void (*after)(); // with the probe's handler in place
    };
    const Case cases[] = {
        {"the mixer's first open probes", [] { OpenUseClose(kMixer); }},
        {"a forked child probes",
         [] {
             const pid_t child = fork();
             if (child == 0) {
                 if (!audfirst::SigillIsDefault()) _exit(74); // the fork handler puts the host's back
                 alarm(kChildSeconds);
                 OpenUseClose(kMixer);
                 audfirst::DieOfSigill();
             }
             int status = 0;
             waitpid(child, &status, 0);
             if (ExitedWith(status, 74)) _exit(74);
             if (!DiedOf(status, SIGILL)) _exit(75);
         }},
    };
    for (const Case &c : cases) {
        const int status = InFreshProcess([&] {
            alarm(kChildSeconds);
            LeaveTheProbesHandlerInPlace();
            c.after();
            audfirst::DieOfSigill();
        });
        EXPECT_TRUE(DiedOf(status, SIGILL))
            << c.what << ": " << (WIFSIGNALED(status) ? "killed by signal " : "exit code ")
            << (WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status))
            << " (14: hung in the handler, 11: its stack overflowed, 72: the first open installed no handler, "
               "74: the child kept the probe's handler)";
    }
}

// The host's handler goes in while the probe's is in place, before the test
// instruction runs: on a processor that refuses an instruction its CPUID
// reports, that fault would reach the host's handler (docs/host-guide.md);
// here the instruction runs.  The guard's own tests hold it after a fault
// that was delivered (test_cpu_guard_posix).
TEST(HostSigill, AHandlerInstalledWhileTheProbeRunsStays) {
    if (audtest::RunningOnValgrind()) GTEST_SKIP() << "a forked child's inherited blocks are leaks to memcheck";
    if (!audfirst::ProbeInstallsItsGuard()) GTEST_SKIP() << audfirst::kNoGuard;
    for (audfirst::Family family : {kProcessor, kMixer}) {
        const int status = InFreshProcess([&] {
            alarm(kChildSeconds);
            audhook::HoldNextInstall();
            int opened = -1;
            std::thread prober([&] { opened = OpenUseClose(family); });
            if (!audhook::WaitUntilHeld()) _exit(80);
            Install(HostHandler); // while the probe's handler is in place
            audhook::LetGo();
            prober.join();
            if (opened != 0) _exit(81);
            if (CurrentPlainHandler() != HostHandler) _exit(82);
            hostSigills.store(0);
            raise(SIGILL);
            _exit(hostSigills.load() == 1 ? 0 : 83);
        });
        EXPECT_TRUE(ExitedWith(status, 0))
            << audfirst::Name(family) << ": " << audfirst::StatusText(status)
            << " (exit 80: no first open installed the probe's handler, 82: the host's handler was lost, signal 14: "
               "hung)";
    }
}

TEST(HostSigill, HandlersInstalledAtRandomMomentsOfTheFirstOpensStay) {
    if (audtest::RunningOnValgrind()) GTEST_SKIP() << "a forked child's inherited blocks are leaks to memcheck";
    const int trials = Trials();
    std::mt19937 rng(21);
    // Mostly while the probes run (see the fork test above).
    std::uniform_real_distribution<double> moment(100e-6, 600e-6);
    int lost = 0;
    for (int trial = 0; trial < trials; ++trial) {
        const int openers = 1 + trial % 16;
        const double at = moment(rng);
        const int status = InFreshProcess([&] {
            alarm(kChildSeconds);
            Install(OtherHostHandler);
            Openers threads(openers, trial / 16 % 2);
            const double start = Now();
            threads.Go();
            SpinFor(at - (Now() - start));
            Install(HostHandler);
            if (threads.Join() != 0) _exit(81);
            _exit(CurrentPlainHandler() == HostHandler ? 0 : 82);
        });
        ASSERT_TRUE(ExitedWith(status, 0) || ExitedWith(status, 82))
            << "trial " << trial << ": " << audfirst::StatusText(status);
        if (ExitedWith(status, 82)) ++lost;
    }
    EXPECT_EQ(lost, 0) << "the host's handler was lost in " << lost << " of " << trials << " processes";
}
