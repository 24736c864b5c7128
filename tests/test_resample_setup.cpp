// The converter's set-up and its calls: the record ResampleOpen finds and the
// kernels it chooses, the order of its checks and what a refused open leaves
// in *out, the largest frames per channel count, null arguments and empty
// frames, the counts and the carried phase, steady constants, silence and the
// first output, the channels kept apart, and the allocation site.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <vector>

#include "audproc.h"
#include "dispatch.h"
#include "mem_arena.h"
#include "resample.h"
#include "resample_kernels.h"
#include "resample_model.h"
#include "resample_rates.h"
#include "test_support.h"

namespace {

using audtest::kResampleCases;
using audtest::ResampleCase;

bool Aligned16(const void *p) { return reinterpret_cast<uintptr_t>(p) % 16 == 0; }

// Owns an arena for one test scope. Records opened in it live in its memory, so they must not be
// used after it is gone.
class Arena {
public:
    Arena() {
        MemArenaConfig config{60000};
        EXPECT_EQ(MemArenaCreate(&arena_, &config), 0);
    }
    ~Arena() { MemArenaDestroy(arena_); }
    MemArena *get() const { return arena_; }

private:
    MemArena *arena_ = nullptr;
};

// Passes 0 as the channel count, so one record can be run by mono and by stereo calls alike. The
// frame length is then limited only as stereo at the open, and a mono call may still refuse it.
ResampleInstance *Open(const Arena &arena, int inRate, int outRate, int frameSamples) {
    ResampleInstance *conv = nullptr;
    const ResampleParams params{frameSamples, inRate, outRate, 0};
    EXPECT_EQ(ResampleOpen(&conv, &params, arena.get()), 0) << inRate << "->" << outRate;
    return conv;
}

// The count is in int16_t values, not pairs, so a stereo call that makes 48 pairs returns 96. It
// starts at -1, which no successful call yields, so a count left unwritten is noticed.
int32_t Proc(ResampleInstance *conv, const int16_t *src, int16_t *dst, int channels) {
    const ResampleBuffers buffers{src, dst};
    int32_t count = -1;
    const int32_t rc = channels == 2 ? ResampleProcSt(conv, &buffers, &count)
                                     : ResampleProcMono(conv, &buffers, &count);
    EXPECT_EQ(rc, 0);
    return count;
}

// Unlike Arena, it takes its size from the test, so that an allocation can be made to fail, and it
// checks that the destruction succeeds.
struct SizedArena {
    MemArena *arena = nullptr;
    explicit SizedArena(int32_t size) {
        const MemArenaConfig config{size};
        EXPECT_EQ(MemArenaCreate(&arena, &config), 0);
    }
    ~SizedArena() { EXPECT_EQ(MemArenaDestroy(arena), 0); }
};

// Holds an arena and a converter that must open without error. The destructor closes the converter
// first, because the record lies in the arena's memory.
struct Opened {
    MemArena *arena = nullptr;
    ResampleInstance *conv = nullptr;
    explicit Opened(const ResampleParams &params) {
        const MemArenaConfig config{60000};
        EXPECT_EQ(MemArenaCreate(&arena, &config), 0);
        EXPECT_EQ(ResampleOpen(&conv, &params, arena), 0);
    }
    ~Opened() {
        EXPECT_EQ(ResampleClose(conv), 0);
        EXPECT_EQ(MemArenaDestroy(arena), 0);
    }
};

// Copies the whole record, histories and padding bytes included, so that two snapshots reveal a
// change in any field without naming it.
std::vector<uint8_t> Bytes(const ResampleInstance *conv) {
    const uint8_t *p = reinterpret_cast<const uint8_t *>(conv);
    return std::vector<uint8_t>(p, p + sizeof(ResampleInstance));
}

TEST(ResampleSetup, OpenRatioTable) {
    for (const ResampleCase &pair : kResampleCases) {
        Arena arena;
        ResampleInstance *conv = Open(arena, pair.inRate, pair.outRate, 320);
        ASSERT_NE(conv, nullptr);
        EXPECT_EQ(conv->ratioKey, pair.key);
        EXPECT_EQ(conv->up, pair.up);
        EXPECT_EQ(conv->down, pair.down);
        EXPECT_EQ(conv->taps, pair.taps);
        // The conversion's record, its table, and the kernels of the tier the
        // processor's dispatch installed, chosen once here.
        const ResampleConversion *record = ResampleConversionFor(pair.up, pair.down);
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(conv->conversion, record);
        EXPECT_EQ(conv->coefs, record->coefs);
        // The pointer check above shows which table was chosen; this one compares its contents
        // with the table the model computes for itself.
        const std::vector<int16_t> table = audtest::ResampleModelTable(pair);
        EXPECT_TRUE(std::equal(table.begin(), table.end(), conv->coefs));
        const ResampleKernelSet &set = *kAudKernelTiers[AudProcDispatchTier()].resample;
        // Index 0 is the mono kernel and index 1 the stereo one, and each layout has its own kind,
        // so the two may come from different kernel families.
        EXPECT_EQ(conv->kernel[0], set.mono[record->kind[0]]);
        EXPECT_EQ(conv->kernel[1], set.stereo[record->kind[1]]);
        EXPECT_NE(conv->kernel[0], nullptr);
        EXPECT_NE(conv->kernel[1], nullptr);
        EXPECT_EQ(conv->frameSamples, 320);
        EXPECT_EQ(conv->produced, 0);
        EXPECT_EQ(conv->phase, 0);
        EXPECT_EQ(conv->arena, arena.get());
        EXPECT_EQ(reinterpret_cast<uintptr_t>(conv) % 64, 0u);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(conv->history[0]) % 16, 0u);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(conv->history[1]) % 16, 0u);
        // The two histories are rows of one array and lie end to end, so a single range from the
        // first row's start to the second row's end covers both.
        EXPECT_TRUE(std::all_of(&conv->history[0][0], &conv->history[1][kResampleHistory - 1] + 1,
                                [](int16_t s) { return s == 0; }));
        EXPECT_EQ(ResampleClose(conv), 0);
    }
}

