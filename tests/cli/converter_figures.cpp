// Measures what every conversion of the library does to a signal, as the
// audproc command line chains them (its list of conversions and its way
// through a rate between: 44100 Hz reaches 8000, 16000 and 32000 Hz through
// 48000 Hz), and prints one line per conversion:
//
//   16000->8000   delay  3.531 ms (28.25 samples)  flat to 3.82 kHz  rejects 41 dB, 6 dB at the edge
//
// delay: the raw output's lag behind the input, from the phase of a 50 Hz tone;
// flat to: the highest tone up to which every tone (25 Hz apart) passes within
//   0.5 dB;
// rejects: the worst ratio, over tones 25 Hz apart, of a tone's power to the
//   power of everything else the conversion makes of it (its aliases and images,
//   and for a tone above the new Nyquist frequency the whole output), leaving
//   out the tones between 1/1.1 and 1.1 times the lower Nyquist frequency;
//   "at the edge" is the worst of those left out.
//
// The command line's help and the README quote these lines; the test
// cli_figures compares them with what this program measures.
//
// With --routes it measures nothing and prints the routes, IN:OUT one a line,
// for the tests that run every one of them through the command line.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "audproc.h"
#include "library_conversions.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

struct Conversion {
    int in, mid, out; // mid 0: one conversion
};

// The library's conversions in the order of its list, then those it makes in two.
std::vector<Conversion> Conversions() {
    std::vector<Conversion> list;
    for (const ResampleRatePair &c : cli::LibraryConversions())
        list.push_back({c.inRate, 0, c.outRate});
    for (int in : cli::LibraryInRates())
        for (int out : cli::LibraryOutRates()) {
            const std::vector<int> way = cli::LibraryWay(in, out);
            if (way.size() == 2) list.push_back({in, way[0], out});
        }
    return list;
}

// One library conversion of a whole mono signal, 10 ms frames, the last one
// padded with zeros: the raw output a host sees.
std::vector<int16_t> Convert(const std::vector<int16_t> &x, int in, int out) {
    const int instants = in / 100;
    AudProcParams p;
    std::memset(&p, 0, sizeof p);
    p.frameBytes = instants * 2;
    p.inRate = in;
    p.inBits = 16;
    p.inChannels = 1;
    p.outRate = out;
    p.outBits = 16;
    p.outChannels = 1;
    AudProcInstance *proc = nullptr;
    if (AudProcOpen(&proc, &p) != 0) {
        std::fprintf(stderr, "AudProcOpen %d->%d refused\n", in, out);
        std::exit(1);
    }
    std::vector<int16_t> frame(instants), y, buffer(static_cast<size_t>(instants) * 6 + 64);
    for (size_t at = 0; at < x.size(); at += instants) {
        for (int k = 0; k < instants; ++k)
            frame[k] = at + k < x.size() ? x[at + k] : 0;
        AudProcInput input{};
        input.inBuffer = frame.data();
        input.outBuffer = buffer.data();
        input.inGain = 16;
        input.outGain = 16;
        AudProcOutput output{};
        if (AudProcess(proc, &input, &output) != 0) std::exit(1);
        y.insert(y.end(), buffer.begin(), buffer.begin() + output.producedBytes / 2);
    }
    AudProcClose(proc);
    return y;
}

std::vector<int16_t> Run(const Conversion &c, const std::vector<int16_t> &x) {
    return c.mid ? Convert(Convert(x, c.in, c.mid), c.mid, c.out) : Convert(x, c.in, c.out);
}

std::vector<int16_t> Tone(int rate, double f, double seconds, double amplitude) {
    std::vector<int16_t> x(static_cast<size_t>(rate * seconds));
    for (size_t n = 0; n < x.size(); ++n)
        x[n] = static_cast<int16_t>(std::lrint(amplitude * std::sin(2 * kPi * f * n / rate)));
    return x;
}

// Least-squares fit of a sin + b cos at f over y[from, to): the tone's
// amplitude and phase, and the power of what is left.
struct Fit {
    double amplitude, phase, residual, total;
};

Fit FitTone(const std::vector<int16_t> &y, int rate, double f, size_t from, size_t to) {
    double ss = 0, cc = 0, sc = 0, ys = 0, yc = 0, yy = 0;
    for (size_t n = from; n < to; ++n) {
        const double w = 2 * kPi * f * n / rate, s = std::sin(w), c = std::cos(w), v = y[n];
        ss += s * s;
        cc += c * c;
        sc += s * c;
        ys += v * s;
        yc += v * c;
        yy += v * v;
    }
    const double det = ss * cc - sc * sc;
    const double a = (ys * cc - yc * sc) / det, b = (yc * ss - ys * sc) / det;
    const double count = static_cast<double>(to - from);
    // y = a sin + b cos = A sin(w + phase)
    Fit fit;
    fit.amplitude = std::hypot(a, b);
    fit.phase = std::atan2(b, a);
    fit.total = yy / count;
    fit.residual = std::max(0.0, (yy - a * ys - b * yc) / count);
    return fit;
}

} // namespace

int main(int argc, char **argv) {
    if (argc == 2 && std::strcmp(argv[1], "--routes") == 0) {
        for (const Conversion &c : Conversions())
            std::printf("%d:%d\n", c.in, c.out);
        return 0;
    }
    for (const Conversion &c : Conversions()) {
        const double seconds = 0.25, amplitude = 16384;
        // Steady part of the output: after 50 ms (every filter has filled),
        // before the end less 50 ms (the tone is still going in).
        const size_t from = static_cast<size_t>(c.out * 0.05), to = static_cast<size_t>(c.out * (seconds - 0.05));

        // Delay: the phase of a 50 Hz tone (20 ms a period, longer than any
        // delay) behind the input's, whose phase at time 0 is 0.
        const double f0 = 50;
        Fit slow = FitTone(Run(c, Tone(c.in, f0, seconds, amplitude)), c.out, f0, from, to);
        double delay = -slow.phase / (2 * kPi * f0);
        if (delay < -0.001) delay += 1 / f0;

        const double nyquist = std::min(c.in, c.mid ? std::min(c.mid, c.out) : c.out) / 2.0;
        const double inputPower = amplitude * amplitude / 2;
        double flatTo = 0, worst = 1e9, edge = 1e9;
        bool flat = true;
        for (double f = 25; f < c.in / 2.0; f += 25) {
            std::vector<int16_t> y = Run(c, Tone(c.in, f, seconds, amplitude));
            double rejection;
            if (f < nyquist) {
                Fit fit = FitTone(y, c.out, f, from, to);
                const double gainDb = 20 * std::log10(fit.amplitude / amplitude);
                if (flat && std::fabs(gainDb) <= 0.5)
                    flatTo = f;
                else
                    flat = false;
                rejection = 10 * std::log10(fit.amplitude * fit.amplitude / 2 / std::max(fit.residual, 1e-9));
            } else {
                Fit fit = FitTone(y, c.out, f, from, to); // fitted only for the output's power
                rejection = 10 * std::log10(inputPower / std::max(fit.total, 1e-9));
            }
            if (f > nyquist / 1.1 && f < nyquist * 1.1)
                edge = std::min(edge, rejection);
            else
                worst = std::min(worst, rejection);
        }
        char name[32];
        std::snprintf(name, sizeof name, "%d->%d", c.in, c.out);
        std::printf("%-13s delay %6.3f ms (%.2f samples)  flat to %.2f kHz  rejects %.0f dB, %.0f dB at the edge\n",
                    name, delay * 1000, delay * c.out, flatTo / 1000, worst, edge);
    }
    return 0;
}
