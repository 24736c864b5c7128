// Generates the converter's coefficient tables, the kernels' layouts of them
// and one constant record per conversion (ratio key, L, M, taps, table,
// history, largest frames, slot plan, kernel kinds), and prints them as a C++
// source file on standard output.
//
// Every table entry is trunc(scale * sinc * Kaiser window) in double
// precision; the kernels' layouts are derived from the tables only (no
// further arithmetic), so the tables alone decide every output sample.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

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

void PrintValues(const std::vector<int16_t> &v) {
    for (size_t i = 0; i < v.size(); ++i) {
        std::printf("%s%d,", i % 12 == 0 ? "\n    " : " ", v[i]);
    }
    std::printf("\n");
}

void PrintTable(const char *name, const std::vector<int16_t> &v, bool local = false) {
    std::printf("\nalignas(16) %sconst int16_t %s[%zu] = {", local ? "static " : "", name, v.size());
    PrintValues(v);
    std::printf("};\n");
}

// One conversion as the generator knows it: its ratio key, the table it
// filters with, L, M, taps, the largest frame per channel that open accepts,
// and the kernel kind (resample_coefs.h) it runs for mono and for stereo.
struct Conversion {
    int key;
    const char *table;
    int up, down, taps, capacity;
    const char *monoKind, *stereoKind;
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
// groups of eight consecutive outputs, each cycle `advance` history samples
// on from the last.  A group's eight windows are laid over one span of the
// history from `base` on (an even number of samples: one zero in front when
// the union is odd, so nothing past the last window is read); in step m every
// 32-bit lane k holds the two coefficients output k gives the samples at
// base + 2m and base + 2m + 1.  So one broadcast pair of samples times one
// vector of coefficients adds one product pair to eight outputs at once.
std::string PrintLanes(const std::string &name, const std::vector<std::vector<Window>> &groups, int advance) {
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
                       std::to_string(coefs.size() / 16) + "}");
        for (int m = 0; m < pairs; ++m)
            for (int k = 0; k < 8; ++k)
                for (int e = 0; e < 2; ++e) {
                    const int t = lo + 2 * m + e - g[static_cast<size_t>(k)].start;
                    const std::vector<int16_t> &taps = *g[static_cast<size_t>(k)].taps;
                    coefs.push_back(t >= 0 && t < static_cast<int>(taps.size()) ? taps[static_cast<size_t>(t)] : 0);
                }
    }
    std::printf("\nalignas(32) static const int16_t %s[%zu] = {", name.c_str(), coefs.size());
    PrintValues(coefs);
    std::printf("};\n");
    std::printf("\nstatic const ResampleLaneGroup %sGroups[%zu] = {%s};\n", name.c_str(), groups.size(),
                Join(rows).c_str());
    return "{" + std::to_string(groups.size()) + ", " + std::to_string(advance) + ", " + name + ", " + name + "Groups}";
}

// A Fir conversion's lanes: L outputs advance M samples, so a cycle of
// lcm(L, 8) outputs advances lcm(L, 8) / L * M.
std::string FirLanes(const Conversion &k, const SlotPlan &plan) {
    const int L = k.up, M = k.down;
    int cycle = 8;
    while (cycle % L != 0)
        cycle += 8;
    std::vector<std::vector<Window>> groups(static_cast<size_t>(cycle / 8));
    for (int i = 0; i < cycle; ++i) {
        const int s = i % L;
        groups[static_cast<size_t>(i / 8)].push_back(
            {plan.start[static_cast<size_t>(s)] + i / L * M, &plan.kept[static_cast<size_t>(s)]});
    }
    return PrintLanes(std::string("kLanes") + (k.table + 4), groups, cycle / L * M);
}

// The Poly conversion's lanes: output e of the 160-output cycle is made with
// row 147 e mod 160 at input 147 e / 160, whose window starts at that history
// index; the cycle advances 147 inputs.
std::string PolyLanes(const std::vector<int16_t> &poly, std::vector<std::vector<int16_t>> *rows) {
    rows->assign(160, {});
    for (int p = 0; p < 160; ++p)
        (*rows)[static_cast<size_t>(p)].assign(poly.begin() + 20 * p, poly.begin() + 20 * p + 20);
    std::vector<std::vector<Window>> groups(20);
    for (int e = 0; e < 160; ++e)
        groups[static_cast<size_t>(e / 8)].push_back({147 * e / 160, &(*rows)[static_cast<size_t>(147 * e % 160)]});
    return PrintLanes("kLanesUp160Down147", groups, 147);
}

