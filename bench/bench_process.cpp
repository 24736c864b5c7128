// AudProcess per 20 ms frame at 48000 Hz for the eight equal-rate layout
// conversions of mode 0, with an input and an output gain.  The rate is
// reported in input sampling instants ("instants=1G/s" is one per ns); the
// kernels are whatever the processor's dispatch installed at open.
#include <benchmark/benchmark.h>

#include <audproc.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

constexpr int32_t kInstants = 960; // 20 ms at 48000 Hz

struct Layout {
    int32_t inBits, inChannels, outBits, outChannels;
};

void BM_Process(benchmark::State &state, Layout layout) {
    const int32_t frameBytes = kInstants * layout.inChannels * layout.inBits / 8;
    const AudProcParams params{
        0, 0, frameBytes, 48000, layout.inBits, layout.inChannels, 48000, layout.outBits, layout.outChannels};
    AudProcInstance *instance = nullptr;
    if (AudProcOpen(&instance, &params) != 0) {
        state.SkipWithError("open failed");
        return;
    }
    // Within +-8191, so the input gains x4 and x1/4 of alternate frames bring
    // every 16-bit sample back exactly and the frame never saturates.
    std::mt19937 rng(7);
    std::uniform_int_distribution<int32_t> sample(-8191, 8191);
    std::vector<int32_t> in(static_cast<size_t>(frameBytes) / 4);
    std::vector<int32_t> out(static_cast<size_t>(kInstants) * 2);
    if (layout.inBits == 32) {
        for (auto &v : in)
            v = sample(rng) * 65536;
    } else {
        auto *s16 = reinterpret_cast<int16_t *>(in.data());
        for (size_t i = 0; i < in.size() * 2; ++i)
            s16[i] = static_cast<int16_t>(sample(rng));
    }
    AudProcInput input{0, in.data(), out.data(), frameBytes, static_cast<int32_t>(out.size() * 4), 31, 20};
    AudProcOutput output{};
    for (auto _ : state) {
        if (AudProcess(instance, &input, &output) != 0) {
            state.SkipWithError("process failed");
            break;
        }
        input.inGain = input.inGain == 31 ? 4 : 31;
        benchmark::DoNotOptimize(output.producedBytes);
        benchmark::ClobberMemory();
    }
    state.counters["instants"] = benchmark::Counter(
        static_cast<double>(kInstants) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    AudProcClose(instance);
}

BENCHMARK_CAPTURE(BM_Process, m16_to_m16, Layout{16, 1, 16, 1});
BENCHMARK_CAPTURE(BM_Process, s16_to_s16, Layout{16, 2, 16, 2});
BENCHMARK_CAPTURE(BM_Process, m16_to_s16, Layout{16, 1, 16, 2});
BENCHMARK_CAPTURE(BM_Process, m16_to_s32, Layout{16, 1, 32, 2});
BENCHMARK_CAPTURE(BM_Process, s16_to_s32, Layout{16, 2, 32, 2});
BENCHMARK_CAPTURE(BM_Process, s16_to_m16, Layout{16, 2, 16, 1});
BENCHMARK_CAPTURE(BM_Process, s32_to_s16, Layout{32, 2, 16, 2});
BENCHMARK_CAPTURE(BM_Process, s32_to_m16, Layout{32, 2, 16, 1});

} // namespace

BENCHMARK_MAIN();
