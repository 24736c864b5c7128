// The converter's constant data: every filter table against the model's
// recomputation from its formula, with the telling values (entry 0, the
// centre entries, the sums, the zeros) and alignment; every conversion's
// record against the model's table of conversions; and every Fir slot plan
// against the zero-stuffed definition it stands for.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "resample.h"
#include "resample_coefs.h"
#include "resample_kernels.h"
#include "resample_model.h"

namespace {

using audtest::kResampleCases;
using audtest::ResampleCase;
using audtest::ResampleModelTable;

bool Aligned16(const void *p) { return reinterpret_cast<uintptr_t>(p) % 16 == 0; }

int64_t Sum(const int16_t *t, int count) {
    int64_t s = 0;
    for (int i = 0; i < count; ++i)
        s += t[i];
    return s;
}

// The library's tables by name.
const int16_t *TableNamed(const std::string &name) {
    const struct {
        const char *name;
        const int16_t *table;
    } tables[] = {{"coefDown2", coefDown2},
                  {"coefUp2", coefUp2},
                  {"coefDown4", coefDown4},
                  {"coefUp4", coefUp4},
                  {"coefDown6", coefDown6},
                  {"coefUp6", coefUp6},
                  {"coefDown3", coefDown3},
                  {"coefUp3", coefUp3},
                  {"coefUp2Down3", coefUp2Down3},
                  {"coefUp3Down2", coefUp3Down2},
                  {"coefUp160Down147", coefUp160Down147}};
    for (const auto &t : tables)
        if (name == t.name) return t.table;
    return nullptr;
}

TEST(ResampleTables, Every112TapEntryAndItsTellingValues) {
    const struct {
        int key;
        int entry0, peak, sum;
    } cases[] = {
        {24, -24, 14749, 32730}, {6, -49, 29498, 65440}, {48, -13, 7982, 32686}, {3, -53, 31928, 130730},
        {72, 10, 5187, 32862},   {2, 61, 31123, 197188}, {36, -34, 9881, 32752}, {4, -102, 29643, 98256},
    };
    for (const auto &c : cases) {
        const ResampleCase &conv = *audtest::ResampleCaseFor(c.key);
        SCOPED_TRACE(conv.table);
        const int16_t *table = TableNamed(conv.table);
        ASSERT_NE(table, nullptr);
        EXPECT_TRUE(Aligned16(table));
        const std::vector<int16_t> want = ResampleModelTable(c.key);
        ASSERT_EQ(want.size(), 112u);
        for (int n = 0; n < 112; ++n) {
            EXPECT_EQ(table[n], want[static_cast<size_t>(n)]) << "entry " << n;
            EXPECT_EQ(table[n], table[111 - n]) << "entry " << n;
        }
        EXPECT_EQ(table[0], c.entry0);
        EXPECT_EQ(table[55], c.peak);
        EXPECT_EQ(table[56], c.peak);
        EXPECT_EQ(Sum(table, 112), c.sum);
    }
    // coefUp3 is three times coefDown3, entry by entry.
    for (int n = 0; n < 112; ++n)
        EXPECT_EQ(coefUp3[n], 3 * coefDown3[n]) << "entry " << n;
}

TEST(ResampleTables, SixtyTapTables) {
    const struct {
        int key;
        const int16_t *table;
        int up, centre;
    } cases[] = {{18, coefUp2Down3, 2, 21844}, {8, coefUp3Down2, 3, 32767}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.up);
        EXPECT_TRUE(Aligned16(c.table));
        const std::vector<int16_t> want = ResampleModelTable(c.key);
        ASSERT_EQ(want.size(), 60u);
        for (int n = 0; n < 60; ++n) {
            EXPECT_EQ(c.table[n], want[static_cast<size_t>(n)]) << "entry " << n;
            const int dist = n > 30 ? n - 30 : 30 - n;
            if (dist != 0 && dist % 3 == 0) {
                EXPECT_EQ(c.table[n], 0) << "entry " << n;
            } else {
                EXPECT_NE(c.table[n], 0) << "entry " << n;
            }
            if (n >= 1) {
                EXPECT_EQ(c.table[n], c.table[60 - n]) << "entry " << n;
            }
        }
        EXPECT_EQ(c.table[0], 0);
        EXPECT_EQ(c.table[30], c.centre);
        for (int n = 60; n < 64; ++n)
            EXPECT_EQ(c.table[n], 0) << "padding " << n;
    }
}

