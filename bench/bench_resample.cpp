// The rate converter per 20 ms frame: AudProcess through the public API and
// the kernels directly (with the number of products they must evaluate), side
// by side with the peer resamplers found at build time, and the machine's
// SSE2 pmaddwd rate measured in the same run.  A summary table of time
// ratios (peer / AudProcess) and of the kernels' share of the pmaddwd rate is
// printed after the benchmarks.
//
//   build/x/bench/bench_resample            all of it
//   build/x/bench/bench_resample --benchmark_filter=AudProcess
#include <benchmark/benchmark.h>
#include <emmintrin.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "audproc.h"
#include "mem_arena.h"
#include "resample.h"
#include "resample_kernels.h"

#if defined(AUDPROC_HAVE_SPEEXDSP)
#include <speex/speex_resampler.h>
#endif
#if defined(AUDPROC_HAVE_SOXR)
#include <soxr.h>
#endif
#if defined(AUDPROC_HAVE_SAMPLERATE)
#include <samplerate.h>
#endif

namespace {

struct Conversion {
    int inRate, outRate;
};

const Conversion kConversions[] = {{48000, 16000}, {16000, 48000}, {8000, 48000}, {48000, 8000},
                                   {32000, 48000}, {48000, 32000}, {16000, 8000}, {44100, 48000}};

std::string Label(const Conversion &c, int channels) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%d->%d/%s", c.inRate, c.outRate, channels == 2 ? "stereo" : "mono");
    return buf;
}

// One 20 ms frame of a two-tone signal plus noise, interleaved.
std::vector<int16_t> Frame(int rate, int channels) {
    const int n = rate / 50;
    std::vector<int16_t> v(static_cast<size_t>(n * channels));
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> noise(-500, 500);
    for (int i = 0; i < n; ++i)
        for (int ch = 0; ch < channels; ++ch)
            v[static_cast<size_t>(i * channels + ch)] =
                static_cast<int16_t>(9000 * std::sin(0.05 * i + ch) + 6000 * std::sin(0.31 * i) + noise(rng));
    return v;
}

size_t OutCapacity(const Conversion &c, int channels) { return static_cast<size_t>((c.outRate / 50 + 64) * channels); }

