// True peak by polyphase interpolation, a block at a time.
#include "true_peak.h"

#include <algorithm>
#include <cmath>
#include <emmintrin.h>

namespace cli {

namespace {
constexpr int kTaps = 49;
constexpr double kPi = 3.14159265358979323846;
} // namespace

TruePeak::TruePeak(int rate, int channels)
    : channels_(channels), factor_(rate < 96000    ? 4
                                   : rate < 192000 ? 2
                                                   : 1),
      signal_(static_cast<size_t>(channels)) {
    coefficients_.resize(static_cast<size_t>(factor_));
    delays_.resize(static_cast<size_t>(factor_));
    history_ = factor_ == 1 ? 0 : (kTaps + factor_ - 1) / factor_;
    if (factor_ == 1) return; // from 192 kHz on the samples are the peak
    for (int j = 0; j < kTaps; ++j) {
        // sinc at the factor's spacing, under a Hann window; coefficients that
        // are zero (every factor-th but the middle one) are left out.
        const double m = j - (kTaps - 1) / 2.0;
        double c = std::fabs(m) > 1e-6 ? std::sin(m * kPi / factor_) / (m * kPi / factor_) : 1.0;
        c *= 0.5 * (1 - std::cos(2 * kPi * j / (kTaps - 1)));
        if (std::fabs(c) <= 1e-6) continue;
        coefficients_[static_cast<size_t>(j % factor_)].push_back(static_cast<float>(c));
        delays_[static_cast<size_t>(j % factor_)].push_back(static_cast<size_t>(j / factor_));
    }
    for (std::vector<float> &s : signal_)
        s.assign(history_, 0.0f);
}

namespace {

// |v|, four lanes at a time.
inline __m128 Magnitude(__m128 v) { return _mm_andnot_ps(_mm_set1_ps(-0.0f), v); }

// The largest of four lanes.
float Largest(__m128 v) {
    float lanes[4];
    _mm_storeu_ps(lanes, v);
    return std::max(std::max(lanes[0], lanes[1]), std::max(lanes[2], lanes[3]));
}

} // namespace

template <typename T> double TruePeak::addAny(const T *x, size_t frames, float scale) {
    constexpr size_t kBlock = 16; // outputs worked on together: four SSE registers
    const size_t channels = static_cast<size_t>(channels_);
    __m128 top = _mm_setzero_ps();
    for (size_t c = 0; c < channels; ++c) {
        std::vector<float> &s = signal_[c];
        s.resize(history_ + frames + kBlock); // a tail of zeros, for the last block
        for (size_t n = 0; n < frames; ++n)
            s[history_ + n] = static_cast<float>(x[n * channels + c]) * scale;
        std::fill(s.end() - kBlock, s.end(), 0.0f);
        const float *now = s.data() + history_;
        // The samples themselves count too: the interpolation is late by its
        // filter's delay, and over a few samples it has not caught up.
        for (size_t n = 0; n < frames; n += 4) // the tail's zeros change no maximum
            top = _mm_max_ps(top, Magnitude(_mm_loadu_ps(now + n)));
        for (size_t f = 0; factor_ > 1 && f < coefficients_.size(); ++f) {
            const std::vector<float> &k = coefficients_[f];
            const std::vector<size_t> &d = delays_[f];
            for (size_t n = 0; n < frames; n += kBlock) {
                __m128 a0 = _mm_setzero_ps(), a1 = a0, a2 = a0, a3 = a0;
                for (size_t t = 0; t < k.size(); ++t) {
                    const __m128 kt = _mm_set1_ps(k[t]);
                    const float *in = now + n - d[t];
                    a0 = _mm_add_ps(a0, _mm_mul_ps(kt, _mm_loadu_ps(in)));
                    a1 = _mm_add_ps(a1, _mm_mul_ps(kt, _mm_loadu_ps(in + 4)));
                    a2 = _mm_add_ps(a2, _mm_mul_ps(kt, _mm_loadu_ps(in + 8)));
                    a3 = _mm_add_ps(a3, _mm_mul_ps(kt, _mm_loadu_ps(in + 12)));
                }
                if (n + kBlock <= frames) {
                    top = _mm_max_ps(top, _mm_max_ps(_mm_max_ps(Magnitude(a0), Magnitude(a1)),
                                                     _mm_max_ps(Magnitude(a2), Magnitude(a3))));
                } else {
                    // Outputs past the block's end are partial sums over the
                    // zeros after it: only those before it count.
                    float out[kBlock];
                    _mm_storeu_ps(out, a0);
                    _mm_storeu_ps(out + 4, a1);
                    _mm_storeu_ps(out + 8, a2);
                    _mm_storeu_ps(out + 12, a3);
                    float m = 0;
                    for (size_t i = 0; i < frames - n; ++i)
                        m = std::max(m, std::fabs(out[i]));
                    top = _mm_max_ps(top, _mm_set1_ps(m));
                }
            }
        }
        // The last samples are the next block's history.
        std::copy(s.begin() + static_cast<std::ptrdiff_t>(frames),
                  s.begin() + static_cast<std::ptrdiff_t>(frames + history_), s.begin());
        s.resize(history_);
    }
    const double m = Largest(top);
    peak_ = std::max(peak_, m);
    return m;
}

double TruePeak::add(const float *x, size_t frames) { return addAny(x, frames, 1.0f); }
double TruePeak::add(const double *x, size_t frames) { return addAny(x, frames, 1.0f); }
double TruePeak::add(const int16_t *x, size_t frames) { return addAny(x, frames, 1.0f / 32768); }
double TruePeak::add(const int32_t *x, size_t frames) { return addAny(x, frames, 1.0f / 2147483648.0f); }

} // namespace cli