// The codes show the order of the checks. A bad rate is refused before anything is allocated,
// while a bad ratio or frame is found only after the record exists and carries its key. With both
// rates bad, as in 11025 to 44100, the input rate is reported.
TEST(ResampleSetup, OpenRefusals) {
    const struct {
        int inRate, outRate, frameSamples;
        int32_t code;
        int key; // -1: nothing allocated
    } cases[] = {
        {8000, 8000, 160, AUDPROC_RESAMPLE_ERR_RATIO, 12},
        {48000, 48000, 960, AUDPROC_RESAMPLE_ERR_RATIO, 12},
        {44100, 32000, 441, AUDPROC_RESAMPLE_ERR_RATIO, 16},
        {44100, 16000, 441, AUDPROC_RESAMPLE_ERR_RATIO, 33},
        {44100, 8000, 441, AUDPROC_RESAMPLE_ERR_RATIO, 66},
        {44100, 44100, 441, AUDPROC_RESAMPLE_ERR_OUT_RATE, -1},
        {48000, 44100, 480, AUDPROC_RESAMPLE_ERR_OUT_RATE, -1},
        {11025, 44100, 480, AUDPROC_RESAMPLE_ERR_IN_RATE, -1},
        {22050, 8000, 480, AUDPROC_RESAMPLE_ERR_IN_RATE, -1},
        {0, 8000, 480, AUDPROC_RESAMPLE_ERR_IN_RATE, -1},
        {8000, 12000, 480, AUDPROC_RESAMPLE_ERR_OUT_RATE, -1},
        // Frames: negative, and longer than the history holds even when
        // read as stereo; the record stays handed out, as for a refused pair.
        {16000, 8000, -2, AUDPROC_RESAMPLE_ERR_FRAME, 24},
        {8000, 48000, 2050, AUDPROC_RESAMPLE_ERR_FRAME, 2},
        {44100, 48000, 2 * 6238, AUDPROC_RESAMPLE_ERR_FRAME, 11},
        {48000, 8000, 2 * 6145, AUDPROC_RESAMPLE_ERR_FRAME, 72},
        {48000, 32000, 2 * 3099, AUDPROC_RESAMPLE_ERR_FRAME, 18},
        {32000, 48000, 2 * 2066, AUDPROC_RESAMPLE_ERR_FRAME, 8},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.inRate << "->" << c.outRate << " " << c.frameSamples);
        Arena arena;
        // The arena may use some of its space for itself, so the test compares with this starting
        // figure and not with zero.
        const int32_t used = arena.get()->used;
        ResampleInstance *conv = nullptr;
        const ResampleParams params{c.frameSamples, c.inRate, c.outRate, 0};
        EXPECT_EQ(ResampleOpen(&conv, &params, arena.get()), c.code);
        if (c.key < 0) {
            EXPECT_EQ(conv, nullptr);
            EXPECT_EQ(arena.get()->used, used);
            continue;
        }
        // The caller still receives the record after these refusals and has to close it. The key
        // is computed with whole thousands: 44100 to 32000 gives 44 * 12 / 32 = 16.
        ASSERT_NE(conv, nullptr);
        EXPECT_EQ(conv->ratioKey, c.key);
        EXPECT_EQ(conv->up, 0);
        EXPECT_EQ(conv->taps, 0);
        EXPECT_EQ(conv->coefs, nullptr);
        // Such a record runs no kernel.
        std::vector<int16_t> buf(16, 0);
        const ResampleBuffers buffers{buf.data(), buf.data()};
        // An arbitrary mark: a refused call must leave the caller's count as it was, not set it to
        // 0.
        int32_t count = 77;
        EXPECT_EQ(ResampleProcMono(conv, &buffers, &count), AUDPROC_RESAMPLE_ERR_FRAME);
        EXPECT_EQ(count, 77);
        EXPECT_EQ(ResampleClose(conv), 0);
    }
}

