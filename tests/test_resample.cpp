// The converter against a slow model that follows the zero-stuffing and
// polyphase definitions literally, plus its set-up, refusals and edge cases.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "audproc.h"
#include "mem_arena.h"
#include "resample.h"
#include "resample_coefs.h"
#include "test_support.h"

namespace {

// ---------------------------------------------------------------------------
// The model: one history per channel, zero-stuffed in full, every product
// evaluated, the sum wrapped in unsigned arithmetic.

struct ModelStats {
    long wrapped = 0; // sums whose exact value left the 32-bit range
    long clamped = 0; // sums beyond +-(2^30 - 1)
};

// The clamp comes before the division, so the quotient fits int16_t: 1073741823 / 32768 truncates
// to 32767, and -1073741823 floors to -32768. The limits are symmetric, so INT32_MIN is also
// pulled in before it is divided.
int16_t ModelOutput(uint32_t wrappedSum) {
    int32_t acc = static_cast<int32_t>(wrappedSum); // two's complement on every target we build for
    acc = std::min(acc, 1073741823);
    acc = std::max(acc, -1073741823);
    // floor(acc / 32768) without shifting a negative value
    int32_t q = acc / 32768;
    // C++ division truncates toward zero, so a negative value with a remainder needs one more step
    // down: -32769 gives quotient -1 and remainder -1, hence -2, while -32768 divides evenly and
    // stays -1.
    if (acc % 32768 != 0 && acc < 0)
        --q;
    return static_cast<int16_t>(q);
}

// Forms the same sum twice: modulo 2^32 for the result, and in 64 bits to see whether the wrap
// changed it. The two counters in stats let a test prove that its signals reached the wrapping and
// clamping cases instead of passing on quiet input.
int16_t ModelDot(const int16_t *c, const int16_t *x, int taps, ModelStats *stats) {
    uint32_t sum = 0;
    int64_t exact = 0;
    for (int k = 0; k < taps; ++k) {
        // The largest magnitude is 32768 * 32768 = 2^30, so one product fits int32_t; an overflow
        // can come only from adding them up, which is why the sum is unsigned.
        const int32_t product = static_cast<int32_t>(c[k]) * x[k];
        sum += static_cast<uint32_t>(product);
        exact += product;
    }
    if (exact > INT32_MAX || exact < INT32_MIN)
        ++stats->wrapped;
    const int32_t acc = static_cast<int32_t>(sum);
    // Tested on the wrapped value, as that is what ModelOutput clamps. An exact sum above 2^31 may
    // wrap to something small and then count as wrapped but not as clamped.
    if (acc > 1073741823 || acc < -1073741823)
        ++stats->clamped;
    return ModelOutput(sum);
}

// Holds the state that must survive between calls: the per-channel history and, for key 11, the
// phase. Key 11 takes the polyphase path through rows of 20 coefficients; other keys take the
// zero-stuffing path. A Model has to see the same frames in the same order as the converter it is
// compared with.
struct Model {
    int key, up, down, taps, frameSamples, phase = 0;
    const int16_t *coefs;
    std::vector<int16_t> history[2]; // Fir: the last `taps` stuffed samples;
                                     // Poly: the last 19 inputs
    ModelStats stats;

    Model(int key_, int up_, int down_, int taps_, const int16_t *coefs_, int frameSamples_)
        : key(key_), up(up_), down(down_), taps(taps_), frameSamples(frameSamples_), coefs(coefs_) {
        // Starts from silence, like a freshly opened converter. The polyphase path keeps 19 inputs
        // because a row of 20 taps also uses the current one.
        for (auto &h : history)
            h.assign(static_cast<size_t>(key == 11 ? 19 : taps), 0);
    }

