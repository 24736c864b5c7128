// The converter's tables recomputed from their formulas, their telling
// values, their alignment, and the kernels' per-slot views of them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "resample.h"
#include "resample_coefs.h"
#include "resample_kernels.h"

namespace {

// Zero is handled apart because the quotient would be 0/0 there. At other whole numbers the sine
// leaves only a rounding residue, which Trunc later turns into 0.
double Sinc(double x) {
    const double pi = 3.14159265358979323846;
    return x == 0.0 ? 1.0 : std::sin(pi * x) / (pi * x);
}

// I0 by its power series, summed until the terms vanish.
double I0(double x) {
    // Each pass adds a term and derives the next by multiplying with (x/2)^2 / k^2: for x = 2 the
    // terms are 1, 1, 1/4, 1/36. The k < 3 test only forces the early passes; for x = 0 the sum
    // stays 1.
    double sum = 0.0, term = 1.0;
    for (int k = 1; term > 1e-30 * sum || k < 3; ++k) {
        sum += term;
        term *= (x / 2.0) * (x / 2.0) / (static_cast<double>(k) * k);
    }
    return sum;
}

// A Kaiser window: 1 at x = 0, falling to 1 / I0(beta) at either end. x must stay within -1 to 1,
// or the square root gives NaN.
double Window(double x, double beta) { return I0(beta * std::sqrt(1.0 - x * x)) / I0(beta); }

// Rounds towards zero, so mirrored values of either sign shrink alike; -24.9 becomes -24. Rounding
// to nearest would miss many entries by one.
int Trunc(double v) { return static_cast<int>(std::trunc(v)); }

// The scale is 32768 times the up factor, for instance 131072 for coefUp4, which makes up for the
// zeros stuffed between samples. Such sums exceed 16 bits, hence the int fields.
struct Tap112 {
    const char *name;
    const int16_t *table;
    double fc, beta, scale;
    int entry0, centre, sum;
};

const Tap112 kTables112[] = {
    {"coefDown2", coefDown2, 0.25, 3.121, 32768, -24, 14749, 32730},
    {"coefUp2", coefUp2, 0.25, 3.121, 65536, -49, 29498, 65440},
    {"coefDown4", coefDown4, 0.125, 3.121, 32768, -13, 7982, 32686},
    {"coefUp4", coefUp4, 0.125, 3.121, 131072, -53, 31928, 130730},
    {"coefDown6", coefDown6, 0.08, 3.3953, 32768, 10, 5187, 32862},
    {"coefUp6", coefUp6, 0.08, 3.3953, 196608, 61, 31123, 197188},
    {"coefDown3", coefDown3, 0.1571, 3.114, 32768, -34, 9881, 32752},
};

bool Aligned16(const void *p) { return reinterpret_cast<uintptr_t>(p) % 16 == 0; }

TEST(ResampleCoefs, Tables112FromFormula) {
    for (const Tap112 &t : kTables112) {
        SCOPED_TRACE(t.name);
        EXPECT_TRUE(Aligned16(t.table));
        int sum = 0;
        for (int n = 0; n < 112; ++n) {
            // An even tap count puts the centre between entries 55 and 56, so both hold the same
            // peak value.
            const double x = n - 55.5;
            EXPECT_EQ(t.table[n], Trunc(t.scale * 2 * t.fc * Sinc(2 * t.fc * x) * Window(x / 55.5, t.beta))) << n;
            EXPECT_EQ(t.table[n], t.table[111 - n]) << n;
            sum += t.table[n];
        }
        EXPECT_EQ(t.table[0], t.entry0);
        EXPECT_EQ(t.table[55], t.centre);
        EXPECT_EQ(t.table[56], t.centre);
        EXPECT_EQ(sum, t.sum);
    }
}

TEST(ResampleCoefs, Up3IsThreeTimesDown3) {
    EXPECT_TRUE(Aligned16(coefUp3));
    int sum = 0;
    for (int n = 0; n < 112; ++n) {
        // The tripling follows the truncation, so this table can't join kTables112: 10.5 would
        // give 30 here but 31 from a tripled scale.
        EXPECT_EQ(coefUp3[n], 3 * coefDown3[n]) << n;
        sum += coefUp3[n];
    }
    EXPECT_EQ(coefUp3[0], -102);
    EXPECT_EQ(coefUp3[55], 29643);
    EXPECT_EQ(coefUp3[56], 29643);
    EXPECT_EQ(sum, 98256);
}

TEST(ResampleCoefs, ThirdBandTablesFromFormula) {
    const struct {
        const int16_t *table;
        int up, centre;
    } cases[] = {{coefUp2Down3, 2, 21844}, {coefUp3Down2, 3, 32767}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.up);
        EXPECT_TRUE(Aligned16(c.table));
        for (int n = 0; n < 60; ++n) {
            const double x = n - 30.0;
            // The peak is 32767 * 2 / 3 = 21844 for up 2 and 32767 for up 3, the largest an
            // int16_t holds.
            EXPECT_EQ(c.table[n], Trunc(32767.0 * (c.up / 3.0) * Sinc(x / 3.0) * Window(x / 30.0, 5.0))) << n;
            if (n != 30 && (n - 30) % 3 == 0) {
                EXPECT_EQ(c.table[n], 0) << n;
            }
            // Entry 0 lies at x = -30, and its mirror would be entry 60, in the padding, so the
            // symmetry starts at entry 1.
            if (n >= 1 && n < 30) {
                EXPECT_EQ(c.table[30 - n], c.table[30 + n]) << n;
            }
        }
        EXPECT_EQ(c.table[30], c.centre);
        for (int n = 60; n < 64; ++n)
            EXPECT_EQ(c.table[n], 0) << "padding " << n;
    }
}