// Each channel yields its input length times up / down, rounded up. 481 mono samples from 48000 to
// 16000 Hz give 161; 321 stereo values from 16000 to 8000 Hz are 160 pairs, hence 80 pairs or 160
// values.
TEST(ResampleSetup, Counts) {
    const struct {
        int inRate, outRate, frameSamples, channels, count;
    } cases[] = {
        {32000, 48000, 320, 1, 480}, {48000, 8000, 480, 1, 80},  {16000, 8000, 320, 2, 160},
        {16000, 8000, 321, 2, 160},  {8000, 48000, 160, 2, 960}, {48000, 16000, 481, 1, 161},
        {48000, 32000, 1, 1, 1},     {16000, 8000, 1, 2, 0},     {44100, 48000, 882, 2, 960},
    };
    for (const auto &c : cases) {
        Arena arena;
        ResampleInstance *conv = Open(arena, c.inRate, c.outRate, c.frameSamples);
        std::vector<int16_t> src(static_cast<size_t>(c.frameSamples), 100), dst(4000);
        // Repeating the call shows that the count doesn't drift. This holds for the 44100 Hz case
        // too, because 441 pairs are exactly 480 output pairs and leave no phase behind.
        for (int f = 0; f < 3; ++f)
            EXPECT_EQ(Proc(conv, src.data(), dst.data(), c.channels), c.count) << c.inRate << "->" << c.outRate;
        EXPECT_EQ(ResampleMaxOutput(conv, c.channels), c.count);
        EXPECT_EQ(ResampleClose(conv), 0);
    }
}

TEST(ResampleSetup, EmptyFrameChangesNothing) {
    for (const ResampleCase &pair : kResampleCases) {
        Arena arena;
        ResampleInstance *conv = Open(arena, pair.inRate, pair.outRate, 0);
        // Nonzero marks are planted in the phase and both histories, since a fresh record is all
        // zeros and a call that cleared them would go unnoticed. Only the Poly conversion carries
        // a phase, so the others keep 0.
        conv->phase = pair.poly ? 57 : 0;
        conv->history[0][3] = 7;
        conv->history[1][5] = 9;
        int16_t dst[2] = {11, 11};
        for (int channels = 1; channels <= 2; ++channels) {
            // With no samples to read or write, one small buffer can serve as both source and
            // destination.
            EXPECT_EQ(Proc(conv, dst, dst, channels), 0);
            EXPECT_EQ(dst[0], 11);
        }
        EXPECT_EQ(conv->phase, pair.poly ? 57 : 0);
        EXPECT_EQ(conv->history[0][3], 7);
        EXPECT_EQ(conv->history[1][5], 9);
        EXPECT_EQ(ResampleMaxOutput(conv, 1), 0);
        EXPECT_EQ(ResampleClose(conv), 0);
    }
}

