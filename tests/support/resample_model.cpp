/*
 * Computes reference results for a sample-rate converter straight from formulas, with exact 64-bit
 * sums. At program start each pair of rates is reduced to a ratio and matched to a filter, and a
 * model instance later recomputes that filter's table. Run sums every window that Frame hands it
 * and narrows the sum through ResampleModelOutput, while history and phase carry over to the next
 * call. The generators further down make the input, one of them by sending sample indices through
 * the same walk.
 */
#include "resample_model.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "resample_rates.h"

namespace audtest {

namespace {

const double kPi = std::acos(-1.0);

double Sinc(double x) { return x == 0.0 ? 1.0 : std::sin(kPi * x) / (kPi * x); }

// I0(x) = sum over k of ((x/2)^k / k!)^2.
double I0(double x) {
    double sum = 0.0;
    double root = 1.0; // (x/2)^k / k!
    for (int k = 0; k < 200; ++k) {
        if (k > 0) root *= (x / 2.0) / k;
        sum += root * root;
    }
    return sum;
}

// x has to stay within -1 to 1, or the square root yields NaN; the tables below scale their
// indices to respect that.
double Kaiser(double x, double beta) { return I0(beta * std::sqrt(1.0 - x * x)) / I0(beta); }

int16_t Trunc(double v) { return static_cast<int16_t>(static_cast<int32_t>(std::trunc(v))); }

std::vector<int16_t> Table112(double fc, double beta, double scale) {
    std::vector<int16_t> t;
    for (int n = 0; n < 112; ++n) {
        const double x = n - 55.5;
        t.push_back(Trunc(scale * 2.0 * fc * Sinc(2.0 * fc * x) * Kaiser(x / 55.5, beta)));
    }
    return t;
}

std::vector<int16_t> Table60(int up) {
    std::vector<int16_t> t;
    for (int n = 0; n < 60; ++n)
        t.push_back(Trunc(32767.0 * (up / 3.0) * Sinc((n - 30) / 3.0) * Kaiser((n - 30) / 30.0, 5.0)));
    return t;
}

std::vector<int16_t> TablePoly() {
    std::vector<int16_t> t;
    for (int p = 0; p < 160; ++p)
        for (int tap = 0; tap < 20; ++tap) {
            // u is the distance from the filter's centre in 1/160 of an input sample, from 1600
            // down to -1599. Row 159 meets the centre at tap 10 with u = 0, giving 32767 there and
            // 0 at its other taps, which lie whole samples away.
            const double u = 160.0 * (9 - tap) + p + 1;
            t.push_back(Trunc(32767.0 * Sinc(u / 160.0) * Kaiser(u / 1600.0, 5.0)));
        }
    return t;
}

// The filter of each ratio L/M, as the converter's description gives it:
// taps, the library's name for the table, and the table from its formula.
struct Filter {
    int up, down, taps;
    const char *table;
    std::vector<int16_t> (*make)();
};

// The tripling follows the truncation, so every entry is a multiple of 3: a raw 1.9 becomes 3,
// where a tripled scale would give 5.
std::vector<int16_t> Up3() {
    std::vector<int16_t> t = Table112(0.1571, 3.114, 32768);
    for (int16_t &v : t)
        v = static_cast<int16_t>(3 * v);
    return t;
}

const Filter kFilters[] = {
    {6, 1, 112, "coefUp6", [] { return Table112(0.08, 3.3953, 196608); }},
    {4, 1, 112, "coefUp4", [] { return Table112(0.125, 3.121, 131072); }},
    {3, 1, 112, "coefUp3", Up3},
    {2, 1, 112, "coefUp2", [] { return Table112(0.25, 3.121, 65536); }},
    {3, 2, 60, "coefUp3Down2", [] { return Table60(3); }},
    {160, 147, 20, "coefUp160Down147", TablePoly},
    {2, 3, 60, "coefUp2Down3", [] { return Table60(2); }},
    {1, 2, 112, "coefDown2", [] { return Table112(0.25, 3.121, 32768); }},
    {1, 3, 112, "coefDown3", [] { return Table112(0.1571, 3.114, 32768); }},
    {1, 4, 112, "coefDown4", [] { return Table112(0.125, 3.121, 32768); }},
    {1, 6, 112, "coefDown6", [] { return Table112(0.08, 3.3953, 32768); }},
};

const Filter *FilterFor(int up, int down) {
    for (const Filter &f : kFilters)
        if (f.up == up && f.down == down) return &f;
    return nullptr;
}

int Gcd(int a, int b) { return b == 0 ? a : Gcd(b, a % b); }

// For 44100 to 48000 the key is 44 * 12 / 48 = 11, the common divisor 300 leaves 160/147, and the
// capacity is 6256 - 19 = 6237. A ratio without a filter keeps taps and capacity at 0 and a null
// table.
ResampleCase MakeCase(int inRate, int outRate) {
    ResampleCase c{inRate, outRate, (inRate / 1000 * 12) / (outRate / 1000), 0, 0, 0, false, 0, nullptr};
    const int g = Gcd(inRate, outRate);
    c.up = outRate / g;
    c.down = inRate / g;
    if (const Filter *f = FilterFor(c.up, c.down)) {
        c.taps = f->taps;
        c.table = f->table;
    }
    c.poly = c.up == 160 && c.down == 147;
    // The history holds 6256 samples of the zero-stuffed stream (Fir) or of
    // the input (Poly), the carried ones included.
    c.capacity = c.taps == 0 ? 0 : c.poly ? 6256 - (c.taps - 1) : (6256 - c.taps) / c.up;
    return c;
}

std::vector<ResampleCase> MakeCases() {
    std::vector<ResampleCase> cases;
    for (const ResampleRatePair &pair : kResampleRatePairs)
        cases.push_back(MakeCase(pair.inRate, pair.outRate));
    return cases;
}

} // namespace

// Defined after kFilters, which its initialiser reads. Being const, it keeps pointers from
// ResampleCaseFor valid until the program ends.
const std::vector<ResampleCase> kResampleCases = MakeCases();

const ResampleCase *ResampleCaseFor(int inRate, int outRate) {
    for (const ResampleCase &c : kResampleCases)
        if (c.inRate == inRate && c.outRate == outRate) return &c;
    return nullptr;
}

std::vector<int16_t> ResampleModelTable(const ResampleCase &conversion) {
    const Filter *f = FilterFor(conversion.up, conversion.down);
    return f != nullptr ? f->make() : std::vector<int16_t>{};
}

// The clamp makes the quotient fit 16 bits: 1073741823 gives 32767 and -1073741823 gives -32768.
// An exact sum of 2147483648 wraps to -2147483648 and adds one to both counters, which are never
// reset here.
int16_t ResampleModelOutput(int64_t exact, ResampleModelStats *stats) {
    int64_t acc = exact % 4294967296LL;
    if (acc < 0) acc += 4294967296LL;
    if (acc >= 2147483648LL) acc -= 4294967296LL;
    if (acc != exact) ++stats->wraps;
    if (acc > 1073741823 || acc < -1073741823) ++stats->clamps;
    acc = std::min<int64_t>(std::max<int64_t>(acc, -1073741823), 1073741823);
    // Division truncates toward zero, so negative values need their own floor: -1 gives -(32768 /
    // 32768) = -1, not 0.
    const int64_t q = acc >= 0 ? acc / 32768 : -((-acc + 32767) / 32768);
    return static_cast<int16_t>(q);
}

ResampleModel::ResampleModel(const ResampleCase &conversion, int channels)
    : c_(conversion), channels_(channels), coefs_(ResampleModelTable(conversion)) {
    // A polyphase window ends on the current sample and needs taps - 1 earlier ones; the first
    // zero-stuffed window lies wholly in the carried entries and needs all taps.
    const size_t carried = static_cast<size_t>(c_.poly ? c_.taps - 1 : c_.taps);
    history_[0].assign(carried, 0);
    history_[1].assign(carried, 0);
}

std::vector<int16_t> ResampleModel::Run(const std::vector<int32_t> &src, int frameSamples, ResampleModelStats *stats) {
    std::vector<int16_t> out;
    const int T = c_.taps;
    Frame(src, frameSamples, [&](int, int, const int16_t *c, const int32_t *x) {
        int64_t exact = 0;
        for (int k = 0; k < T; ++k)
            exact += static_cast<int64_t>(c[k]) * x[k];
        out.push_back(ResampleModelOutput(exact, stats));
    });
    return out;
}

std::vector<int16_t> ResampleModel::Run(const std::vector<int16_t> &src, int frameSamples, ResampleModelStats *stats) {
    return Run(std::vector<int32_t>(src.begin(), src.end()), frameSamples, stats);
}

std::vector<std::vector<int32_t>> ResamplePlainFrames(int kind, int frameSamples, int frames, std::mt19937 &rng) {
    std::vector<std::vector<int32_t>> out(static_cast<size_t>(frames), std::vector<int32_t>(frameSamples));
    // Runs on across frames, so the patterns do not restart at a boundary. In interleaved stereo
    // with even frames, kind 3 therefore holds left at 32767 and right at -32767, while kind 2
    // flips both together.
    int64_t e = 0;
    for (auto &frame : out)
        for (int32_t &v : frame) {
            switch (kind) {
            case 0: v = static_cast<int16_t>(rng()); break;
            case 1: v = rng() % 2 ? 32767 : -32768; break;
            case 2: v = (e / 2) % 2 ? -32767 : 32767; break;
            case 3: v = e % 2 ? -32767 : 32767; break;
            default: v = static_cast<int32_t>(rng() % 7) - 3; break;
            }
            ++e;
        }
    return out;
}

std::vector<std::vector<int32_t>> ResampleShapedFrames(const ResampleCase &conversion, int channels, int frameSamples,
                                                       int frames, std::mt19937 &rng) {
    const size_t width = static_cast<size_t>(frameSamples); // an odd stereo count carries one unread sample
    std::vector<int32_t> stream(static_cast<size_t>(frames) * width);
    for (int32_t &v : stream)
        v = rng() % 2 ? 32767 : -32768;
    // Within a frame, targets of one channel share no sample: 112 taps with down = 2 need 56
    // outputs between them, and 22 polyphase outputs advance 22 * 147 / 160 = 20.2 samples, past
    // the 20 taps. The conversion must have a filter, or the stride becomes 0.
    const int stride = conversion.poly ? 22 : (conversion.taps + conversion.down - 1) / conversion.down;
    ResampleModel tracer(conversion, channels);
    int target = 0;
    for (int f = 0; f < frames; ++f) {
        std::vector<int32_t> idx(width);
        // Indices start at 1, so that 0 can mark a stuffed zero or the initial silence.
        for (size_t e = 0; e < width; ++e)
            idx[e] = static_cast<int32_t>(static_cast<size_t>(f) * width + e + 1);
        tracer.Frame(idx, frameSamples, [&](int ch, int i, const int16_t *c, const int32_t *x) {
            if (i % stride != 0) return;
            // Left (and mono, alternately) sums grow positive, right ones negative.
            const bool up = channels == 2 ? ch == 0 : (target++ % 2 == 0);
            for (int k = 0; k < conversion.taps; ++k)
                if (x[k] != 0 && c[k] != 0) stream[static_cast<size_t>(x[k] - 1)] = (c[k] > 0) == up ? 32767 : -32768;
        });
    }
    std::vector<std::vector<int32_t>> out(static_cast<size_t>(frames));
    for (size_t f = 0; f < out.size(); ++f)
        out[f].assign(stream.begin() + static_cast<std::ptrdiff_t>(f * width),
                      stream.begin() + static_cast<std::ptrdiff_t>((f + 1) * width));
    return out;
}

int64_t ResampleFullScaleMaxSum(const ResampleCase &conversion) {
    const std::vector<int16_t> coefs = ResampleModelTable(conversion);
    int64_t best = 0;
    if (conversion.poly) {
        for (int p = 0; p < 160; ++p) {
            int64_t s = 0;
            for (int t = 0; t < 20; ++t)
                s += std::abs(coefs[static_cast<size_t>(p * 20 + t)]);
            best = std::max(best, s);
        }
    } else {
        // Real samples sit up positions apart, so one output meets only coefficients of one
        // remainder r: with 112 taps and up = 6, r = 0 takes the 19 at 0, 6, ... 108.
        for (int r = 0; r < conversion.up; ++r) {
            int64_t s = 0;
            for (int k = r; k < conversion.taps; k += conversion.up)
                s += std::abs(coefs[static_cast<size_t>(k)]);
            best = std::max(best, s);
        }
    }
    return best * 32768;
}

} // namespace audtest
