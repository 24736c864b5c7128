// Review checks of the sample-rate converter: the eleven tables recomputed
// here from their formulas, a literal zero-stuffing model of the process
// calls compared with the kernels over many frames (full-scale inputs shaped
// after the coefficients' signs included, so that sums wrap and clamp), the
// order of ResampleOpen's checks and what a refused open leaves in *out, and
// the bounds of every read and write.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "audproc.h"
#include "mem_arena.h"
#include "resample.h"
#include "resample_coefs.h"
#include "resample_kernels.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
// Marks n bytes at p as unaddressable, so that an access from instrumented code is reported at
// once. Each poisoned range has to be released again before other code reads it.
#define REVIEW_POISON(p, n) __asan_poison_memory_region((p), (n))
#define REVIEW_UNPOISON(p, n) __asan_unpoison_memory_region((p), (n))
#else
// Without the sanitizer the arguments are still evaluated and discarded, which keeps the callers
// free of unused-value warnings. The comparisons run as usual, but stray reads go unnoticed.
#define REVIEW_POISON(p, n) ((void)(p), (void)(n))
#define REVIEW_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace {

// ---------------------------------------------------------------- tables

const double kPi = std::acos(-1.0);

// Zero needs its own case because 0/0 would give NaN. The exact comparison is enough: the centre
// tap of Expect60 (n = 30) and tap 10 of row 159 in ExpectPoly give exactly 0.0.
double Sinc(double x) { return x == 0.0 ? 1.0 : std::sin(kPi * x) / (kPi * x); }

// I0(x) = sum over k of ((x/2)^k / k!)^2.
double I0(double x) {
    double sum = 0.0;
    // Each term is built from the previous one, so neither the power nor the factorial is formed
    // on its own and nothing overflows. The k = 0 term is 1 and skips the division by k. The
    // largest argument used here is 5, so the terms shrink from k = 3 on and 200 of them are far
    // more than a double can resolve.
    double root = 1.0; // (x/2)^k / k!
    for (int k = 0; k < 200; ++k) {
        if (k > 0)
            root *= (x / 2.0) / k;
        sum += root * root;
    }
    return sum;
}

// x has to lie in -1..1, since beyond it the square root is NaN. The callers reach the ends
// exactly, for example 55.5 / 55.5 or 1600 / 1600, where the window is 1 / I0(beta) and not zero.
double Kaiser(double x, double beta) { return I0(beta * std::sqrt(1.0 - x * x)) / I0(beta); }

// Cuts toward zero, so a coefficient and its negative lose the same amount: 24.9 gives 24 and
// -24.9 gives -24, where a floor would give -25.
int32_t TruncToInt(double v) { return static_cast<int32_t>(std::trunc(v)); }

std::vector<int32_t> Expect112(double fc, double beta, double scale) {
    std::vector<int32_t> t;
    for (int n = 0; n < 112; ++n) {
        // With an even number of taps the centre falls between entries 55 and 56, at x = -0.5 and
        // 0.5, so those two share the peak. For fc 0.25 and scale 32768 that is 32768 * 0.5 *
        // Sinc(0.25), about 14751, and the window brings it to 14749.
        const double x = n - 55.5;
        t.push_back(TruncToInt(scale * 2.0 * fc * Sinc(2.0 * fc * x) * Kaiser(x / 55.5, beta)));
    }
    return t;
}

// The centre is tap 30, so the 60 taps are not symmetric about their middle: tap 0 sits on the
// window's edge and has no partner. The centre value is 32767 * up / 3 cut to an integer, 21844
// for up = 2 and 32767 for up = 3.
std::vector<int32_t> Expect60(int up) {
    std::vector<int32_t> t;
    for (int n = 0; n < 60; ++n)
        t.push_back(TruncToInt(32767.0 * (up / 3.0) * Sinc((n - 30) / 3.0) * Kaiser((n - 30) / 30.0, 5.0)));
    return t;
}

std::vector<int32_t> ExpectPoly() {
    std::vector<int32_t> t;
    for (int p = 0; p < 160; ++p)
        for (int tap = 0; tap < 20; ++tap) {
            // u is the distance from the filter's centre in 1/160 of an input sample. Row 0 has u
            // = 1 at tap 9, almost on the sample, and row 79 has 80 and -80 at taps 9 and 10,
            // halfway between two samples. The extreme is 1600 at row 159, tap 0, which is why the
            // window divides by 1600.
            const double u = 160.0 * (9 - tap) + p + 1;
            t.push_back(TruncToInt(32767.0 * Sinc(u / 160.0) * Kaiser(u / 1600.0, 5.0)));
        }
    return t;
}

bool Aligned16(const void *p) { return reinterpret_cast<uintptr_t>(p) % 16 == 0; }

// Signs are kept, so this is the response to a constant input, where 32768 stands for a gain of
// one. FullScaleMaxSum adds magnitudes instead, for the worst case.
int64_t Sum(const int16_t *t, int count) {
    int64_t s = 0;
    for (int i = 0; i < count; ++i)
        s += t[i];
    return s;
}

// scale is 32768 times the upsampling factor, such as 196608 = 6 * 32768 for coefUp6, because only
// one tap in six meets a real sample. entry0, peak and sum are plain numbers that do not pass
// through Expect112, so a slip in the formulas shows up as well.
struct Table112Case {
    const char *name;
    const int16_t *table;
    double fc, beta, scale;
    int entry0, peak, sum;
};

