// The rate converter per 20 ms frame: AudProcess through the public API, the
// kernels of every tier the registry lists (with the number of non-zero
// products they must evaluate), side by side with the peer resamplers found
// at build time at every setting, and the machine's pmaddwd / vpmaddwd rates
// measured in the same run, from registers and fed from L1.  Each tier's
// kernels run twice: hot (one converter, frame after frame: its history,
// tables and code stay in the first-level caches) and interleaved (64
// converters of the conversion, one frame each in turn, as a server runs many
// calls: 1.6 MB of histories and frames, so each frame finds its converter
// out of the near caches).  A summary table is printed after the benchmarks:
// ns per frame per tier, hot and interleaved, each against the AVX2 bound
// (non-zero products / L1-fed vpmaddwd rate of the same run) and the top
// tier's against the fixed rate of 65.5 products per ns (limits.md), and
// every peer's time against AudProcess.
//
//   taskset -c 3 build/x/bench/bench_resample --benchmark_enable_random_interleaving=true
//                                                        all of it (an i386 build: -DAUDPROC_M32=ON)
//   taskset -c 3 build/x/bench/bench_resample --benchmark_enable_random_interleaving=true
//       --benchmark_filter='Kernel|Interleaved|vpmaddwd-load-add'   (one line) the kernels' table alone
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "audproc.h"
#include "kernel_registry.h"
#include "mem_arena.h"
#include "resample.h"
#include "resample_kernels.h"
#include "resample_rates.h"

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

// Every conversion of the converter's list (resample_rates.h).
struct Conversion {
    int inRate, outRate;
};

std::vector<Conversion> Conversions() {
    std::vector<Conversion> list;
    for (const ResampleRatePair &pair : kResampleRatePairs)
        list.push_back({pair.inRate, pair.outRate});
    return list;
}

