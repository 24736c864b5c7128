// A whole conference bridge per 20 ms, through the public API only: every
// participant's frame converted to 48 kHz mono (AudProcess mode 0), its
// speech detected (mode 2), all of them mixed into a total and every
// participant's mix-minus (AudMixProcess mode 0, the detector's decision
// setting the weight), and each mix-minus converted back to the
// participant's rate and channel count (44.1 kHz legs get 48 kHz back: the
// converter takes 44100 Hz as an input rate only).  Conferences of 4, 8 and
// 32 participants draw from a fixed list of legs at 8, 16, 44.1 and 48 kHz,
// mono and stereo.
//
// At the end a table of the same run: the time of one bridge frame and the
// participants one core serves in real time, participants x 20 ms / that
// time (with --benchmark_repetitions=N the medians).
//
// The library picks its kernel tier once per process, so each tier is a run
// of its own: the library installs the highest tier this processor can run,
// AUDPROC_MAX_TIER=sse2 in the environment stops it at SSE2 and
// AUDPROC_MAX_TIER=generic keeps the generic kernels (as do the builds made
// with -DAUDPROC_FORCE_SSE2=ON / -DAUDPROC_FORCE_GENERIC=ON).  Run each
// pinned, with --benchmark_context=tier=<name> to label it.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "audproc.h"

namespace {

constexpr int32_t kBridgeRate = 48000;
constexpr int32_t kBridgeSamples = kBridgeRate / 50; // 20 ms

struct Leg {
    int32_t rate;     // the participant's sending rate
    int32_t channels; // 1 or 2, both ways
};

// Phones, wideband clients, browsers and studio feeds, in the order a
// conference fills up.
const Leg kLegs[] = {{8000, 1}, {16000, 1}, {48000, 2}, {44100, 2}, {16000, 2}, {48000, 1}, {8000, 2}, {44100, 1}};

// What the bridge sends back at: the converter's output rates.
int32_t ReturnRate(int32_t rate) { return rate == 44100 ? kBridgeRate : rate; }

AudProcInstance *OpenProcessor(int32_t mode, int32_t frameBytes, int32_t inRate, int32_t inChannels, int32_t outRate,
                               int32_t outChannels) {
    const AudProcParams params = {0, mode, frameBytes, inRate, 16, inChannels, outRate, 16, outChannels};
    AudProcInstance *p = nullptr;
    return AudProcOpen(&p, &params) == AUDPROC_OK ? p : nullptr;
}

// One participant: the three processors and the buffers of one frame.
class Participant {
public:
    Participant(const Leg &leg, int index) {
        const int32_t inSamples = leg.rate / 50 * leg.channels;
        const int32_t backRate = ReturnRate(leg.rate);
        up_ = OpenProcessor(0, 2 * inSamples, leg.rate, leg.channels, kBridgeRate, 1);
        detect_ = OpenProcessor(2, 2 * kBridgeSamples, kBridgeRate, 1, kBridgeRate, 1);
        down_ = OpenProcessor(0, 2 * kBridgeSamples, kBridgeRate, 1, backRate, leg.channels);
        in_.resize(static_cast<size_t>(inSamples));
        bridge_.resize(kBridgeSamples);
        minus_.resize(kBridgeSamples);
        back_.resize(static_cast<size_t>(backRate / 50 * leg.channels));
        // A voice-like signal: two partials under a syllable envelope; odd
        // participants speak, even ones only breathe.
        const double level = index % 2 == 1 ? 6000.0 : 40.0;
        for (int32_t k = 0; k < inSamples; ++k) {
            const double t = static_cast<double>(k / leg.channels) / leg.rate;
            const double v = level * std::sin(6.2831853 * 4.0 * t) *
                             (std::sin(6.2831853 * (180.0 + 10 * index) * t) + 0.5 * std::sin(6.2831853 * 720.0 * t));
            in_[static_cast<size_t>(k)] = static_cast<int16_t>(v);
        }
    }
    ~Participant() {
        AudProcClose(up_);
        AudProcClose(detect_);
        AudProcClose(down_);
    }
    Participant(const Participant &) = delete;
    Participant &operator=(const Participant &) = delete;

    bool ok() const { return up_ != nullptr && detect_ != nullptr && down_ != nullptr; }