TEST(ReviewResampleTables, Every112TapEntryAndItsTellingValues) {
    const Table112Case cases[] = {
        {"coefDown2", coefDown2, 0.25, 3.121, 32768, -24, 14749, 32730},
        {"coefUp2", coefUp2, 0.25, 3.121, 65536, -49, 29498, 65440},
        {"coefDown4", coefDown4, 0.125, 3.121, 32768, -13, 7982, 32686},
        {"coefUp4", coefUp4, 0.125, 3.121, 131072, -53, 31928, 130730},
        {"coefDown6", coefDown6, 0.08, 3.3953, 32768, 10, 5187, 32862},
        {"coefUp6", coefUp6, 0.08, 3.3953, 196608, 61, 31123, 197188},
        {"coefDown3", coefDown3, 0.1571, 3.114, 32768, -34, 9881, 32752},
    };
    for (const Table112Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(Aligned16(c.table));
        const std::vector<int32_t> want = Expect112(c.fc, c.beta, c.scale);
        for (int n = 0; n < 112; ++n) {
            EXPECT_EQ(c.table[n], want[n]) << "entry " << n;
            EXPECT_EQ(c.table[n], c.table[111 - n]) << "entry " << n;
        }
        EXPECT_EQ(c.table[0], c.entry0);
        EXPECT_EQ(c.table[55], c.peak);
        EXPECT_EQ(c.table[56], c.peak);
        EXPECT_EQ(Sum(c.table, 112), c.sum);
    }
    // coefUp3 is three times coefDown3, entry by entry.
    EXPECT_TRUE(Aligned16(coefUp3));
    // The factor three is applied after the cut to an integer, so every entry is a multiple of
    // three: 3 * 9881 = 29643 at the peak and 3 * -34 = -102 at the ends. Computing with a scale
    // of 98304 and cutting afterwards could give other values.
    for (int n = 0; n < 112; ++n)
        EXPECT_EQ(coefUp3[n], 3 * Expect112(0.1571, 3.114, 32768)[n]) << "entry " << n;
    EXPECT_EQ(coefUp3[0], -102);
    EXPECT_EQ(coefUp3[55], 29643);
    EXPECT_EQ(coefUp3[56], 29643);
    EXPECT_EQ(Sum(coefUp3, 112), 98256);
}

TEST(ReviewResampleTables, SixtyTapTables) {
    struct Case {
        const int16_t *table;
        int up, centre;
    };
    for (const Case &c : {Case{coefUp2Down3, 2, 21844}, Case{coefUp3Down2, 3, 32767}}) {
        SCOPED_TRACE(c.up);
        EXPECT_TRUE(Aligned16(c.table));
        const std::vector<int32_t> want = Expect60(c.up);
        for (int n = 0; n < 60; ++n) {
            EXPECT_EQ(c.table[n], want[n]) << "entry " << n;
            // Every third tap from the centre falls on a zero of the sinc. Floating point leaves a
            // tiny residue there, which the cut to an integer turns into 0. All other taps must
            // survive that cut.
            const int dist = n > 30 ? n - 30 : 30 - n;
            if (dist != 0 && dist % 3 == 0) {
                EXPECT_EQ(c.table[n], 0) << "entry " << n;
            } else {
                EXPECT_NE(c.table[n], 0) << "entry " << n;
            }
            // Entry 0 is left out because its mirror would be entry 60, which is padding and not a
            // tap.
            if (n >= 1) {
                EXPECT_EQ(c.table[n], c.table[60 - n]) << "entry " << n;
            }
        }
        EXPECT_EQ(c.table[0], 0);
        EXPECT_EQ(c.table[30], c.centre);
        // Four zeros fill the 60 taps up to 64, a whole number of eight-value vectors, so reading
        // the last vector in full adds nothing to a sum.
        for (int n = 60; n < 64; ++n)
            EXPECT_EQ(c.table[n], 0);
    }
}

TEST(ReviewResampleTables, PolyphaseTable) {
    EXPECT_TRUE(Aligned16(coefUp160Down147));
    const std::vector<int32_t> want = ExpectPoly();
    for (int e = 0; e < 3200; ++e)
        EXPECT_EQ(coefUp160Down147[e], want[e]) << "row " << e / 20 << " tap " << e % 20;
    // In row 159 every u is a multiple of 160, so each tap falls on a zero of the sinc except tap
    // 10, where u is 0. This row passes one input sample through at 32767/32768.
    const int16_t *row159 = coefUp160Down147 + 159 * 20;
    for (int t = 0; t < 20; ++t)
        EXPECT_EQ(row159[t], t == 10 ? 32767 : 0) << t;
    // Tap t of row p and tap 19 - t of row 158 - p have opposite u, so they are equal. Row 79 is
    // its own mirror and row 159 has no partner, which is why the loop stops at 158.
    for (int p = 0; p <= 158; ++p)
        for (int t = 0; t < 20; ++t)
            EXPECT_EQ(coefUp160Down147[p * 20 + t], coefUp160Down147[(158 - p) * 20 + 19 - t]) << p << " " << t;
    const int16_t *row79 = coefUp160Down147 + 79 * 20;
    EXPECT_EQ(row79[9], 20743);
    EXPECT_EQ(row79[10], 20743);
    const int16_t *row0 = coefUp160Down147;
    EXPECT_EQ(row0[0], -2);
    EXPECT_EQ(row0[1], 4);
    EXPECT_EQ(row0[2], -8);
    EXPECT_EQ(row0[3], 14);
    EXPECT_EQ(row0[9], 32764);
    EXPECT_EQ(row0[19], 0);
    // The rows take turns from one output to the next, so each row's own sum must stay near full
    // scale. Otherwise a constant input would come out with a ripple.
    for (int p = 0; p < 160; ++p) {
        const int64_t s = Sum(coefUp160Down147 + 20 * p, 20);
        EXPECT_GE(s, 32730) << p;
        EXPECT_LE(s, 32767) << p;
    }
}

// ---------------------------------------------------------------- model

struct Conversion {
    // capacity is the most samples per channel whose positions still fit in 6256 history values.
    // For Fir that is taps + n * up <= 6256, for example 60 + 2065 * 3 = 6255 for key 8. For key
    // 11 it is 19 + n <= 6256, which gives 6237.
    int inRate, outRate, key, up, down, taps, capacity;
    const int16_t *coefs;
};

