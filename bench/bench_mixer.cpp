// Mixer benchmark: one 20 ms conference frame at 48 kHz (960 samples per
// channel) with 2, 8 and 32 active channels, in both modes.  The generic and
// SSE2 kernels run against a host's plain mix-minus loop (host_mix.cpp) built
// at -O2 by the project's compiler and, when clang++ was found, by clang++ -O2.
//
// Per benchmark: ns per frame.  At the end a table of the same run: ns per
// frame of every variant, bytes moved per ns by the SSE2 kernel (every input
// read once, the total and every own output written once) and the ratios;
// with --benchmark_repetitions=N the medians.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "dispatch.h"
#include "host_mix.h"
#include "mixer.h"

namespace {

constexpr uint32_t kFrameSamples = 960;
const int kChannelCounts[] = {2, 8, 32};

enum Impl { kGeneric, kSse2, kHostProject, kHostClang };
const char *const kImplNames[] = {"generic", "sse2", "host_O2_project", "host_O2_clang"};

// Every buffer of one frame, each channel in a buffer of its own, as a host
// keeps them; described both as an AudMixFrame and as the host loop's arrays.
class Frame {
public:
    Frame(uint32_t mode, int channels) : channels_(channels) {
        std::mt19937 rng(960u + mode * 100u + static_cast<uint32_t>(channels));
        const size_t elem = mode == 0 ? 2 : 4;
        for (int c = 0; c <= channels; ++c) {
            in_.emplace_back(kFrameSamples * elem);
            out_.emplace_back(kFrameSamples * elem);
        }
        for (int c = 0; c < channels; ++c) {
            for (uint32_t k = 0; k < kFrameSamples; ++k) {
                if (mode == 0) {
                    reinterpret_cast<int16_t *>(in_[c].data())[k] = static_cast<int16_t>(rng() % 24001) - 12000;
                } else {
                    reinterpret_cast<int32_t *>(in_[c].data())[k] = static_cast<int32_t>(rng()) / 64;
                }
            }
            weights_.push_back(static_cast<int16_t>(128 + rng() % 257));
            inputs_[c] = {in_[c].data(), static_cast<uint32_t>(weights_[c])};
            outputs_[c] = {out_[c].data()};
            inputPtrs_[c] = &inputs_[c];
            outputPtrs_[c] = &outputs_[c];
            hostIn_.push_back(in_[c].data());
            hostOut_.push_back(out_[c].data());
        }
        total_ = {out_[channels].data()};
        frame_ = {mode, inputPtrs_, channels == 32 ? 0xFFFFFFFFu : (1u << channels) - 1u, outputPtrs_, &total_,
                  kFrameSamples};
    }

    const AudMixFrame *frame() const { return &frame_; }

    void Host16(decltype(&HostMix16Project) loop) {
        loop(reinterpret_cast<const int16_t *const *>(hostIn_.data()), weights_.data(),
             reinterpret_cast<int16_t *const *>(hostOut_.data()), static_cast<int16_t *>(total_.samples), channels_,
             static_cast<int>(kFrameSamples));
    }