SlotPlan PrintSlots(const Conversion &k, const std::vector<int16_t> &table) {
    const int L = k.up, M = k.down, T = k.taps, H = T / L;
    SlotPlan plan;
    // The kernels may read up to seven samples past the frame (times zero
    // coefficients) when L > 1; with L = 1 the slot is whole vectors and the
    // history ends exactly after the largest frame.
    plan.overread = L == 1 ? 0 : 7;
    std::vector<std::vector<int16_t>> slots;
    int vmax = 0;
    for (int s = 0; s < L; ++s) {
        const int r = ((T - M * s) % L + L) % L;
        std::vector<int16_t> taps;
        for (int m = 0; r + m * L < T; ++m)
            taps.push_back(table[r + m * L]);
        int first = 0, last = static_cast<int>(taps.size()) - 1;
        while (first < last && taps[first] == 0)
            ++first;
        while (last > first && taps[last] == 0)
            --last;
        std::vector<int16_t> kept(taps.begin() + first, taps.begin() + last + 1);
        int nonzero = 0;
        for (int16_t c : kept)
            nonzero += c != 0;
        const int nvec = (static_cast<int>(kept.size()) + 7) / 8;
        kept.resize(nvec * 8, 0);
        vmax = nvec > vmax ? nvec : vmax;
        slots.push_back(kept);
        plan.start.push_back((M * s + r - T) / L + H + first);
        plan.kept.push_back(std::vector<int16_t>(taps.begin() + first, taps.begin() + last + 1));
        plan.starts.push_back(std::to_string((M * s + r - T) / L + H + first));
        plan.vectors.push_back(std::to_string(nvec));
        plan.products.push_back(std::to_string(nonzero));
    }
    if (L == 1 && static_cast<int>(slots[0].size()) == T && slots[0] == table) {
        plan.coefs.push_back(k.table);
        return plan;
    }
    const std::string name = std::string("kSlots") + (k.table + 4); // coefUp2Down3 -> kSlotsUp2Down3
    std::printf("\nalignas(16) static const int16_t %s[%d][%d] = {", name.c_str(), L, vmax * 8);
    for (auto &slot : slots) {
        slot.resize(vmax * 8, 0);
        std::printf("\n    {");
        PrintValues(slot);
        std::printf("    },");
    }
    std::printf("\n};\n");
    for (int s = 0; s < L; ++s)
        plan.coefs.push_back(name + "[" + std::to_string(s) + "]");
    return plan;
}

std::string Record(const Conversion &k, const SlotPlan &plan, const char *pairs, const char *rows,
                   const std::string &lanes) {
    const bool poly = plan.coefs.empty();
    const int carried = poly ? k.taps - 1 : k.taps / k.up;
    char buf[1024];
    std::snprintf(buf, sizeof buf,
                  "    {%d, %d, %d, %d, %s,\n"
                  "     %d, %d, {%d, %d}, {%s, %s},\n"
                  "     %d, {%s}, {%s}, {%s},\n"
                  "     {%s},\n"
                  "     %s, %s,\n"
                  "     %s},\n",
                  k.key, k.up, k.down, k.taps, k.table, carried, plan.overread, k.capacity, 2 * k.capacity + 1,
                  k.monoKind, k.stereoKind, poly ? 0 : k.up, Join(plan.starts).c_str(), Join(plan.vectors).c_str(),
                  Join(plan.products).c_str(), poly ? "nullptr" : Join(plan.coefs).c_str(), pairs, rows, lanes.c_str());
    return buf;
}

} // namespace

