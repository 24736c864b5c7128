// The converter's constant data: every filter table against the model's
// recomputation from its formula, with the telling values (entry 0, the
// centre entries, the sums, the zeros) and alignment; the list of
// conversions and every ratio's record against the model's facts of them,
// and the kernel kind each ratio runs; and every Fir slot plan against the
// zero-stuffed definition it stands for.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "resample.h"
#include "resample_coefs.h"
#include "resample_kernels.h"
#include "resample_model.h"
#include "resample_rates.h"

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

// The model's case of the first conversion of a record's ratio.
const ResampleCase &CaseOf(const ResampleConversion &r) {
    for (const ResampleCase &c : kResampleCases)
        if (c.up == r.up && c.down == r.down) return c;
    ADD_FAILURE() << "no conversion of the ratio " << r.up << "/" << r.down;
    return kResampleCases.front();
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
        int inRate, outRate;
        int entry0, peak, sum;
    } cases[] = {
        {16000, 8000, -24, 14749, 32730},  {8000, 16000, -49, 29498, 65440},   {32000, 8000, -13, 7982, 32686},
        {8000, 32000, -53, 31928, 130730}, {48000, 8000, 10, 5187, 32862},     {8000, 48000, 61, 31123, 197188},
        {48000, 16000, -34, 9881, 32752},  {16000, 48000, -102, 29643, 98256},
    };
    for (const auto &c : cases) {
        const ResampleCase &conv = *audtest::ResampleCaseFor(c.inRate, c.outRate);
        SCOPED_TRACE(conv.table);
        const int16_t *table = TableNamed(conv.table);
        ASSERT_NE(table, nullptr);
        EXPECT_TRUE(Aligned16(table));
        const std::vector<int16_t> want = ResampleModelTable(conv);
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
        int inRate, outRate;
        const int16_t *table;
        int up, centre;
    } cases[] = {{48000, 32000, coefUp2Down3, 2, 21844}, {32000, 48000, coefUp3Down2, 3, 32767}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.up);
        EXPECT_TRUE(Aligned16(c.table));
        const std::vector<int16_t> want = ResampleModelTable(*audtest::ResampleCaseFor(c.inRate, c.outRate));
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
    const std::vector<int16_t> want = ResampleModelTable(*audtest::ResampleCaseFor(44100, 48000));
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

// The list of conversions and one record per ratio: every pair in the list
// once, with its ratio in lowest terms, its taps and its delay; every record
// found by its ratio, with the facts the model gives the conversions of that
// ratio: L, M, taps, the library's table, the largest frames, the history
// the kernels carry.
TEST(ResampleTables, OneRecordPerRatio) {
    ASSERT_EQ(kResampleCases.size(), static_cast<size_t>(kResampleRatePairCount));
    for (const ResampleConversion &r : kResampleConversions) {
        EXPECT_EQ(ResampleConversionFor(r.up, r.down), &r) << "two records of the ratio " << r.up << "/" << r.down;
        int pairs = 0;
        for (const ResampleRatePair &p : kResampleRatePairs)
            pairs += p.up == r.up && p.down == r.down;
        EXPECT_GT(pairs, 0) << "a record of no conversion: " << r.up << "/" << r.down;
    }
    for (const ResampleCase &c : kResampleCases) {
        SCOPED_TRACE(::testing::Message() << c.inRate << " -> " << c.outRate);
        ASSERT_NE(c.taps, 0) << "the model knows no filter for the ratio " << c.up << "/" << c.down;
        const ResampleRatePair *pair = ResampleRatePairFor(c.inRate, c.outRate);
        ASSERT_NE(pair, nullptr);
        for (const ResampleRatePair &p : kResampleRatePairs)
            EXPECT_TRUE(&p == pair || p.inRate != c.inRate || p.outRate != c.outRate) << "listed twice";
        EXPECT_EQ(pair->up, c.up);
        EXPECT_EQ(pair->down, c.down);
        EXPECT_EQ(pair->taps, c.taps);
        // The centre of the filter: the middle of its 112 or 59 non-zero
        // taps at L times the input rate; Poly: 10 inputs back, less the
        // 1/160 by which row p (made at phase p) sits after its input.
        const double centre = c.poly ? 10.0 - 1.0 / 160 : c.taps == 112 ? 56.5 : 30.0;
        EXPECT_DOUBLE_EQ(pair->delay, centre / (c.poly ? c.inRate : c.up * c.inRate));

        const ResampleConversion *r = ResampleConversionFor(c.up, c.down);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->up, c.up);
        EXPECT_EQ(r->down, c.down);
        EXPECT_EQ(r->taps, c.taps);
        EXPECT_EQ(r->coefs, TableNamed(c.table));
        EXPECT_EQ(r->maxFrame[0], c.capacity);
        EXPECT_EQ(r->maxFrame[1], 2 * c.capacity + 1);
        EXPECT_EQ(r->carried, c.poly ? 19 : c.taps / c.up);
        EXPECT_EQ(r->slots, c.poly ? 0 : c.up);
        EXPECT_GE(ResampleHistoryLimit(*r), c.capacity);
    }
    for (const auto &ratio : {std::make_pair(1, 1), std::make_pair(2, 2), std::make_pair(3, 4),
                              std::make_pair(320, 441), std::make_pair(147, 160), std::make_pair(0, 0)})
        EXPECT_EQ(ResampleConversionFor(ratio.first, ratio.second), nullptr) << ratio.first << "/" << ratio.second;
    // The rates: every one the list names, each once, ascending.
    std::vector<int32_t> ins, outs;
    for (const ResampleRatePair &p : kResampleRatePairs) {
        ins.push_back(p.inRate);
        outs.push_back(p.outRate);
    }
    for (std::vector<int32_t> *v : {&ins, &outs}) {
        std::sort(v->begin(), v->end());
        v->erase(std::unique(v->begin(), v->end()), v->end());
    }
    EXPECT_EQ(ins, std::vector<int32_t>(std::begin(kResampleInRates), std::end(kResampleInRates)));
    EXPECT_EQ(outs, std::vector<int32_t>(std::begin(kResampleOutRates), std::end(kResampleOutRates)));
    // The Poly kernels' rows: the table with every row padded to 24 taps.
    const ResampleConversion *poly = ResampleConversionFor(160, 147);
    ASSERT_NE(poly->rows, nullptr);
    EXPECT_TRUE(Aligned16(poly->rows));
    for (int p = 0; p < 160; ++p)
        for (int t = 0; t < 24; ++t)
            ASSERT_EQ(poly->rows[p * 24 + t], t < 20 ? coefUp160Down147[p * 20 + t] : 0) << p << " " << t;
    // The halving kernel's pairs: pair m of coefDown2 over the four lanes.
    const ResampleConversion *halve = ResampleConversionFor(1, 2);
    ASSERT_NE(halve->pairs, nullptr);
    EXPECT_TRUE(Aligned16(halve->pairs));
    for (int m = 0; m < 56; ++m)
        for (int e = 0; e < 8; ++e)
            ASSERT_EQ(halve->pairs[8 * m + e], coefDown2[2 * m + e % 2]) << m << " " << e;
}