// key is (inRate / 1000 * 12) / (outRate / 1000) in integer steps, so pairs of equal ratio share
// one, such as 6 and 24 here. The 44100 entry must stay at index 6, because PolyCountsAndPhase
// picks it by position.
const Conversion kConversions[] = {
    {8000, 48000, 2, 6, 1, 112, 1024, coefUp6},       {8000, 32000, 3, 4, 1, 112, 1536, coefUp4},
    {16000, 48000, 4, 3, 1, 112, 2048, coefUp3},      {8000, 16000, 6, 2, 1, 112, 3072, coefUp2},
    {16000, 32000, 6, 2, 1, 112, 3072, coefUp2},      {32000, 48000, 8, 3, 2, 60, 2065, coefUp3Down2},
    {44100, 48000, 11, 160, 147, 20, 6237, coefUp160Down147}, {48000, 32000, 18, 2, 3, 60, 3098, coefUp2Down3},
    {16000, 8000, 24, 1, 2, 112, 6144, coefDown2},    {32000, 16000, 24, 1, 2, 112, 6144, coefDown2},
    {48000, 16000, 36, 1, 3, 112, 6144, coefDown3},   {32000, 8000, 48, 1, 4, 112, 6144, coefDown4},
    {48000, 8000, 72, 1, 6, 112, 6144, coefDown6},
};

// The counters add up over as many runs as share one object, so a test can tell whether its inputs
// reached the overflow paths at all.
struct ModelStats {
    int64_t wraps = 0;  // sums beyond the 32-bit range
    int64_t clamps = 0; // wrapped sums beyond +-(2^30 - 1)
};

// acc: the 32-bit two's complement sum; clamp, then floor(acc / 32768).
int16_t OutputOf(int64_t exact, ModelStats *stats) {
    // The remainder keeps the sign of exact, so a negative one is first lifted into 0..2^32 - 1,
    // and the upper half is then moved down to the negative values. 2147483648 becomes -2147483648
    // this way, and 4294967296 + 65536 becomes 65536.
    int64_t acc = exact % 4294967296LL;
    if (acc < 0)
        acc += 4294967296LL;
    if (acc >= 2147483648LL)
        acc -= 4294967296LL;
    if (acc != exact)
        ++stats->wraps;
    if (acc > 1073741823 || acc < -1073741823)
        ++stats->clamps;
    // The limits keep the quotient within 16 bits: 1073741823 / 32768 gives 32767, while 2^30
    // would give 32768 and not fit. The wrap has to come first, since a sum just past 2^31 must
    // end at the negative limit.
    if (acc > 1073741823)
        acc = 1073741823;
    if (acc < -1073741823)
        acc = -1073741823;
    // Division cuts toward zero, so the negative branch rounds the magnitude up to get a floor. -1
    // gives -(32768 / 32768) = -1, and -32769 gives -(65536 / 32768) = -2.
    const int64_t q = acc >= 0 ? acc / 32768 : -((-acc + 32767) / 32768);
    return static_cast<int16_t>(q);
}

// The converter as its steps read, on a history of 6256 values per channel
// that holds the zero-stuffed stream itself.  Element type int32_t so that the
// same walk can carry sample indices (see Trace) instead of samples.
struct Model {
    const Conversion *conv;
    int channels;
    // Moved by key 11 alone; for all other conversions it stays 0, as Compare expects of the
    // converter too.
    int32_t phase = 0;
    std::vector<int32_t> history[2];
    Model(const Conversion *c, int ch) : conv(c), channels(ch) {
        history[0].assign(6256, 0);
        history[1].assign(6256, 0);
    }

    // emit(channel, outputIndex, coefs, window) is called for every output.
    template <class Emit> int32_t Frame(const std::vector<int32_t> &src, int32_t frameSamples, Emit emit) {
        const int L = conv->up, M = conv->down, T = conv->taps;
        // The shift drops the odd value of an odd stereo count, so 11 values mean 5 samples per
        // channel and the last one is not read.
        const int n = channels == 2 ? frameSamples >> 1 : frameSamples;
        int o = 0;
        if (conv->key != 11) {
            const int d = n * L;
            for (int ch = 0; ch < channels; ++ch) {
                // With up = 1 each position from T on gets a sample below. Otherwise the gaps
                // between samples still hold the last frame's values and must be cleared before
                // the samples go in.
                if (L != 1)
                    for (int p = T; p < T + d; ++p)
                        history[ch][p] = 0;
                for (int j = 0; j < n; ++j)
                    history[ch][T + j * L] = src[channels * j + ch];
            }
            // One output per M stuffed positions, rounded up: 5 positions at M = 2 give outputs at
            // 0, 2 and 4. The last window starts at d - 1 at the latest and so ends at T + d - 2,
            // inside what is filled. The walk starts again at 0 in each frame, and no remainder is
            // carried.
            const int c = d >= 1 ? (d + M - 1) / M : 0;
            for (int i = 0; i < c; ++i)
                for (int ch = 0; ch < channels; ++ch)
                    emit(ch, i, conv->coefs, &history[ch][M * i]);
            o = c;
            // Keeps the last T values as the start of the next frame's windows. When d < T the two
            // ranges overlap, and the ascending order matters: each value is read before the copy
            // writes over it.
            for (int ch = 0; ch < channels; ++ch)
                for (int k = 0; k < T; ++k)
                    history[ch][k] = history[ch][d + k];
        } else {
            // Here the history holds real samples with no zeros between them. The 19 kept values
            // come first, so the window starting at j ends exactly at new sample j.
            for (int ch = 0; ch < channels; ++ch)
                for (int j = 0; j < n; ++j)
                    history[ch][T - 1 + j] = src[channels * j + ch];
            // p is the next output's position after the current input sample, in 1/160 of a
            // sample, and picks the coefficient row. An output moves it by 147 and an input sample
            // takes off 160. From p = 0 the first sample gives outputs at 0 and 147 and leaves 294
            // - 160 = 134 for the next.
            int p = phase;
            for (int j = 0; j < n; ++j) {
                while (p < L) {
                    for (int ch = 0; ch < channels; ++ch)
                        emit(ch, o, conv->coefs + p * T, &history[ch][j]);
                    ++o;
                    p += M;
                }
                p -= L;
            }
            // The remainder carries over, so the output spacing stays even across frames. 440
            // samples from phase 0 give 479 outputs and leave 147 * 479 - 160 * 440 = 13.
            phase = p;
            for (int ch = 0; ch < channels; ++ch)
                for (int k = 0; k <= T - 2; ++k)
                    history[ch][k] = history[ch][n + k];
        }
        return o * channels;
    }

