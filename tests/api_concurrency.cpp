// Many threads make the process's first opens of both families at the same
// moment, then each runs thousands of frames in every mode on instances of
// its own; every thread's results must equal a single-threaded run of the
// same load.  This program does nothing else, so its first opens are the
// concurrent ones.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

#include "api_workload.h"

namespace {

uint32_t Rounds() {
    const char *text = std::getenv("AUDPROC_LOAD_ROUNDS"); // shorter runs under valgrind
    const long value = text != nullptr ? std::atol(text) : 0;
    return value > 0 ? static_cast<uint32_t>(value) : 400u;
}

} // namespace

TEST(Concurrency, FirstOpensAtOnceThenEveryModeMatchesASingleThread) {
    constexpr int kThreads = 16;
    const uint32_t rounds = Rounds();
    std::atomic<int> waiting{kThreads};
    std::vector<uint64_t> concurrent(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // Everyone starts together; half open a mixer first, half a processor.
            waiting.fetch_sub(1);
            while (waiting.load() > 0)
                std::this_thread::yield();
            concurrent[t] = audwork::RunLoad(static_cast<uint32_t>(t) + 1, rounds, t % 2 == 1);
        });
    }
    for (std::thread &thread : threads)
        thread.join();

    for (int t = 0; t < kThreads; ++t) {
        const uint64_t alone = audwork::RunLoad(static_cast<uint32_t>(t) + 1, rounds, t % 2 == 1);
        EXPECT_NE(alone, 0u) << "thread " << t << ": an open or close failed";
        EXPECT_EQ(concurrent[t], alone) << "thread " << t;
    }
    // Different seeds give different loads (the digests are not vacuous).
    EXPECT_NE(concurrent[0], concurrent[1]);
}
