// Small helpers shared by the tests: capturing what the library prints on
// standard output, setting the arena's environment variable, and a seeded
// random source.
#pragma once

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace audtest {

// Captures everything written to the process's standard output (file
// descriptor 1, so printf from the library is caught) between construction
// and Text().
class StdoutCapture {
public:
    StdoutCapture();
    ~StdoutCapture();
    StdoutCapture(const StdoutCapture &) = delete;
    StdoutCapture &operator=(const StdoutCapture &) = delete;
    // Stops the capture (once) and returns what was printed.
    std::string Text();

private:
    int saved_ = -1;
    std::FILE *file_ = nullptr;
    std::string text_;
    bool done_ = false;
};

// Sets (value non-null) or unsets the arena mode variable, restoring the old
// value when the guard goes out of scope.
class ArenaModeGuard {
public:
    explicit ArenaModeGuard(const char *value);
    ~ArenaModeGuard();

private:
    bool hadOld_ = false;
    std::string old_;
};

void SetEnv(const char *name, const char *value); // value null: unset

// Deterministic random source for tests (seed printed on failure by callers).
std::mt19937 &Rng();

// Deterministic white noise in [-amplitude, amplitude], the same on every
// target (a linear congruential generator).
std::vector<int16_t> Noise(size_t count, int32_t amplitude, uint32_t seed);

// True when the program runs under valgrind, where processor times, thread
// scheduling and a forked child's heap say nothing about the library.
bool RunningOnValgrind();

} // namespace audtest