    std::vector<int16_t> Run(const std::vector<int32_t> &src, int32_t frameSamples, ModelStats *stats) {
        std::vector<int16_t> out;
        const int T = conv->taps;
        // The sum is exact in 64 bits and wrapped once in OutputOf. Addition modulo 2^32 does not
        // depend on order, so this equals a 32-bit sum however a kernel groups its products.
        Frame(src, frameSamples, [&](int, int, const int16_t *c, const int32_t *x) {
            int64_t exact = 0;
            for (int k = 0; k < T; ++k)
                exact += static_cast<int64_t>(c[k]) * x[k];
            out.push_back(OutputOf(exact, stats));
        });
        return out;
    }
};

// Full-scale frames whose samples follow the signs of the coefficients they
// meet at every `stride`-th output: the walk of the model with sample indices
// (index + 1, 0 for no sample) in place of samples says who meets whom.
// Left (and mono, alternately) sums grow positive, right ones negative.
std::vector<std::vector<int32_t>> ShapedFrames(const Conversion &conv, int channels, int32_t frameSamples,
                                               int frames, std::mt19937 &rng) {
    const int width = frameSamples; // an odd stereo count carries one unread sample
    std::vector<int32_t> stream(static_cast<size_t>(frames) * width);
    // Samples that no chosen output meets stay at a random full-scale value.
    for (int32_t &v : stream)
        v = rng() % 2 ? 32767 : -32768;
    // Chosen outputs lie at least one window apart within a frame, so they do not compete for the
    // same samples there. For key 11, 22 outputs cover 22 * 147 / 160 = 20.2 input samples against
    // 20 taps; for 112 taps and down = 6, 19 outputs cover 114 positions.
    const int stride = conv.key == 11 ? 22 : (conv.taps + conv.down - 1) / conv.down;
    Model tracer(&conv, channels);
    int target = 0;
    for (int f = 0; f < frames; ++f) {
        std::vector<int32_t> idx(static_cast<size_t>(width));
        // Indices run on through all frames and start at 1, so that 0 can mark a stuffed zero or
        // the initial empty history. They soon pass 16 bits, which is why the model's history is
        // int32_t.
        for (int e = 0; e < width; ++e)
            idx[e] = f * width + e + 1;
        tracer.Frame(idx, frameSamples, [&](int ch, int i, const int16_t *c, const int32_t *x) {
            if (i % stride != 0)
                return;
            // Stereo ties the sign to the channel; mono flips it from one chosen output to the
            // next, so both limits are reached.
            const bool up = channels == 2 ? ch == 0 : (target++ % 2 == 0);
            // Makes each product push the same way: for a positive target a coefficient of -24
            // meets -32768. The window may reach back into earlier frames, so where two chosen
            // windows share a sample the later one decides.
            for (int k = 0; k < conv.taps; ++k)
                if (x[k] != 0 && c[k] != 0)
                    stream[x[k] - 1] = (c[k] > 0) == up ? 32767 : -32768;
        });
    }
    // Cut into frames only after the whole walk, because a later frame's window can still change
    // samples of an earlier one.
    std::vector<std::vector<int32_t>> out(frames);
    for (int f = 0; f < frames; ++f)
        out[f].assign(stream.begin() + f * width, stream.begin() + (f + 1) * width);
    return out;
}

std::vector<std::vector<int32_t>> PlainFrames(int kind, int width, int frames, std::mt19937 &rng) {
    std::vector<std::vector<int32_t>> out(frames, std::vector<int32_t>(width));
    // Counts values and not samples per channel, and runs on across frames. For kind 1 mono
    // therefore alternates at full scale, while an even stereo width gives a constant 32767 on the
    // left and -32767 on the right. With an odd width the two swap at each frame.
    int64_t e = 0;
    for (auto &frame : out)
        for (int32_t &v : frame) {
            if (kind == 0)
                v = static_cast<int16_t>(rng());
            else if (kind == 1)
                v = e % 2 ? -32767 : 32767;
            else
                v = static_cast<int32_t>(rng() % 7) - 3; // small sums: 0 and -1 outputs
            ++e;
        }
    return out;
}

// A constructor cannot use the fatal assertions, so a failed open is only recorded here and the
// user has to check conv before touching it.
struct Opened {
    MemArena *arena = nullptr;
    ResampleInstance *conv = nullptr;
    explicit Opened(const ResampleParams &params) {
        const MemArenaConfig config{60000};
        EXPECT_EQ(MemArenaCreate(&arena, &config), 0);
        EXPECT_EQ(ResampleOpen(&conv, &params, arena), 0);
    }
    ~Opened() {
        // The converter is closed first because its record lies in the arena that is destroyed
        // next.
        EXPECT_EQ(ResampleClose(conv), 0);
        EXPECT_EQ(MemArenaDestroy(arena), 0);
    }
};

// Under AddressSanitizer a mono converter's second history and the record's
// arena field (after the second history) are poisoned while it runs: no
// kernel may read them.
struct PoisonUnused {
    // Must go out of scope before anyone reads the poisoned fields again. Compare therefore keeps
    // it in an inner block around the call and looks at history[1] afterwards.
    ResampleInstance *conv;
    int channels;
    PoisonUnused(ResampleInstance *c, int ch) : conv(c), channels(ch) {
        if (channels == 1)
            REVIEW_POISON(conv->history[1], sizeof conv->history[1]);
        REVIEW_POISON(&conv->arena, sizeof conv->arena);
    }
    ~PoisonUnused() {
        if (channels == 1)
            REVIEW_UNPOISON(conv->history[1], sizeof conv->history[1]);
        REVIEW_UNPOISON(&conv->arena, sizeof conv->arena);
    }
};