void BmAudProcess(benchmark::State &state, Conversion c, int channels) {
    AudProcParams params{0, 0, c.inRate / 50 * 2 * channels, c.inRate, 16, channels, c.outRate, 16, channels};
    AudProcInstance *proc = nullptr;
    if (AudProcOpen(&proc, &params) != 0) {
        state.SkipWithError("AudProcOpen refused the conversion");
        return;
    }
    std::vector<int16_t> in = Frame(c.inRate, channels), out(OutCapacity(c, channels));
    AudProcInput input{0, in.data(), out.data(), 0, 0, 16, 16};
    AudProcOutput output{0, 0, 0, nullptr};
    for (auto _ : state) {
        if (AudProcess(proc, &input, &output) != 0) {
            state.SkipWithError("AudProcess failed");
            break;
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    AudProcClose(proc);
}

// Products that meet real samples with non-zero coefficients, per frame.
double ProductsPerFrame(const ResampleInstance *conv, int channels) {
    const int n = channels == 2 ? conv->frameSamples >> 1 : conv->frameSamples;
    double products = 0;
    if (const ResampleFirPlan *plan = ResampleFirPlanFor(conv->ratioKey)) {
        const int c = (n * plan->up + plan->down - 1) / plan->down;
        for (int i = 0; i < c; ++i)
            products += plan->slotProducts[i % plan->up];
    } else {
        int p = conv->phase;
        for (int j = 0; j < n; ++j) {
            for (; p < 160; p += 147)
                for (int t = 0; t < 20; ++t)
                    products += conv->coefs[p * 20 + t] != 0;
            p -= 160;
        }
    }
    return products * channels;
}

void BmKernel(benchmark::State &state, Conversion c, int channels) {
    MemArena *arena = nullptr;
    MemArenaConfig config{60000};
    MemArenaCreate(&arena, &config);
    ResampleInstance *conv = nullptr;
    const ResampleParams params{c.inRate / 50 * channels, c.inRate, c.outRate};
    if (ResampleOpen(&conv, &params, arena) != 0) {
        state.SkipWithError("ResampleOpen refused the conversion");
        MemArenaDestroy(arena);
        return;
    }
    std::vector<int16_t> in = Frame(c.inRate, channels), out(OutCapacity(c, channels));
    const ResampleBuffers buffers{in.data(), out.data()};
    int32_t count = 0;
    const double products = ProductsPerFrame(conv, channels); // phase 0: 20 ms frames keep it there
    for (auto _ : state) {
        if (channels == 2)
            ResampleProcSt(conv, &buffers, &count);
        else
            ResampleProcMono(conv, &buffers, &count);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.counters["products/ns"] = benchmark::Counter(products * 1e-9, benchmark::Counter::kIsIterationInvariantRate);
    ResampleClose(conv);
    MemArenaDestroy(arena);
}

// The machine's pmaddwd rate: twelve independent multiply-add chains on
// registers, so only the instruction's throughput limits the loop.
void BmPmaddwd(benchmark::State &state) {
    constexpr int kSteps = 1000;
    for (auto _ : state) {
#if defined(__x86_64__)
        __m128i a0 = _mm_set1_epi16(1), a1 = a0, a2 = a0, a3 = a0, a4 = a0, a5 = a0, a6 = a0, a7 = a0, a8 = a0, a9 = a0,
                a10 = a0, a11 = a0;
        const __m128i b = _mm_set1_epi16(1);
        for (int i = 0; i < kSteps; ++i) {
            __asm__ volatile("pmaddwd %12, %0\n\tpmaddwd %12, %1\n\tpmaddwd %12, %2\n\tpmaddwd %12, %3\n\t"
                             "pmaddwd %12, %4\n\tpmaddwd %12, %5\n\tpmaddwd %12, %6\n\tpmaddwd %12, %7\n\t"
                             "pmaddwd %12, %8\n\tpmaddwd %12, %9\n\tpmaddwd %12, %10\n\tpmaddwd %12, %11"
                             : "+x"(a0), "+x"(a1), "+x"(a2), "+x"(a3), "+x"(a4), "+x"(a5), "+x"(a6), "+x"(a7), "+x"(a8),
                               "+x"(a9), "+x"(a10), "+x"(a11)
                             : "x"(b));
        }
        benchmark::DoNotOptimize(a0);
        benchmark::DoNotOptimize(a1);
        benchmark::DoNotOptimize(a2);
        benchmark::DoNotOptimize(a3);
        benchmark::DoNotOptimize(a4);
        benchmark::DoNotOptimize(a5);
        benchmark::DoNotOptimize(a6);
        benchmark::DoNotOptimize(a7);
        benchmark::DoNotOptimize(a8);
        benchmark::DoNotOptimize(a9);
        benchmark::DoNotOptimize(a10);
        benchmark::DoNotOptimize(a11);
#endif
    }
    state.counters["products/ns"] =
        benchmark::Counter(kSteps * 12 * 8 * 1e-9, benchmark::Counter::kIsIterationInvariantRate);
}

// The same with the kernels' pattern: one operand loaded from L1, the result
// added into an accumulator.
void BmPmaddwdLoadAdd(benchmark::State &state) {
    alignas(16) int16_t data[64 + 8];
    for (int i = 0; i < 72; ++i)
        data[i] = static_cast<int16_t>(i * 37);
    const __m128i c = _mm_set1_epi16(3);
    constexpr int kSteps = 1000;
    for (auto _ : state) {
        __m128i s[8];
        for (auto &v : s)
            v = _mm_setzero_si128();
        const int16_t *p = data;
        benchmark::DoNotOptimize(p);
        for (int i = 0; i < kSteps; ++i) {
            for (int k = 0; k < 8; ++k)
                s[k] = _mm_add_epi32(
                    s[k], _mm_madd_epi16(c, _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 8 * k + 1))));
            benchmark::ClobberMemory();
        }
        for (auto &v : s)
            benchmark::DoNotOptimize(v);
    }
    state.counters["products/ns"] =
        benchmark::Counter(kSteps * 8 * 8 * 1e-9, benchmark::Counter::kIsIterationInvariantRate);
}

#if defined(AUDPROC_HAVE_SPEEXDSP)
void BmSpeex(benchmark::State &state, Conversion c, int channels, int quality) {
    int err = 0;
    SpeexResamplerState *st =
        speex_resampler_init(static_cast<spx_uint32_t>(channels), static_cast<spx_uint32_t>(c.inRate),
                             static_cast<spx_uint32_t>(c.outRate), quality, &err);
    std::vector<int16_t> in = Frame(c.inRate, channels), out(OutCapacity(c, channels));
    for (auto _ : state) {
        spx_uint32_t inLen = static_cast<spx_uint32_t>(c.inRate / 50);
        spx_uint32_t outLen = static_cast<spx_uint32_t>(out.size() / static_cast<size_t>(channels));
        if (channels == 2)
            speex_resampler_process_interleaved_int(st, in.data(), &inLen, out.data(), &outLen);
        else
            speex_resampler_process_int(st, 0, in.data(), &inLen, out.data(), &outLen);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    speex_resampler_destroy(st);
}
#endif

#if defined(AUDPROC_HAVE_SOXR)
void BmSoxr(benchmark::State &state, Conversion c, int channels, unsigned long recipe) {
    soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_INT16_I);
    io.flags |= SOXR_NO_DITHER;
    const soxr_quality_spec_t quality = soxr_quality_spec(recipe, 0);
    const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    soxr_error_t err = nullptr;
    soxr_t s = soxr_create(c.inRate, c.outRate, static_cast<unsigned>(channels), &err, &io, &quality, &runtime);
    if (err != nullptr) {
        state.SkipWithError("soxr_create failed");
        return;
    }
    std::vector<int16_t> in = Frame(c.inRate, channels), out(OutCapacity(c, channels));
    for (auto _ : state) {
        size_t idone = 0, odone = 0;
        soxr_process(s, in.data(), static_cast<size_t>(c.inRate / 50), &idone, out.data(),
                     out.size() / static_cast<size_t>(channels), &odone);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    soxr_delete(s);
}
#endif

#if defined(AUDPROC_HAVE_SAMPLERATE)
// int16 in and out, as the other contenders: the conversions to and from
// float are part of the work.
void BmSamplerate(benchmark::State &state, Conversion c, int channels) {
    int err = 0;
    SRC_STATE *src = src_new(SRC_SINC_FASTEST, channels, &err);
    std::vector<int16_t> in = Frame(c.inRate, channels), out(OutCapacity(c, channels));
    std::vector<float> fin(in.size()), fout(out.size());
    SRC_DATA data{};
    data.src_ratio = static_cast<double>(c.outRate) / c.inRate;
    for (auto _ : state) {
        src_short_to_float_array(in.data(), fin.data(), static_cast<int>(in.size()));
        data.data_in = fin.data();
        data.data_out = fout.data();
        data.input_frames = c.inRate / 50;
        data.output_frames = static_cast<long>(out.size()) / channels;
        data.end_of_input = 0;
        src_process(src, &data);
        src_float_to_short_array(fout.data(), out.data(), static_cast<int>(data.output_frames_gen * channels));
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    src_delete(src);
}
#endif

// Collects the medians for the summary.
class Collector : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &run : runs) {
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median")
                continue;
            const std::string name = run.run_name.function_name;
            times[name] = run.GetAdjustedRealTime(); // microseconds, see Unit below
            auto it = run.counters.find("products/ns");
            if (it != run.counters.end())
                rates[name] = it->second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times, rates;
};

void Summary(const Collector &r) {
    std::vector<std::string> peers;
#if defined(AUDPROC_HAVE_SPEEXDSP)
    peers.push_back("speexdsp-q3");
    peers.push_back("speexdsp-q5");
#endif
#if defined(AUDPROC_HAVE_SOXR)
    peers.push_back("soxr-low");
    peers.push_back("soxr-medium");
#endif
#if defined(AUDPROC_HAVE_SAMPLERATE)
    peers.push_back("samplerate-fastest");
#endif
    auto find = [&](const std::map<std::string, double> &m, const std::string &k) {
        auto it = m.find(k);
        return it == m.end() ? -1.0 : it->second;
    };
    double peak = find(r.rates, "pmaddwd-peak");
    std::printf("\nPer 20 ms frame: AudProcess in us, then peer time / AudProcess time (above 1: AudProcess faster)\n");
    std::printf("%-22s %10s", "conversion", "AudProcess");
    for (const auto &p : peers)
        std::printf(" %18s", p.c_str());
    std::printf(" %12s %9s\n", "products/ns", "of peak");
    for (const Conversion &c : kConversions) {
        for (int channels = 1; channels <= 2; ++channels) {
            const std::string label = Label(c, channels);
            const double ours = find(r.times, "AudProcess/" + label);
            std::printf("%-22s %10.2f", label.c_str(), ours);
            for (const auto &p : peers) {
                const double t = find(r.times, p + "/" + label);
                if (ours > 0 && t > 0)
                    std::printf(" %18.2f", t / ours);
                else
                    std::printf(" %18s", "-");
            }
            const double rate = find(r.rates, "Kernel/" + label);
            std::printf(" %12.2f %8.0f%%\n", rate, peak > 0 ? 100.0 * rate / peak : 0.0);
        }
    }
    std::printf("pmaddwd on registers: %.2f products/ns; from L1 with accumulate: %.2f products/ns\n", peak,
                find(r.rates, "pmaddwd-load-add"));
}

// Medians of five runs, in microseconds.
void Setup(benchmark::internal::Benchmark *b) {
    b->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true)->MinTime(0.05);
}

} // namespace

