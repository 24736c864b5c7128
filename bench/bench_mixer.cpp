// Mixer benchmark: one 20 ms conference frame at 48 kHz (960 samples per
// channel) with 2, 8 and 32 active channels, in both modes.  Every variant of
// the mode's kernel in the registry that this processor can run (generic,
// SSE2, AVX2) runs against a host's plain mix-minus loop (host_mix.cpp) built
// at -O2 by the project's compiler and, when clang++ was found, by clang++ -O2.
//
// Per benchmark: ns per frame.  At the end a table of the same run: ns per
// frame of every variant and loop, bytes moved per ns by the top variant
// (every input read once, the total and every own output written once) and
// each time's ratio to the top variant's; with --benchmark_repetitions=N the
// medians.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "host_mix.h"
#include "kernel_registry.h"
#include "mixer_kernels.h"

namespace {

constexpr uint32_t kFrameSamples = 960;
const int kChannelCounts[] = {2, 8, 32};

// What one benchmark runs: a kernel variant, or a host loop (loops null).
struct Impl {
    std::string name;    // the variant's tier name, or host_O2_project / host_O2_clang
    AudMixLoopsFn loops; // the variant's loops, run by the mode's frame function
    bool clang;          // the host loop built by clang++
};

// Per mode: the variants this processor can run, lowest tier first, then the
// host loops.
std::vector<Impl> Impls(uint32_t mode, bool haveClang) {
    std::vector<Impl> list;
    for (const auto &v : AudKernelVariants(mode == 0 ? AudKernelMix16 : AudKernelMix32)) {
        if (AudKernelRunsHere(v)) list.push_back({v.name, v.fn, false});
    }
    list.push_back({"host_O2_project", nullptr, false});
    if (haveClang) list.push_back({"host_O2_clang", nullptr, true});
    return list;
}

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
        frame_ = {mode,        inputPtrs_, channels == 32 ? 0xFFFFFFFFu : (1u << channels) - 1u,
                  outputPtrs_, &total_,    kFrameSamples};
    }

    const AudMixFrame *frame() const { return &frame_; }

    void Host16(decltype(&HostMix16Project) loop) {
        loop(reinterpret_cast<const int16_t *const *>(hostIn_.data()), weights_.data(),
             reinterpret_cast<int16_t *const *>(hostOut_.data()), static_cast<int16_t *>(total_.samples), channels_,
             static_cast<int>(kFrameSamples));
    }

    void Host32(decltype(&HostMix32Project) loop) {
        loop(reinterpret_cast<const int32_t *const *>(hostIn_.data()),
             reinterpret_cast<int32_t *const *>(hostOut_.data()), static_cast<int32_t *>(total_.samples), channels_,
             static_cast<int>(kFrameSamples));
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
    for (auto _ : state) {
        if (impl.loops != nullptr) {
            benchmark::DoNotOptimize(mode == 0 ? AudMixProc16(instance, frame.frame(), impl.loops)
                                               : AudMixProc32(instance, frame.frame(), impl.loops));
        } else if (!impl.clang) {
            mode == 0 ? frame.Host16(HostMix16Project) : frame.Host32(HostMix32Project);
        } else {
#if defined(BENCH_HAVE_CLANG_LOOP)
            mode == 0 ? frame.Host16(HostMix16Clang) : frame.Host32(HostMix32Clang);
#endif
        }
        benchmark::ClobberMemory();
    }
    AudMixClose(instance);
}

std::string Name(uint32_t mode, int channels, const Impl &impl) {
    return "mix/mode" + std::to_string(mode) + "/ch" + std::to_string(channels) + "/" + impl.name;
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

    // One block per mode: a column per variant and host loop, then bytes per
    // ns of the top variant (the last one before the host loops) and every
    // column's time over the top variant's.
    void PrintTable(bool haveClang) const {
        for (uint32_t mode = 0; mode < 2; ++mode) {
            const std::vector<Impl> impls = Impls(mode, haveClang);
            const size_t top = impls.size() - (haveClang ? 3 : 2);
            std::printf(
                "\nmode %u, ns per frame of %u samples; B/ns = bytes moved per ns by %s; x/%s = time over %s's\n", mode,
                kFrameSamples, impls[top].name.c_str(), impls[top].name.c_str(), impls[top].name.c_str());
            std::printf("%-6s", "frame");
            for (const Impl &impl : impls)
                std::printf(" %15s", impl.name.c_str());
            std::printf(" %7s", "B/ns");
            for (const Impl &impl : impls)
                std::printf(" %15s", (impl.name + "/" + impls[top].name).c_str());
            std::printf("\n");
            for (int channels : kChannelCounts) {
                std::vector<double> t;
                for (const Impl &impl : impls)
                    t.push_back(Get(Name(mode, channels, impl)));
                if (t[top] <= 0) continue;
                // Inputs read once, the total and the own outputs written once.
                const double bytes = (2.0 * channels + 1.0) * kFrameSamples * (mode == 0 ? 2 : 4);
                std::printf("%-6s", ("ch" + std::to_string(channels)).c_str());
                for (double v : t)
                    std::printf(" %15.0f", v);
                std::printf(" %7.2f", bytes / t[top]);
                for (double v : t)
                    std::printf(" %15.2f", v / t[top]);
                std::printf("\n");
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
            for (const Impl &impl : Impls(mode, haveClang)) {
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
