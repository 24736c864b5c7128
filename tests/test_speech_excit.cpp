// Speech-excitation detector: open and close against the arena, the worked
// examples of the decision in every variant of the registry, and long shaped
// frame sequences and arbitrary states against the detector model.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "detector_model.h"
#include "gain_model.h"
#include "kernel_registry.h"
#include "mem_arena.h"
#include "speech_excit.h"
#include "test_support.h"
#include "variants.h"

namespace {

using namespace audtest::detector; // State, Step and the rule names

typedef AudKernelVariant<SpeechExcitProcFn> Variant;

// Every variant of the detector this processor can run, generic first.
std::vector<Variant> Variants() { return audtest::Variants("SpeechExcitProc", AudKernelSpeech); }

void ExpectSameState(const SpeechExcitInstance &st, const State &m, const std::string &where) {
    ASSERT_EQ(st.startupFrames, m.startup) << where;
    ASSERT_EQ(st.onsetCount, m.onset) << where;
    ASSERT_EQ(st.noiseFloor, m.floor) << where;
    ASSERT_EQ(st.lastDecision, m.last) << where;
    ASSERT_EQ(st.quietFrames, m.quiet) << where;
    for (int i = 0; i < 10; ++i)
        ASSERT_EQ(st.floorHistory[i], m.history[static_cast<size_t>(i)]) << where << " " << i;
}

// ---------------------------------------------------------------------------
// A detector in its own arena.
class Detector {
public:
    explicit Detector(int32_t frameSamples) {
        MemArenaConfig config{4096};
        EXPECT_EQ(MemArenaCreate(&arena_, &config), 0);
        EXPECT_EQ(SpeechExcitOpen(&st_, frameSamples, arena_), 0);
    }
    ~Detector() {
        EXPECT_EQ(SpeechExcitClose(st_), 0);
        EXPECT_EQ(MemArenaDestroy(arena_), 0);
    }
    SpeechExcitInstance &state() { return *st_; }
    MemArena *arena() { return arena_; }

private:
    MemArena *arena_ = nullptr;
    SpeechExcitInstance *st_ = nullptr;
};

// Feeds count frames of one constant value; returns the last decision.
int32_t FeedConstant(const Variant &v, SpeechExcitInstance &st, int16_t value, int count, uint32_t *power) {
    std::vector<int16_t> frame(static_cast<size_t>(st.frameSamples), value);
    int32_t d = -1;
    for (int i = 0; i < count; ++i)
        d = v.fn(&st, frame.data(), power);
    return d;
}

uint32_t SmallestFloor(const SpeechExcitInstance &st) {
    return *std::min_element(st.floorHistory, st.floorHistory + 10);
}

// ---------------------------------------------------------------------------
TEST(SpeechExcitOpenClose, FreshStateAndArenaTag) {
    audtest::ArenaModeGuard mode("1"); // debug: the arena records the allocation site
    MemArena *arena = nullptr;
    MemArenaConfig config{4096};
    ASSERT_EQ(MemArenaCreate(&arena, &config), 0);
    SpeechExcitInstance *st = nullptr;
    ASSERT_EQ(SpeechExcitOpen(&st, 160, arena), 0);
    ASSERT_NE(st, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(st) % 64, 0u);
    EXPECT_EQ(st->startupFrames, 0);
    EXPECT_EQ(st->onsetCount, 0);
    EXPECT_EQ(st->noiseFloor, 0u);
    EXPECT_EQ(st->lastDecision, 0);
    EXPECT_EQ(st->quietFrames, 0);
    for (uint32_t h : st->floorHistory)
        EXPECT_EQ(h, 0u);
    EXPECT_EQ(st->frameSamples, 160);
    EXPECT_EQ(st->arena, arena);

    const MemArenaEntry &entry = arena->table[0];
    EXPECT_EQ(entry.block, st);
    EXPECT_EQ(entry.size, static_cast<int32_t>(sizeof(SpeechExcitInstance)));
    EXPECT_STREQ(entry.file, "..\\source\\x86\\speech_excit");
    EXPECT_EQ(entry.line, 43);
    EXPECT_EQ(entry.fill, 220);

    EXPECT_EQ(SpeechExcitClose(st), 0);
    EXPECT_EQ(entry.block, nullptr);
    // A second close finds no record: the arena refuses it and names our site.
    audtest::StdoutCapture capture;
    EXPECT_EQ(SpeechExcitClose(st), -1);
    EXPECT_NE(capture.Text().find("free at ..\\source\\x86\\speech_excit \t line:373\r\n"), std::string::npos);
    EXPECT_EQ(MemArenaDestroy(arena), 0);
}

TEST(SpeechExcitOpenClose, Refusals) {
    audtest::ArenaModeGuard mode(nullptr);
    MemArena *arena = nullptr;
    MemArenaConfig config{64};
    ASSERT_EQ(MemArenaCreate(&arena, &config), 0);
    EXPECT_EQ(SpeechExcitOpen(nullptr, 160, arena), -1);
    EXPECT_EQ(arena->used, 0); // nothing allocated
    SpeechExcitInstance sentinel;
    SpeechExcitInstance *out = &sentinel;
    EXPECT_EQ(SpeechExcitOpen(&out, 160, nullptr), -1);
    EXPECT_EQ(out, &sentinel);
    EXPECT_EQ(SpeechExcitOpen(&out, 160, arena), -1); // 64 bytes cannot hold the state
    EXPECT_EQ(out, &sentinel);
    EXPECT_EQ(SpeechExcitClose(nullptr), -1);
    EXPECT_EQ(MemArenaDestroy(arena), 0);
}

// ---------------------------------------------------------------------------
TEST(SpeechExcitProc, FirstFramesOfAFreshDetector) {
    struct Case {
        int16_t value;
        int frames;
        uint32_t power, floor;
    };
    const Case cases[] = {{1000, 1, 1000000u, 31250u}, {1000, 2, 1000000u, 61523u}, {-32768, 1, 1073741824u, 33554u}};
    for (const Variant &v : Variants()) {
        for (const Case &c : cases) {
            Detector det(160);
            uint32_t p = 0;
            EXPECT_EQ(FeedConstant(v, det.state(), c.value, c.frames, &p), 1) << v.name << " " << c.value;
            EXPECT_EQ(p, c.power);
            EXPECT_EQ(det.state().noiseFloor, c.floor) << v.name << " " << c.value << " x" << c.frames;
            EXPECT_EQ(det.state().startupFrames, c.frames);
        }
    }
}

TEST(SpeechExcitProc, ZerosStayQuiet) {
    for (const Variant &v : Variants()) {
        Detector det(160);
        std::vector<int16_t> zeros(160, 0);
        for (int i = 1; i <= 14; ++i) {
            uint32_t p = 99;
            EXPECT_EQ(v.fn(&det.state(), zeros.data(), &p), 0) << v.name;
            EXPECT_EQ(p, 0u);
            EXPECT_EQ(det.state().noiseFloor, 0u);
            EXPECT_EQ(det.state().quietFrames, std::min(i, 10)) << v.name << " frame " << i;
        }
    }
}

TEST(SpeechExcitProc, RiseTestAfterLongQuiet) {
    for (const Variant &v : Variants()) {
        Detector det(160);
        uint32_t p = 0;
        EXPECT_EQ(FeedConstant(v, det.state(), 200, 60, &p), 0) << v.name;
        EXPECT_EQ(p, 40000u);
        EXPECT_EQ(det.state().quietFrames, 10);
        EXPECT_EQ(det.state().noiseFloor, 32390u);
        EXPECT_EQ(SmallestFloor(det.state()), 32264u);

        SpeechExcitInstance quiet = det.state();
        EXPECT_EQ(FeedConstant(v, quiet, 1000, 1, &p), 0) << v.name; // rises only 967736
        EXPECT_EQ(p, 1000000u);
        EXPECT_EQ(quiet.noiseFloor, 34279u);

        SpeechExcitInstance loud = det.state();
        EXPECT_EQ(FeedConstant(v, loud, 1100, 1, &p), 1) << v.name;
        EXPECT_EQ(p, 1210000u);
        EXPECT_EQ(loud.quietFrames, 0);
        EXPECT_EQ(loud.noiseFloor, 32390u);
    }
}

TEST(SpeechExcitProc, OnsetEveryFourthMiddlingFrame) {
    for (const Variant &v : Variants()) {
        Detector det(160);
        uint32_t p = 0;
        FeedConstant(v, det.state(), 200, 50, &p);
        EXPECT_EQ(FeedConstant(v, det.state(), 1100, 1, &p), 1) << v.name;
        EXPECT_EQ(FeedConstant(v, det.state(), 200, 1, &p), 0) << v.name;
        const int32_t decisions[5] = {0, 0, 0, 1, 1};
        const int32_t onsets[5] = {1, 2, 3, 0, 0};
        for (int i = 0; i < 5; ++i) {
            EXPECT_EQ(FeedConstant(v, det.state(), 450, 1, &p), decisions[i]) << v.name << " frame " << i;
            EXPECT_EQ(p, 202500u);
            EXPECT_EQ(det.state().onsetCount, onsets[i]) << v.name << " frame " << i;
        }
    }
}

TEST(SpeechExcitDecide, MinimumPowerWhateverTheFloor) {
    for (uint32_t floor : {0u, 1u, 100u, 3000u, 3395u}) {
        for (int startup : {0, 50}) {
            SpeechExcitInstance st{};
            st.startupFrames = startup;
            st.noiseFloor = floor;
            st.lastDecision = 1;
            SpeechExcitInstance again = st;
            EXPECT_EQ(SpeechExcitDecide(&st, 33954), 0) << floor;
            EXPECT_EQ(st.quietFrames, 1);
            EXPECT_EQ(SpeechExcitDecide(&again, 33955), 1) << floor;
            EXPECT_EQ(again.quietFrames, 0);
        }
    }
}

TEST(SpeechExcitProc, EmptyAndNegativeFramesHavePowerZero) {
    for (const Variant &v : Variants()) {
        for (int32_t n : {0, -1, -160}) {
            Detector det(n);
            for (int i = 0; i < 12; ++i) {
                uint32_t p = 0xDEADBEEFu;
                EXPECT_EQ(v.fn(&det.state(), nullptr, &p), 0) << v.name << " n " << n;
                EXPECT_EQ(p, 0u);
            }
            EXPECT_EQ(det.state().quietFrames, 10);
            EXPECT_EQ(det.state().startupFrames, 12);
        }
    }
}

// ---------------------------------------------------------------------------
// Shaped sequences: stretches of silence, steady noise, faint, middling and
// loud frames relative to the current floor, bursts, slow climbs of the floor
// and powers right at the absolute minimum, over several frame lengths and
// unaligned starts.  Both variants and the model run side by side.
class FrameMaker {
public:
    explicit FrameMaker(uint32_t seed) : rng_(seed) {}