    // One call; returns the output, interleaved for stereo.
    std::vector<int16_t> Run(const int16_t *src, int channels) {
        // Frame sizes count values over both channels, so stereo halves them and an odd last value
        // is dropped: 323 values give 161 pairs.
        const int n = channels == 2 ? frameSamples >> 1 : frameSamples;
        std::vector<std::vector<int16_t>> out(static_cast<size_t>(channels));
        // Both channels must start from the same phase, so the advanced value is held here and
        // stored after the channel loop. Writing it to phase inside the loop would start the right
        // channel where the left one ended.
        int endPhase = phase;
        for (int ch = 0; ch < channels; ++ch) {
            if (key == 11) {
                std::vector<int16_t> h = history[ch];
                for (int j = 0; j < n; ++j)
                    h.push_back(src[channels * j + ch]);
                int p = phase;
                for (int j = 0; j < n; ++j) {
                    // Each input serves the rows p, p + 147, ... below 160, then p drops by 160.
                    // From phase 0, the first input yields rows 0 and 147 and leaves 294 - 160 =
                    // 134; the second yields row 134 alone and leaves 121. The carried phase
                    // therefore stays within 0 to 146.
                    for (; p < 160; p += 147)
                        out[ch].push_back(ModelDot(coefs + 20 * p, &h[j], 20, &stats));
                    p -= 160;
                }
                endPhase = p;
                // The last 19 inputs, old ones included when the frame is shorter than 19 samples.
                history[ch].assign(h.begin() + n, h.begin() + n + 19);
            } else {
                const int d = n * up;
                std::vector<int16_t> h = history[ch];
                // The buffer is the old history followed by d zeros; the real samples then land on
                // every up-th position from index taps onward. Window 0 thus covers history alone,
                // which delays the input by the filter length.
                h.resize(static_cast<size_t>(taps + d), 0);
                for (int j = 0; j < n; ++j)
                    h[static_cast<size_t>(taps + j * up)] = src[channels * j + ch];
                // Rounds d / down up, so the last window starts at or before d - 1 and ends inside
                // the buffer. With 7 samples and down = 2 there are 4 outputs, from starts 0, 2, 4
                // and 6.
                const int c = d >= 1 ? (d + down - 1) / down : 0;
                for (int i = 0; i < c; ++i)
                    out[ch].push_back(ModelDot(coefs, &h[static_cast<size_t>(down * i)], taps, &stats));
                // The history advances by d, not by down * c, so the output grid restarts with
                // each call. In the case of 7 samples and down = 2, the next call begins at
                // stuffed position 7, not 8.
                history[ch].assign(h.begin() + d, h.begin() + d + taps);
            }
        }
        // Stays 0 on the zero-stuffing path, which carries no phase from call to call.
        phase = endPhase;
        std::vector<int16_t> result;
        for (size_t i = 0; i < out[0].size(); ++i)
            for (int ch = 0; ch < channels; ++ch)
                result.push_back(out[static_cast<size_t>(ch)][i]);
        return result;
    }
};

// ---------------------------------------------------------------------------

struct Pair {
    // In each row key equals 12 * inRate / outRate in integer division: 16000 to 8000 gives 24,
    // and 44100 to 48000 gives 11.025, cut to 11. Pairs with the same ratio share a key and a
    // coefficient table. For key 11, taps is the length of one row, not of the table.
    int inRate, outRate, key, up, down, taps;
    const int16_t *coefs;
};

const Pair kPairs[] = {
    {8000, 48000, 2, 6, 1, 112, coefUp6},
    {8000, 32000, 3, 4, 1, 112, coefUp4},
    {16000, 48000, 4, 3, 1, 112, coefUp3},
    {8000, 16000, 6, 2, 1, 112, coefUp2},
    {16000, 32000, 6, 2, 1, 112, coefUp2},
    {32000, 48000, 8, 3, 2, 60, coefUp3Down2},
    {44100, 48000, 11, 160, 147, 20, coefUp160Down147},
    {48000, 32000, 18, 2, 3, 60, coefUp2Down3},
    {16000, 8000, 24, 1, 2, 112, coefDown2},
    {32000, 16000, 24, 1, 2, 112, coefDown2},
    {48000, 16000, 36, 1, 3, 112, coefDown3},
    {32000, 8000, 48, 1, 4, 112, coefDown4},
    {48000, 8000, 72, 1, 6, 112, coefDown6},
};

// Ties an arena to a test's scope. Converters live in its memory, so it must be declared before
// them and they must be closed before it goes out of scope.
class Arena {
  public:
    Arena() {
        MemArenaConfig config{60000};
        // A constructor cannot use the ASSERT macros, since they return from the function; a
        // failure is recorded here and the test goes on.
        EXPECT_EQ(MemArenaCreate(&arena_, &config), 0);
    }
    ~Arena() { MemArenaDestroy(arena_); }
    MemArena *get() const { return arena_; }

