// How a late comer waits for the first dispatch: a short spin, then naps, so
// that it gives the processor back to the thread that is probing.  The
// oracle is the waiter's own CPU time: a waiter that spins for the whole wait
// uses about as much CPU as the wait lasts; one that naps, a small part.  A
// real-time (SCHED_FIFO) waiter on the prober's CPU makes the difference
// decisive: spinning, it keeps the prober off that CPU until the kernel's
// real-time throttling steps in (about a second), or for ever without it.
#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "dispatch.h"
#include "test_support.h"

namespace {

double Seconds(clockid_t clock) {
    struct timespec now;
    clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

// One wait of a late comer: its length and the CPU time the waiter used.
struct Wait {
    uint32_t result = 99;
    double wall = 0;
    double cpu = 0;
};
Wait WaitForTheDispatch(std::atomic<uint32_t> &state, AudProcKernelTable &table, DispatchProbeFn probe) {
    Wait wait;
    const double wall = Seconds(CLOCK_MONOTONIC);
    const double cpu = Seconds(CLOCK_THREAD_CPUTIME_ID);
    wait.result = AudProcDispatchRun(state, table, probe);
    wait.cpu = Seconds(CLOCK_THREAD_CPUTIME_ID) - cpu;
    wait.wall = Seconds(CLOCK_MONOTONIC) - wall;
    return wait;
}

uint32_t MustNotRun() { return 0xDEADu; }

// A probe that needs 20 ms of processor time of its own thread.
std::atomic<int> probing{0};
uint32_t BusyProbe() {
    probing.store(1);
    const double start = Seconds(CLOCK_THREAD_CPUTIME_ID);
    while (Seconds(CLOCK_THREAD_CPUTIME_ID) - start < 0.020) {
    }
    return 0x88u;
}

bool PinToCpu(int cpu) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    return pthread_setaffinity_np(pthread_self(), sizeof set, &set) == 0;
}

} // namespace