TEST(ResampleTables, PolyphaseTable) {
    EXPECT_TRUE(Aligned16(coefUp160Down147));
    const std::vector<int16_t> want = ResampleModelTable(11);
    ASSERT_EQ(want.size(), 3200u);
    for (int e = 0; e < 3200; ++e)
        EXPECT_EQ(coefUp160Down147[e], want[static_cast<size_t>(e)]) << "row " << e / 20 << " tap " << e % 20;
    for (int t = 0; t < 20; ++t)
        EXPECT_EQ(coefUp160Down147[159 * 20 + t], t == 10 ? 32767 : 0) << t;
    for (int p = 0; p <= 158; ++p)
        for (int t = 0; t < 20; ++t)
            EXPECT_EQ(coefUp160Down147[p * 20 + t], coefUp160Down147[(158 - p) * 20 + 19 - t]) << p << " " << t;
    EXPECT_EQ(coefUp160Down147[79 * 20 + 9], 20743);
    EXPECT_EQ(coefUp160Down147[79 * 20 + 10], 20743);
    const int16_t row0[4] = {-2, 4, -8, 14};
    for (int t = 0; t < 4; ++t)
        EXPECT_EQ(coefUp160Down147[t], row0[t]);
    EXPECT_EQ(coefUp160Down147[9], 32764);
    EXPECT_EQ(coefUp160Down147[19], 0);
    for (int p = 0; p < 160; ++p) {
        const int64_t s = Sum(coefUp160Down147 + 20 * p, 20);
        EXPECT_GE(s, 32730) << p;
        EXPECT_LE(s, 32767) << p;
    }
}

// One record per ratio key, in ascending order, with the facts of the model's
// table of conversions: L, M, taps, the library's table, the largest frames,
// the history the kernels carry.
TEST(ResampleTables, OneRecordPerConversion) {
    int previous = 0;
    for (const ResampleConversion &r : kResampleConversions) {
        EXPECT_GT(r.key, previous);
        previous = r.key;
        EXPECT_EQ(ResampleConversionFor(r.key), &r);
    }
    for (const ResampleCase &c : kResampleCases) {
        SCOPED_TRACE(c.key);
        const ResampleConversion *r = ResampleConversionFor(c.key);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->up, c.up);
        EXPECT_EQ(r->down, c.down);
        EXPECT_EQ(r->taps, c.taps);
        EXPECT_EQ(r->coefs, TableNamed(c.table));
        EXPECT_EQ(r->maxFrame[0], c.capacity);
        EXPECT_EQ(r->maxFrame[1], 2 * c.capacity + 1);
        const bool poly = c.key == audtest::kResamplePolyKey;
        EXPECT_EQ(r->carried, poly ? 19 : c.taps / c.up);
        EXPECT_EQ(r->slots, poly ? 0 : c.up);
        EXPECT_GE(ResampleHistoryLimit(*r), c.capacity);
        for (int layout = 0; layout < 2; ++layout) {
            EXPECT_GE(r->kind[layout], 0);
            EXPECT_LT(r->kind[layout], kResampleKindCount);
            EXPECT_EQ(r->kind[layout] == kResamplePoly, poly);
        }
    }
    for (int key : {0, 1, 5, 12, 16, 33, 66, 144})
        EXPECT_EQ(ResampleConversionFor(key), nullptr) << key;
    // The Poly kernels' rows: the table with every row padded to 24 taps.
    const ResampleConversion *poly = ResampleConversionFor(11);
    ASSERT_NE(poly->rows, nullptr);
    EXPECT_TRUE(Aligned16(poly->rows));
    for (int p = 0; p < 160; ++p)
        for (int t = 0; t < 24; ++t)
            ASSERT_EQ(poly->rows[p * 24 + t], t < 20 ? coefUp160Down147[p * 20 + t] : 0) << p << " " << t;
    // The halving kernel's pairs: pair m of coefDown2 over the four lanes.
    const ResampleConversion *halve = ResampleConversionFor(24);
    ASSERT_NE(halve->pairs, nullptr);
    EXPECT_TRUE(Aligned16(halve->pairs));
    for (int m = 0; m < 56; ++m)
        for (int e = 0; e < 8; ++e)
            ASSERT_EQ(halve->pairs[8 * m + e], coefDown2[2 * m + e % 2]) << m << " " << e;
}