  private:
    MemArena *arena_ = nullptr;
};

// Passes 0 as the channel count, leaving the layout unstated, so that a converter opened here can
// be run as mono or as stereo. Tests that need the exact limit of one layout fill in
// ResampleParams themselves.
ResampleInstance *Open(const Arena &arena, int inRate, int outRate, int frameSamples) {
    ResampleInstance *conv = nullptr;
    const ResampleParams params{frameSamples, inRate, outRate, 0};
    EXPECT_EQ(ResampleOpen(&conv, &params, arena.get()), 0) << inRate << "->" << outRate;
    return conv;
}

int32_t Proc(ResampleInstance *conv, const int16_t *src, int16_t *dst, int channels) {
    const ResampleBuffers buffers{src, dst};
    // Starts at -1, which no successful call returns, so a count left unwritten shows up in the
    // caller's comparison.
    int32_t count = -1;
    const int32_t rc =
        channels == 2 ? ResampleProcSt(conv, &buffers, &count) : ResampleProcMono(conv, &buffers, &count);
    EXPECT_EQ(rc, 0);
    return count;
}

// The signals: uniform random, full-scale extremes, alternating +-32767, and
// a frame whose signs follow those of a coefficient run, which drives the
// sums past 2^31.
std::vector<int16_t> Signal(int kind, int count, const Pair &pair, std::mt19937 &rng) {
    std::vector<int16_t> v(static_cast<size_t>(count));
    std::uniform_int_distribution<int> any(-32768, 32767), coin(0, 1);
    // Slot-0 taps that meet real samples: every up-th coefficient.
    std::vector<int16_t> run;
    // For key 11 the pattern is row 80 of the table, all 20 coefficients. Elsewhere just every
    // up-th tap meets a real sample, so up = 6 with 112 taps gives the 19 coefficients 0, 6, ...,
    // 108.
    const int step = pair.key == 11 ? 1 : pair.up;
    const int length = pair.key == 11 ? 20 : pair.taps;
    for (int t = (pair.key == 11 ? 20 * 80 : 0) % 20; t < length; t += step)
        run.push_back(pair.coefs[(pair.key == 11 ? 20 * 80 : 0) + t]);
    for (int i = 0; i < count; ++i) {
        int16_t s = 0;
        switch (kind) {
        case 0: s = static_cast<int16_t>(any(rng)); break;
        case 1: s = coin(rng) ? 32767 : -32768; break;
        case 2: s = (i / 2) % 2 ? -32767 : 32767; break; // alternating for stereo pairs and mono alike
        // Read as mono this flips at each sample; read as stereo it is a constant 32767 on the
        // left and -32767 on the right, so a mix-up of channels changes the result.
        case 3: s = i % 2 ? -32767 : 32767; break;
        default: {
            const int16_t c = run[static_cast<size_t>(i % static_cast<int>(run.size()))];
            // Gives the sample the sign of its coefficient, so that where the two line up no
            // product is negative and the sum grows as far as the table allows.
            s = c > 0 ? 32767 : c < 0 ? -32768 : 0;
            break;
        }
        }
        v[static_cast<size_t>(i)] = s;
    }
    return v;
}

// Runs converter and model side by side on the same frames, comparing after each one so that a
// failure names the first frame that differs. The model's counters are added to stats at the end,
// so the caller can total them over several runs.
void CompareWithModel(const Pair &pair, int channels, int frameSamples, int frames, ModelStats *stats) {
    Arena arena;
    ResampleInstance *conv = Open(arena, pair.inRate, pair.outRate, frameSamples);
    ASSERT_NE(conv, nullptr);
    Model model(pair.key, pair.up, pair.down, pair.taps, pair.coefs, frameSamples);
    // The seed depends on the case alone, so a failing case replays with the same signal.
    std::mt19937 rng(static_cast<uint32_t>(pair.key * 1000 + channels * 100 + frameSamples));
    std::vector<int16_t> dst(AUDPROC_WORK_SAMPLES * 3, 0x5555);
    for (int f = 0; f < frames; ++f) {
        // The five signal kinds take turns, so a run needs at least 5 frames to use them all. The
        // history carries one kind into the next.
        const std::vector<int16_t> src = Signal(f % 5, frameSamples, pair, rng);
        const std::vector<int16_t> want = model.Run(src.data(), channels);
        // Refilled for each frame; otherwise leftovers of an earlier, longer output could hide the
        // sentinel checked at dst[count].
        std::fill(dst.begin(), dst.end(), 0x5555);
        const int32_t count = Proc(conv, src.data(), dst.data(), channels);
        ASSERT_EQ(count, static_cast<int32_t>(want.size())) << "frame " << f;
        ASSERT_EQ(conv->produced, count);
        ASSERT_EQ(std::vector<int16_t>(dst.begin(), dst.begin() + count), want) << "frame " << f;
        ASSERT_EQ(dst[static_cast<size_t>(count)], 0x5555) << "wrote past its count, frame " << f;
        // Other ratios carry no phase in the model, so there is nothing to compare for them.
        if (pair.key == 11) {
            ASSERT_EQ(conv->phase, model.phase);
        }
    }
    stats->wrapped += model.stats.wrapped;
    stats->clamped += model.stats.clamped;
    EXPECT_EQ(ResampleClose(conv), 0);
}

// ---------------------------------------------------------------------------

TEST(ResampleModel, OutputConversion) {
    // The edges of the conversion, checked on the model itself because the other comparisons rely
    // on it: both clamp limits, values beyond them, and negative values with and without a
    // remainder, where floor and truncation differ.
    EXPECT_EQ(ModelOutput(1073741823u), 32767);
    EXPECT_EQ(ModelOutput(2000000000u), 32767);
    EXPECT_EQ(ModelOutput(static_cast<uint32_t>(-1073741823)), -32768);
    EXPECT_EQ(ModelOutput(static_cast<uint32_t>(INT32_MIN)), -32768);
    EXPECT_EQ(ModelOutput(32767u), 0);
    EXPECT_EQ(ModelOutput(static_cast<uint32_t>(-1)), -1);
    EXPECT_EQ(ModelOutput(static_cast<uint32_t>(-32768)), -1);
    EXPECT_EQ(ModelOutput(static_cast<uint32_t>(-32769)), -2);
}

// Every conversion, mono and stereo, 20 ms frames, a frame whose stuffed
// length is no multiple of M, and the largest frame the history holds.
TEST(Resample, BitExactAgainstModel) {
    for (const Pair &pair : kPairs) {
        SCOPED_TRACE(testing::Message() << pair.inRate << "->" << pair.outRate);
        ModelStats stats;
        const int ms20 = pair.inRate / 50;
        for (int channels = 1; channels <= 2; ++channels) {
            CompareWithModel(pair, channels, ms20 * channels, 12, &stats);
            // One sample more than 20 ms, so a down factor above 1 may leave a remainder: 161
            // samples at down = 2 give 81 outputs. In stereo the size is odd as well, 323 for 161
            // pairs.
            CompareWithModel(pair, channels, (ms20 + 1) * channels + (channels - 1), 10, &stats); // odd stereo count
            // Frames of 7 samples are far shorter than the filters, so the windows depend on
            // history built over many calls. With up = 1 and 112 taps, 16 frames pass before the
            // initial zeros are gone, which is why 25 are run.
            CompareWithModel(pair, channels, 7 * channels, 25, &stats);
        }
        EXPECT_GT(stats.clamped, 0);
        // A sum past 2^31 needs coefficients meeting real samples whose
        // magnitudes add up beyond 2^16 (in some slot or row).
        int64_t magnitude = 0;
        // The taps r, r + up, r + 2 * up, ... are the ones that meet real samples in one output;
        // for key 11 a row plays that part. The largest sum of magnitudes decides whether a wrap
        // is possible.
        const int slots = pair.key == 11 ? 160 : pair.up;
        for (int r = 0; r < slots; ++r) {
            int64_t m = 0;
            if (pair.key == 11) {
                for (int t = 0; t < 20; ++t)
                    m += std::abs(pair.coefs[r * 20 + t]);
            } else {
                for (int t = r; t < pair.taps; t += pair.up)
                    m += std::abs(pair.coefs[t]);
            }
            magnitude = std::max(magnitude, m);
        }
        // The largest possible sum is magnitude * 32768, so tables at or below 65536 cannot pass
        // 2^31 and are not asked to. The 64-bit literal keeps the shift by 31 from overflowing
        // int.
        if (magnitude * 32768 > (int64_t{1} << 31)) {
            EXPECT_GT(stats.wrapped, 0);
        }
    }
}

TEST(Resample, BitExactAtLargestFrame) {
    for (const Pair &pair : kPairs) {
        SCOPED_TRACE(testing::Message() << pair.inRate << "->" << pair.outRate);
        ModelStats stats;
        // Largest frame per channel, indexed by key; the zeros belong to keys without a pair. The
        // sizes follow from the filter: taps + up * capacity, or 19 + capacity for key 11, comes
        // to 6255 or 6256. For key 8 that is 60 + 3 * 2065 = 6255, and one sample more would make
        // 6258.
        const int table[] = {0, 0, 1024, 1536, 2048, 0, 3072, 0, 2065, 0, 0, 6237, 0, 0, 0, 0, 0, 0, 3098};
        const int capacity = pair.key < 19 ? table[pair.key] : 6144;
        // Keep the output inside what the test buffer holds.
        const int n = std::min(capacity, AUDPROC_WORK_SAMPLES * 3 / 2 * pair.down / pair.up - 2);
        CompareWithModel(pair, 1, n, 3, &stats);
        CompareWithModel(pair, 2, 2 * n, 3, &stats);
    }
}

TEST(Resample, OpenRatioTable) {
    for (const Pair &pair : kPairs) {
        Arena arena;
        ResampleInstance *conv = Open(arena, pair.inRate, pair.outRate, 320);
        ASSERT_NE(conv, nullptr);
        EXPECT_EQ(conv->ratioKey, pair.key);
        EXPECT_EQ(conv->up, pair.up);
        EXPECT_EQ(conv->down, pair.down);
        EXPECT_EQ(conv->taps, pair.taps);
        EXPECT_EQ(conv->coefs, pair.coefs);
        EXPECT_EQ(conv->frameSamples, 320);
        EXPECT_EQ(conv->produced, 0);
        EXPECT_EQ(conv->phase, 0);
        EXPECT_EQ(conv->arena, arena.get());
        // The record itself starts on a 64-byte boundary and each channel's history on a 16-byte
        // one; a change to the struct layout or to the allocation must keep both.
        EXPECT_EQ(reinterpret_cast<uintptr_t>(conv) % 64, 0u);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(conv->history[0]) % 16, 0u);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(conv->history[1]) % 16, 0u);
        // One pass over both channel rows, which lie next to each other. They must be zero because
        // the first outputs are computed from them.
        EXPECT_TRUE(std::all_of(&conv->history[0][0], &conv->history[1][kResampleHistory - 1] + 1,
                                [](int16_t s) { return s == 0; }));
        EXPECT_EQ(ResampleClose(conv), 0);
    }
}