// The kernel kind each ratio runs, mono and stereo: every kind's own kernel
// serves the ratios it was written for (a ratio that ran the slot kernel
// instead would give the same outputs, and leave its own kernel untested).
TEST(ResampleTables, KernelKindOfEveryRatio) {
    const struct {
        int up, down;
        ResampleKernelKind mono, stereo;
    } kinds[] = {
        {2, 1, kResampleFirUp2, kResampleFirUp2},           {4, 1, kResampleFirUp4, kResampleFirUp4},
        {6, 1, kResampleFirUp6, kResampleFirUp6},           {3, 1, kResampleFirUp3, kResampleFirUp3},
        {1, 2, kResampleFirHalve, kResampleFirHalve},       {1, 3, kResampleFirDown, kResampleFirDown},
        {1, 4, kResampleFirDown, kResampleFirDown},         {1, 6, kResampleFirDown, kResampleFirDown},
        {3, 2, kResampleFirUp3Down2, kResampleFirUp3Down2}, {2, 3, kResampleFirUp2Down3, kResampleFirUp2Down3},
        {160, 147, kResamplePoly, kResamplePoly},
    };
    for (const ResampleConversion &r : kResampleConversions) {
        SCOPED_TRACE(::testing::Message() << r.up << "/" << r.down);
        bool stated = false;
        for (const auto &k : kinds)
            if (k.up == r.up && k.down == r.down) {
                stated = true;
                EXPECT_EQ(r.kind[0], k.mono);
                EXPECT_EQ(r.kind[1], k.stereo);
            }
        EXPECT_TRUE(stated) << "no kernel kind stated for this ratio";
    }
}

void LaneCoefficients(const ResampleLanes &lanes, int i, std::vector<int> *got);
void PhaseCoefficients(const ResampleConversion &r, int i, std::vector<int> *got);

// Each Fir plan, its lane layouts and its phase rows must give, for every output of the
// largest frame the history takes, exactly the products of the zero-stuffed definition that meet real
// samples, read inside the history.
TEST(ResampleTables, FirPlansCoverExactlyTheRealTaps) {
    for (const ResampleConversion &r : kResampleConversions) {
        if (r.slots == 0) continue;
        SCOPED_TRACE(::testing::Message() << r.up << "/" << r.down);
        const std::vector<int16_t> table = ResampleModelTable(CaseOf(r));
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
            // The same output in the one-output-per-lane layouts.
            for (const ResampleLanes *lanes : {&r.lanes, &r.lanes16}) {
                std::fill(got.begin(), got.end(), 0);
                LaneCoefficients(*lanes, i, &got);
                ASSERT_EQ(got, want) << "lanes of " << lanes->width << ", output " << i;
            }
            if (r.phases.split != 0) {
                std::fill(got.begin(), got.end(), 0);
                PhaseCoefficients(r, i, &got);
                ASSERT_EQ(got, want) << "phase rows, output " << i;
            }
        }
    }
}