int main(int argc, char **argv) {
    Setup(benchmark::RegisterBenchmark("pmaddwd-peak", BmPmaddwd));
    Setup(benchmark::RegisterBenchmark("pmaddwd-load-add", BmPmaddwdLoadAdd));
    for (const Conversion &c : kConversions) {
        for (int channels = 1; channels <= 2; ++channels) {
            const std::string label = Label(c, channels);
            Setup(benchmark::RegisterBenchmark(("AudProcess/" + label).c_str(), BmAudProcess, c, channels));
            Setup(benchmark::RegisterBenchmark(("Kernel/" + label).c_str(), BmKernel, c, channels));
#if defined(AUDPROC_HAVE_SPEEXDSP)
            Setup(benchmark::RegisterBenchmark(("speexdsp-q3/" + label).c_str(), BmSpeex, c, channels, 3));
            Setup(benchmark::RegisterBenchmark(("speexdsp-q5/" + label).c_str(), BmSpeex, c, channels, 5));
#endif
#if defined(AUDPROC_HAVE_SOXR)
            Setup(benchmark::RegisterBenchmark(("soxr-low/" + label).c_str(), BmSoxr, c, channels, SOXR_LQ));
            Setup(benchmark::RegisterBenchmark(("soxr-medium/" + label).c_str(), BmSoxr, c, channels, SOXR_MQ));
#endif
#if defined(AUDPROC_HAVE_SAMPLERATE)
            Setup(benchmark::RegisterBenchmark(("samplerate-fastest/" + label).c_str(), BmSamplerate, c, channels));
#endif
        }
    }
    benchmark::Initialize(&argc, argv);
    Collector reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    Summary(reporter);
    benchmark::Shutdown();
    return 0;
}