TEST(Resample, OpenRefusals) {
    // Two kinds of refusal with different effects. A rate outside the accepted set is caught
    // before allocation, the input rate first: 11025 to 44100 reports the input. A refused ratio
    // or frame size comes after it, so the caller receives a record with its key set and must
    // close it.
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
        const int32_t used = arena.get()->used;
        ResampleInstance *conv = nullptr;
        const ResampleParams params{c.frameSamples, c.inRate, c.outRate, 0};
        EXPECT_EQ(ResampleOpen(&conv, &params, arena.get()), c.code);
        if (c.key < 0) {
            EXPECT_EQ(conv, nullptr);
            // A refusal for a bad rate must leave the arena as it was, since the caller has no
            // record to give back.
            EXPECT_EQ(arena.get()->used, used);
            continue;
        }
        ASSERT_NE(conv, nullptr);
        EXPECT_EQ(conv->ratioKey, c.key);
        // The filter fields stay empty on a refused record, and the processing call below has to
        // answer with an error without touching count.
        EXPECT_EQ(conv->up, 0);
        EXPECT_EQ(conv->taps, 0);
        EXPECT_EQ(conv->coefs, nullptr);
        // Such a record runs no kernel.
        std::vector<int16_t> buf(16, 0);
        const ResampleBuffers buffers{buf.data(), buf.data()};
        int32_t count = 77;
        EXPECT_EQ(ResampleProcMono(conv, &buffers, &count), AUDPROC_RESAMPLE_ERR_FRAME);
        EXPECT_EQ(count, 77);
        EXPECT_EQ(ResampleClose(conv), 0);
    }
}