// Runs `frames` through the converter and the model; every output, count,
// phase and the untouched space after the count are compared.  src is an
// exact-size heap block per call.
void Compare(const Conversion &conv, int channels, int32_t frameSamples,
             const std::vector<std::vector<int32_t>> &frames, ModelStats *stats) {
    SCOPED_TRACE(::testing::Message() << conv.inRate << " -> " << conv.outRate << " channels " << channels
                                      << " frameSamples " << frameSamples);
    // One converter serves all frames, as one Model does, so an error in the carried history or
    // phase shows up in a later frame.
    Opened opened(ResampleParams{frameSamples, conv.inRate, conv.outRate, channels});
    ASSERT_NE(opened.conv, nullptr);
    Model model(&conv, channels);
    const int16_t kCanary = 0x5A5A;
    for (size_t f = 0; f < frames.size(); ++f) {
        std::vector<int16_t> src(frames[f].begin(), frames[f].end());
        // The model runs first because its output count sets the size of dst: the expected values
        // plus 16 canaries that must survive the call.
        std::vector<int16_t> want = model.Run(frames[f], frameSamples, stats);
        std::vector<int16_t> dst(want.size() + 16, kCanary);
        // A value no call can produce, so a count that was not written is noticed.
        int32_t count = -5;
        // An empty vector may return a null pointer, which the calls refuse as a bad argument. An
        // empty frame must get past that check, so it points at a dummy sample.
        const int16_t dummy = 0;
        const ResampleBuffers buffers{src.empty() ? &dummy : src.data(), dst.data()};
        int32_t rc;
        {
            PoisonUnused poison(opened.conv, channels);
            rc = channels == 2 ? ResampleProcSt(opened.conv, &buffers, &count)
                               : ResampleProcMono(opened.conv, &buffers, &count);
        }
        ASSERT_EQ(rc, 0) << "frame " << f;
        ASSERT_EQ(count, static_cast<int32_t>(want.size())) << "frame " << f;
        ASSERT_EQ(opened.conv->produced, count);
        for (size_t i = 0; i < want.size(); ++i)
            ASSERT_EQ(dst[i], want[i]) << "frame " << f << " output " << i;
        for (size_t i = want.size(); i < dst.size(); ++i)
            ASSERT_EQ(dst[i], kCanary) << "frame " << f << " written past the count at " << i;
        ASSERT_EQ(opened.conv->phase, model.phase) << "frame " << f;
        if (channels == 1) {
            for (int i = 0; i < kResampleHistory; ++i)
                ASSERT_EQ(opened.conv->history[1][i], 0) << "a mono call wrote the second history";
        }
    }
}

// Per-channel frame lengths: tiny ones, lengths whose d is no multiple of M,
// the 10 and 20 ms frames, and the largest frame and one below it.
std::vector<int> Lengths(const Conversion &conv) {
    // Many of these are shorter than the filter, so a window spans several earlier frames and the
    // copy of the kept history overlaps itself. 55, 56 and 57 lie around d = 112 for up = 2, and
    // 113 just exceeds 112 taps for up = 1.
    std::vector<int> lengths = {0, 1, 2, 3, 5, 7, 11, 29, 55, 56, 57, 113};
    lengths.push_back(conv.inRate / 100);
    lengths.push_back(conv.inRate / 50);
    lengths.push_back(conv.inRate / 50 + 1);
    lengths.push_back(conv.capacity - 1);
    lengths.push_back(conv.capacity);
    return lengths;
}

int64_t FullScaleMaxSum(const Conversion &conv) {
    // The largest sum of |coefficient| over the taps of one output that meet
    // real samples, times 32768.
    int64_t best = 0;
    // For key 11 each row is one output's full set of taps, and no stuffed zeros are involved.
    if (conv.key == 11) {
        for (int p = 0; p < 160; ++p) {
            int64_t s = 0;
            for (int t = 0; t < 20; ++t)
                s += std::abs(conv.coefs[p * 20 + t]);
            best = std::max(best, s);
        }
    } else {
        // An output meets real samples at every up-th tap, starting at some r, and zeros at the
        // rest. For up = 1 this is one sum over the whole table.
        for (int r = 0; r < conv.up; ++r) {
            int64_t s = 0;
            for (int k = r; k < conv.taps; k += conv.up)
                s += std::abs(conv.coefs[k]);
            best = std::max(best, s);
        }
    }
    // 32768 is the largest sample magnitude, so the result passes 2^31 once the magnitudes add up
    // to more than 65536. The 64-bit type is needed to hold that.
    return best * 32768;
}

TEST(ReviewResampleModel, OutputConversion) {
    ModelStats s;
    EXPECT_EQ(OutputOf(1073741823, &s), 32767);
    EXPECT_EQ(OutputOf(2147483647, &s), 32767);
    EXPECT_EQ(OutputOf(-1073741823, &s), -32768);
    EXPECT_EQ(OutputOf(-2147483648LL, &s), -32768);
    EXPECT_EQ(OutputOf(32767, &s), 0);
    EXPECT_EQ(OutputOf(32768, &s), 1);
    EXPECT_EQ(OutputOf(-1, &s), -1);
    EXPECT_EQ(OutputOf(-32768, &s), -1);
    EXPECT_EQ(OutputOf(-32769, &s), -2);
    EXPECT_EQ(OutputOf(2147483648LL, &s), -32768); // wraps to -2^31
    EXPECT_EQ(OutputOf(4294967296LL + 65536, &s), 2);
}

TEST(ReviewResample, KernelsMatchTheLiteralModel) {
    // The fixed seed makes a failure repeat with the same samples.
    std::mt19937 rng(20261222);
    for (const Conversion &conv : kConversions) {
        const int64_t maxSum = FullScaleMaxSum(conv);
        for (int channels = 1; channels <= 2; ++channels) {
            // Gathered over all lengths of one channel count, since a very short frame may not
            // fill a window far enough to overflow by itself.
            ModelStats shaped;
            for (int n : Lengths(conv)) {
                const bool largest = n >= conv.capacity - 1;
                const int frames = largest ? 3 : 12;
                // The odd round gives stereo one extra value, such as 11 for n = 5, which the
                // converter must leave unread. Mono has no such case.
                for (int odd = 0; odd <= (channels == 2 ? 1 : 0); ++odd) {
                    const int32_t frameSamples = channels * n + odd;
                    if (odd && largest)
                        continue;
                    ModelStats plain;
                    const int width = frameSamples;
                    Compare(conv, channels, frameSamples, ShapedFrames(conv, channels, frameSamples, frames, rng),
                            &shaped);
                    for (int kind = 0; kind < 3; ++kind) {
                        if (largest && kind == 2)
                            continue;
                        Compare(conv, channels, frameSamples, PlainFrames(kind, width, frames, rng), &plain);
                    }
                    // A fatal assertion inside Compare returns from Compare alone, so the loops
                    // have to stop here themselves.
                    if (HasFatalFailure())
                        return;
                }
            }
            SCOPED_TRACE(::testing::Message() << conv.inRate << " -> " << conv.outRate << " channels " << channels);
            // The shaped inputs reach whatever the table allows: sums past
            // 2^31 wrap, sums past 2^30 clamp.
            if (maxSum > 2147483648LL) {
                EXPECT_GT(shaped.wraps, 0);
            }
            EXPECT_GT(shaped.clamps, 0);
        }
    }
}