// Steady constants, silence and the first output of a fresh converter.
TEST(ResampleSetup, ConstantsSilenceAndFirstOutput) {
    // An output is the sum of products divided by 32768 and rounded down, so the bounds follow
    // from the coefficient sums. For 16000 to 8000 Hz, 32730 * 1000 / 32768 gives 998; for 48000
    // to 8000 Hz, 32862 gives 1002. The Poly rows have sums from 32730 to 32767, hence 998 or 999.
    const struct {
        int inRate, outRate, lo, hi;
    } constants[] = {{16000, 8000, 998, 998},
                     {48000, 8000, 1002, 1002},
                     {32000, 48000, 999, 999},
                     {48000, 32000, 999, 999},
                     {44100, 48000, 998, 999}};
    for (const auto &c : constants) {
        Arena arena;
        const int frame = c.inRate == 44100 ? 441 : 480;
        ResampleInstance *conv = Open(arena, c.inRate, c.outRate, frame);
        std::vector<int16_t> src(static_cast<size_t>(frame), 1000), dst(1000);
        for (int f = 0; f < 4; ++f) {
            const int count = Proc(conv, src.data(), dst.data(), 1);
            // The first frame's early outputs still mix in the zeros of the fresh history, so the
            // constant is steady only from the second frame on.
            if (f == 0) continue;
            for (int i = 0; i < count; ++i) {
                ASSERT_GE(dst[static_cast<size_t>(i)], c.lo) << c.inRate << "->" << c.outRate << " " << i;
                ASSERT_LE(dst[static_cast<size_t>(i)], c.hi) << c.inRate << "->" << c.outRate << " " << i;
            }
        }
        EXPECT_EQ(ResampleClose(conv), 0);
    }
    for (const ResampleCase &pair : kResampleCases) {
        for (int channels = 1; channels <= 2; ++channels) {
            Arena arena;
            const int frame = pair.inRate / 50 * channels;
            // Both converters share one arena and are left for its destructor. The frame is 20 ms
            // long, and its length counts the values of all channels.
            ResampleInstance *silent = Open(arena, pair.inRate, pair.outRate, frame);
            ResampleInstance *loud = Open(arena, pair.inRate, pair.outRate, frame);
            std::vector<int16_t> zero(static_cast<size_t>(frame), 0), full(static_cast<size_t>(frame), -32768);
            // The buffer starts with ones, so that the zeros expected below must have been written
            // by the call.
            std::vector<int16_t> dst(AUDPROC_WORK_SAMPLES, 1);
            for (int f = 0; f < 3; ++f) {
                const int count = Proc(silent, zero.data(), dst.data(), channels);
                EXPECT_TRUE(std::all_of(dst.begin(), dst.begin() + count, [](int16_t s) { return s == 0; }));
            }
            Proc(loud, full.data(), dst.data(), channels);
            // Even at full negative scale the first output is 0: its taps meet only the carried
            // history, which is still empty. The new samples count from the following outputs on.
            EXPECT_EQ(dst[0], 0) << pair.key;
            // In stereo this is the right value of the first pair; in mono it is the same element
            // as above.
            EXPECT_EQ(dst[static_cast<size_t>(channels - 1)], 0) << pair.key;
        }
    }
}

// A stereo converter reads frameSamples >> 1 pairs: the odd last value is not
// read, and both channels stay apart.
TEST(ResampleSetup, StereoOddCountAndChannelsApart) {
    Arena arena;
    // 33 values make 16 pairs, and tripling the rate turns them into 48 pairs, or 96 values, per
    // call.
    ResampleInstance *conv = Open(arena, 16000, 48000, 33);
    std::vector<int16_t> src(33, 0), dst(200, 0);
    for (int j = 0; j < 16; ++j)
        src[static_cast<size_t>(2 * j)] = 20000;
    // If it were read, this value would enter as a left sample with no right partner, and might
    // shift the pairs of the next call.
    src[32] = 32767; // not read
    for (int f = 0; f < 4; ++f) {
        EXPECT_EQ(Proc(conv, src.data(), dst.data(), 2), 2 * 48);
        for (int i = 0; i < 48; ++i)
            EXPECT_EQ(dst[static_cast<size_t>(2 * i + 1)], 0);
    }
    // Index 40 is the left value of pair 20 in the fourth frame. The 112 taps span about 38 input
    // samples at three times the rate, and 48 pairs have gone before, so the filter sees only the
    // constant 20000.
    EXPECT_GT(dst[40], 15000); // the left channel carries the signal
    EXPECT_EQ(ResampleClose(conv), 0);
}