TEST(DispatchWait, LateComerNapsInsteadOfSpinning) {
    if (audtest::RunningOnValgrind()) GTEST_SKIP() << "valgrind's processor times say nothing here";
    std::atomic<uint32_t> state{kDispatchClaimed}; // claimed by "someone else"
    AudProcKernelTable table = kAudKernelTiers[kAudTierGeneric].proc;
    Wait wait;
    std::thread lateComer([&] { wait = WaitForTheDispatch(state, table, MustNotRun); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    state.store(kDispatchClaimed | kDispatchFinished, std::memory_order_release);
    lateComer.join();
    EXPECT_EQ(wait.result, 0u);
    EXPECT_GE(wait.wall, 0.15);
    EXPECT_LT(wait.cpu, 0.25 * wait.wall)
        << "the waiter used " << wait.cpu << " s of CPU in a wait of " << wait.wall << " s";
}

TEST(DispatchWait, RealTimeWaiterOnTheProbersCpuReturnsPromptly) {
    if (audtest::RunningOnValgrind()) GTEST_SKIP() << "valgrind runs one thread at a time";
    cpu_set_t allowed;
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    int cpu = 0;
    while (cpu < CPU_SETSIZE && !CPU_ISSET(cpu, &allowed))
        ++cpu;
    ASSERT_LT(cpu, CPU_SETSIZE);

    std::atomic<uint32_t> state{0};
    AudProcKernelTable table = {nullptr, nullptr, nullptr};
    probing.store(0);
    uint32_t proberResult = 0;
    std::thread prober([&] {
        if (PinToCpu(cpu)) proberResult = AudProcDispatchRun(state, table, BusyProbe);
    });
    while (probing.load() == 0 && state.load() == 0)
        std::this_thread::yield();

    bool realTime = false;
    Wait wait;
    std::thread waiter([&] {
        struct sched_param fifo = {};
        fifo.sched_priority = sched_get_priority_min(SCHED_FIFO);
        realTime = PinToCpu(cpu) && pthread_setschedparam(pthread_self(), SCHED_FIFO, &fifo) == 0;
        wait = WaitForTheDispatch(state, table, MustNotRun);
    });
    waiter.join();
    prober.join();
    ASSERT_EQ(proberResult, 0x88u) << "the prober could not be pinned to CPU " << cpu;
    if (!realTime) GTEST_SKIP() << "this process may not make a thread SCHED_FIFO on CPU " << cpu;
    std::printf("real-time waiter on CPU %d: waited %.4f s, used %.4f s of CPU\n", cpu, wait.wall, wait.cpu);
    EXPECT_EQ(wait.result, 0u);
    EXPECT_EQ(state.load(), 3u);
    EXPECT_TRUE(table.gainKernel != nullptr && table.powerKernel != nullptr && table.speechKernel != nullptr);
    EXPECT_LT(wait.cpu, 0.5 * wait.wall) << "the waiter used " << wait.cpu << " s of CPU in a wait of " << wait.wall
                                         << " s";
    EXPECT_LT(wait.wall, 0.5) << "a prober needing 20 ms of CPU held up a real-time waiter for " << wait.wall << " s";
}

// 64 real-time waiters on the prober's CPU: the prober runs only while all of
// them nap, so every waiter's naps must grow long enough for the prober to
// keep most of its CPU.
TEST(DispatchWait, ManyRealTimeWaitersOnTheProbersCpuLetItFinish) {
    if (audtest::RunningOnValgrind()) GTEST_SKIP() << "valgrind runs one thread at a time";
    constexpr int kWaiters = 64;
    cpu_set_t allowed;
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    int cpu = 0;
    while (cpu < CPU_SETSIZE && !CPU_ISSET(cpu, &allowed))
        ++cpu;
    ASSERT_LT(cpu, CPU_SETSIZE);

    std::atomic<uint32_t> state{0};
    AudProcKernelTable table = {nullptr, nullptr, nullptr};
    probing.store(0);
    uint32_t proberResult = 0;
    Wait prober;
    std::thread proberThread([&] {
        if (PinToCpu(cpu)) prober = WaitForTheDispatch(state, table, BusyProbe);
        proberResult = prober.result;
    });
    while (probing.load() == 0 && state.load() == 0)
        std::this_thread::yield();

    std::atomic<int> realTime{0};
    std::vector<Wait> waits(kWaiters);
    std::vector<std::thread> waiters;
    for (int i = 0; i < kWaiters; ++i) {
        waiters.emplace_back([&, i] {
            struct sched_param fifo = {};
            fifo.sched_priority = sched_get_priority_min(SCHED_FIFO);
            if (PinToCpu(cpu) && pthread_setschedparam(pthread_self(), SCHED_FIFO, &fifo) == 0) realTime.fetch_add(1);
            waits[static_cast<size_t>(i)] = WaitForTheDispatch(state, table, MustNotRun);
        });
    }
    for (std::thread &w : waiters)
        w.join();
    proberThread.join();
    ASSERT_EQ(proberResult, 0x88u) << "the prober could not be pinned to CPU " << cpu;
    if (realTime.load() != kWaiters) {
        GTEST_SKIP() << "this process may not make threads SCHED_FIFO on CPU " << cpu << " (" << realTime.load()
                     << " of " << kWaiters << ")";
    }
    double longest = 0;
    double cpuSum = 0;
    for (const Wait &w : waits) {
        EXPECT_EQ(w.result, 0u);
        longest = std::max(longest, w.wall);
        cpuSum += w.cpu;
    }
    const double keptOff = prober.wall - prober.cpu;
    std::printf("%d real-time waiters on CPU %d: the prober took %.4f s for %.4f s of CPU, the waiters %.4f s of CPU "
                "together; the last returned after %.4f s\n",
                kWaiters, cpu, prober.wall, prober.cpu, cpuSum, longest);
    // Naps of up to 1.6 ms and a wake-up of some microseconds (about 8 in a
    // virtual machine): on a quiet machine the waiters take 12-19 ms of CPU
    // together here and keep the prober off for as long; with a fixed 100 us
    // nap they took 0.94 s and kept it off for 0.96 s.  Other processes on
    // that CPU keep the prober off longer (0.14 s seen under a full test
    // run), and cost the waiters' wake-ups more (37 ms): the bounds leave
    // room for that.
    EXPECT_LT(cpuSum, 0.1) << "the waiters used " << cpuSum << " s of the CPU of a prober needing 20 ms";
    EXPECT_LT(keptOff, 0.5) << "the waiters kept a prober needing 20 ms of CPU off it for " << keptOff << " s";
    EXPECT_LT(longest, prober.wall + 0.005) << "a waiter returned " << longest << " s after its wait began";
}