TEST(Resample, LargestFramesAccepted) {
    const struct {
        int inRate, outRate, perChannel;
    } cases[] = {{8000, 48000, 1024},  {8000, 32000, 1536},  {16000, 48000, 2048}, {8000, 16000, 3072},
                 {48000, 32000, 3098}, {32000, 48000, 2065}, {44100, 48000, 6237}, {16000, 8000, 6144}};
    for (const auto &c : cases) {
        Arena arena;
        ResampleInstance *conv = nullptr;
        // The extra value makes the stereo frame odd. It is ignored by the halving, so 2 * 1024 +
        // 1 = 2049 still means 1024 pairs and is accepted.
        const ResampleParams params{2 * c.perChannel + 1, c.inRate, c.outRate, 2};
        EXPECT_EQ(ResampleOpen(&conv, &params, arena.get()), 0) << c.inRate << "->" << c.outRate;
        EXPECT_EQ(ResampleClose(conv), 0);
    }
}

// A caller that says its channel count gets the capacity of that layout
// exactly: one sample per channel more than the history holds is refused.
TEST(Resample, CapacityByChannelCount) {
    const struct {
        int inRate, outRate, perChannel;
    } cases[] = {{8000, 48000, 1024},  {8000, 32000, 1536},  {16000, 48000, 2048}, {8000, 16000, 3072},
                 {48000, 32000, 3098}, {32000, 48000, 2065}, {44100, 48000, 6237}, {48000, 8000, 6144}};
    for (const auto &c : cases) {
        for (int channels : {1, 2}) {
            SCOPED_TRACE(testing::Message() << c.inRate << "->" << c.outRate << " channels " << channels);
            for (int extra : {0, 1}) {
                Arena arena;
                ResampleInstance *conv = nullptr;
                // Adds the extra sample to each channel, so the stereo case grows by a whole pair;
                // a single value would vanish in the halving and be accepted.
                const ResampleParams params{(c.perChannel + extra) * channels, c.inRate, c.outRate, channels};
                EXPECT_EQ(ResampleOpen(&conv, &params, arena.get()), extra ? AUDPROC_RESAMPLE_ERR_FRAME : 0);
                EXPECT_EQ(ResampleClose(conv), 0);
            }
        }
    }
}