TEST(ResampleSetup, MaxOutput) {
    Arena arena;
    // 6144 values are 3072 pairs, which give 2048 pairs at two thirds of the rate. Read as mono
    // they are 6144 samples, which give 4096.
    ResampleInstance *conv = Open(arena, 48000, 32000, 2 * 3072);
    EXPECT_EQ(ResampleMaxOutput(conv, 2), 2 * 2048);
    EXPECT_EQ(ResampleMaxOutput(conv, 1),
              4096); // a mono frame of 6144: the compact history holds it
    // A channel count other than 1 or 2 has no meaningful bound, so the answer is the largest
    // int32_t. The same value stands for a null converter and for a frame that can't run in the
    // given layout.
    EXPECT_EQ(ResampleMaxOutput(conv, 3), INT32_MAX);
    EXPECT_EQ(ResampleClose(conv), 0);
    // 12288 values fit as 6144 pairs but not as one mono channel. The open accepts them because no
    // channel count was given, so it falls to the mono call to refuse.
    conv = Open(arena, 16000, 8000, 2 * 6144);
    EXPECT_EQ(ResampleMaxOutput(conv, 2), 2 * 3072);
    EXPECT_EQ(ResampleMaxOutput(conv, 1), INT32_MAX); // does not fit as mono
    std::vector<int16_t> buf(2 * 6144, 0);
    const ResampleBuffers buffers{buf.data(), buf.data()};
    int32_t count = 5;
    EXPECT_EQ(ResampleProcMono(conv, &buffers, &count), AUDPROC_RESAMPLE_ERR_FRAME);
    EXPECT_EQ(count, 5);
    EXPECT_EQ(ResampleClose(conv), 0);
    EXPECT_EQ(ResampleMaxOutput(nullptr, 1), INT32_MAX);
}

// In this mode the arena keeps a table of its live blocks with the file and line given at
// allocation. The expected strings are literals, so a change in what ResampleOpen passes makes
// this test fail.
TEST(ResampleSetup, CloseNamesItsSite) {
    // The guard comes before the arena is created and, being declared first, outlasts everything
    // else in the test.
    audtest::ArenaModeGuard mode("1");
    MemArena *arena = nullptr;
    MemArenaConfig config{60000};
    ASSERT_EQ(MemArenaCreate(&arena, &config), 0);
    ResampleInstance *conv = nullptr;
    const ResampleParams params{160, 8000, 16000, 1};
    ASSERT_EQ(ResampleOpen(&conv, &params, arena), 0);
    EXPECT_EQ(arena->table[0].block, conv);
    EXPECT_STREQ(arena->table[0].file, "..\\source\\x86\\resample");
    EXPECT_EQ(arena->table[0].line, 64);
    EXPECT_EQ(ResampleClose(conv), 0);
    // Closing must clear the table entry; the output captured during the destruction is then
    // expected not to mention the converter.
    EXPECT_EQ(arena->table[0].block, nullptr);
    audtest::StdoutCapture capture;
    EXPECT_EQ(MemArenaDestroy(arena), 0);
    EXPECT_EQ(capture.Text().find("resample"), std::string::npos);
}