// A frame of 20 ms over a long run, for every conversion: the histories and
// the phase carry the signal across hundreds of calls.
TEST(ReviewResample, LongRunMatchesTheModel) {
    std::mt19937 rng(7);
    for (const Conversion &conv : kConversions)
        for (int channels = 1; channels <= 2; ++channels) {
            // 441 samples at 44100 would bring the phase back to 0 on each call, while 440 moves
            // it every time. The other lengths, such as 49 at 16000 or 145 at 48000, make n * up
            // no multiple of down in every conversion that lowers the rate by a factor.
            const int32_t frameSamples = channels * (conv.key == 11 ? 440 : conv.inRate / 1000 * 3 + 1);
            ModelStats stats;
            Compare(conv, channels, frameSamples, PlainFrames(0, frameSamples, 200, rng), &stats);
            if (HasFatalFailure())
                return;
        }
}

// The model against known steady outputs: a constant 1000
// once the history holds only the constant, and silence.
TEST(ReviewResampleModel, WorkedConstants) {
    struct Case {
        int key, frame, low, high;
    };
    // The bounds follow from the tables' sums. For key 24, 1000 * 32730 / 32768 = 998.8 is floored
    // to 998; for key 72, 32862 gives 1002. Key 11 has rows summing to 32730..32767, so its
    // outputs vary between 998 and 999.
    const Case cases[] = {{24, 480, 998, 998}, {72, 480, 1002, 1002}, {8, 480, 999, 999},
                          {18, 480, 999, 999}, {11, 441, 998, 999}};
    for (const Case &c : cases) {
        const Conversion *conv = nullptr;
        for (const Conversion &k : kConversions)
            if (k.key == c.key)
                conv = &k;
        ASSERT_NE(conv, nullptr);
        SCOPED_TRACE(c.key);
        Model model(conv, 1);
        ModelStats stats;
        const std::vector<int32_t> ones(c.frame, 1000), zeros(c.frame, 0);
        for (int16_t v : model.Run(zeros, c.frame, &stats))
            ASSERT_EQ(v, 0);
        // Its outputs are ignored because the first windows still mix zeros with the constant.
        // Each frame is longer than the filter, so after this one the history holds nothing but
        // 1000 and stuffed zeros.
        model.Run(ones, c.frame, &stats);
        for (int f = 0; f < 3; ++f)
            for (int16_t v : model.Run(ones, c.frame, &stats)) {
                ASSERT_GE(v, c.low);
                ASSERT_LE(v, c.high);
            }
    }
}

// ---------------------------------------------------------------- open

struct Arena {
    MemArena *arena = nullptr;
    explicit Arena(int32_t size) {
        const MemArenaConfig config{size};
        EXPECT_EQ(MemArenaCreate(&arena, &config), 0);
    }
    ~Arena() { EXPECT_EQ(MemArenaDestroy(arena), 0); }
};

TEST(ReviewResampleOpen, ChecksInOrderAndNothingAllocatedBeforeTheRecord) {
    Arena a(60000);
    // A recognisable address that is not null and is not followed. It tells a pointer left alone
    // apart from one that was set to null.
    ResampleInstance *sentinel = reinterpret_cast<ResampleInstance *>(uintptr_t{64});
    ResampleInstance *out = sentinel;
    const ResampleParams good{320, 16000, 8000, 1};
    // Both rates are unacceptable, so the code returned shows which check runs first: null
    // arguments, then the input rate, then the output rate.
    const ResampleParams bothBad{320, 11025, 44100, 1};
    const ResampleParams badOut{320, 16000, 44100, 1};
    // Compared with the level after creation and not with zero, so any use the arena makes of its
    // own space does not matter.
    const int32_t used = a.arena->used;
    EXPECT_EQ(ResampleOpen(nullptr, &bothBad, a.arena), AUDPROC_RESAMPLE_ERR_ARG);
    EXPECT_EQ(ResampleOpen(&out, nullptr, a.arena), AUDPROC_RESAMPLE_ERR_ARG);
    EXPECT_EQ(ResampleOpen(&out, &bothBad, nullptr), AUDPROC_RESAMPLE_ERR_ARG);
    EXPECT_EQ(ResampleOpen(&out, &bothBad, a.arena), AUDPROC_RESAMPLE_ERR_IN_RATE);
    EXPECT_EQ(ResampleOpen(&out, &badOut, a.arena), AUDPROC_RESAMPLE_ERR_OUT_RATE);
    EXPECT_EQ(out, sentinel);
    EXPECT_EQ(a.arena->used, used);
    // An arena too small for the record: code 4, *out untouched.
    Arena small(1000);
    EXPECT_EQ(ResampleOpen(&out, &good, small.arena), AUDPROC_RESAMPLE_ERR_ALLOC);
    EXPECT_EQ(out, sentinel);
}

