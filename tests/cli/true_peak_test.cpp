// The command line's true peak (tools/audproc/true_peak.cpp) against
// libebur128's own, frame by frame, on random signals and tones at the rates
// where the interpolation changes (4 times below 96 kHz, twice below 192 kHz,
// none above), mono and stereo, frames of random lengths, float and 16-bit
// input: the same to within float rounding.
#include <ebur128.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "true_peak.h"

int main() {
    std::mt19937 random(7);
    int failures = 0;
    for (int rate : {8000, 44100, 48000, 95999, 96000, 191999, 192000}) {
        for (int channels : {1, 2}) {
            ebur128_state *reference = ebur128_init(static_cast<unsigned>(channels), static_cast<unsigned long>(rate),
                                                    EBUR128_MODE_TRUE_PEAK);
            cli::TruePeak mine(rate, channels);
            double worst = 0;
            for (int frame = 0; frame < 300; ++frame) {
                const size_t n = 1 + random() % 3000;
                std::vector<float> x(n * static_cast<size_t>(channels));
                std::vector<int16_t> s(x.size());
                // Noise, a tone near the Nyquist frequency, or full-scale steps.
                const int kind = frame % 3;
                for (size_t k = 0; k < x.size(); ++k) {
                    const double v = kind == 0   ? std::normal_distribution<double>(0, 0.25)(random)
                                     : kind == 1 ? 0.9 * std::sin(3.0 * static_cast<double>(k / channels) + channels)
                                                 : (random() % 2 ? 1.0 : -1.0);
                    s[k] = static_cast<int16_t>(std::lrint(std::fmax(-32768.0, std::fmin(32767.0, v * 32768))));
                    x[k] = s[k] / 32768.0f;
                }
                double want = 0, got;
                if (frame % 2) {
                    ebur128_add_frames_float(reference, x.data(), n);
                    got = mine.add(x.data(), n);
                } else {
                    ebur128_add_frames_short(reference, s.data(), n);
                    got = mine.add(s.data(), n);
                }
                for (int c = 0; c < channels; ++c) {
                    double v = 0;
                    ebur128_prev_true_peak(reference, static_cast<unsigned>(c), &v);
                    want = std::fmax(want, v);
                }
                worst = std::fmax(worst, std::fabs(got - want));
            }
            double file = 0;
            for (int c = 0; c < channels; ++c) {
                double v = 0;
                ebur128_true_peak(reference, static_cast<unsigned>(c), &v);
                file = std::fmax(file, v);
            }
            worst = std::fmax(worst, std::fabs(mine.peak() - file));
            ebur128_destroy(&reference);
            const bool ok = worst < 1e-5;
            std::printf("%6d Hz, %d channel(s): largest difference %.2e%s\n", rate, channels, worst,
                        ok ? "" : "  FAIL");
            failures += !ok;
        }
    }
    return failures ? 1 : 0;
}