TEST(ResampleOpen, ChecksInOrderAndNothingAllocatedBeforeTheRecord) {
    SizedArena a(60000);
    // A non-null pointer that is compared but never dereferenced. A null start value couldn't tell
    // an untouched *out from one that was set to null.
    ResampleInstance *sentinel = reinterpret_cast<ResampleInstance *>(uintptr_t{64});
    ResampleInstance *out = sentinel;
    const ResampleParams good{320, 16000, 8000, 1};
    const ResampleParams bothBad{320, 11025, 44100, 1};
    const ResampleParams badOut{320, 16000, 44100, 1};
    const int32_t used = a.arena->used;
    // The rates here are bad as well, so the argument code proves that the pointers are checked
    // before the rates.
    EXPECT_EQ(ResampleOpen(nullptr, &bothBad, a.arena), AUDPROC_RESAMPLE_ERR_ARG);
    EXPECT_EQ(ResampleOpen(&out, nullptr, a.arena), AUDPROC_RESAMPLE_ERR_ARG);
    EXPECT_EQ(ResampleOpen(&out, &bothBad, nullptr), AUDPROC_RESAMPLE_ERR_ARG);
    EXPECT_EQ(ResampleOpen(&out, &good, nullptr), AUDPROC_RESAMPLE_ERR_ARG);
    EXPECT_EQ(ResampleClose(nullptr), 0);
    // Both rates are unacceptable and the input rate is the one reported; the next call has a good
    // input rate, so the output rate is reached.
    EXPECT_EQ(ResampleOpen(&out, &bothBad, a.arena), AUDPROC_RESAMPLE_ERR_IN_RATE);
    EXPECT_EQ(ResampleOpen(&out, &badOut, a.arena), AUDPROC_RESAMPLE_ERR_OUT_RATE);
    EXPECT_EQ(out, sentinel);
    // The arena's usage is the same after all the refusals above, so none of them took memory.
    EXPECT_EQ(a.arena->used, used);
    // An arena too small for the record: code 4, *out untouched.
    SizedArena small(1000);
    EXPECT_EQ(ResampleOpen(&out, &good, small.arena), AUDPROC_RESAMPLE_ERR_ALLOC);
    EXPECT_EQ(out, sentinel);
}

// Every pair of accepted rates: the table's entry, or a refusal that leaves a
// cleared record with its key, frame and arena in *out.  The rates are those
// the list names; of the twenty pairs of the list's thirteen conversions,
// seven are refused: the four pairs of equal rates and 44100 Hz to 32000,
// 16000 and 8000 Hz.
TEST(ResampleOpen, EveryPairOfRates) {
    int opened = 0, refused = 0;
    for (int in : kResampleInRates)
        for (int outRate : kResampleOutRates) {
            SCOPED_TRACE(::testing::Message() << in << " -> " << outRate);
            SizedArena a(60000);
            ResampleInstance *conv = nullptr;
            // A frame of one stereo pair fits each conversion, so only the ratio can cause a
            // refusal in this test.
            const ResampleParams params{2, in, outRate, 2};
            const int32_t rc = ResampleOpen(&conv, &params, a.arena);
            ASSERT_NE(conv, nullptr);
            // Both rates are cut to whole thousands before the division: 8000 to 48000 gives 96 /
            // 48 = 2, 44100 to 48000 gives 528 / 48 = 11, and equal rates give 12. The order of
            // the divisions matters to the result.
            EXPECT_EQ(conv->ratioKey, (in / 1000 * 12) / (outRate / 1000));
            EXPECT_EQ(conv->frameSamples, 2);
            EXPECT_EQ(conv->arena, a.arena);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(conv) % 64, 0u);
            EXPECT_TRUE(Aligned16(conv->history[0]));
            EXPECT_TRUE(Aligned16(conv->history[1]));
            // The case list decides what to expect: a pair found there must open with that entry's
            // values, and a pair not found must be refused.
            const ResampleCase *entry = nullptr;
            for (const ResampleCase &c : kResampleCases)
                if (c.inRate == in && c.outRate == outRate) entry = &c;
            if (entry != nullptr) {
                ++opened;
                EXPECT_EQ(rc, 0);
                EXPECT_EQ(conv->ratioKey, entry->key);
                EXPECT_EQ(conv->up, entry->up);
                EXPECT_EQ(conv->down, entry->down);
                EXPECT_EQ(conv->taps, entry->taps);
                EXPECT_EQ(conv->coefs, ResampleConversionFor(entry->up, entry->down)->coefs);
                EXPECT_EQ(conv->conversion, ResampleConversionFor(entry->up, entry->down));
            } else {
                ++refused;
                EXPECT_EQ(rc, AUDPROC_RESAMPLE_ERR_RATIO);
                EXPECT_EQ(conv->up, 0);
                EXPECT_EQ(conv->down, 0);
                EXPECT_EQ(conv->taps, 0);
                EXPECT_EQ(conv->coefs, nullptr);
                EXPECT_EQ(conv->conversion, nullptr);
                EXPECT_EQ(conv->kernel[0], nullptr);
                EXPECT_EQ(conv->kernel[1], nullptr);
            }
            EXPECT_EQ(conv->produced, 0);
            EXPECT_EQ(conv->phase, 0);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < kResampleHistory; ++i)
                    ASSERT_EQ(conv->history[ch][i], 0);
            EXPECT_EQ(ResampleClose(conv), 0);
        }
    // These totals guard the loop itself. A rate added to a list, or a conversion missing from the
    // cases, upsets them even if each single pair looks consistent.
    EXPECT_EQ(opened, kResampleRatePairCount);
    EXPECT_EQ(refused, static_cast<int>(std::size(kResampleInRates) * std::size(kResampleOutRates)) - opened);
}