// Every pair of accepted rates: the table's entry, or a refusal that leaves a
// cleared record with its key, frame and arena in *out.
TEST(ReviewResampleOpen, EveryPairOfRates) {
    // 44100 is accepted as an input rate but not as an output rate, which leaves 5 * 4 = 20 pairs.
    // The seven refused ones are the four equal rates and 44100 to 8000, 16000 and 32000.
    const int ins[] = {8000, 16000, 32000, 44100, 48000};
    const int outs[] = {8000, 16000, 32000, 48000};
    int opened = 0, refused = 0;
    for (int in : ins)
        for (int outRate : outs) {
            SCOPED_TRACE(::testing::Message() << in << " -> " << outRate);
            Arena a(60000);
            ResampleInstance *conv = nullptr;
            // One sample per channel fits every conversion, so the ratio is the one thing left
            // that can be refused.
            const ResampleParams params{2, in, outRate, 2};
            const int32_t rc = ResampleOpen(&conv, &params, a.arena);
            ASSERT_NE(conv, nullptr);
            // Both divisions drop their remainder: 44100 counts as 44, and 44 * 12 / 48 = 11. For
            // 32000 the result is 528 / 32 = 16, which no conversion has.
            EXPECT_EQ(conv->ratioKey, (in / 1000 * 12) / (outRate / 1000));
            EXPECT_EQ(conv->frameSamples, 2);
            EXPECT_EQ(conv->arena, a.arena);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(conv) % 64, 0u);
            EXPECT_TRUE(Aligned16(conv->history[0]));
            EXPECT_TRUE(Aligned16(conv->history[1]));
            const Conversion *entry = nullptr;
            for (const Conversion &c : kConversions)
                if (c.inRate == in && c.outRate == outRate)
                    entry = &c;
            if (entry != nullptr) {
                ++opened;
                EXPECT_EQ(rc, 0);
                EXPECT_EQ(conv->ratioKey, entry->key);
                EXPECT_EQ(conv->up, entry->up);
                EXPECT_EQ(conv->down, entry->down);
                EXPECT_EQ(conv->taps, entry->taps);
                EXPECT_EQ(conv->coefs, entry->coefs);
            } else {
                ++refused;
                EXPECT_EQ(rc, AUDPROC_RESAMPLE_ERR_RATIO);
                EXPECT_EQ(conv->up, 0);
                EXPECT_EQ(conv->down, 0);
                EXPECT_EQ(conv->taps, 0);
                EXPECT_EQ(conv->coefs, nullptr);
            }
            EXPECT_EQ(conv->produced, 0);
            EXPECT_EQ(conv->phase, 0);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < kResampleHistory; ++i)
                    ASSERT_EQ(conv->history[ch][i], 0);
            // A refused open past the rate checks still hands out a record, and it has to be
            // closed like any other.
            EXPECT_EQ(ResampleClose(conv), 0);
        }
    EXPECT_EQ(opened, 13);
    EXPECT_EQ(refused, 7);
}