    void Host32(decltype(&HostMix32Project) loop) {
        loop(reinterpret_cast<const int32_t *const *>(hostIn_.data()), reinterpret_cast<int32_t *const *>(hostOut_.data()),
             static_cast<int32_t *>(total_.samples), channels_, static_cast<int>(kFrameSamples));
    }

private:
    int channels_;
    std::vector<std::vector<uint8_t>> in_, out_;
    std::vector<int16_t> weights_;
    std::vector<void *> hostIn_, hostOut_;
    AudMixInput inputs_[32] = {};
    AudMixOutput outputs_[32] = {};
    AudMixInput *inputPtrs_[32] = {};
    AudMixOutput *outputPtrs_[32] = {};
    AudMixOutput total_ = {};
    AudMixFrame frame_ = {};
};

void BenchMix(benchmark::State &state, uint32_t mode, int channels, Impl impl) {
    Frame frame(mode, channels);
    AudMixInstance *instance = nullptr;
    const int params = 0;
    if (AudMixOpen(&instance, &params) != 0) {
        state.SkipWithError("AudMixOpen failed");
        return;
    }
    const AudMixKernelFn kernels[2][2] = {{AudMixProc16Generic, AudMixProc16Sse2},
                                          {AudMixProc32Generic, AudMixProc32Sse2}};
    for (auto _ : state) {
        switch (impl) {
        case kGeneric:
        case kSse2:
            benchmark::DoNotOptimize(kernels[mode][impl == kSse2](instance, frame.frame(), nullptr));
            break;
        case kHostProject:
            mode == 0 ? frame.Host16(HostMix16Project) : frame.Host32(HostMix32Project);
            break;
        case kHostClang:
#if defined(BENCH_HAVE_CLANG_LOOP)
            mode == 0 ? frame.Host16(HostMix16Clang) : frame.Host32(HostMix32Clang);
#endif
            break;
        }
        benchmark::ClobberMemory();
    }
    AudMixClose(instance);
}

std::string Name(uint32_t mode, int channels, Impl impl) {
    return "mix/mode" + std::to_string(mode) + "/ch" + std::to_string(channels) + "/" + kImplNames[impl];
}

// Console output as usual, and each run's time kept for the table.
class TableReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        // With --benchmark_repetitions the table takes the median.
        for (const Run &run : runs) {
            if (run.error_occurred) continue;
            if (run.run_type == Run::RT_Iteration || run.aggregate_name == "median") {
                ns_[run.run_name.str()] = run.GetAdjustedRealTime();
            }
        }
    }

    void PrintTable(bool haveClang) const {
        std::printf("\nns per frame of %u samples; B/ns = bytes moved per ns by the SSE2 kernel\n", kFrameSamples);
        std::printf("%-10s %9s %9s %9s %9s %7s %9s %11s %11s\n", "frame", "generic", "sse2", "host-O2", "clang-O2",
                    "B/ns", "gen/sse2", "hostO2/sse2", "clangO2/sse2");
        for (uint32_t mode = 0; mode < 2; ++mode) {
            for (int channels : kChannelCounts) {
                const double t[4] = {Get(Name(mode, channels, kGeneric)), Get(Name(mode, channels, kSse2)),
                                     Get(Name(mode, channels, kHostProject)), Get(Name(mode, channels, kHostClang))};
                if (t[1] <= 0) continue;
                // Inputs read once, the total and the own outputs written once.
                const double bytes = (2.0 * channels + 1.0) * kFrameSamples * (mode == 0 ? 2 : 4);
                const std::string frameName = "m" + std::to_string(mode) + " ch" + std::to_string(channels);
                std::printf("%-10s %9.0f %9.0f %9.0f %9.0f %7.2f %9.2f %11.2f ", frameName.c_str(), t[0], t[1], t[2],
                            haveClang ? t[3] : 0.0, bytes / t[1], t[0] / t[1], t[2] / t[1]);
                if (haveClang) {
                    std::printf("%11.2f\n", t[3] / t[1]);
                } else {
                    std::printf("%11s\n", "n/a");
                }
            }
        }
    }

private:
    double Get(const std::string &name) const {
        const auto it = ns_.find(name);
        return it == ns_.end() ? 0.0 : it->second;
    }
    std::map<std::string, double> ns_;
};

} // namespace

int main(int argc, char **argv) {
#if defined(BENCH_HAVE_CLANG_LOOP)
    const bool haveClang = true;
#else
    const bool haveClang = false;
#endif
    for (uint32_t mode = 0; mode < 2; ++mode) {
        for (int channels : kChannelCounts) {
            for (Impl impl : {kGeneric, kSse2, kHostProject, kHostClang}) {
                if (impl == kHostClang && !haveClang) continue;
                benchmark::RegisterBenchmark(Name(mode, channels, impl).c_str(), BenchMix, mode, channels, impl)
                    ->Unit(benchmark::kNanosecond);
            }
        }
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    TableReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintTable(haveClang);
    benchmark::Shutdown();
    return 0;
}
