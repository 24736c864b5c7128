// Gain, mean-power and detector kernels, every variant of the registry side
// by side (named by the lowest tier that installs it; a tier that reuses a
// lower tier's variant has no row of its own), at the frame lengths the
// processor meets (160, 320, 960, 1920 samples).  Each benchmark reports its
// rate in samples ("samples=8.6G/s" is 8.6 samples per ns); a ratio between
// tiers is the quotient of the matching rows of one run.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "gain_level.h"
#include "kernel_registry.h"
#include "mem_arena.h"
#include "speech_excit.h"

namespace {

std::vector<int16_t> SpeechLikeFrame(int n) {
    // Within +-8191 so the gain round trip below never saturates.
    std::mt19937 rng(1234);
    std::normal_distribution<double> noise(0.0, 2500.0);
    std::vector<int16_t> s(static_cast<size_t>(n) + 1);
    for (auto &v : s) {
        double x = noise(rng);
        if (x > 8191) x = 8191;
        if (x < -8191) x = -8191;
        v = static_cast<int16_t>(x);
    }
    return s;
}

void SetRate(benchmark::State &state, int64_t samplesPerIteration) {
    // Printed as samples per second with an SI prefix: "G/s" is samples per ns.
    state.counters["samples"] = benchmark::Counter(static_cast<double>(samplesPerIteration) *
                                                       static_cast<double>(state.iterations()),
                                                   benchmark::Counter::kIsRate);
}

// Index 31 (x4) then index 4 (x1/4) brings every sample back exactly, so the
// frame stays the same from one iteration to the next.  Counts both passes.
void BM_Gain(benchmark::State &state, AudProcGainFn Gain) {
    const int n = static_cast<int>(state.range(0));
    std::vector<int16_t> s = SpeechLikeFrame(n);
    int16_t *p = s.data() + 1; // unaligned, as a host's buffer may be
    for (auto _ : state) {
        Gain(p, n, 31);
        Gain(p, n, 4);
        benchmark::DoNotOptimize(p);
        benchmark::ClobberMemory();
    }
    SetRate(state, 2 * int64_t{n});
}

void BM_Power(benchmark::State &state, AudProcPowerFn Power) {
    const int n = static_cast<int>(state.range(0));
    std::vector<int16_t> s = SpeechLikeFrame(n);
    uint32_t result = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(Power(s.data() + 1, &result, 2 * n));
        benchmark::ClobberMemory();
    }
    SetRate(state, n);
}

void BM_Detector(benchmark::State &state, SpeechExcitProcFn Proc) {
    const int n = static_cast<int>(state.range(0));
    std::vector<int16_t> s = SpeechLikeFrame(n);
    MemArena *arena = nullptr;
    MemArenaConfig config{4096};
    SpeechExcitInstance *det = nullptr;
    if (MemArenaCreate(&arena, &config) != 0 || SpeechExcitOpen(&det, n, arena) != 0) {
        state.SkipWithError("cannot open a detector");
        return;
    }
    uint32_t power = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(Proc(det, s.data() + 1, &power));
        benchmark::ClobberMemory();
    }
    SetRate(state, n);
    SpeechExcitClose(det);
    MemArenaDestroy(arena);
}

// One row per variant this processor can run and frame length.
template <typename Fn>
void RegisterVariants(const char *kernel, Fn (*select)(const AudKernelTierRow &),
                      void (*bench)(benchmark::State &, Fn)) {
    for (const AudKernelVariant<Fn> &v : AudKernelVariants(select)) {
        if (!AudKernelRunsHere(v)) continue;
        const std::string name = std::string("BM_") + kernel + "/" + v.name;
        benchmark::RegisterBenchmark(name.c_str(), bench, v.fn)->Arg(160)->Arg(320)->Arg(960)->Arg(1920);
    }
}

} // namespace

int main(int argc, char **argv) {
    RegisterVariants("Gain", AudKernelGain, BM_Gain);
    RegisterVariants("Power", AudKernelPower, BM_Power);
    RegisterVariants("Detector", AudKernelSpeech, BM_Detector);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