TEST(ReviewResampleOpen, FrameLimitsByChannelCount) {
    for (const Conversion &conv : kConversions)
        for (int channels = 1; channels <= 2; ++channels) {
            SCOPED_TRACE(::testing::Message() << conv.inRate << " -> " << conv.outRate << " channels " << channels);
            // The first two sizes must fit: exactly the capacity, and for stereo one odd value
            // more, which the shift drops. One further sample per channel must fail, as must
            // negative sizes.
            const int32_t sizes[] = {channels * conv.capacity, channels * conv.capacity + (channels == 2 ? 1 : 0),
                                     channels * conv.capacity + channels, -1, -2, INT32_MIN};
            for (int32_t size : sizes) {
                Arena a(60000);
                ResampleInstance *out = nullptr;
                const ResampleParams params{size, conv.inRate, conv.outRate, channels};
                const int32_t rc = ResampleOpen(&out, &params, a.arena);
                // The sign has to be tested by itself, since -1 >> 1 is still -1 and would pass
                // the comparison with the capacity.
                const bool fits = size >= 0 && (channels == 2 ? size >> 1 : size) <= conv.capacity;
                EXPECT_EQ(rc, fits ? 0 : AUDPROC_RESAMPLE_ERR_FRAME) << size;
                ASSERT_NE(out, nullptr);
                if (!fits) {
                    EXPECT_EQ(out->up, 0);
                    EXPECT_EQ(out->coefs, nullptr);
                    // Such a record has no kernel: a call refuses and changes nothing.
                    std::vector<int16_t> src(16), dst(16, 7);
                    // The buffers and the count are valid, so a refusal can come only from the
                    // record itself.
                    const ResampleBuffers buffers{src.data(), dst.data()};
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

// ---------------------------------------------------------------- calls

std::vector<uint8_t> Bytes(const ResampleInstance *conv) {
    // Takes the raw bytes of the whole record, padding included, so a change in any field shows up
    // without naming the fields.
    const uint8_t *p = reinterpret_cast<const uint8_t *>(conv);
    return std::vector<uint8_t>(p, p + sizeof(ResampleInstance));
}

TEST(ReviewResampleCalls, NullArgumentsAndEmptyFramesChangeNothing) {
    for (const Conversion &conv : kConversions) {
        SCOPED_TRACE(conv.key);
        Opened o(ResampleParams{conv.inRate / 50 * 2 + 1, conv.inRate, conv.outRate, 2});
        std::vector<int16_t> src(conv.inRate / 50 * 2 + 1, 1234), dst(8000, 0);
        int32_t count = 0;
        const ResampleBuffers good{src.data(), dst.data()};
        // Three real calls first fill the history, so a call that wrongly cleared it would be
        // noticed.
        for (int i = 0; i < 3; ++i)
            ASSERT_EQ(ResampleProcSt(o.conv, &good, &count), 0);
        const std::vector<uint8_t> before = Bytes(o.conv);
        const std::vector<int16_t> dstBefore = dst;
        const ResampleBuffers noSrc{nullptr, dst.data()}, noDst{src.data(), nullptr};
        int32_t untouched = -77;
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
            // The size is set directly in the open record, so the history of the earlier calls
            // stays in place. A stereo size of 1 shifts down to 0 samples per channel.
            o.conv->frameSamples = zero;
            std::vector<uint8_t> expect = Bytes(o.conv);
            // produced is the single field an empty call may change, and it must become 0. Phase
            // and history have to stay byte for byte.
            std::memset(&expect[offsetof(ResampleInstance, produced)], 0, sizeof(int32_t));
            count = -1;
            ASSERT_EQ(ResampleProcSt(o.conv, &good, &count), 0);
            EXPECT_EQ(count, 0);
            EXPECT_EQ(Bytes(o.conv), expect);
            EXPECT_EQ(dst, dstBefore);
        }
        o.conv->frameSamples = 0;
        count = -1;
        ASSERT_EQ(ResampleProcMono(o.conv, &good, &count), 0);
        EXPECT_EQ(count, 0);
        EXPECT_EQ(dst, dstBefore);
    }
}

// The counts: ceil(nL / M) for Fir whatever n, and for Poly
// ceil((160 n - phase) / 147), the phase becoming (phase - 160 n) mod 147.
TEST(ReviewResampleCalls, PolyCountsAndPhase) {
    const Conversion &poly = kConversions[6];
    ASSERT_EQ(poly.key, 11);
    {
        // 441 * 160 / 147 is exactly 480, so each call ends where it began and the phase stays 0.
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
    std::vector<int16_t> src(880, 0), dst(1000);
    const ResampleBuffers b{src.data(), dst.data()};
    int32_t phase = 0;
    int dropped = 0;
    for (int call = 0; call < 300; ++call) {
        int32_t count = 0;
        ASSERT_EQ(ResampleProcSt(o.conv, &b, &count), 0);
        // Adding 146 before the division rounds up. From phase 0, (70400 + 146) / 147 = 479.
        const int32_t want = (160 * 440 - phase + 146) / 147;
        EXPECT_EQ(count, 2 * want);
        // 478 outputs cover 147 * 478 = 70266 of the 70400 steps. A phase of 134 or more already
        // accounts for the other 134, so the 479th output falls into the next frame.
        EXPECT_EQ(want, phase >= 134 ? 478 : 479) << "phase " << phase;
        dropped += want == 478;
        // The phase grows by 13 per call, from 0 up to 143, where the shorter count brings it down
        // to 143 + 70266 - 70400 = 9.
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
    // Makes sure that the shorter count really occurred, so both sides of the condition above were
    // tried.
    EXPECT_GT(dropped, 0);
}

// The largest frame of every conversion, run through the kernels' own view of
// the history: every output reads inside its channel's array.
TEST(ReviewResampleCalls, KernelWindowsStayInsideTheHistory) {
    for (const Conversion &conv : kConversions) {
        if (conv.key == 11) {
            const int n = ResampleKernelCapacity(11);
            // The kernels' own limit may exceed the table's, so the bounds below are checked for
            // the larger one. At 6237 samples the last window ends at 6236 + 19 = 6255, the last
            // index.
            EXPECT_GE(n, conv.capacity);
            // Poly reads input samples j - 19 .. j at history j .. j + 19.
            EXPECT_LE(n - 1 + 19, kResampleHistory - 1);
            continue;
        }
        const ResampleFirPlan *plan = ResampleFirPlanFor(conv.key);
        ASSERT_NE(plan, nullptr);
        const int n = ResampleKernelCapacity(conv.key);
        EXPECT_GE(n, conv.capacity) << conv.key;
        const int c = (n * plan->up + plan->down - 1) / plan->down;
        int32_t lowest = INT32_MAX, highest = 0;
        for (int i = 0; i < c; ++i) {
            // Outputs repeat in rounds of up slots, and each round moves on by down samples. With
            // up = 3 and down = 2, output 7 uses slot 1 and starts 4 values after that slot's
            // first start.
            const int s = i % plan->up;
            const int32_t start = plan->slotStart[s] + i / plan->up * plan->down;
            lowest = std::min(lowest, start);
            // A slot reads whole vectors of eight values, so its reach can go past the taps
            // themselves. The end of the last vector is what must stay inside the array.
            highest = std::max(highest, start + 8 * plan->slotVectors[s] - 1);
        }
        EXPECT_GE(lowest, 0) << conv.key;
        EXPECT_LE(highest, kResampleHistory - 1) << conv.key;
    }
}

// ---------------------------------------------------------------- front end

// Every conversion through AudProcess at unity gains: 16-bit mono to 16-bit
// mono (mono converter), 16-bit stereo to 16-bit stereo and to 32-bit slots
// (stereo converter), each against the model over consecutive frames.
TEST(ReviewResampleFrontEnd, AudProcessGivesTheModelsSamples) {
    std::mt19937 rng(99);
    for (const Conversion &conv : kConversions)
        for (int layout = 0; layout < 3; ++layout) {
            const int channels = layout == 0 ? 1 : 2;
            const int outBits = layout == 2 ? 32 : 16;
            SCOPED_TRACE(::testing::Message() << conv.inRate << " -> " << conv.outRate << " layout " << layout);
            // Ten milliseconds per frame, which is a whole number of samples at every input rate,
            // 441 at 44100.
            const int32_t frameSamples = channels * (conv.inRate / 100);
            const AudProcParams params{0, 0, 2 * frameSamples, conv.inRate, 16, channels, conv.outRate, outBits,
                                       channels};
            AudProcInstance *proc = nullptr;
            ASSERT_EQ(AudProcOpen(&proc, &params), 0);
            Model model(&conv, channels);
            ModelStats stats;
            const auto frames = ShapedFrames(conv, channels, frameSamples, 6, rng);
            for (const auto &frame : frames) {
                std::vector<int16_t> in(frame.begin(), frame.end());
                const std::vector<int16_t> want = model.Run(frame, frameSamples, &stats);
                // The elements are 32 bits wide so that one buffer serves both output widths;
                // 16-bit results fill its first half and are read through out16.
                std::vector<int32_t> out(want.size() + 4, 0x5A5A5A5A);
                AudProcInput input{0, in.data(), out.data(), 0, 0, 16, 16};
                AudProcOutput output{0, -1, 0, nullptr};
                ASSERT_EQ(AudProcess(proc, &input, &output), 0);
                const int16_t *out16 = reinterpret_cast<const int16_t *>(out.data());
                ASSERT_EQ(output.producedBytes, static_cast<int32_t>(want.size()) * (outBits / 8));
                for (size_t i = 0; i < want.size(); ++i) {
                    if (outBits == 16) {
                        ASSERT_EQ(out16[i], want[i]) << i;
                    } else {
                        // The 16-bit sample sits in the upper half of its slot. The product fits
                        // in 32 bits even at the limit, where -32768 * 65536 = -2^31.
                        ASSERT_EQ(out[i], want[i] * 65536) << i;
                    }
                }
            }
            EXPECT_EQ(AudProcClose(proc), 0);
        }
}

} // namespace