void LaneCoefficients(const ResampleLanes &lanes, int i, std::vector<int> *got);

// Each Fir plan, and its lane layout, must give, for every output of the
// largest frame the history takes, exactly the products of the zero-stuffed definition that meet real
// samples, read inside the history.
TEST(ResampleTables, FirPlansCoverExactlyTheRealTaps) {
    for (const ResampleConversion &r : kResampleConversions) {
        if (r.slots == 0) continue;
        SCOPED_TRACE(r.key);
        const std::vector<int16_t> table = ResampleModelTable(r.key);
        const int L = r.up, M = r.down, T = r.taps, H = r.carried;
        EXPECT_EQ(H, T / L);
        const int n = ResampleHistoryLimit(r);
        const int c = (n * L + M - 1) / M;
        for (int i = 0; i < c; ++i) {
            const int s = i % L;
            const int start = r.slotStart[s] + (i / L) * M;
            const int16_t *coefs = r.slotCoefs[s];
            ASSERT_TRUE(Aligned16(coefs));
            ASSERT_GE(start, 0);
            ASSERT_LE(start + 8 * r.slotVectors[s], kResampleHistory) << i;
            if (i % 97 != 0 && i > 8 && i < c - 8) continue; // the full comparison on a sample of outputs
            std::vector<int> want(static_cast<size_t>(H + n + 8), 0), got(want.size(), 0);
            int products = 0;
            for (int t = 0; t < T; ++t) {
                const int pos = M * i + t; // stuffed position; real ones are T + (q - H) L
                if ((pos - T) % L == 0) {
                    want[static_cast<size_t>((pos - T) / L + H)] = table[static_cast<size_t>(t)];
                    products += table[static_cast<size_t>(t)] != 0;
                }
            }
            ASSERT_LE(static_cast<size_t>(start + 8 * r.slotVectors[s]), got.size()) << i;
            for (int v = 0; v < 8 * r.slotVectors[s]; ++v)
                got[static_cast<size_t>(start + v)] += coefs[v];
            ASSERT_EQ(got, want) << i;
            ASSERT_EQ(r.slotProducts[s], products) << i;
            // The same output in the one-output-per-lane layout.
            std::fill(got.begin(), got.end(), 0);
            LaneCoefficients(r.lanes, i, &got);
            ASSERT_EQ(got, want) << "lanes, output " << i;
        }
    }
}

// Output i's coefficient per history index in the lane layout, added into
// *got (the lanes' windows may start one sample before the history).
void LaneCoefficients(const ResampleLanes &lanes, int i, std::vector<int> *got) {
    const int cycle = 8 * lanes.groups;
    const ResampleLaneGroup &g = lanes.group[i % cycle / 8];
    const int k = i % 8, at = i / cycle * lanes.advance + g.base;
    ASSERT_TRUE(Aligned16(lanes.coefs));
    ASSERT_EQ(reinterpret_cast<uintptr_t>(lanes.coefs) % 32, 0u);
    for (int m = 0; m < g.pairs; ++m)
        for (int e = 0; e < 2; ++e) {
            const int16_t c = lanes.coefs[16 * (g.first + m) + 2 * k + e];
            const int index = at + 2 * m + e;
            if (index < 0 || index >= static_cast<int>(got->size())) {
                ASSERT_EQ(c, 0) << "a lane reaches outside the history at " << index;
                continue;
            }
            (*got)[static_cast<size_t>(index)] += c;
        }
}

// The Poly lanes: output e of a cycle is row 147 e mod 160 over the history
// from 147 e / 160 on, for every output of two cycles.
TEST(ResampleTables, PolyLanesAreTheRows) {
    const ResampleConversion &r = *ResampleConversionFor(11);
    ASSERT_EQ(r.lanes.groups, 20);
    ASSERT_EQ(r.lanes.advance, 147);
    for (int i = 0; i < 320; ++i) {
        std::vector<int> want(400, 0), got(400, 0);
        const int e = i % 160, j = i / 160 * 147 + 147 * e / 160;
        for (int t = 0; t < 20; ++t)
            want[static_cast<size_t>(j + t)] = coefUp160Down147[20 * (147 * e % 160) + t];
        LaneCoefficients(r.lanes, i, &got);
        ASSERT_EQ(got, want) << i;
    }
}

} // namespace
