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
//
// A server of many rooms (instead of the benchmarks above):
//
//   bench_conference --rooms=10,50,200 [--threads=8] [--seconds=10]
//
// Rooms of 2 to 9 participants (5.3 on average) drawn from the same legs.
// First, for each number of rooms, one thread runs every room's tick back to
// back: the time per participant-tick and the participants one core serves,
// while the rooms' memory outgrows the caches.  Then the largest number of
// rooms runs as a paced server: the rooms shared among the threads, each
// thread woken every 20 ms to run one tick of each of its rooms; the
// percentiles of the time of one room-tick and the ticks that overran.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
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

// One conference: its participants and a mixer; Tick() is one 20 ms frame of
// the bridge.
class Room {
public:
    // n participants drawn from kLegs starting at leg `first`.
    Room(int n, int first) : n_(n) {
        for (int i = 0; i < n; ++i)
            people_.push_back(std::make_unique<Participant>(kLegs[(first + i) % 8], i));
        ok_ = AudMixOpen(&mixer_, &params_) == AUDPROC_OK;
        for (const auto &p : people_)
            ok_ = ok_ && p->ok();
        total_.resize(kBridgeSamples);
        for (int i = 0; i < n; ++i) {
            inputs_[i] = {people_[static_cast<size_t>(i)]->bridge(), AUDMIX_WEIGHT_UNITY};
            outputs_[i] = {people_[static_cast<size_t>(i)]->minus()};
            inputPtrs_[i] = &inputs_[i];
            outputPtrs_[i] = &outputs_[i];
        }
        totalOut_ = {total_.data()};
        frame_ = {AUDMIX_MODE_16, inputPtrs_, n == 32 ? 0xFFFFFFFFu : (1u << n) - 1u,
                  outputPtrs_,    &totalOut_, kBridgeSamples};
    }
    ~Room() { AudMixClose(mixer_); }
    Room(const Room &) = delete;
    Room &operator=(const Room &) = delete;

    bool ok() const { return ok_; }
    int size() const { return n_; }

    // Every participant's uplink and speech decision, the mix, every downlink.
    int32_t Tick() {
        int32_t rc = 0;
        for (int i = 0; i < n_; ++i) {
            bool speech = false;
            rc |= people_[static_cast<size_t>(i)]->Receive(&speech);
            inputs_[i].weight = speech ? AUDMIX_WEIGHT_UNITY : AUDMIX_WEIGHT_UNITY / 4; // quiet legs at a quarter
        }
        rc |= AudMixProcess(mixer_, &frame_, nullptr);
        for (const auto &p : people_)
            rc |= p->Send();
        return rc;
    }

private:
    int n_;
    std::vector<std::unique_ptr<Participant>> people_;
    AudMixInstance *mixer_ = nullptr;
    const int params_ = 0;
    bool ok_ = false;
    std::vector<int16_t> total_;
    AudMixInput inputs_[AUDMIX_MAX_CHANNELS] = {};
    AudMixOutput outputs_[AUDMIX_MAX_CHANNELS] = {};
    AudMixInput *inputPtrs_[AUDMIX_MAX_CHANNELS] = {};
    AudMixOutput *outputPtrs_[AUDMIX_MAX_CHANNELS] = {};
    AudMixOutput totalOut_ = {};
    AudMixFrame frame_ = {};
};

void BenchConference(benchmark::State &state, int n) {
    Room room(n, 0);
    int32_t rc = 0;
    for (auto _ : state) {
        rc |= room.Tick();
        benchmark::ClobberMemory();
    }
    if (!room.ok() || rc != 0) state.SkipWithError("a call of the library failed");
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

// ---------------------------------------------------------------------------
// A server of many rooms
// ---------------------------------------------------------------------------

using Clock = std::chrono::steady_clock;

// Room sizes in the order a server fills up: 5.3 participants on average.
const int kRoomSizes[] = {4, 6, 2, 8, 5, 3, 9, 5, 7, 4};

std::vector<std::unique_ptr<Room>> OpenRooms(int count, int *participants) {
    std::vector<std::unique_ptr<Room>> rooms;
    *participants = 0;
    for (int r = 0; r < count; ++r) {
        const int n = kRoomSizes[r % 10];
        rooms.push_back(std::make_unique<Room>(n, r));
        *participants += n;
        if (!rooms.back()->ok()) {
            std::fprintf(stderr, "room %d: a call of the library failed\n", r);
            std::exit(1);
        }
    }
    return rooms;
}

double Percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t at = std::min(v.size() - 1, static_cast<size_t>(p / 100.0 * static_cast<double>(v.size())));
    return v[at];
}

// Memory the library takes per instance (docs/host-guide.md, measured by
// tests/api_memory_posix.cpp): three processors per participant, a mixer per
// room.
constexpr double kProcessorBytes = sizeof(void *) == 8 ? 50936 : 50924;
constexpr double kMixerBytes = sizeof(void *) == 8 ? 18760 : 18748;