const std::vector<Conversion> kConversions = Conversions();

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
            v[static_cast<size_t>(i * channels + ch)] = static_cast<int16_t>(9000 * std::sin(0.05 * i + ch) +
                                                                             6000 * std::sin(0.31 * i) + noise(rng));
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
    const ResampleConversion *plan = conv->conversion;
    if (plan->slots != 0) {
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

void BmKernel(benchmark::State &state, Conversion c, int channels, const ResampleKernelSet *set) {
    MemArena *arena = nullptr;
    MemArenaConfig config{60000};
    MemArenaCreate(&arena, &config);
    ResampleInstance *conv = nullptr;
    const ResampleParams params{c.inRate / 50 * channels, c.inRate, c.outRate, channels};
    if (ResampleOpen(&conv, &params, arena) != 0) {
        state.SkipWithError("ResampleOpen refused the conversion");
        MemArenaDestroy(arena);
        return;
    }
    ResampleSelectKernels(conv, *set);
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

// Converters of one conversion that the interleaved benchmark runs in turn,
// one frame each.
constexpr int kInterleaved = 64;

// One iteration is one frame of each of kInterleaved converters, each with
// its own arena, frame and output; the summary divides its time by them.
void BmKernelInterleaved(benchmark::State &state, Conversion c, int channels, const ResampleKernelSet *set) {
    struct One {
        MemArena *arena = nullptr;
        ResampleInstance *conv = nullptr;
        std::vector<int16_t> in, out;
    };
    std::vector<One> all(kInterleaved);
    const ResampleParams params{c.inRate / 50 * channels, c.inRate, c.outRate, channels};
    const MemArenaConfig config{60000};
    bool opened = true;
    for (One &one : all) {
        MemArenaCreate(&one.arena, &config);
        opened = opened && ResampleOpen(&one.conv, &params, one.arena) == 0;
        if (one.conv != nullptr) ResampleSelectKernels(one.conv, *set);
        one.in = Frame(c.inRate, channels);
        one.out.resize(OutCapacity(c, channels));
    }
    if (!opened) state.SkipWithError("ResampleOpen refused the conversion");
    int32_t count = 0;
    while (opened && state.KeepRunning()) {
        for (One &one : all) {
            const ResampleBuffers buffers{one.in.data(), one.out.data()};
            if (channels == 2)
                ResampleProcSt(one.conv, &buffers, &count);
            else
                ResampleProcMono(one.conv, &buffers, &count);
            benchmark::DoNotOptimize(one.out.data());
        }
        benchmark::ClobberMemory();
    }
    for (One &one : all) {
        ResampleClose(one.conv);
        MemArenaDestroy(one.arena);
    }
}

// The machine's pmaddwd rate: seven independent multiply-add chains kept in
// registers for the whole loop (one asm block, nothing spilled), so only the
// instruction's throughput limits it.  Eight vector registers only, so that
// the i386 build measures the same loop.
__attribute__((target("sse2"))) void BmPmaddwd(benchmark::State &state) {
    constexpr long kSteps = 1000;
    for (auto _ : state) {
        long count = kSteps;
        __asm__ volatile("pcmpeqd %%xmm7, %%xmm7\n\t"
                         "pxor %%xmm0, %%xmm0\n\tpxor %%xmm1, %%xmm1\n\tpxor %%xmm2, %%xmm2\n\tpxor %%xmm3, %%xmm3\n\t"
                         "pxor %%xmm4, %%xmm4\n\tpxor %%xmm5, %%xmm5\n\tpxor %%xmm6, %%xmm6\n\t"
                         "1:\n\t"
                         "pmaddwd %%xmm7, %%xmm0\n\tpmaddwd %%xmm7, %%xmm1\n\tpmaddwd %%xmm7, %%xmm2\n\t"
                         "pmaddwd %%xmm7, %%xmm3\n\tpmaddwd %%xmm7, %%xmm4\n\tpmaddwd %%xmm7, %%xmm5\n\t"
                         "pmaddwd %%xmm7, %%xmm6\n\t"
                         "dec %0\n\t"
                         "jnz 1b"
                         : "+r"(count)
                         :
                         : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "cc");
    }
    state.counters["products/ns"] = benchmark::Counter(kSteps * 7 * 8 * 1e-9,
                                                       benchmark::Counter::kIsIterationInvariantRate);
}

// The same with the kernels' pattern: two operands loaded from L1 (one
// unaligned) and the product added into one of four accumulators.
__attribute__((target("sse2"))) void BmPmaddwdLoadAdd(benchmark::State &state) {
    alignas(16) static int16_t data[128];
    for (int i = 0; i < 128; ++i)
        data[i] = static_cast<int16_t>(i * 37);
    constexpr long kSteps = 1000;
    for (auto _ : state) {
        long count = kSteps;
        const int16_t *p = data;
        __asm__ volatile("pxor %%xmm0, %%xmm0\n\tpxor %%xmm1, %%xmm1\n\tpxor %%xmm2, %%xmm2\n\tpxor %%xmm3, %%xmm3\n\t"
                         "1:\n\t"
                         "movdqu 2(%1), %%xmm4\n\tpmaddwd 64(%1), %%xmm4\n\tpaddd %%xmm4, %%xmm0\n\t"
                         "movdqu 18(%1), %%xmm5\n\tpmaddwd 80(%1), %%xmm5\n\tpaddd %%xmm5, %%xmm1\n\t"
                         "movdqu 34(%1), %%xmm6\n\tpmaddwd 96(%1), %%xmm6\n\tpaddd %%xmm6, %%xmm2\n\t"
                         "movdqu 50(%1), %%xmm7\n\tpmaddwd 112(%1), %%xmm7\n\tpaddd %%xmm7, %%xmm3\n\t"
                         "movdqu 4(%1), %%xmm4\n\tpmaddwd 128(%1), %%xmm4\n\tpaddd %%xmm4, %%xmm0\n\t"
                         "movdqu 20(%1), %%xmm5\n\tpmaddwd 144(%1), %%xmm5\n\tpaddd %%xmm5, %%xmm1\n\t"
                         "movdqu 36(%1), %%xmm6\n\tpmaddwd 160(%1), %%xmm6\n\tpaddd %%xmm6, %%xmm2\n\t"
                         "movdqu 52(%1), %%xmm7\n\tpmaddwd 176(%1), %%xmm7\n\tpaddd %%xmm7, %%xmm3\n\t"
                         "dec %0\n\t"
                         "jnz 1b"
                         : "+r"(count)
                         : "r"(p)
                         : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "cc", "memory");
    }
    state.counters["products/ns"] = benchmark::Counter(kSteps * 8 * 8 * 1e-9,
                                                       benchmark::Counter::kIsIterationInvariantRate);
}

// The AVX2 rates with eight vector registers only, so that the i386 build
// measures them too: seven independent vpmaddwd chains on registers, and the
// kernels' pattern fed from L1 (one unaligned and one aligned 32-byte operand,
// four accumulators).
__attribute__((target("avx2"))) void BmVpmaddwd(benchmark::State &state) {
    if (!__builtin_cpu_supports("avx2")) {
        state.SkipWithError("no AVX2");
        return;
    }
    constexpr long kSteps = 1000;
    for (auto _ : state) {
        long count = kSteps;
        __asm__ volatile("vpcmpeqd %%ymm7, %%ymm7, %%ymm7\n\t"
                         "vpxor %%ymm0, %%ymm0, %%ymm0\n\tvpxor %%ymm1, %%ymm1, %%ymm1\n\t"
                         "vpxor %%ymm2, %%ymm2, %%ymm2\n\tvpxor %%ymm3, %%ymm3, %%ymm3\n\t"
                         "vpxor %%ymm4, %%ymm4, %%ymm4\n\tvpxor %%ymm5, %%ymm5, %%ymm5\n\t"
                         "vpxor %%ymm6, %%ymm6, %%ymm6\n\t"
                         "1:\n\t"
                         "vpmaddwd %%ymm7, %%ymm0, %%ymm0\n\tvpmaddwd %%ymm7, %%ymm1, %%ymm1\n\t"
                         "vpmaddwd %%ymm7, %%ymm2, %%ymm2\n\tvpmaddwd %%ymm7, %%ymm3, %%ymm3\n\t"
                         "vpmaddwd %%ymm7, %%ymm4, %%ymm4\n\tvpmaddwd %%ymm7, %%ymm5, %%ymm5\n\t"
                         "vpmaddwd %%ymm7, %%ymm6, %%ymm6\n\t"
                         "dec %0\n\t"
                         "jnz 1b\n\t"
                         "vzeroupper"
                         : "+r"(count)
                         :
                         : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "cc");
    }
    state.counters["products/ns"] = benchmark::Counter(kSteps * 7 * 16 * 1e-9,
                                                       benchmark::Counter::kIsIterationInvariantRate);
}

// `skew` 0: both operands aligned; 2: the loaded one two bytes off, as a
// history window is (every other load then splits a cache line).
__attribute__((target("avx2"))) void BmVpmaddwdLoadAdd(benchmark::State &state, int skew) {
    if (!__builtin_cpu_supports("avx2")) {
        state.SkipWithError("no AVX2");
        return;
    }
    alignas(64) static int16_t data[512];
    for (int i = 0; i < 512; ++i)
        data[i] = static_cast<int16_t>(i * 37);
    constexpr long kSteps = 1000;
    for (auto _ : state) {
        long count = kSteps;
        const char *p = reinterpret_cast<const char *>(data) + skew;
        const char *q = reinterpret_cast<const char *>(data) + 512;
        __asm__ volatile(
            "vpxor %%ymm0, %%ymm0, %%ymm0\n\tvpxor %%ymm1, %%ymm1, %%ymm1\n\t"
            "vpxor %%ymm2, %%ymm2, %%ymm2\n\tvpxor %%ymm3, %%ymm3, %%ymm3\n\t"
            "1:\n\t"
            "vmovdqu 0(%1), %%ymm4\n\tvpmaddwd 0(%2), %%ymm4, %%ymm4\n\tvpaddd %%ymm4, %%ymm0, %%ymm0\n\t"
            "vmovdqu 32(%1), %%ymm5\n\tvpmaddwd 32(%2), %%ymm5, %%ymm5\n\tvpaddd %%ymm5, %%ymm1, %%ymm1\n\t"
            "vmovdqu 64(%1), %%ymm6\n\tvpmaddwd 64(%2), %%ymm6, %%ymm6\n\tvpaddd %%ymm6, %%ymm2, %%ymm2\n\t"
            "vmovdqu 96(%1), %%ymm7\n\tvpmaddwd 96(%2), %%ymm7, %%ymm7\n\tvpaddd %%ymm7, %%ymm3, %%ymm3\n\t"
            "vmovdqu 128(%1), %%ymm4\n\tvpmaddwd 128(%2), %%ymm4, %%ymm4\n\tvpaddd %%ymm4, %%ymm0, %%ymm0\n\t"
            "vmovdqu 160(%1), %%ymm5\n\tvpmaddwd 160(%2), %%ymm5, %%ymm5\n\tvpaddd %%ymm5, %%ymm1, %%ymm1\n\t"
            "vmovdqu 192(%1), %%ymm6\n\tvpmaddwd 192(%2), %%ymm6, %%ymm6\n\tvpaddd %%ymm6, %%ymm2, %%ymm2\n\t"
            "vmovdqu 224(%1), %%ymm7\n\tvpmaddwd 224(%2), %%ymm7, %%ymm7\n\tvpaddd %%ymm7, %%ymm3, %%ymm3\n\t"
            "dec %0\n\t"
            "jnz 1b\n\t"
            "vzeroupper"
            : "+r"(count)
            : "r"(p), "r"(q)
            : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "cc", "memory");
    }
    state.counters["products/ns"] = benchmark::Counter(kSteps * 8 * 16 * 1e-9,
                                                       benchmark::Counter::kIsIterationInvariantRate);
}

#if defined(AUDPROC_HAVE_SPEEXDSP)
void BmSpeex(benchmark::State &state, Conversion c, int channels, int quality) {
    int err = 0;
    SpeexResamplerState *st = speex_resampler_init(static_cast<spx_uint32_t>(channels),
                                                   static_cast<spx_uint32_t>(c.inRate),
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
void BmSamplerate(benchmark::State &state, Conversion c, int channels, int type) {
    int err = 0;
    SRC_STATE *src = src_new(type, channels, &err);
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
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
            const std::string name = run.run_name.function_name;
            times[name] = run.GetAdjustedRealTime(); // microseconds, see Unit below
            auto it = run.counters.find("products/ns");
            if (it != run.counters.end()) rates[name] = it->second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times, rates;
};

// Every peer at every setting it offers.
struct Peer {
    std::string name;
    int kind; // 0 speexdsp, 1 soxr, 2 libsamplerate
    unsigned long setting;
};

std::vector<Peer> Peers() {
    std::vector<Peer> peers;
#if defined(AUDPROC_HAVE_SPEEXDSP)
    for (int q : {0, 1, 3, 5, 7, 10})
        peers.push_back({"speexdsp-q" + std::to_string(q), 0, static_cast<unsigned long>(q)});
#endif
#if defined(AUDPROC_HAVE_SOXR)
    peers.push_back({"soxr-quick", 1, SOXR_QQ});
    peers.push_back({"soxr-low", 1, SOXR_LQ});
    peers.push_back({"soxr-medium", 1, SOXR_MQ});
    peers.push_back({"soxr-high", 1, SOXR_HQ});
    peers.push_back({"soxr-veryhigh", 1, SOXR_VHQ});
#endif
#if defined(AUDPROC_HAVE_SAMPLERATE)
    peers.push_back({"samplerate-zoh", 2, SRC_ZERO_ORDER_HOLD});
    peers.push_back({"samplerate-linear", 2, SRC_LINEAR});
    peers.push_back({"samplerate-fastest", 2, SRC_SINC_FASTEST});
    peers.push_back({"samplerate-medium", 2, SRC_SINC_MEDIUM_QUALITY});
#endif
    return peers;
}

// The converter's kernel sets, one per distinct tier variant this CPU runs,
// each named after every tier row that installs it ("generic=sse2").
struct Tier {
    std::string name;
    const ResampleKernelSet *fn;
};

std::vector<Tier> Tiers() {
    std::vector<Tier> tiers;
    for (const auto &v : AudKernelVariants(AudKernelResample)) {
        if (!AudKernelRunsHere(v)) continue;
        std::string name;
        for (int32_t t = 0; t < kAudTierCount; ++t)
            if (kAudKernelTiers[t].resample == v.fn)
                name += (name.empty() ? "" : "=") + std::string(kAudKernelTiers[t].name);
        tiers.push_back({name, v.fn});
    }
    return tiers;
}

double ProductsOf(const Conversion &c, int channels) {
    MemArena *arena = nullptr;
    MemArenaConfig config{60000};
    MemArenaCreate(&arena, &config);
    ResampleInstance *conv = nullptr;
    const ResampleParams params{c.inRate / 50 * channels, c.inRate, c.outRate, channels};
    const double products = ResampleOpen(&conv, &params, arena) == 0 ? ProductsPerFrame(conv, channels) : 0;
    ResampleClose(conv);
    MemArenaDestroy(arena);
    return products;
}

void Summary(const Collector &r) {
    const std::vector<Peer> peers = Peers();
    const auto tiers = Tiers();
    auto find = [&](const std::map<std::string, double> &m, const std::string &k) {
        auto it = m.find(k);
        return it == m.end() ? -1.0 : it->second;
    };
    const double peak = find(r.rates, "pmaddwd-peak"), fed = find(r.rates, "pmaddwd-load-add");
    const double vpeak = find(r.rates, "vpmaddwd-peak"), vfed = find(r.rates, "vpmaddwd-load-add");
    const double vfedSkew = find(r.rates, "vpmaddwd-load-add-unaligned");
    std::printf("\nMultiply-add rates, products per ns: pmaddwd %.1f on registers, %.1f fed from L1; vpmaddwd %.1f on "
                "registers, %.1f fed from L1 aligned (the bound below), %.1f with one operand unaligned\n",
                peak, fed, vpeak, vfed, vfedSkew);
    // The kernels' table: hot and interleaved ns per frame of each tier, each
    // over the bound of this run; the top tier's hot time also over the
    // bound at the fixed rate of limits.md (65.5 products per ns).
    constexpr double kFixedRate = 65.5;
    const std::string top = tiers.empty() ? "" : tiers.back().name;
    std::printf("\nPer 20 ms frame, ns: AudProcess; each tier's kernels hot (one converter) and interleaved (%d "
                "converters in turn); bound = non-zero products / L1-fed vpmaddwd rate of this run (%.1f per ns); "
                "x/b = time / bound; %s/65.5 = %s's hot time / (products / %.1f)\n",
                kInterleaved, vfed, top.c_str(), top.c_str(), kFixedRate);
    std::printf("%-22s %9s %8s %10s", "conversion", "products", "bound", "AudProcess");
    for (const auto &t : tiers)
        std::printf(" %9s %6s", (t.name + " hot").c_str(), "/b");
    for (const auto &t : tiers)
        std::printf(" %9s %6s", (t.name + " int").c_str(), "/b");
    std::printf(" %11s", (top + "/65.5").c_str());
    for (const auto &t : tiers)
        std::printf(" %9s", (t.name + " p/ns").c_str());
    std::printf("\n");
    for (const Conversion &c : kConversions)
        for (int channels = 1; channels <= 2; ++channels) {
            const std::string label = Label(c, channels);
            const double products = ProductsOf(c, channels);
            const double bound = vfed > 0 ? products / vfed : 0;
            std::printf("%-22s %9.0f %8.0f %10.0f", label.c_str(), products, bound,
                        1e3 * find(r.times, "AudProcess/" + label));
            for (const auto &t : tiers) {
                const double ns = 1e3 * find(r.times, "Kernel-" + t.name + "/" + label);
                std::printf(" %9.0f %6.2f", ns, ns / bound);
            }
            for (const auto &t : tiers) {
                const double ns = 1e3 * find(r.times, "Interleaved-" + t.name + "/" + label) / kInterleaved;
                std::printf(" %9.0f %6.2f", ns, ns / bound);
            }
            std::printf(" %11.2f", 1e3 * find(r.times, "Kernel-" + top + "/" + label) / (products / kFixedRate));
            for (const auto &t : tiers)
                std::printf(" %9.1f", find(r.rates, "Kernel-" + t.name + "/" + label));
            std::printf("\n");
        }
    if (peers.empty()) return;
    std::printf("\nPeer time / AudProcess time per 20 ms frame (above 1: AudProcess faster)\n%-22s", "conversion");
    for (const auto &p : peers)
        std::printf(" %s", p.name.c_str());
    std::printf("  | least ratio, peer\n");
    for (const Conversion &c : kConversions)
        for (int channels = 1; channels <= 2; ++channels) {
            const std::string label = Label(c, channels);
            const double ours = find(r.times, "AudProcess/" + label);
            std::printf("%-22s", label.c_str());
            double least = 1e9;
            std::string closest = "-";
            for (const auto &p : peers) {
                const double t = find(r.times, p.name + "/" + label);
                const int width = static_cast<int>(p.name.size());
                if (ours > 0 && t > 0) {
                    std::printf(" %*.2f", width, t / ours);
                    if (t / ours < least) {
                        least = t / ours;
                        closest = p.name;
                    }
                } else {
                    std::printf(" %*s", width, "-");
                }
            }
            std::printf("  | %.2f %s\n", least, closest.c_str());
        }
}

// Medians of nine runs, in microseconds (run with
// --benchmark_enable_random_interleaving=true on a shared machine, so that a
// burst of other work spreads over all the contenders).
void Setup(benchmark::internal::Benchmark *b) {
    b->Unit(benchmark::kMicrosecond)->Repetitions(9)->ReportAggregatesOnly(true)->MinTime(0.05);
}

} // namespace

int main(int argc, char **argv) {
    Setup(benchmark::RegisterBenchmark("pmaddwd-peak", BmPmaddwd));
    Setup(benchmark::RegisterBenchmark("pmaddwd-load-add", BmPmaddwdLoadAdd));
    Setup(benchmark::RegisterBenchmark("vpmaddwd-peak", BmVpmaddwd));
    Setup(benchmark::RegisterBenchmark("vpmaddwd-load-add", BmVpmaddwdLoadAdd, 0));
    Setup(benchmark::RegisterBenchmark("vpmaddwd-load-add-unaligned", BmVpmaddwdLoadAdd, 2));
    for (const Conversion &c : kConversions) {
        for (int channels = 1; channels <= 2; ++channels) {
            const std::string label = Label(c, channels);
            Setup(benchmark::RegisterBenchmark(("AudProcess/" + label).c_str(), BmAudProcess, c, channels));
            for (const auto &t : Tiers()) {
                Setup(benchmark::RegisterBenchmark(("Kernel-" + t.name + "/" + label).c_str(), BmKernel, c, channels,
                                                   t.fn));
                Setup(benchmark::RegisterBenchmark(("Interleaved-" + t.name + "/" + label).c_str(), BmKernelInterleaved,
                                                   c, channels, t.fn));
            }
            for (const Peer &p : Peers()) {
                const std::string name = p.name + "/" + label;
                switch (p.kind) {
#if defined(AUDPROC_HAVE_SPEEXDSP)
                case 0:
                    Setup(
                        benchmark::RegisterBenchmark(name.c_str(), BmSpeex, c, channels, static_cast<int>(p.setting)));
                    break;
#endif
#if defined(AUDPROC_HAVE_SOXR)
                case 1: Setup(benchmark::RegisterBenchmark(name.c_str(), BmSoxr, c, channels, p.setting)); break;
#endif
#if defined(AUDPROC_HAVE_SAMPLERATE)
                case 2:
                    Setup(benchmark::RegisterBenchmark(name.c_str(), BmSamplerate, c, channels,
                                                       static_cast<int>(p.setting)));
                    break;
#endif
                default: break;
                }
            }
        }
    }
    benchmark::Initialize(&argc, argv);
    Collector reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    Summary(reporter);
    benchmark::Shutdown();
    return 0;
}
