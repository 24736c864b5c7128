// Generates the converter's constant data from one list of conversions
// (kConversions below, one row per pair of rates) and the filter formulas,
// and writes three files into the directory given on the command line:
//
//   resample_coefs.cpp  the Q15 filter tables, the kernels' layouts of them
//                       and one record per ratio L/M (resample_conversion.h):
//                       L, M, taps, table, history, largest frames, kernel
//                       kinds, slot plan and lane layout;
//   resample_coefs.h    the declarations of all that, with their counts;
//   resample_rates.h    the conversions themselves, constant data only, for
//                       the library's rate checks and for every program
//                       that needs the list (tests, benchmarks, the command
//                       line).
//
//   gen_resample_coefs source/x86
//
// Every table entry is trunc(scale * sinc * Kaiser window) in double
// precision; the kernels' layouts are derived from the tables only (no
// further arithmetic), so the tables alone decide every output sample.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "resample_conversion.h"

namespace {

// Every conversion the converter offers: the pair of rates, the filter table
// it runs (kTables below) and the kernel kind (resample_conversion.h) it runs
// for mono and for stereo.  Conversions of the same ratio L/M share one
// record and must agree on the table and the kinds.  The order is the order
// of the list in resample_rates.h.
struct Row {
    int inRate, outRate;
    const char *table;
    const char *monoKind, *stereoKind;
};

const Row kConversions[] = {
    {8000, 16000, "coefUp2", "kResampleFirUp2", "kResampleFirUp2"},
    {8000, 32000, "coefUp4", "kResampleFirUp4", "kResampleFirUp4"},
    {8000, 48000, "coefUp6", "kResampleFirUp6", "kResampleFirUp6"},
    {16000, 8000, "coefDown2", "kResampleFirHalve", "kResampleFirHalve"},
    {16000, 32000, "coefUp2", "kResampleFirUp2", "kResampleFirUp2"},
    {16000, 48000, "coefUp3", "kResampleFirUp3", "kResampleFirUp3"},
    {32000, 8000, "coefDown4", "kResampleFirDown", "kResampleFirDown"},
    {32000, 16000, "coefDown2", "kResampleFirHalve", "kResampleFirHalve"},
    {32000, 48000, "coefUp3Down2", "kResampleFirUp3Down2", "kResampleFirUp3Down2"},
    {48000, 8000, "coefDown6", "kResampleFirDown", "kResampleFirDown"},
    {48000, 16000, "coefDown3", "kResampleFirDown", "kResampleFirDown"},
    {48000, 32000, "coefUp2Down3", "kResampleFirUp2Down3", "kResampleFirUp2Down3"},
    {44100, 48000, "coefUp160Down147", "kResamplePoly", "kResamplePoly"},
};

constexpr double kPi = 3.14159265358979323846;

double Sinc(double x) { return x == 0.0 ? 1.0 : std::sin(kPi * x) / (kPi * x); }

// Zeroth-order modified Bessel function of the first kind, by its power series.
double BesselI0(double x) {
    double sum = 1.0;
    double term = 1.0;
    const double q = x * x / 4.0;
    for (int k = 1; k < 500; ++k) {
        term *= q / (static_cast<double>(k) * static_cast<double>(k));
        sum += term;
        if (term < sum * 1e-21) break;
    }
    return sum;
}

double Kaiser(double x, double beta) { return BesselI0(beta * std::sqrt(1.0 - x * x)) / BesselI0(beta); }

int16_t Trunc16(double v) { return static_cast<int16_t>(static_cast<int32_t>(std::trunc(v))); }

std::vector<int16_t> Table112(double fc, double beta, double scale) {
    std::vector<int16_t> t(112);
    for (int n = 0; n < 112; ++n) {
        const double x = n - 55.5;
        t[n] = Trunc16(scale * 2.0 * fc * Sinc(2.0 * fc * x) * Kaiser(x / 55.5, beta));
    }
    return t;
}

std::vector<int16_t> Table60(int up) {
    std::vector<int16_t> t(64, 0); // four zeros after the 60 taps
    for (int n = 0; n < 60; ++n) {
        const double x = n - 30.0;
        t[n] = Trunc16(32767.0 * (up / 3.0) * Sinc(x / 3.0) * Kaiser(x / 30.0, 5.0));
    }
    return t;
}

std::vector<int16_t> TablePoly() {
    std::vector<int16_t> t(160 * 20);
    for (int p = 0; p < 160; ++p) {
        for (int tap = 0; tap < 20; ++tap) {
            const double u = 160.0 * (9 - tap) + p + 1;
            t[p * 20 + tap] = Trunc16(32767.0 * Sinc(u / 160.0) * Kaiser(u / 1600.0, 5.0));
        }
    }
    return t;
}

// A filter table: its entries (the 60-tap tables with their four padding
// zeros), its taps per output, and whether it is the rows of a polyphase
// filter (taps per row, `rows` rows) rather than one zero-stuffing filter.
struct Table {
    const char *name;
    std::vector<int16_t> values;
    int taps;
    int rows; // 0: a Fir table
    const char *comment;
};

std::vector<Table> Tables() {
    const std::vector<int16_t> down3 = Table112(0.1571, 3.114, 32768);
    std::vector<int16_t> up3(112);
    for (int n = 0; n < 112; ++n)
        up3[n] = static_cast<int16_t>(3 * down3[n]);
    return {
        {"coefDown2", Table112(0.25, 3.121, 32768), 112, 0, nullptr},
        {"coefUp2", Table112(0.25, 3.121, 65536), 112, 0, nullptr},
        {"coefDown4", Table112(0.125, 3.121, 32768), 112, 0, nullptr},
        {"coefUp4", Table112(0.125, 3.121, 131072), 112, 0, nullptr},
        {"coefDown6", Table112(0.08, 3.3953, 32768), 112, 0, nullptr},
        {"coefUp6", Table112(0.08, 3.3953, 196608), 112, 0, nullptr},
        {"coefDown3", down3, 112, 0, nullptr},
        {"coefUp3", up3, 112, 0, nullptr},
        {"coefUp2Down3", Table60(2), 60, 0, "60 taps and four zeros"},
        {"coefUp3Down2", Table60(3), 60, 0, "60 taps and four zeros"},
        {"coefUp160Down147", TablePoly(), 20, 160, "160 rows of 20 taps"},
    };
}

[[noreturn]] void Fail(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void Fail(const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    std::fprintf(stderr, "gen_resample_coefs: ");
    std::vfprintf(stderr, fmt, args);
    std::fprintf(stderr, "\n");
    va_end(args);
    std::exit(1);
}

// The size of a container, for %d (no %zu: the Windows C library lacks it).
template <typename C> int Count(const C &c) { return static_cast<int>(c.size()); }

// The text of one generated file.
class Text {
public:
    void Printf(const char *fmt, ...) __attribute__((format(printf, 2, 3))) {
        char buf[4096];
        va_list args;
        va_start(args, fmt);
        const int n = std::vsnprintf(buf, sizeof buf, fmt, args);
        va_end(args);
        if (n < 0 || n >= static_cast<int>(sizeof buf))
            Fail("a line longer than %d characters", static_cast<int>(sizeof buf));
        text_ += buf;
    }
    void Add(const std::string &s) { text_ += s; }
    // Writes the text to dir/name; every write and the close are checked.
    void Write(const std::string &dir, const char *name) const {
        const std::string path = dir + "/" + name;
        std::FILE *f = std::fopen(path.c_str(), "wb");
        if (f == nullptr) Fail("cannot create %s: %s", path.c_str(), std::strerror(errno));
        const bool written = std::fwrite(text_.data(), 1, text_.size(), f) == text_.size();
        if (std::fclose(f) != 0 || !written) Fail("cannot write %s: %s", path.c_str(), std::strerror(errno));
    }

private:
    std::string text_;
};

Text gSource; // resample_coefs.cpp

void PrintValues(Text &out, const std::vector<int16_t> &v) {
    for (size_t i = 0; i < v.size(); ++i) {
        out.Printf("%s%d,", i % 12 == 0 ? "\n    " : " ", v[i]);
    }
    out.Printf("\n");
}

void PrintTable(const char *name, const std::vector<int16_t> &v, bool local = false) {
    gSource.Printf("\nalignas(16) %sconst int16_t %s[%d] = {", local ? "static " : "", name, Count(v));
    PrintValues(gSource, v);
    gSource.Printf("};\n");
}

int Gcd(int a, int b) { return b == 0 ? a : Gcd(b, a % b); }

// One record: a ratio L/M with its table and kinds, and the conversions
// that run it.
struct Ratio {
    int up, down;
    const Table *table;
    const char *monoKind, *stereoKind;
    std::vector<const Row *> members;
};

std::string Join(const std::vector<std::string> &items) {
    std::string s;
    for (size_t i = 0; i < items.size(); ++i)
        s += (i ? ", " : "") + items[i];
    return s;
}

// The slot plan of one Fir conversion, as its kernels walk it.  Output i of a
// call belongs to slot s = i mod L; its taps that meet real (not inserted)
// samples are coefs[r], coefs[r + L], ... with r = (T - M s) mod L, and they
// meet consecutive entries of the compact history (carried real samples
// followed by the frame).  Zero coefficients at both ends of a slot are
// dropped and the rest padded with zeros to whole vectors of eight.  With
// L = 1 the one slot is the whole table (112 taps, whole vectors already), so
// the plan points at the table itself.
struct SlotPlan {
    std::vector<std::string> starts, vectors, products, coefs;
    int overread = 0;                       // samples the kernels may read past the frame
    std::vector<int> start;                 // per slot: compact history index of its first kept tap at q = 0
    std::vector<std::vector<int16_t>> kept; // per slot: the taps from the first to the last non-zero one
};

// A window of one output: its first history index and its taps.
struct Window {
    int start;
    const std::vector<int16_t> *taps;
};

// The one-output-per-lane layout: the outputs of a call form cycles of
// groups of `width` (8 or 16) consecutive outputs, each cycle `advance`
// history samples on from the last.  A group's windows are laid over one
// span of the history from `base` on (an even number of samples: one zero in
// front when the union is odd, so nothing past the last window is read); in
// step m every 32-bit lane k holds the two coefficients output k gives the
// samples at base + 2m and base + 2m + 1.  So one broadcast pair of samples
// times one vector of coefficients adds one product pair to a whole group.
std::string PrintLanes(const std::string &name, const std::vector<std::vector<Window>> &groups, int advance,
                       int width) {
    std::vector<int16_t> coefs;
    std::vector<std::string> rows;
    for (const std::vector<Window> &g : groups) {
        int lo = g[0].start, hi = 0;
        for (const Window &w : g) {
            lo = w.start < lo ? w.start : lo;
            const int end = w.start + static_cast<int>(w.taps->size());
            hi = end > hi ? end : hi;
        }
        if ((hi - lo) % 2 != 0) --lo;
        const int pairs = (hi - lo) / 2;
        rows.push_back("{" + std::to_string(lo) + ", " + std::to_string(pairs) + ", " +
                       std::to_string(coefs.size() / static_cast<size_t>(2 * width)) + "}");
        for (int m = 0; m < pairs; ++m)
            for (int k = 0; k < width; ++k)
                for (int e = 0; e < 2; ++e) {
                    const int t = lo + 2 * m + e - g[static_cast<size_t>(k)].start;
                    const std::vector<int16_t> &taps = *g[static_cast<size_t>(k)].taps;
                    coefs.push_back(t >= 0 && t < static_cast<int>(taps.size()) ? taps[static_cast<size_t>(t)] : 0);
                }
    }
    gSource.Printf("\nalignas(%d) static const int16_t %s[%d] = {", 4 * width, name.c_str(), Count(coefs));
    PrintValues(gSource, coefs);
    gSource.Printf("};\n");
    gSource.Printf("\nstatic const ResampleLaneGroup %sGroups[%d] = {%s};\n", name.c_str(), Count(groups),
                   Join(rows).c_str());
    return "{" + std::to_string(width) + ", " + std::to_string(groups.size()) + ", " + std::to_string(advance) + ", " +
           name + ", " + name + "Groups}";
}

// The names of a table's layouts: coefUp2Down3 -> kSlotsUp2Down3.
std::string LayoutName(const char *prefix, const Table &table) { return prefix + std::string(table.name + 4); }

// The name of a lane layout of a width: kLanesUp2, kLanes16Up2.
std::string LanesName(const Table &table, int width) {
    return LayoutName(width == 8 ? "kLanes" : ("kLanes" + std::to_string(width)).c_str(), table);
}

// A Fir conversion's lanes: L outputs advance M samples, so a cycle of
// lcm(L, width) outputs advances lcm(L, width) / L * M.
std::string FirLanes(const Ratio &r, const SlotPlan &plan, int width) {
    const int L = r.up, M = r.down;
    int cycle = width;
    while (cycle % L != 0)
        cycle += width;
    std::vector<std::vector<Window>> groups(static_cast<size_t>(cycle / width));
    for (int i = 0; i < cycle; ++i) {
        const int s = i % L;
        groups[static_cast<size_t>(i / width)].push_back(
            {plan.start[static_cast<size_t>(s)] + i / L * M, &plan.kept[static_cast<size_t>(s)]});
    }
    return PrintLanes(LanesName(*r.table, width), groups, cycle / L * M, width);
}

// A polyphase conversion's lanes: output e of the L-output cycle is made
// with row M e mod L at input M e / L, whose window starts at that history
// index; the cycle advances M inputs.
std::string PolyLanes(const Ratio &r, std::vector<std::vector<int16_t>> *rows, int width) {
    const int L = r.up, M = r.down, T = r.table->taps;
    const std::vector<int16_t> &poly = r.table->values;
    rows->assign(static_cast<size_t>(L), {});
    for (int p = 0; p < L; ++p)
        (*rows)[static_cast<size_t>(p)].assign(poly.begin() + T * p, poly.begin() + T * p + T);
    if (L % width != 0) Fail("%s: the lanes need a multiple of %d rows", r.table->name, width);
    std::vector<std::vector<Window>> groups(static_cast<size_t>(L / width));
    for (int e = 0; e < L; ++e)
        groups[static_cast<size_t>(e / width)].push_back({M * e / L, &(*rows)[static_cast<size_t>(M * e % L)]});
    return PrintLanes(LanesName(*r.table, width), groups, M, width);
}

// The phase rows of a Fir conversion (resample_conversion.h): the taps slot
// s gives the samples x[M q + p] of its output q, p = D u + r, by phase r of
// a split by D, each row led by a zero; and per row the steps (tap pairs of
// the even or the odd outputs) that hold a non-zero coefficient.
std::string PrintPhases(const Ratio &r, const SlotPlan &plan, int split) {
    const int L = r.up, D = split;
    std::vector<std::vector<int16_t>> rows(static_cast<size_t>(L * D));
    size_t longest = 0;
    for (int s = 0; s < L; ++s) {
        const int start = plan.start[static_cast<size_t>(s)];
        if (start < 0) Fail("%s: a slot starts before its output's first sample", r.table->name);
        const std::vector<int16_t> &kept = plan.kept[static_cast<size_t>(s)];
        for (int t = 0; t < static_cast<int>(kept.size()); ++t) {
            const int p = start + t, u = p / D;
            std::vector<int16_t> &row = rows[static_cast<size_t>(D * s + p % D)];
            if (row.size() < static_cast<size_t>(u + 2)) row.resize(static_cast<size_t>(u + 2), 0);
            row[static_cast<size_t>(u + 1)] = kept[static_cast<size_t>(t)];
        }
    }
    // Step j reads the pairs at 2j (odd outputs) and 2j + 1 (even ones).
    std::vector<std::string> first, end;
    for (int s = 0; s < kResampleMaxSlots; ++s)
        for (int ph = 0; ph < kResampleMaxSplit; ++ph) {
            int lo = 0, hi = 0;
            if (s < L && ph < D) {
                const std::vector<int16_t> &row = rows[static_cast<size_t>(D * s + ph)];
                lo = -1;
                for (int i = 0; i < static_cast<int>(row.size()); ++i)
                    if (row[static_cast<size_t>(i)] != 0) {
                        const int j0 = (i - 1) / 2, j1 = i / 2; // the even and the odd outputs' step
                        lo = lo < 0 || j0 < lo ? j0 : lo;
                        hi = j1 + 1 > hi ? j1 + 1 : hi;
                    }
                lo = lo < 0 ? 0 : lo;
            }
            first.push_back(std::to_string(lo));
            end.push_back(std::to_string(hi));
            if (s < L && ph < D) longest = std::max(longest, static_cast<size_t>(2 * hi + 2));
        }
    const size_t stride = (longest + 7) / 8 * 8;
    std::vector<int16_t> all;
    for (std::vector<int16_t> &row : rows) {
        row.resize(stride, 0);
        all.insert(all.end(), row.begin(), row.end());
    }
    const std::string name = LayoutName("kPhases", *r.table);
    PrintTable(name.c_str(), all, true);
    // The slots and phases the conversion has; the rest of each grid is zero.
    auto grid = [&](const std::vector<std::string> &v) {
        std::vector<std::string> rowsText;
        for (int s = 0; s < L; ++s) {
            const std::vector<std::string> row(v.begin() + s * kResampleMaxSplit,
                                               v.begin() + s * kResampleMaxSplit + D);
            rowsText.push_back("{" + Join(row) + "}");
        }
        return "{" + Join(rowsText) + "}";
    };
    return "{" + std::to_string(D) + ", " + std::to_string(stride) + ", " + grid(first) + ", " + grid(end) + ", " +
           name + "}";
}

// The split of the history the phase rows are made for: M for the kinds
// that split the history into its phases, 1 for 3/2 (its kernels pair the
// taps straight from the history), none (0) for the other kinds.
int PhaseSplit(const Ratio &r) {
    for (const char *kind : {r.monoKind, r.stereoKind}) {
        const std::string k = kind;
        if (k == "kResampleFirDown" || k == "kResampleFirHalve" || k == "kResampleFirUp2Down3") return r.down;
        if (k == "kResampleFirUp3Down2") return 1;
    }
    return 0;
}

SlotPlan PrintSlots(const Ratio &r) {
    const int L = r.up, M = r.down, T = r.table->taps, H = T / L;
    const std::vector<int16_t> table(r.table->values.begin(), r.table->values.begin() + T);
    SlotPlan plan;
    // The kernels may read up to seven samples past the frame (times zero
    // coefficients) when L > 1; with L = 1 the slot is whole vectors and the
    // history ends exactly after the largest frame.
    plan.overread = L == 1 ? 0 : 7;
    std::vector<std::vector<int16_t>> slots;
    int vmax = 0;
    for (int s = 0; s < L; ++s) {
        const int rem = ((T - M * s) % L + L) % L;
        std::vector<int16_t> taps;
        for (int m = 0; rem + m * L < T; ++m)
            taps.push_back(table[static_cast<size_t>(rem + m * L)]);
        int first = 0, last = static_cast<int>(taps.size()) - 1;
        while (first < last && taps[static_cast<size_t>(first)] == 0)
            ++first;
        while (last > first && taps[static_cast<size_t>(last)] == 0)
            --last;
        std::vector<int16_t> kept(taps.begin() + first, taps.begin() + last + 1);
        int nonzero = 0;
        for (int16_t c : kept)
            nonzero += c != 0;
        const int nvec = (static_cast<int>(kept.size()) + 7) / 8;
        kept.resize(static_cast<size_t>(nvec * 8), 0);
        vmax = nvec > vmax ? nvec : vmax;
        slots.push_back(kept);
        plan.start.push_back((M * s + rem - T) / L + H + first);
        plan.kept.push_back(std::vector<int16_t>(taps.begin() + first, taps.begin() + last + 1));
        plan.starts.push_back(std::to_string((M * s + rem - T) / L + H + first));
        plan.vectors.push_back(std::to_string(nvec));
        plan.products.push_back(std::to_string(nonzero));
    }
    if (L == 1 && static_cast<int>(slots[0].size()) == T && slots[0] == table) {
        plan.coefs.push_back(r.table->name);
        return plan;
    }
    const std::string name = LayoutName("kSlots", *r.table);
    gSource.Printf("\nalignas(16) static const int16_t %s[%d][%d] = {", name.c_str(), L, vmax * 8);
    for (auto &slot : slots) {
        slot.resize(static_cast<size_t>(vmax * 8), 0);
        gSource.Printf("\n    {");
        PrintValues(gSource, slot);
        gSource.Printf("    },");
    }
    gSource.Printf("\n};\n");
    for (int s = 0; s < L; ++s)
        plan.coefs.push_back(name + "[" + std::to_string(s) + "]");
    return plan;
}

// The table as the halving kernel reads it: tap pair m repeated over four
// 32-bit lanes, so that one load of eight samples feeds four outputs.
std::string PrintPairs(const Ratio &r) {
    const std::vector<int16_t> &t = r.table->values;
    const int T = r.table->taps;
    if (r.up != 1 || r.down != 2 || T % 2 != 0) Fail("%s: the halving kernel needs L = 1, M = 2", r.table->name);
    std::vector<int16_t> pairs(static_cast<size_t>(T / 2 * 8));
    for (int m = 0; m < T / 2; ++m)
        for (int lane = 0; lane < 4; ++lane) {
            pairs[static_cast<size_t>(m * 8 + 2 * lane)] = t[static_cast<size_t>(2 * m)];
            pairs[static_cast<size_t>(m * 8 + 2 * lane + 1)] = t[static_cast<size_t>(2 * m + 1)];
        }
    const std::string name = LayoutName("kPairs", *r.table);
    PrintTable(name.c_str(), pairs, true);
    return name;
}

// The rows of a polyphase table, each padded to a whole number of vectors of
// eight, so that every row starts on a 16-byte boundary.
std::string PrintRows(const Ratio &r) {
    const int T = r.table->taps, padded = (T + 7) / 8 * 8;
    if (padded != 24) Fail("%s: the Poly kernels read rows of 24 entries", r.table->name);
    std::vector<int16_t> rows(static_cast<size_t>(r.table->rows * padded), 0);
    for (int p = 0; p < r.table->rows; ++p)
        for (int t = 0; t < T; ++t)
            rows[static_cast<size_t>(p * padded + t)] = r.table->values[static_cast<size_t>(p * T + t)];
    const std::string name = LayoutName("kRows", *r.table);
    PrintTable(name.c_str(), rows, true);
    return name;
}

// The largest frame per channel: the carried samples plus L per input
// sample (Fir, of the zero-stuffed stream), or plus one (Poly) fill a
// history array.
int Capacity(const Ratio &r) {
    const int T = r.table->taps;
    return r.table->rows != 0 ? kResampleHistory - (T - 1) : (kResampleHistory - T) / r.up;
}

std::string Record(const Ratio &r, const SlotPlan &plan, const std::string &pairs, const std::string &rows,
                   const std::string &lanes, const std::string &lanes16, const std::string &phases) {
    const bool poly = r.table->rows != 0;
    const int T = r.table->taps;
    const int carried = poly ? T - 1 : T / r.up;
    const int capacity = Capacity(r);
    char buf[4096];
    const int n = std::snprintf(buf, sizeof buf,
                                "    {%d, %d, %d, %s,\n"
                                "     %d, %d, {%d, %d}, {%s, %s},\n"
                                "     %d, {%s}, {%s}, {%s},\n"
                                "     {%s},\n"
                                "     %s, %s,\n"
                                "     %s,\n"
                                "     %s,\n"
                                "     %s},\n",
                                r.up, r.down, T, r.table->name, carried, plan.overread, capacity, 2 * capacity + 1,
                                r.monoKind, r.stereoKind, poly ? 0 : r.up, Join(plan.starts).c_str(),
                                Join(plan.vectors).c_str(), Join(plan.products).c_str(),
                                poly ? "nullptr" : Join(plan.coefs).c_str(), pairs.c_str(), rows.c_str(), lanes.c_str(),
                                lanes16.c_str(), phases.c_str());
    if (n < 0 || n >= static_cast<int>(sizeof buf)) Fail("the record of %d/%d is too long", r.up, r.down);
    return buf;
}

// The seconds by which a conversion delays the signal: the centre of its
// filter's taps, counted back from the newest sample a window meets, at the
// rate the filter runs at (L times the input rate).  Fir: tap k of T meets
// the stuffed sample T - k positions before an output's own; Poly: tap t of
// row p meets the input L (T - 1 - t) + p positions (of the L-fold rate)
// before it.  The centre is the middle of the non-zero taps' span (the
// filters are symmetric about it).
double Delay(const Row &row, const Ratio &r) {
    const Table &t = *r.table;
    int lo = -1, hi = -1;
    const int rows = t.rows != 0 ? t.rows : 1;
    for (int p = 0; p < rows; ++p)
        for (int k = 0; k < t.taps; ++k) {
            if (t.values[static_cast<size_t>(p * t.taps + k)] == 0) continue;
            const int d = t.rows != 0 ? r.up * (t.taps - 1 - k) + p : t.taps - k;
            lo = lo < 0 || d < lo ? d : lo;
            hi = d > hi ? d : hi;
        }
    return (lo + hi) / 2.0 / (static_cast<double>(r.up) * row.inRate);
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: gen_resample_coefs DIRECTORY (writes resample_coefs.cpp, resample_coefs.h and "
                             "resample_rates.h there)\n");
        return 2;
    }
    const std::string dir = argv[1];
    const std::vector<Table> tables = Tables();

    // The records: one per ratio, in the order the list first names it.
    std::vector<Ratio> ratios;
    std::set<std::pair<int, int>> pairsSeen;
    std::set<std::string> tablesSeen;
    for (const Row &row : kConversions) {
        if (row.inRate <= 0 || row.outRate <= 0 || row.inRate == row.outRate)
            Fail("%d -> %d is no conversion", row.inRate, row.outRate);
        if (!pairsSeen.insert({row.inRate, row.outRate}).second)
            Fail("%d -> %d is listed twice", row.inRate, row.outRate);
        const Table *table = nullptr;
        for (const Table &t : tables)
            if (row.table == std::string(t.name)) table = &t;
        if (table == nullptr) Fail("%d -> %d: no table %s", row.inRate, row.outRate, row.table);
        const int g = Gcd(row.outRate, row.inRate), up = row.outRate / g, down = row.inRate / g;
        Ratio *ratio = nullptr;
        for (Ratio &r : ratios)
            if (r.up == up && r.down == down) ratio = &r;
        if (ratio == nullptr) {
            if (!tablesSeen.insert(table->name).second)
                Fail("%s serves two ratios: its layouts would share one name", table->name);
            const bool polyTable = table->rows != 0;
            if (polyTable != (std::string(row.monoKind) == "kResamplePoly") ||
                polyTable != (std::string(row.stereoKind) == "kResamplePoly"))
                Fail("%d -> %d: the Poly kinds go with a polyphase table and only with one", row.inRate, row.outRate);
            if (table->rows != 0 && table->rows != up)
                Fail("%d -> %d: %s has %d rows, not L = %d", row.inRate, row.outRate, table->name, table->rows, up);
            if (table->rows == 0 && up > kResampleMaxSlots)
                Fail("%d -> %d: L = %d is more slots than a record holds (kResampleMaxSlots)", row.inRate, row.outRate,
                     up);
            ratios.push_back({up, down, table, row.monoKind, row.stereoKind, {}});
            ratio = &ratios.back();
        } else if (ratio->table != table || std::string(ratio->monoKind) != row.monoKind ||
                   std::string(ratio->stereoKind) != row.stereoKind) {
            Fail("%d -> %d: the ratio %d/%d has its table and kinds already", row.inRate, row.outRate, up, down);
        }
        ratio->members.push_back(&row);
    }

    gSource.Printf("// Generated by tools/gen_resample_coefs: do not edit by hand.\n");
    gSource.Printf("//\n// The converter's Q15 filter tables, the layouts of them that its kernels\n"
                   "// read, and one record per ratio L/M (see resample_conversion.h).\n");
    gSource.Printf("#include \"resample_coefs.h\"\n");
    for (const Table &t : tables)
        PrintTable(t.name, t.values);
    std::string records;
    for (const Ratio &r : ratios) {
        const bool poly = r.table->rows != 0;
        const SlotPlan plan = poly ? SlotPlan{} : PrintSlots(r);
        std::vector<std::vector<int16_t>> polyRows;
        const std::string lanes = poly ? PolyLanes(r, &polyRows, 8) : FirLanes(r, plan, 8);
        const std::string lanes16 = poly ? PolyLanes(r, &polyRows, 16) : FirLanes(r, plan, 16);
        const int split = poly ? 0 : PhaseSplit(r);
        const std::string phases = split > 0 ? PrintPhases(r, plan, split) : "{0, 0, {}, {}, nullptr}";
        const bool halve = std::string(r.monoKind) == "kResampleFirHalve" ||
                           std::string(r.stereoKind) == "kResampleFirHalve";
        const std::string pairs = halve ? PrintPairs(r) : "nullptr";
        const std::string rows = poly ? PrintRows(r) : "nullptr";
        records += Record(r, plan, pairs, rows, lanes, lanes16, phases);
    }
    gSource.Printf("\nconst ResampleConversion kResampleConversions[kResampleConversionCount] = {\n");
    gSource.Add(records + "};\n");

    Text header;
    header.Printf("// Generated by tools/gen_resample_coefs: do not edit by hand.\n"
                  "//\n"
                  "// The converter's constant data (resample_coefs.cpp): the Q15 filter tables\n"
                  "// and one record per ratio L/M (resample_conversion.h).\n"
                  "#pragma once\n\n"
                  "#include <cstdint>\n\n"
                  "#include \"resample_conversion.h\"\n\n");
    for (const Table &t : tables) {
        const std::string size = t.rows != 0 ? std::to_string(t.rows) + " * " + std::to_string(t.taps)
                                             : std::to_string(t.values.size());
        header.Printf("alignas(16) extern const int16_t %s[%s];%s%s\n", t.name, size.c_str(),
                      t.comment != nullptr && t.rows == 0 ? " // " : "",
                      t.comment != nullptr && t.rows == 0 ? t.comment : "");
    }
    header.Printf("\nconstexpr int32_t kResampleConversionCount = %d;\n\n"
                  "// The records in the order resample_rates.h first names their ratio.\n"
                  "extern const ResampleConversion kResampleConversions[kResampleConversionCount];\n",
                  Count(ratios));

    Text rates;
    rates.Printf("// Generated by tools/gen_resample_coefs: do not edit by hand.\n"
                 "//\n"
                 "// The conversions the converter offers, one per pair of rates, as constant\n"
                 "// data of this header alone: the library's rate checks read it, and so may\n"
                 "// every program that needs the list (tests, benchmarks, the command line),\n"
                 "// also one that uses only the library's public header.\n"
                 "#pragma once\n\n"
                 "#include <cstdint>\n\n"
                 "struct ResampleRatePair {\n"
                 "    int32_t inRate, outRate; // Hz\n"
                 "    int32_t up, down;        // L and M: outRate / inRate in lowest terms\n"
                 "    int32_t taps;            // filter taps per output\n"
                 "    double delay;            // seconds by which the output lags the input (the filter's centre)\n"
                 "};\n\n"
                 "constexpr int32_t kResampleRatePairCount = %d;\n\n"
                 "inline constexpr ResampleRatePair kResampleRatePairs[kResampleRatePairCount] = {\n",
                 static_cast<int>(sizeof kConversions / sizeof kConversions[0]));
    std::set<int> inRates, outRates;
    for (const Row &row : kConversions) {
        const Ratio *ratio = nullptr;
        for (const Ratio &r : ratios)
            for (const Row *member : r.members)
                if (member == &row) ratio = &r;
        rates.Printf("    {%d, %d, %d, %d, %d, %.17g},\n", row.inRate, row.outRate, ratio->up, ratio->down,
                     ratio->table->taps, Delay(row, *ratio));
        inRates.insert(row.inRate);
        outRates.insert(row.outRate);
    }
    auto list = [](const std::set<int> &s) {
        std::vector<std::string> items;
        for (int v : s)
            items.push_back(std::to_string(v));
        return Join(items);
    };
    rates.Printf("};\n\n"
                 "// Every input rate and every output rate of the list, ascending.\n"
                 "inline constexpr int32_t kResampleInRates[%d] = {%s};\n"
                 "inline constexpr int32_t kResampleOutRates[%d] = {%s};\n",
                 Count(inRates), list(inRates).c_str(), Count(outRates), list(outRates).c_str());

    gSource.Write(dir, "resample_coefs.cpp");
    header.Write(dir, "resample_coefs.h");
    rates.Write(dir, "resample_rates.h");
    return 0;
}