// One thread runs every room's tick back to back; the median of five rounds
// of `ticks` ticks, in microseconds per participant-tick.
void Throughput(int roomCount) {
    int participants = 0;
    const auto rooms = OpenRooms(roomCount, &participants);
    const int ticks = std::max(50, 200000 / participants);
    int32_t rc = 0;
    std::vector<double> rounds;
    for (int round = 0; round < 6; ++round) {
        const auto start = Clock::now();
        for (int t = 0; t < ticks; ++t) {
            for (const auto &room : rooms)
                rc |= room->Tick();
        }
        const double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
        if (round > 0) rounds.push_back(us / ticks / participants); // the first round warms up
    }
    if (rc != 0) {
        std::fprintf(stderr, "a call of the library failed\n");
        std::exit(1);
    }
    const double perTick = Percentile(rounds, 50);
    const double heap = participants * 3 * kProcessorBytes + roomCount * kMixerBytes;
    std::printf("%-6d %13d %25.2f %18.0f %15.1f %15.0f\n", roomCount, participants, perTick, 20000.0 / perTick,
                heap / 1048576.0, heap / participants / 1024.0);
}

// The paced server: `threads` threads share the rooms; each wakes every
// 20 ms and runs one tick of each of its rooms, timing each room-tick.
void Paced(int roomCount, int threads, double seconds) {
    int participants = 0;
    const auto rooms = OpenRooms(roomCount, &participants);
    const int ticks = static_cast<int>(seconds * 50);
    std::vector<std::vector<double>> times(static_cast<size_t>(threads)), busy(static_cast<size_t>(threads));
    std::vector<int> overruns(static_cast<size_t>(threads), 0);
    std::vector<int32_t> codes(static_cast<size_t>(threads), 0);
    const auto start = Clock::now() + std::chrono::milliseconds(100);
    std::vector<std::thread> pool;
    for (int w = 0; w < threads; ++w) {
        pool.emplace_back([&, w] {
            std::vector<double> &mine = times[static_cast<size_t>(w)];
            mine.reserve(static_cast<size_t>(ticks) * rooms.size() / static_cast<size_t>(threads) + 16);
            for (int t = 0; t < ticks; ++t) {
                const auto due = start + std::chrono::milliseconds(20 * t);
                std::this_thread::sleep_until(due);
                const auto woken = Clock::now();
                for (size_t r = static_cast<size_t>(w); r < rooms.size(); r += static_cast<size_t>(threads)) {
                    const auto before = Clock::now();
                    codes[static_cast<size_t>(w)] |= rooms[r]->Tick();
                    mine.push_back(std::chrono::duration<double, std::micro>(Clock::now() - before).count());
                }
                const auto done = Clock::now();
                busy[static_cast<size_t>(w)].push_back(std::chrono::duration<double, std::micro>(done - woken).count());
                if (done > due + std::chrono::milliseconds(20)) ++overruns[static_cast<size_t>(w)];
            }
        });
    }
    for (std::thread &t : pool)
        t.join();
    std::vector<double> all, work;
    int overrun = 0;
    for (int w = 0; w < threads; ++w) {
        all.insert(all.end(), times[static_cast<size_t>(w)].begin(), times[static_cast<size_t>(w)].end());
        work.insert(work.end(), busy[static_cast<size_t>(w)].begin(), busy[static_cast<size_t>(w)].end());
        overrun += overruns[static_cast<size_t>(w)];
        if (codes[static_cast<size_t>(w)] != 0) {
            std::fprintf(stderr, "a call of the library failed\n");
            std::exit(1);
        }
    }
    std::printf("\npaced server: %d rooms, %d participants, %d threads, a tick every 20 ms for %.0f s\n", roomCount,
                participants, threads, seconds);
    std::printf("one room-tick, us: p50 %.1f, p99 %.1f, p99.9 %.1f, max %.1f (%zu room-ticks); thread-ticks over "
                "20 ms: %d of %d\n",
                Percentile(all, 50), Percentile(all, 99), Percentile(all, 99.9), Percentile(all, 100), all.size(),
                overrun, ticks * threads);
    std::printf("one thread-tick (all of a thread's rooms), us: p50 %.0f, p99 %.0f, p99.9 %.0f, max %.0f\n",
                Percentile(work, 50), Percentile(work, 99), Percentile(work, 99.9), Percentile(work, 100));
}

// Runs the server mode when argv has --rooms=...; returns false otherwise.
bool ServerMode(int argc, char **argv) {
    std::vector<int> roomCounts;
    int threads = 8;
    double seconds = 10;
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        if (std::strncmp(arg, "--rooms=", 8) == 0) {
            for (const char *p = arg + 8; *p != '\0';) {
                char *end = nullptr;
                const long n = std::strtol(p, &end, 10);
                if (end == p || n < 1) {
                    std::fprintf(stderr, "--rooms: a list of room counts, e.g. --rooms=10,50,200\n");
                    std::exit(2);
                }
                roomCounts.push_back(static_cast<int>(n));
                p = *end == ',' ? end + 1 : end;
            }
        } else if (std::strncmp(arg, "--threads=", 10) == 0) {
            threads = std::max(1, std::atoi(arg + 10));
        } else if (std::strncmp(arg, "--seconds=", 10) == 0) {
            seconds = std::max(1.0, std::atof(arg + 10));
        }
    }
    if (roomCounts.empty()) return false;
    std::printf("%-6s %13s %25s %18s %15s %15s\n", "rooms", "participants", "us per participant-tick",
                "participants/core", "heap (MiB)", "KiB/participant");
    for (int count : roomCounts)
        Throughput(count);
    Paced(*std::max_element(roomCounts.begin(), roomCounts.end()), threads, seconds);
    return true;
}

} // namespace

int main(int argc, char **argv) {
    if (ServerMode(argc, argv)) return 0;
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
