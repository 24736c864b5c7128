// Active speech level, ITU-T P.56 method B: a two-stage envelope of the
// signal's magnitude with a 30 ms time constant, activity at each of 16
// thresholds an octave apart with a 200 ms hangover, and the level at which
// the signal's mean power over its active time lies 15.9 dB above the
// threshold that makes it active.  The envelope is stepped, and the
// activity decided, every millisecond, which changes the level by far less
// than its 0.1 dB (a test holds it to the per-sample form).
#include "speech_level.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace cli {

namespace {
constexpr double kMargin = 15.9; // dB
}

SpeechLevel::SpeechLevel(int rate)
    : step_(std::max(1, rate / 1000)), g_(std::exp(-1.0 / (rate * 0.03))), gStep_(std::pow(g_, step_)),
      hangover_(static_cast<int64_t>(std::llround(rate * 0.2))) {}

void SpeechLevel::add(const int16_t *x, size_t instants, int channels) {
    const size_t width = static_cast<size_t>(channels);
    for (size_t i = 0; i < instants;) {
        const size_t take = std::min(static_cast<size_t>(step_ - pending_), instants - i);
        if (channels == 1) { // in integers, exact and quick
            int64_t magnitudes = 0, squares = 0;
            for (size_t k = i; k < i + take; ++k) {
                const int v = x[k];
                magnitudes += v < 0 ? -v : v;
                squares += v * v;
            }
            sum_ += static_cast<double>(magnitudes);
            energy_ += static_cast<double>(squares);
        } else {
            for (size_t k = i; k < i + take; ++k) {
                double square = 0;
                for (size_t c = 0; c < width; ++c) {
                    const double v = x[k * width + c];
                    square += v * v;
                }
                square /= channels;
                energy_ += square;
                sum_ += std::sqrt(square);
            }
        }
        pending_ += static_cast<int>(take);
        i += take;
        if (pending_ == step_) step();
    }
}

void SpeechLevel::step() {
    // The envelope moves slowly (30 ms): it is stepped once every few
    // instants on their mean magnitude, the first stage as a constant input
    // would move it, the second on the mean of the first's ends.
    const double mean = sum_ / pending_, gk = pending_ == step_ ? gStep_ : std::pow(g_, pending_);
    const double p0 = p_;
    p_ = gk * p_ + (1 - gk) * mean;
    q_ = gk * q_ + (1 - gk) * 0.5 * (p0 + p_);
    look(pending_);
    sum_ = 0;
}

void SpeechLevel::look(int instants) {
    for (int j = 0; j < kThresholds; ++j) {
        if (q_ >= static_cast<double>(1 << j)) {
            active_[j] += instants;
            held_[j] = 0;
        } else if (held_[j] < hangover_) {
            active_[j] += instants;
            held_[j] += instants;
        }
    }
    pending_ = 0;
}

double SpeechLevel::level() const {
    if (pending_ > 0) const_cast<SpeechLevel *>(this)->step();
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