// The kinds that read phase rows have them, split as their kernels split
// the history; each row starts with a zero, every non-zero entry lies in the
// row's steps for both parities, and the longest row's steps stay inside
// every row.
TEST(ResampleTables, PhaseRowsOfTheSplittingKinds) {
    for (const ResampleConversion &r : kResampleConversions) {
        SCOPED_TRACE(::testing::Message() << r.up << "/" << r.down);
        const ResampleKernelKind kind = r.kind[0];
        const int split = kind == kResampleFirDown || kind == kResampleFirHalve || kind == kResampleFirUp2Down3 ? r.down
                          : kind == kResampleFirUp3Down2                                                        ? 1
                                                                                                                : 0;
        ASSERT_EQ(r.phases.split, split);
        if (split == 0) {
            EXPECT_EQ(r.phases.rows, nullptr);
            continue;
        }
        ASSERT_NE(r.phases.rows, nullptr);
        EXPECT_TRUE(Aligned16(r.phases.rows));
        EXPECT_EQ(r.phases.stride % 8, 0);
        int longest = 0;
        for (int s = 0; s < r.slots; ++s)
            for (int ph = 0; ph < split; ++ph)
                longest = std::max(longest, r.phases.end[s][ph]);
        EXPECT_LE(2 * longest + 1, r.phases.stride) << "every row can be read over the longest row's steps";
        for (int s = 0; s < r.slots; ++s)
            for (int ph = 0; ph < split; ++ph) {
                const int16_t *row = r.phases.rows + r.phases.stride * (split * s + ph);
                const int first = r.phases.first[s][ph], end = r.phases.end[s][ph];
                EXPECT_EQ(row[0], 0);
                for (int e = 1; e < r.phases.stride; ++e)
                    if (row[e] != 0) {
                        EXPECT_GE((e - 1) / 2, first) << "slot " << s << " phase " << ph << " entry " << e;
                        EXPECT_LT(e / 2, end) << "slot " << s << " phase " << ph << " entry " << e;
                    }
            }
    }
}

// Output i's coefficient per history index from the phase rows: tap u of
// row (s, r) meets x[M q + D u + r].
void PhaseCoefficients(const ResampleConversion &r, int i, std::vector<int> *got) {
    const int s = i % r.up, q = i / r.up, D = r.phases.split;
    for (int ph = 0; ph < D; ++ph) {
        const int16_t *row = r.phases.rows + r.phases.stride * (D * s + ph);
        for (int u = 0; u + 1 < r.phases.stride; ++u) {
            const int index = r.down * q + D * u + ph;
            if (index >= static_cast<int>(got->size())) {
                ASSERT_EQ(row[1 + u], 0) << "a phase row reaches past the history at " << index;
                continue;
            }
            (*got)[static_cast<size_t>(index)] += row[1 + u];
        }
    }
}

// Output i's coefficient per history index in the lane layout, added into
// *got (the lanes' windows may start one sample before the history).
void LaneCoefficients(const ResampleLanes &lanes, int i, std::vector<int> *got) {
    const int width = lanes.width;
    ASSERT_TRUE(width == 8 || width == 16) << width;
    const int cycle = width * lanes.groups;
    const ResampleLaneGroup &g = lanes.group[i % cycle / width];
    const int k = i % width, at = i / cycle * lanes.advance + g.base;
    ASSERT_EQ(reinterpret_cast<uintptr_t>(lanes.coefs) % static_cast<uintptr_t>(4 * width), 0u);
    for (int m = 0; m < g.pairs; ++m)
        for (int e = 0; e < 2; ++e) {
            const int16_t c = lanes.coefs[2 * width * (g.first + m) + 2 * k + e];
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
    const ResampleConversion &r = *ResampleConversionFor(160, 147);
    ASSERT_EQ(r.lanes.groups, 20);
    ASSERT_EQ(r.lanes16.groups, 10);
    for (const ResampleLanes *lanes : {&r.lanes, &r.lanes16}) {
        ASSERT_EQ(lanes->advance, 147);
        for (int i = 0; i < 320; ++i) {
            std::vector<int> want(400, 0), got(400, 0);
            const int e = i % 160, j = i / 160 * 147 + 147 * e / 160;
            for (int t = 0; t < 20; ++t)
                want[static_cast<size_t>(j + t)] = coefUp160Down147[20 * (147 * e % 160) + t];
            LaneCoefficients(*lanes, i, &got);
            ASSERT_EQ(got, want) << "lanes of " << lanes->width << ", output " << i;
        }
    }
}

} // namespace