TEST(ResampleCoefs, PolyTableFromFormula) {
    EXPECT_TRUE(Aligned16(coefUp160Down147));
    for (int p = 0; p < 160; ++p) {
        int sum = 0;
        for (int t = 0; t < 20; ++t) {
            // The distance from the filter's centre in steps of 1/160 input sample. Row 79 has 80
            // and -80 at taps 9 and 10, hence their equal values.
            const double u = 160.0 * (9 - t) + p + 1;
            const int16_t v = coefUp160Down147[p * 20 + t];
            EXPECT_EQ(v, Trunc(32767.0 * Sinc(u / 160.0) * Window(u / 1600.0, 5.0))) << p << "," << t;
            // Row 158 - p read backwards negates u. Row 159 has no such partner, as its mirror
            // would be row -1.
            if (p < 159) {
                EXPECT_EQ(v, coefUp160Down147[(158 - p) * 20 + 19 - t]) << p << "," << t;
            }
            // The kernels' copy widens each row from 20 to 24 entries, three whole groups of
            // eight, with zeros in the added places.
            EXPECT_EQ(kResamplePolyRows[p * 24 + t], v);
            sum += v;
        }
        for (int t = 20; t < 24; ++t)
            EXPECT_EQ(kResamplePolyRows[p * 24 + t], 0);
        EXPECT_GE(sum, 32730) << p;
        EXPECT_LE(sum, 32767) << p;
    }
    // In the last row u is a multiple of 160 at each tap, so the row just copies the sample under
    // tap 10.
    for (int t = 0; t < 20; ++t)
        EXPECT_EQ(coefUp160Down147[159 * 20 + t], t == 10 ? 32767 : 0) << t;
    EXPECT_EQ(coefUp160Down147[79 * 20 + 9], 20743);
    EXPECT_EQ(coefUp160Down147[79 * 20 + 10], 20743);
    const int16_t row0[4] = {-2, 4, -8, 14};
    for (int t = 0; t < 4; ++t)
        EXPECT_EQ(coefUp160Down147[t], row0[t]);
    EXPECT_EQ(coefUp160Down147[9], 32764);
    EXPECT_EQ(coefUp160Down147[19], 0);
    EXPECT_TRUE(Aligned16(kResamplePolyRows));
}

// Each Fir plan must give, for every output of the largest frame, exactly the
// products of the zero-stuffed definition that meet real samples, read inside
// the history.
TEST(ResampleCoefs, FirPlansCoverExactlyTheRealTaps) {
    const struct {
        int key;
        const int16_t *table;
    } keys[] = {{2, coefUp6},       {3, coefUp4},    {4, coefUp3},    {6, coefUp2},    {8, coefUp3Down2},
                {18, coefUp2Down3}, {24, coefDown2}, {36, coefDown3}, {48, coefDown4}, {72, coefDown6}};
    for (const auto &k : keys) {
        SCOPED_TRACE(k.key);
        const ResampleFirPlan *plan = ResampleFirPlanFor(k.key);
        ASSERT_NE(plan, nullptr);
        const int L = plan->up, M = plan->down, T = plan->taps, H = plan->carried;
        EXPECT_EQ(H, T / L);
        const int n = ResampleKernelCapacity(k.key);
        EXPECT_GE(n, plan->capacity);
        const int c = (n * L + M - 1) / M;
        for (int i = 0; i < c; ++i) {
            const int s = i % L;
            // The slots repeat every L outputs while the input advances M samples: with L = 2 and
            // M = 3, output 5 uses slot 1 moved on by 6 samples.
            const int start = plan->slotStart[s] + (i / L) * M;
            const int16_t *coefs = plan->slotCoefs[s];
            ASSERT_TRUE(Aligned16(coefs));
            ASSERT_GE(start, 0);
            ASSERT_LE(start + 8 * plan->slotVectors[s], kResampleHistory) << i;
            if (i % 97 != 0 && i > 8 && i < c - 8)
                continue; // the full comparison on a sample of outputs
            // Expected coefficient per compact history index.
            std::vector<int> want(static_cast<size_t>(H + n + 8), 0), got(want.size(), 0);
            // Index H is the new frame's first sample. Output 0 has pos below T throughout, so it
            // meets carried samples only.
            for (int t = 0; t < T; ++t) {
                const int pos = M * i + t; // stuffed position; real ones are T + (q - H) L
                if ((pos - T) % L == 0)
                    want[static_cast<size_t>((pos - T) / L + H)] = k.table[t];
            }
            ASSERT_LE(static_cast<size_t>(start + 8 * plan->slotVectors[s]), got.size()) << i;
            // All vector lanes are added, padding included, so a stray nonzero coefficient beside
            // the real taps would show up as a difference.
            for (int v = 0; v < 8 * plan->slotVectors[s]; ++v)
                got[static_cast<size_t>(start + v)] += coefs[v];
            ASSERT_EQ(got, want) << i;
        }
    }
    // Key 11 is 44100 to 48000 Hz, which has a capacity but no Fir plan; key 12 is equal rates,
    // which has neither.
    EXPECT_EQ(ResampleFirPlanFor(11), nullptr);
    EXPECT_EQ(ResampleKernelCapacity(11), 6237);
    EXPECT_EQ(ResampleKernelCapacity(12), 0);
}

} // namespace