    // Samples whose mean power lands near target (exactly target for length 1
    // when it is a square); signs and small jitter vary.
    void Fill(int16_t *s, int n, double target) {
        const double amp = std::sqrt(std::max(0.0, target));
        std::uniform_int_distribution<int> coin(0, 1), jitter(-3, 3);
        for (int i = 0; i < n; ++i) {
            long a = std::lround(amp) + (target > 100 ? jitter(rng_) : 0);
            a = std::min(32767L, std::max(0L, a));
            long v = coin(rng_) ? a : -a;
            if (amp >= 32767.5 && coin(rng_)) v = -32768;
            s[i] = static_cast<int16_t>(v);
        }
    }
    // A target power for the next frame given the model's floor.
    double Target(int style, int64_t floor) {
        std::uniform_real_distribution<double> u(0.0, 1.0);
        const double f = static_cast<double>(std::max<int64_t>(floor, 1));
        switch (style) {
        case 0: return 0;                                   // silence
        case 1: return 33954 + std::floor(u(rng_) * 3) - 1; // around the minimum
        case 2: return f * (0.5 + 1.5 * u(rng_));           // quiet
        case 3: return f * (2.05 + 2.9 * u(rng_));          // faint
        case 4: return f * (5.1 + 4.8 * u(rng_));           // middling
        case 5: return f * (10.5 + 40 * u(rng_));           // loud
        case 6: return 1073741824.0 * u(rng_);              // anything
        case 7: return f * 4.9;                             // climbs the floor
        default: return 1073741824.0;                       // loudest
        }
    }
    std::mt19937 &rng() { return rng_; }

private:
    std::mt19937 rng_;
};

TEST(SpeechExcitProc, ShapedSequencesAgainstModel) {
    RuleCounts seen{};
    const std::vector<Variant> variants = Variants();
    const int lengths[] = {1, 7, 9, 15, 16, 17, 31, 32, 33, 80, 161, 320};
    uint32_t seed = 0x5EEDu;
    for (int n : lengths) {
        for (int run = 0; run < 4; ++run) {
            FrameMaker maker(seed++);
            std::vector<std::unique_ptr<Detector>> detectors;
            for (size_t k = 0; k < variants.size(); ++k)
                detectors.emplace_back(new Detector(n));
            State m;
            // Unaligned start: 1..7 elements past a 16-byte boundary.
            std::vector<int16_t> raw(static_cast<size_t>(n) + 16);
            const uintptr_t addr = reinterpret_cast<uintptr_t>(raw.data());
            int16_t *frame = raw.data() + ((16 - addr % 16) % 16) / 2 + 1 + run;
            std::uniform_int_distribution<int> styleOf(0, 8), stretch(1, 70);
            int frames = 0;
            while (frames < 3000) {
                const int style = styleOf(maker.rng());
                const int len = style == 7 ? 400 : stretch(maker.rng());
                for (int k = 0; k < len && frames < 3000; ++k, ++frames) {
                    maker.Fill(frame, n, maker.Target(style, m.floor));
                    const int64_t p = audtest::gain::MeanPower(frame, n);
                    const int64_t d = Step(m, p, seen);
                    const std::string where = "n " + std::to_string(n) + " run " + std::to_string(run) + " frame " +
                                              std::to_string(frames);
                    for (size_t j = 0; j < variants.size(); ++j) {
                        Detector &det = *detectors[j];
                        uint32_t pv = 0;
                        const int32_t dv = variants[j].fn(&det.state(), frame, &pv);
                        ASSERT_EQ(pv, p) << variants[j].name << " " << where;
                        ASSERT_EQ(dv, d) << variants[j].name << " " << where;
                        ASSERT_NO_FATAL_FAILURE(ExpectSameState(det.state(), m, variants[j].name + (" " + where)));
                        ASSERT_EQ(det.state().frameSamples, n);
                        ASSERT_EQ(det.state().arena, det.arena());
                    }
                }
            }
        }
    }
    // Every rule that a real frame sequence can reach was reached.  (A
    // negative rise cannot follow from frames: it needs a power above five
    // times the floor yet below the last frame's floor.)
    for (int r = 0; r < kRuleCount; ++r)
        if (r != kRiseNegative) {
            EXPECT_GT(seen[static_cast<size_t>(r)], 0) << "rule " << r;
        }
}

// Arbitrary states within the field ranges, fed straight to the decision:
// reaches the corners a frame sequence cannot (a negative rise, a history far
// from the floor).
TEST(SpeechExcitDecide, ArbitraryStatesAgainstModel) {
    RuleCounts seen{};
    std::mt19937 rng(0xDEC1u);
    std::uniform_int_distribution<uint32_t> floorOf(0, 1073741), powerOf(0, 1u << 30), small(0, 40000);
    std::uniform_int_distribution<int> startupOf(45, 50), onsetOf(0, 3), bit(0, 1), quietOf(8, 10), pick(0, 3);
    for (int i = 0; i < 200000; ++i) {
        SpeechExcitInstance st{};
        st.startupFrames = startupOf(rng);
        st.onsetCount = onsetOf(rng);
        st.noiseFloor = pick(rng) == 0 ? small(rng) : floorOf(rng);
        st.lastDecision = bit(rng);
        st.quietFrames = quietOf(rng);
        for (uint32_t &h : st.floorHistory)
            h = pick(rng) == 0 ? small(rng) : floorOf(rng);
        State m;
        m.startup = st.startupFrames;
        m.onset = st.onsetCount;
        m.floor = st.noiseFloor;
        m.last = st.lastDecision;
        m.quiet = st.quietFrames;
        for (int k = 0; k < 10; ++k)
            m.history[static_cast<size_t>(k)] = st.floorHistory[k];
        // Powers spread over the whole range, near multiples of the floor, and
        // right on every threshold (the floor seen by the decision is the one
        // after start-up learning, so thresholds are taken after frame 50).
        const int64_t lowest = *std::min_element(m.history.begin(), m.history.end());
        const int64_t delta = pick(rng) - 2 + bit(rng); // -2..2
        const int64_t multiples[] = {2, 5, 10};
        int64_t target = 0;
        switch (pick(rng)) {
        case 0: target = powerOf(rng); break;
        case 1: target = int64_t{st.noiseFloor} * (pick(rng) * 4 + 1) + small(rng); break;
        case 2: target = (st.startupFrames == 50 ? multiples[pick(rng) % 3] * m.floor : 33954) + delta; break;
        default: target = lowest + kFloorCap + delta; break;
        }
        const uint32_t p = static_cast<uint32_t>(std::max<int64_t>(0, std::min<int64_t>(target, int64_t{1} << 30)));
        const int64_t d = Step(m, p, seen);
        ASSERT_EQ(SpeechExcitDecide(&st, p), d) << "case " << i;
        ASSERT_NO_FATAL_FAILURE(ExpectSameState(st, m, "case " + std::to_string(i)));
    }
    for (int r : {kLoud, kMiddlingKeeps, kOnsetFires, kOnsetCounts, kFaint, kQuiet, kBelowMinimum, kSpeech, kRisePasses,
                  kRiseTooSmall, kRiseNegative, kFloorCapped, kQuietHeld})
        EXPECT_GT(seen[static_cast<size_t>(r)], 0) << "rule " << r;
}

// The detector reads its frame without any alignment requirement: a frame
// that starts at an odd byte address gives the same power, decision and state
// as the same samples at an aligned address, in every variant (and the
// sanitizer build sees no misaligned access).
TEST(SpeechExcitProc, OddByteAddress) {
    for (const Variant &v : Variants()) {
        for (int32_t n : {1, 7, 9, 15, 16, 17, 33, 161}) {
            std::vector<int16_t> aligned(static_cast<size_t>(n));
            for (int32_t i = 0; i < n; ++i)
                aligned[static_cast<size_t>(i)] = static_cast<int16_t>(i % 2 ? -32768 : 3001 * i);
            std::vector<unsigned char> bytes(2 * static_cast<size_t>(n) + 16);
            unsigned char *odd = bytes.data() + 1;
            std::memcpy(odd, aligned.data(), 2 * static_cast<size_t>(n));
            Detector a(n), b(n);
            for (int frame = 0; frame < 3; ++frame) {
                uint32_t pa = 1, pb = 2;
                const int32_t da = v.fn(&a.state(), aligned.data(), &pa);
                const int32_t db = v.fn(&b.state(), reinterpret_cast<const int16_t *>(odd), &pb);
                EXPECT_EQ(pa, audtest::gain::MeanPower(aligned.data(), n)) << v.name << " " << n;
                EXPECT_EQ(pa, pb) << v.name << " " << n;
                EXPECT_EQ(da, db) << v.name << " " << n;
            }
            EXPECT_EQ(a.state().noiseFloor, b.state().noiseFloor);
        }
    }
}

} // namespace