TEST(ResampleOpen, FrameLimitsByChannelCount) {
    for (const ResampleCase &conv : kResampleCases)
        for (int channels = 1; channels <= 2; ++channels) {
            SCOPED_TRACE(::testing::Message() << conv.inRate << " -> " << conv.outRate << " channels " << channels);
            // The largest frame, the same with an unpaired extra value for stereo, one sample per
            // channel too many, and negative lengths. With a capacity of 6237, stereo accepts
            // 12474 and 12475 and refuses 12476.
            const int32_t sizes[] = {channels * conv.capacity,
                                     channels * conv.capacity + (channels == 2 ? 1 : 0),
                                     channels * conv.capacity + channels,
                                     -1,
                                     -2,
                                     INT32_MIN};
            for (int32_t size : sizes) {
                SizedArena a(60000);
                ResampleInstance *out = nullptr;
                const ResampleParams params{size, conv.inRate, conv.outRate, channels};
                const int32_t rc = ResampleOpen(&out, &params, a.arena);
                // The sign has to be tested first: -1 >> 1 is still -1, which would pass the
                // comparison with the capacity.
                const bool fits = size >= 0 && (channels == 2 ? size >> 1 : size) <= conv.capacity;
                EXPECT_EQ(rc, fits ? 0 : AUDPROC_RESAMPLE_ERR_FRAME) << size;
                ASSERT_NE(out, nullptr);
                if (!fits) {
                    EXPECT_EQ(out->up, 0);
                    EXPECT_EQ(out->coefs, nullptr);
                    // Such a record has no kernel: a call refuses and changes nothing.
                    std::vector<int16_t> src(16), dst(16, 7);
                    const ResampleBuffers buffers{src.data(), dst.data()};
                    // The count and the destination carry marks, so a refusal that wrote to either
                    // of them would be seen.
                    int32_t count = 99;
                    EXPECT_NE(ResampleProcMono(out, &buffers, &count), 0);
                    EXPECT_NE(ResampleProcSt(out, &buffers, &count), 0);
                    EXPECT_EQ(count, 99);
                    EXPECT_EQ(dst, std::vector<int16_t>(16, 7));
                }
                EXPECT_EQ(ResampleClose(out), 0);
            }
        }
}

TEST(ResampleCalls, NullArgumentsAndEmptyFramesChangeNothing) {
    for (const ResampleCase &conv : kResampleCases) {
        SCOPED_TRACE(::testing::Message() << conv.inRate << " -> " << conv.outRate);
        // A 20 ms stereo frame with one odd value at the end, so the calls below also pass over an
        // unpaired sample.
        Opened o(ResampleParams{conv.inRate / 50 * 2 + 1, conv.inRate, conv.outRate, 2});
        std::vector<int16_t> src(conv.inRate / 50 * 2 + 1, 1234), dst(8000, 0);
        int32_t count = 0;
        const ResampleBuffers good{src.data(), dst.data()};
        // Three real calls fill the histories and set the produced count. On a fresh record, a
        // refused call that cleared this state would leave no trace.
        for (int i = 0; i < 3; ++i)
            ASSERT_EQ(ResampleProcSt(o.conv, &good, &count), 0);
        const std::vector<uint8_t> before = Bytes(o.conv);
        const std::vector<int16_t> dstBefore = dst;
        const ResampleBuffers noSrc{nullptr, dst.data()}, noDst{src.data(), nullptr};
        int32_t untouched = -77;
        // Both entry points are held to the same argument checks, including a null source or
        // destination inside valid buffers.
        for (auto proc : {ResampleProcSt, ResampleProcMono}) {
            EXPECT_EQ(proc(nullptr, &good, &untouched), AUDPROC_RESAMPLE_ERR_PROC_ARG);
            EXPECT_EQ(proc(o.conv, nullptr, &untouched), AUDPROC_RESAMPLE_ERR_PROC_ARG);
            EXPECT_EQ(proc(o.conv, &good, nullptr), AUDPROC_RESAMPLE_ERR_PROC_ARG);
            EXPECT_EQ(proc(o.conv, &noSrc, &untouched), AUDPROC_RESAMPLE_ERR_PROC_ARG);
            EXPECT_EQ(proc(o.conv, &noDst, &untouched), AUDPROC_RESAMPLE_ERR_PROC_ARG);
        }
        EXPECT_EQ(untouched, -77);
        EXPECT_EQ(Bytes(o.conv), before);
        EXPECT_EQ(dst, dstBefore);

        // frameSamples 0 (and 1 for stereo: the odd sample is not read).
        for (int32_t zero : {0, 1}) {
            // The length is changed directly in the record, which keeps the histories filled by
            // the earlier calls. Opening a new converter would start them at zero.
            o.conv->frameSamples = zero;
            std::vector<uint8_t> expect = Bytes(o.conv);
            // The produced count is the one field an empty call may change, so it is zeroed in the
            // expected bytes and all other bytes must match.
            std::memset(&expect[offsetof(ResampleInstance, produced)], 0, sizeof(int32_t));
            count = -1;
            ASSERT_EQ(ResampleProcSt(o.conv, &good, &count), 0);
            EXPECT_EQ(count, 0);
            EXPECT_EQ(Bytes(o.conv), expect);
            EXPECT_EQ(dst, dstBefore);
        }
        // Mono is tried with 0 only, because a length of 1 is a real sample there and would be
        // converted.
        o.conv->frameSamples = 0;
        count = -1;
        ASSERT_EQ(ResampleProcMono(o.conv, &good, &count), 0);
        EXPECT_EQ(count, 0);
        EXPECT_EQ(dst, dstBefore);
    }
}

