// Active speech level, ITU-T P.56 method B: a two-stage envelope of the
// signal's magnitude with a 30 ms time constant, activity at each of 16
// thresholds an octave apart with a 200 ms hangover, and the level at which
// the signal's mean power over its active time lies 15.9 dB above the
// threshold that makes it active.
#include "speech_level.h"

#include <cmath>

namespace cli {

namespace {
constexpr double kMargin = 15.9; // dB
}

SpeechLevel::SpeechLevel(int rate)
    : g_(std::exp(-1.0 / (rate * 0.03))), hangover_(static_cast<int64_t>(std::llround(rate * 0.2))) {}

void SpeechLevel::add(const int16_t *x, size_t instants, int channels) {
    for (size_t i = 0; i < instants; ++i) {
        double square = 0;
        for (int c = 0; c < channels; ++c) {
            const double v = x[i * static_cast<size_t>(channels) + static_cast<size_t>(c)];
            square += v * v;
        }
        square /= channels;
        energy_ += square;
        p_ = g_ * p_ + (1 - g_) * std::sqrt(square);
        q_ = g_ * q_ + (1 - g_) * p_;
        for (int j = 0; j < kThresholds; ++j) {
            if (q_ >= static_cast<double>(1 << j)) {
                ++active_[j];
                held_[j] = 0;
            } else if (held_[j] < hangover_) {
                ++active_[j];
                ++held_[j];
            }
        }
    }
}

double SpeechLevel::level() const {
    double previousA = 0, previousD = 0;
    for (int j = 0; j < kThresholds; ++j) {
        if (active_[j] == 0 || energy_ <= 0) break;
        const double a = 10 * std::log10(energy_ / static_cast<double>(active_[j])); // dB of 16-bit units
        const double d = a - 20 * std::log10(static_cast<double>(1 << j));
        if (d <= kMargin) {
            // Between the threshold before and this one, where the margin is crossed.
            const double level = j == 0 ? a : previousA + (previousD - kMargin) / (previousD - d) * (a - previousA);
            return level - 10 * std::log10(1073741824.0); // to dBFS: full-scale square wave 0 dB
        }
        previousA = a;
        previousD = d;
    }
    // Never 15.9 dB above a threshold it reaches: the loudest it was active at.
    return previousD > 0 ? previousA - 10 * std::log10(1073741824.0) : -INFINITY;
}

} // namespace cli
