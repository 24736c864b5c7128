// The command line's active speech level (tools/audproc/speech_level.cpp),
// which steps its envelope every few instants, against ITU-T P.56 method B
// sample by sample, on bursts of tones and noise with pauses, at levels from
// -10 to -50 dBFS, mono and stereo, in blocks of random lengths: within 0.1 dB.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

#include "speech_level.h"

namespace {

// P.56 method B as written: every instant its envelope and its activity.
double Reference(const std::vector<int16_t> &x, int rate, int channels) {
    const double g = std::exp(-1.0 / (rate * 0.03));
    const int64_t hangover = std::llround(rate * 0.2);
    double p = 0, q = 0, energy = 0;
    std::vector<int64_t> active(16, 0), held(16, 0);
    for (size_t i = 0; i < x.size() / channels; ++i) {
        double square = 0;
        for (int c = 0; c < channels; ++c)
            square += static_cast<double>(x[i * channels + c]) * x[i * channels + c];
        square /= channels;
        energy += square;
        p = g * p + (1 - g) * std::sqrt(square);
        q = g * q + (1 - g) * p;
        for (int j = 0; j < 16; ++j) {
            if (q >= (1 << j)) {
                ++active[j];
                held[j] = 0;
            } else if (held[j] < hangover) {
                ++active[j];
                ++held[j];
            }
        }
    }
    double a0 = 0, d0 = 0;
    for (int j = 0; j < 16 && active[j] > 0; ++j) {
        const double a = 10 * std::log10(energy / active[j]), d = a - 20 * std::log10(1 << j);
        if (d <= 15.9) return (j == 0 ? a : a0 + (d0 - 15.9) / (d0 - d) * (a - a0)) - 10 * std::log10(1073741824.0);
        a0 = a;
        d0 = d;
    }
    return d0 > 0 ? a0 - 10 * std::log10(1073741824.0) : -INFINITY;
}

} // namespace

int main() {
    std::mt19937 random(11);
    int failures = 0;
    for (int rate : {8000, 16000, 48000}) {
        for (int channels : {1, 2}) {
            for (double db : {-10.0, -20.0, -30.0, -40.0, -50.0}) {
                // Bursts of 50 to 800 ms after pauses of 20 to 600 ms.
                std::vector<int16_t> x;
                const double amplitude = 32768 * std::pow(10, db / 20);
                for (int burst = 0; burst < 12; ++burst) {
                    x.resize(x.size() + static_cast<size_t>((20 + random() % 580) * rate / 1000 * channels), 0);
                    const size_t n = static_cast<size_t>((50 + random() % 750) * rate / 1000);
                    const double f = 100 + random() % 3000;
                    for (size_t i = 0; i < n; ++i)
                        for (int c = 0; c < channels; ++c)
                            x.push_back(static_cast<int16_t>(
                                std::lrint(amplitude * (0.6 * std::sin(2 * 3.14159265358979 * f * i / rate + c) +
                                                        0.3 * std::normal_distribution<double>(0, 1)(random)))));
                }
                cli::SpeechLevel level(rate);
                for (size_t at = 0; at < x.size() / channels;) {
                    const size_t n = std::min<size_t>(1 + random() % 2000, x.size() / channels - at);
                    level.add(x.data() + at * channels, n, channels);
                    at += n;
                }
                const double want = Reference(x, rate, channels), got = level.level();
                const bool ok = std::fabs(got - want) <= 0.1;
                std::printf("%5d Hz, %d channel(s), bursts at %.0f dBFS: %.2f dBFS, P.56 %.2f dBFS%s\n", rate, channels,
                            db, got, want, ok ? "" : "  FAIL");
                failures += !ok;
            }
        }
    }
    return failures ? 1 : 0;
}