TEST(Resample, NullArguments) {
    Arena arena;
    const int32_t used = arena.get()->used;
    ResampleInstance *conv = nullptr;
    const ResampleParams params{160, 16000, 8000, 1};
    EXPECT_EQ(ResampleOpen(nullptr, &params, arena.get()), AUDPROC_RESAMPLE_ERR_ARG);
    EXPECT_EQ(ResampleOpen(&conv, nullptr, arena.get()), AUDPROC_RESAMPLE_ERR_ARG);
    EXPECT_EQ(ResampleOpen(&conv, &params, nullptr), AUDPROC_RESAMPLE_ERR_ARG);
    // Both the rates and the arena are wrong here, and the argument error must win: null checks
    // come before the rate checks.
    const ResampleParams bad{160, 1, 2, 1};
    EXPECT_EQ(ResampleOpen(&conv, &bad, nullptr), AUDPROC_RESAMPLE_ERR_ARG);
    EXPECT_EQ(conv, nullptr);
    EXPECT_EQ(arena.get()->used, used);
    EXPECT_EQ(ResampleClose(nullptr), 0);

    conv = Open(arena, 16000, 8000, 8);
    std::vector<int16_t> src(8, 1000), dst(8, 0x1234);
    // Eight samples at down = 2 give 4 outputs, the value that produced must still hold after the
    // refused calls below.
    Proc(conv, src.data(), dst.data(), 1); // some history to protect
    std::vector<int16_t> history(conv->history[0], conv->history[0] + kResampleHistory);
    const ResampleBuffers good{src.data(), dst.data()}, noSrc{nullptr, dst.data()}, noDst{src.data(), nullptr};
    // Needed because the successful call above has overwritten part of dst; from here on, a
    // changed value means that a refused call wrote output.
    std::fill(dst.begin(), dst.end(), 0x1234);
    for (int channels = 1; channels <= 2; ++channels) {
        // The two entry points share a signature, so one loop puts both through the same list of
        // missing arguments.
        auto proc = channels == 2 ? ResampleProcSt : ResampleProcMono;
        int32_t count = 99;
        EXPECT_EQ(proc(nullptr, &good, &count), AUDPROC_RESAMPLE_ERR_PROC_ARG);
        EXPECT_EQ(proc(conv, nullptr, &count), AUDPROC_RESAMPLE_ERR_PROC_ARG);
        EXPECT_EQ(proc(conv, &good, nullptr), AUDPROC_RESAMPLE_ERR_PROC_ARG);
        EXPECT_EQ(proc(conv, &noSrc, &count), AUDPROC_RESAMPLE_ERR_PROC_ARG);
        EXPECT_EQ(proc(conv, &noDst, &count), AUDPROC_RESAMPLE_ERR_PROC_ARG);
        EXPECT_EQ(count, 99);
    }
    EXPECT_EQ(conv->produced, 4);
    EXPECT_TRUE(std::all_of(dst.begin(), dst.end(), [](int16_t s) { return s == 0x1234; }));
    EXPECT_TRUE(std::equal(history.begin(), history.end(), conv->history[0]));
    EXPECT_EQ(ResampleClose(conv), 0);
}

TEST(Resample, Counts) {
    // Expected counts include both channels and round up per channel: 481 samples at a third give
    // 161, and 321 stereo values are 160 pairs, so 80 outputs per channel and 160 in all. A single
    // stereo value forms no pair and gives 0.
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
        for (int f = 0; f < 3; ++f)
            EXPECT_EQ(Proc(conv, src.data(), dst.data(), c.channels), c.count) << c.inRate << "->" << c.outRate;
        // The bound equals the real count here even at 44100 Hz, since 441 pairs bring the phase
        // back to 0 after each frame.
        EXPECT_EQ(ResampleMaxOutput(conv, c.channels), c.count);
        EXPECT_EQ(ResampleClose(conv), 0);
    }
}