// The counts: ceil(nL / M) for Fir whatever n, and for Poly
// ceil((160 n - phase) / 147), the phase becoming (phase - 160 n) mod 147.
TEST(ResampleCalls, PolyCountsAndPhase) {
    {
        // 441 samples advance the output position by 160 * 441 = 147 * 480, a whole number of
        // outputs, so the phase returns to 0 on each call.
        Opened o(ResampleParams{441, 44100, 48000, 1});
        std::vector<int16_t> src(441, 0), dst(500);
        const ResampleBuffers b{src.data(), dst.data()};
        for (int call = 0; call < 5; ++call) {
            int32_t count = 0;
            ASSERT_EQ(ResampleProcMono(o.conv, &b, &count), 0);
            EXPECT_EQ(count, 480);
            EXPECT_EQ(o.conv->phase, 0);
        }
    }
    Opened o(ResampleParams{880, 44100, 48000, 2});
    // The bound for 440 pairs is the count at phase 0, 70400 / 147 rounded up to 479. Later phases
    // can only lower it.
    EXPECT_EQ(ResampleMaxOutput(o.conv, 2), 2 * 479);
    std::vector<int16_t> src(880, 0), dst(1000);
    const ResampleBuffers b{src.data(), dst.data()};
    int32_t phase = 0;
    int dropped = 0;
    for (int call = 0; call < 300; ++call) {
        int32_t count = 0;
        ASSERT_EQ(ResampleProcSt(o.conv, &b, &count), 0);
        // Adding 146 before the division rounds up. At phase 133 the sum is 70413, exactly 479 *
        // 147; at 134 it is one less and the count falls to 478.
        const int32_t want = (160 * 440 - phase + 146) / 147;
        EXPECT_EQ(count, 2 * want);
        EXPECT_EQ(want, phase >= 134 ? 478 : 479) << "phase " << phase;
        dropped += want == 478;
        // A call with 479 pairs moves the phase up by 13, and one with 478 moves it down by 134.
        // From 0 it climbs to 143 in eleven calls, and the twelfth gives 478 pairs and leaves 9.
        phase = phase + 147 * want - 160 * 440;
        EXPECT_EQ(o.conv->phase, phase);
        ASSERT_GE(phase, 0);
        ASSERT_LE(phase, 146);
        if (call == 0) {
            EXPECT_EQ(phase, 13);
        }
        if (call == 1) {
            EXPECT_EQ(phase, 26);
        }
    }
    // Makes sure the run has really met the shorter count; without it the loop could pass having
    // seen only calls of 479 pairs.
    EXPECT_GT(dropped, 0);
}

} // namespace
