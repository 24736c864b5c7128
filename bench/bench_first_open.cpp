// The first converter of a process against a later one: AudProcess per 20 ms
// frame through the public API, for the instance opened before the process's
// first dispatch (the very first open of the process, in main) and one of the
// same conversion opened after it, measured side by side in one run, 20,000
// frames per repetition.  Both must run the installed tier's kernels, so the
// two times should agree; the last line prints first / later.  One
// conversion per run (only one instance of a process can be its first):
//
//   taskset -c 3 build/x86_64/bench/bench_first_open --conversion=48000->16000/mono
//   taskset -c 3 build/x86_64/bench/bench_first_open --conversion=48000->32000/stereo
// (with --benchmark_enable_random_interleaving=true on a busy machine)
#include <benchmark/benchmark.h>

#include <audproc.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

struct Case {
    const char *name;
    int32_t inRate, outRate, channels;
};

// The conversions a host meets most: a mono 1/3 and a stereo 2/3 conversion.
const Case kCases[] = {{"48000->16000/mono", 48000, 16000, 1}, {"48000->32000/stereo", 48000, 32000, 2}};

struct Instance {
    AudProcInstance *handle = nullptr;
    std::vector<int16_t> in, out;
};

AudProcInstance *Open(const Case &c) {
    const AudProcParams params{0,  0,         c.inRate / 50 * 2 * c.channels, c.inRate, 16, c.channels, c.outRate,
                               16, c.channels};
    AudProcInstance *handle = nullptr;
    return AudProcOpen(&handle, &params) == 0 ? handle : nullptr;
}

void Fill(Instance *inst, const Case &c) {
    const int n = c.inRate / 50;
    inst->in.resize(static_cast<size_t>(n * c.channels));
    for (int i = 0; i < n; ++i)
        for (int ch = 0; ch < c.channels; ++ch)
            inst->in[static_cast<size_t>(i * c.channels + ch)] = static_cast<int16_t>(9000 * std::sin(0.05 * i + ch) +
                                                                                      6000 * std::sin(0.31 * i));
    inst->out.resize(static_cast<size_t>((c.outRate / 50 + 64) * c.channels));
}

// [0]: opened before the first dispatch; [1]: opened after it.
Instance gInstances[2];

void BmFrames(benchmark::State &state, int which) {
    Instance &inst = gInstances[which];
    if (inst.handle == nullptr) {
        state.SkipWithError("AudProcOpen refused the conversion");
        return;
    }
    AudProcInput input{0, inst.in.data(), inst.out.data(), 0, 0, 16, 16};
    AudProcOutput output{0, 0, 0, nullptr};
    for (auto _ : state) {
        if (AudProcess(inst.handle, &input, &output) != 0) {
            state.SkipWithError("AudProcess failed");
            break;
        }
        benchmark::DoNotOptimize(inst.out.data());
        benchmark::ClobberMemory();
    }
}

class Collector : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &run : runs)
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
                times[run.run_name.function_name] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
};

} // namespace

int main(int argc, char **argv) {
    const Case *chosen = &kCases[0];
    std::vector<char *> args;
    for (int a = 0; a < argc; ++a) {
        const std::string arg = argv[a];
        if (arg.rfind("--conversion=", 0) != 0) {
            args.push_back(argv[a]);
            continue;
        }
        chosen = nullptr;
        for (const Case &c : kCases)
            if (arg.substr(13) == c.name) chosen = &c;
        if (chosen == nullptr) {
            std::fprintf(stderr, "unknown conversion %s (48000->16000/mono or 48000->32000/stereo)\n", arg.c_str());
            return 2;
        }
    }
    // The first processor of the process is opened here, before anything
    // else of the library has run; the second right after it.
    for (Instance &inst : gInstances) {
        inst.handle = Open(*chosen);
        Fill(&inst, *chosen);
    }
    for (int which = 0; which < 2; ++which) {
        const std::string name = std::string(which == 0 ? "first-open/" : "later-open/") + chosen->name;
        benchmark::RegisterBenchmark(name.c_str(), BmFrames, which)
            ->Unit(benchmark::kNanosecond)
            ->Iterations(20000)
            ->Repetitions(9)
            ->ReportAggregatesOnly(true);
    }
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    Collector reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double first = reporter.times["first-open/" + std::string(chosen->name)];
    const double later = reporter.times["later-open/" + std::string(chosen->name)];
    std::printf("\n%s, ns per 20 ms frame (medians): first instance %.0f, later instance %.0f, first / later %.2f\n",
                chosen->name, first, later, later > 0 ? first / later : 0.0);
    for (Instance &inst : gInstances)
        AudProcClose(inst.handle);
    benchmark::Shutdown();
    return 0;
}