TEST(Resample, EmptyFrameChangesNothing) {
    for (const Pair &pair : kPairs) {
        Arena arena;
        ResampleInstance *conv = Open(arena, pair.inRate, pair.outRate, 0);
        // Non-zero marks in the phase and in both histories, so that a call that resets or shifts
        // state is noticed; zeros would hide it.
        conv->phase = pair.key == 11 ? 57 : 0;
        conv->history[0][3] = 7;
        conv->history[1][5] = 9;
        int16_t dst[2] = {11, 11};
        for (int channels = 1; channels <= 2; ++channels) {
            EXPECT_EQ(Proc(conv, dst, dst, channels), 0);
            EXPECT_EQ(dst[0], 11);
        }
        EXPECT_EQ(conv->phase, pair.key == 11 ? 57 : 0);
        EXPECT_EQ(conv->history[0][3], 7);
        EXPECT_EQ(conv->history[1][5], 9);
        EXPECT_EQ(ResampleMaxOutput(conv, 1), 0);
        EXPECT_EQ(ResampleClose(conv), 0);
    }
}

TEST(Resample, PolyPhaseCarry) {
    Arena arena;
    // 441 * 160 = 70560 = 480 * 147, so a 10 ms frame ends exactly on the output grid and the
    // phase returns to 0.
    ResampleInstance *conv441 = Open(arena, 44100, 48000, 441);
    std::vector<int16_t> src(882, 0), dst(1000);
    for (int f = 0; f < 5; ++f) {
        EXPECT_EQ(Proc(conv441, src.data(), dst.data(), 1), 480);
        EXPECT_EQ(conv441->phase, 0);
    }
    EXPECT_EQ(ResampleClose(conv441), 0);

    ResampleInstance *conv = Open(arena, 44100, 48000, 880); // 440 pairs
    // The bound is taken at phase 0, where the count is highest: 440 * 160 / 147 = 478.9, rounded
    // up to 479 per channel.
    EXPECT_EQ(ResampleMaxOutput(conv, 2), 2 * 479);
    int phase = 0;
    bool dropped = false;
    // Each frame moves the phase by 13 modulo 147: 479 * 147 - 70400 = 13. As 13 and 147 share no
    // factor, 147 frames pass through each phase from 0 to 146 once, including those that give the
    // shorter count.
    for (int f = 0; f < 147; ++f) {
        const int start = conv->phase;
        EXPECT_EQ(start, phase);
        const int count = Proc(conv, src.data(), dst.data(), 2) / 2;
        // ceil((160 * 440 - phase) / 147)
        EXPECT_EQ(count, (160 * 440 - start + 146) / 147);
        // At phase 134 the remaining 70400 - 134 = 70266 is exactly 478 * 147, so one output drops
        // out from there on.
        EXPECT_EQ(count, start >= 134 ? 478 : 479) << start;
        dropped |= count == 478;
        phase = (start + 147 * count) - 160 * 440;
        if (f == 0) {
            EXPECT_EQ(conv->phase, 13);
        }
        if (f == 1) {
            EXPECT_EQ(conv->phase, 26);
        }
    }
    EXPECT_TRUE(dropped);
    EXPECT_EQ(ResampleClose(conv), 0);
}

// Steady constants, silence and the first output of a fresh converter.
TEST(Resample, ConstantsSilenceAndFirstOutput) {
    const struct {
        // The steady output is floor(1000 * sum / 32768) for the coefficients that meet samples;
        // 998 corresponds to a sum from 32703 to 32735. Key 11 gets a range because its rows need
        // not add up to the same value.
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
            // The first frame still mixes in the zero history. It is longer than the filters, so
            // from the second frame on the windows see the constant alone.
            if (f == 0)
                continue;
            for (int i = 0; i < count; ++i) {
                ASSERT_GE(dst[static_cast<size_t>(i)], c.lo) << c.inRate << "->" << c.outRate << " " << i;
                ASSERT_LE(dst[static_cast<size_t>(i)], c.hi) << c.inRate << "->" << c.outRate << " " << i;
            }
        }
        EXPECT_EQ(ResampleClose(conv), 0);
    }
    for (const Pair &pair : kPairs) {
        for (int channels = 1; channels <= 2; ++channels) {
            Arena arena;
            const int frame = pair.inRate / 50 * channels;
            ResampleInstance *silent = Open(arena, pair.inRate, pair.outRate, frame);
            ResampleInstance *loud = Open(arena, pair.inRate, pair.outRate, frame);
            std::vector<int16_t> zero(static_cast<size_t>(frame), 0), full(static_cast<size_t>(frame), -32768);
            // Filled with 1, so an output that was not written cannot pass for silence.
            std::vector<int16_t> dst(AUDPROC_WORK_SAMPLES, 1);
            for (int f = 0; f < 3; ++f) {
                const int count = Proc(silent, zero.data(), dst.data(), channels);
                EXPECT_TRUE(std::all_of(dst.begin(), dst.begin() + count, [](int16_t s) { return s == 0; }));
            }
            Proc(loud, full.data(), dst.data(), channels);
            // On the zero-stuffing path the first window is all history, hence 0. For key 11 it
            // already includes the first input, at the last coefficient of row 0; an input of
            // -32768 would give minus that coefficient, so the check also requires it to be 0.
            EXPECT_EQ(dst[0], 0) << pair.key;
            EXPECT_EQ(dst[static_cast<size_t>(channels - 1)], 0) << pair.key;
        }
    }
}