    // Uplink: to 48 kHz mono, then the speech decision.  Unity gains leave
    // the input as it is, so every frame does the same work.
    int32_t Receive(bool *speech) {
        AudProcInput input = {0, in_.data(), bridge_.data(), 0, 0, 16, 16};
        AudProcOutput output = {0, 0, 0, nullptr};
        int32_t rc = AudProcess(up_, &input, &output);
        AudProcSpeechResult result = {0, 2, 0, 0};
        AudProcInput detectIn = {0, bridge_.data(), bridge_.data(), 0, 0, 16, 16};
        AudProcOutput detectOut = {0, 0, 0, &result};
        rc |= AudProcess(detect_, &detectIn, &detectOut);
        *speech = result.speech != 0;
        return rc;
    }

    // Downlink: the mix-minus back to the participant's rate and channels.
    int32_t Send() {
        AudProcInput input = {0, minus_.data(), back_.data(), 0, 0, 16, 16};
        AudProcOutput output = {0, 0, 0, nullptr};
        return AudProcess(down_, &input, &output);
    }

    int16_t *bridge() { return bridge_.data(); }
    int16_t *minus() { return minus_.data(); }

private:
    AudProcInstance *up_ = nullptr, *detect_ = nullptr, *down_ = nullptr;
    std::vector<int16_t> in_, bridge_, minus_, back_;
};

void BenchConference(benchmark::State &state, int n) {
    std::vector<Participant *> people;
    for (int i = 0; i < n; ++i)
        people.push_back(new Participant(kLegs[i % 8], i));
    AudMixInstance *mixer = nullptr;
    const int params = 0;
    bool ok = AudMixOpen(&mixer, &params) == AUDPROC_OK;
    for (Participant *p : people)
        ok = ok && p->ok();
    std::vector<int16_t> total(kBridgeSamples);
    AudMixInput inputs[AUDMIX_MAX_CHANNELS] = {};
    AudMixOutput outputs[AUDMIX_MAX_CHANNELS] = {};
    AudMixInput *inputPtrs[AUDMIX_MAX_CHANNELS] = {};
    AudMixOutput *outputPtrs[AUDMIX_MAX_CHANNELS] = {};
    for (int i = 0; i < n; ++i) {
        inputs[i] = {people[static_cast<size_t>(i)]->bridge(), 256};
        outputs[i] = {people[static_cast<size_t>(i)]->minus()};
        inputPtrs[i] = &inputs[i];
        outputPtrs[i] = &outputs[i];
    }
    AudMixOutput totalOut = {total.data()};
    const AudMixFrame frame = {0,          inputPtrs, n == 32 ? 0xFFFFFFFFu : (1u << n) - 1u,
                               outputPtrs, &totalOut, kBridgeSamples};
    int32_t rc = 0;
    for (auto _ : state) {
        for (int i = 0; i < n; ++i) {
            bool speech = false;
            rc |= people[static_cast<size_t>(i)]->Receive(&speech);
            inputs[i].weight = speech ? 256u : 64u; // quiet legs at a quarter
        }
        rc |= AudMixProcess(mixer, &frame, nullptr);
        for (Participant *p : people)
            rc |= p->Send();
        benchmark::ClobberMemory();
    }
    if (!ok || rc != 0) state.SkipWithError("a call of the library failed");
    AudMixClose(mixer);
    for (Participant *p : people)
        delete p;
}

const int kConferences[] = {4, 8, 32};

// Console output as usual, and each conference's frame time kept for the
// table.
class TableReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            if (run.error_occurred) continue;
            if (run.run_type == Run::RT_Iteration || run.aggregate_name == "median") {
                us_[run.run_name.str()] = run.GetAdjustedRealTime();
            }
        }
    }

    void PrintTable() const {
        std::printf("\n%-14s %16s %18s\n", "participants", "us per 20 ms", "participants/core");
        for (int n : kConferences) {
            const auto it = us_.find(Name(n));
            if (it == us_.end() || it->second <= 0) continue;
            std::printf("%-14d %16.1f %18.0f\n", n, it->second, n * 20000.0 / it->second);
        }
    }

    static std::string Name(int n) { return "conference/" + std::to_string(n); }

private:
    std::map<std::string, double> us_;
};

} // namespace

int main(int argc, char **argv) {
    for (int n : kConferences) {
        benchmark::RegisterBenchmark(TableReporter::Name(n).c_str(), BenchConference, n)->Unit(benchmark::kMicrosecond);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    TableReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintTable();
    benchmark::Shutdown();
    return 0;
}