int main() {
    const std::vector<int16_t> down2 = Table112(0.25, 3.121, 32768);
    const std::vector<int16_t> up2 = Table112(0.25, 3.121, 65536);
    const std::vector<int16_t> down4 = Table112(0.125, 3.121, 32768);
    const std::vector<int16_t> up4 = Table112(0.125, 3.121, 131072);
    const std::vector<int16_t> down6 = Table112(0.08, 3.3953, 32768);
    const std::vector<int16_t> up6 = Table112(0.08, 3.3953, 196608);
    const std::vector<int16_t> down3 = Table112(0.1571, 3.114, 32768);
    std::vector<int16_t> up3(112);
    for (int n = 0; n < 112; ++n)
        up3[n] = static_cast<int16_t>(3 * down3[n]);
    const std::vector<int16_t> up2down3 = Table60(2);
    const std::vector<int16_t> up3down2 = Table60(3);
    const std::vector<int16_t> poly = TablePoly();

    std::printf("// Generated by tools/gen_resample_coefs: do not edit by hand.\n");
    std::printf("//\n// The converter's Q15 filter tables, the layouts of them that its kernels\n"
                "// read, and one record per conversion (see resample_coefs.h).\n");
    std::printf("#include \"resample_coefs.h\"\n");
    PrintTable("coefDown2", down2);
    PrintTable("coefUp2", up2);
    PrintTable("coefDown4", down4);
    PrintTable("coefUp4", up4);
    PrintTable("coefDown6", down6);
    PrintTable("coefUp6", up6);
    PrintTable("coefDown3", down3);
    PrintTable("coefUp3", up3);
    PrintTable("coefUp2Down3", up2down3);
    PrintTable("coefUp3Down2", up3down2);
    PrintTable("coefUp160Down147", poly);

    // The polyphase rows, each padded to 24 taps so that every row starts on a
    // 16-byte boundary.
    std::vector<int16_t> rows(160 * 24, 0);
    for (int p = 0; p < 160; ++p)
        for (int t = 0; t < 20; ++t)
            rows[p * 24 + t] = poly[p * 20 + t];
    PrintTable("kPolyRows", rows, true);

    // coefDown2 as coefficient pairs, each pair repeated over four 32-bit
    // lanes: halving by two lets one load of eight samples feed four outputs.
    std::vector<int16_t> pairs(56 * 8);
    for (int m = 0; m < 56; ++m)
        for (int lane = 0; lane < 4; ++lane) {
            pairs[m * 8 + 2 * lane] = down2[2 * m];
            pairs[m * 8 + 2 * lane + 1] = down2[2 * m + 1];
        }
    PrintTable("kPairsDown2", pairs, true);

    // Every conversion by ratio key (the key is (in / 1000 * 12) / (out / 1000)).
    const Conversion conversions[] = {
        {2, "coefUp6", 6, 1, 112, 1024, "kResampleFirUp6", "kResampleFirUp6"},
        {3, "coefUp4", 4, 1, 112, 1536, "kResampleFirUp4", "kResampleFirUp4"},
        {4, "coefUp3", 3, 1, 112, 2048, "kResampleFirUp3", "kResampleFirUp3"},
        {6, "coefUp2", 2, 1, 112, 3072, "kResampleFirUp2", "kResampleFirUp2"},
        {8, "coefUp3Down2", 3, 2, 60, 2065, "kResampleFirUp3Down2", "kResampleFirUp3Down2"},
        {11, "coefUp160Down147", 160, 147, 20, 6237, "kResamplePoly", "kResamplePoly"},
        {18, "coefUp2Down3", 2, 3, 60, 3098, "kResampleFirUp2Down3", "kResampleFirUp2Down3"},
        {24, "coefDown2", 1, 2, 112, 6144, "kResampleFirHalve", "kResampleFirHalve"},
        {36, "coefDown3", 1, 3, 112, 6144, "kResampleFirDown", "kResampleFirDown"},
        {48, "coefDown4", 1, 4, 112, 6144, "kResampleFirDown", "kResampleFirDown"},
        {72, "coefDown6", 1, 6, 112, 6144, "kResampleFirDown", "kResampleFirDown"},
    };
    const std::vector<int16_t> *tables[] = {&up6,      &up4,   &up3,   &up2,   &up3down2, &poly,
                                            &up2down3, &down2, &down3, &down4, &down6};
    std::string records;
    for (size_t i = 0; i < sizeof conversions / sizeof conversions[0]; ++i) {
        const Conversion &k = conversions[i];
        const bool isPoly = k.key == 11;
        const SlotPlan plan = isPoly ? SlotPlan{} : PrintSlots(k, *tables[i]);
        std::vector<std::vector<int16_t>> polyRows;
        const std::string lanes = isPoly ? PolyLanes(poly, &polyRows) : FirLanes(k, plan);
        records += Record(k, plan, k.key == 24 ? "kPairsDown2" : "nullptr", isPoly ? "kPolyRows" : "nullptr", lanes);
    }
    std::printf("\nconst ResampleConversion kResampleConversions[kResampleConversionCount] = {\n%s};\n",
                records.c_str());
    return 0;
}