// A stereo converter reads frameSamples >> 1 pairs: the odd last value is not
// read, and both channels stay apart.
TEST(Resample, StereoOddCountAndChannelsApart) {
    Arena arena;
    ResampleInstance *conv = Open(arena, 16000, 48000, 33);
    // The right channel stays at zero throughout, so anything other than 0 at an odd output index
    // has leaked from the left.
    std::vector<int16_t> src(33, 0), dst(200, 0);
    for (int j = 0; j < 16; ++j)
        src[static_cast<size_t>(2 * j)] = 20000;
    src[32] = 32767; // not read
    for (int f = 0; f < 4; ++f) {
        EXPECT_EQ(Proc(conv, src.data(), dst.data(), 2), 2 * 48);
        for (int i = 0; i < 48; ++i)
            EXPECT_EQ(dst[static_cast<size_t>(2 * i + 1)], 0);
    }
    // An even index, so a left output, taken from the fourth frame. By then 3 * 48 = 144 stuffed
    // samples have gone by, more than the 112 taps, and the start-up is over.
    EXPECT_GT(dst[40], 15000); // the left channel carries the signal
    EXPECT_EQ(ResampleClose(conv), 0);
}

TEST(Resample, MaxOutput) {
    Arena arena;
    ResampleInstance *conv = Open(arena, 48000, 32000, 2 * 3072);
    // 3072 pairs * 2 / 3 = 2048 per channel. The same converter read as mono takes 6144 samples
    // and gives 4096.
    EXPECT_EQ(ResampleMaxOutput(conv, 2), 2 * 2048);
    EXPECT_EQ(ResampleMaxOutput(conv, 1),
              4096); // a mono frame of 6144: the compact history holds it
    // INT32_MAX stands for no usable bound: an unsupported channel count, a frame that does not
    // fit the layout, or a null converter. No real buffer is that large, so a size comparison
    // fails.
    EXPECT_EQ(ResampleMaxOutput(conv, 3), INT32_MAX);
    EXPECT_EQ(ResampleClose(conv), 0);
    conv = Open(arena, 16000, 8000, 2 * 6144);
    EXPECT_EQ(ResampleMaxOutput(conv, 2), 2 * 3072);
    EXPECT_EQ(ResampleMaxOutput(conv, 1), INT32_MAX); // does not fit as mono
    std::vector<int16_t> buf(2 * 6144, 0);
    const ResampleBuffers buffers{buf.data(), buf.data()};
    int32_t count = 5;
    // Processing must agree with the bound: the layout that got INT32_MAX is refused, although the
    // same converter was opened without an error.
    EXPECT_EQ(ResampleProcMono(conv, &buffers, &count), AUDPROC_RESAMPLE_ERR_FRAME);
    EXPECT_EQ(count, 5);
    EXPECT_EQ(ResampleClose(conv), 0);
    EXPECT_EQ(ResampleMaxOutput(nullptr, 1), INT32_MAX);
}

TEST(Resample, CloseNamesItsSite) {
    // The guard stands before MemArenaCreate so that the arena is created with the mode already
    // set. The arena is handled directly, not through the Arena class, because the result of
    // MemArenaDestroy and the text it prints are both checked.
    audtest::ArenaModeGuard mode("1");
    MemArena *arena = nullptr;
    MemArenaConfig config{60000};
    ASSERT_EQ(MemArenaCreate(&arena, &config), 0);
    ResampleInstance *conv = nullptr;
    const ResampleParams params{160, 8000, 16000, 1};
    ASSERT_EQ(ResampleOpen(&conv, &params, arena), 0);
    // The converter is the arena's first block, so its entry is at index 0, with the file and line
    // recorded for it. Closing must clear the entry.
    EXPECT_EQ(arena->table[0].block, conv);
    EXPECT_STREQ(arena->table[0].file, "..\\source\\x86\\resample");
    EXPECT_EQ(arena->table[0].line, 64);
    EXPECT_EQ(ResampleClose(conv), 0);
    EXPECT_EQ(arena->table[0].block, nullptr);
    // Has to start before MemArenaDestroy, whose output is what gets searched; a closed converter
    // must not be named there.
    audtest::StdoutCapture capture;
    EXPECT_EQ(MemArenaDestroy(arena), 0);
    EXPECT_EQ(capture.Text().find("resample"), std::string::npos);
}

} // namespace
