// The true peak of a signal, as EBU R 128 asks for it and libebur128 measures
// it: the samples interpolated four times (twice from 96 kHz, not at all from
// 192 kHz) by a 49-tap Hann-windowed sinc, and the largest magnitude of what
// comes out or of the samples themselves.  The same filter as libebur128's, in
// float, sixteen outputs at a time in SSE registers (libebur128 takes more
// than ten times as long).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace cli {

class TruePeak {
public:
    TruePeak(int rate, int channels);
    // Interleaved samples of full scale 1 (or 32768, 2^31 for the integer
    // forms); the largest interpolated magnitude over them, full scale 1.
    // The filter's history carries over from one call to the next.
    double add(const float *x, size_t frames);
    double add(const double *x, size_t frames); // filtered in float, as the others
    double add(const int16_t *x, size_t frames);
    double add(const int32_t *x, size_t frames);
    double peak() const { return peak_; } // of everything added

private:
    template <typename T> double addAny(const T *x, size_t frames, float scale);
    int channels_, factor_;
    size_t history_;                               // samples each phase looks back
    std::vector<std::vector<float>> coefficients_; // per phase
    std::vector<std::vector<size_t>> delays_;      // per phase: how far back each coefficient looks
    std::vector<std::vector<float>> signal_;       // per channel: the history, then the block
    std::vector<float> out_;
    double peak_ = 0;
};

} // namespace cli
