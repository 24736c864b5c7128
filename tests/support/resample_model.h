// An independent model of the sample-rate converter for the tests: for every
// conversion of the library's list (resample_rates.h) its own facts (ratio
// key, L, M, taps, the filter, the largest frame), its own recomputation of
// the filter tables from their formulas, and the process calls as their
// steps read, on a history that holds the zero-stuffed stream itself and
// with every product evaluated.  It shares no code or table with the
// library but the list of pairs of rates.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

namespace audtest {

struct ResampleCase {
    int inRate, outRate;
    int key;           // (inRate / 1000 * 12) / (outRate / 1000)
    int up, down;      // the ratio outRate / inRate in lowest terms
    int taps;          // 0 when the model knows no filter for the ratio
    bool poly;         // 44100 -> 48000's polyphase filter rather than a zero-stuffing one
    int capacity;      // largest frame per channel the converter takes
    const char *table; // the name of the library's table for it
};

// The conversions of the library's list, in its order.
extern const std::vector<ResampleCase> kResampleCases;

// The case of a pair of rates, or null.
const ResampleCase *ResampleCaseFor(int inRate, int outRate);

// The filter table of a conversion recomputed from its formula: 112 taps, 60
// (the 2/3 and 3/2 tables, without their four zeros) or 160 rows of 20.
std::vector<int16_t> ResampleModelTable(const ResampleCase &conversion);

struct ResampleModelStats {
    int64_t wraps = 0;  // sums whose exact value left the 32-bit range
    int64_t clamps = 0; // wrapped sums beyond +-(2^30 - 1)
};

// The output conversion of an exact sum: wrap to 32 bits, clamp to
// +-(2^30 - 1), floor(acc / 32768).
int16_t ResampleModelOutput(int64_t exact, ResampleModelStats *stats);

// One converter.  Element type int32_t, so that the same walk can carry
// sample indices (ResampleShapedFrames) instead of samples.
class ResampleModel {
public:
    ResampleModel(const ResampleCase &conversion, int channels);

    // One call on frameSamples values (interleaved for stereo): emit(channel,
    // output, coefs, window) for every output, coefficient k meeting window[k].
    template <class Emit> int Frame(const std::vector<int32_t> &src, int frameSamples, Emit emit);

    // One call; the outputs, interleaved for stereo.
    std::vector<int16_t> Run(const std::vector<int32_t> &src, int frameSamples, ResampleModelStats *stats);
    std::vector<int16_t> Run(const std::vector<int16_t> &src, int frameSamples, ResampleModelStats *stats);

    int phase() const { return phase_; }

private:
    const ResampleCase &c_;
    int channels_;
    int phase_ = 0;
    std::vector<int16_t> coefs_;
    std::vector<int32_t> history_[2];
};

// Inputs for comparing a converter with the model.  Plain kinds: 0 uniform
// random, 1 random full-scale signs, 2 +-32767 alternating per pair, 3 +-32767
// alternating per sample, 4 small values (sums near 0 give 0 and -1).
std::vector<std::vector<int32_t>> ResamplePlainFrames(int kind, int frameSamples, int frames, std::mt19937 &rng);

// Full-scale frames whose samples follow the signs of the coefficients they
// meet at every few outputs, so that sums wrap past 2^31 and clamp past 2^30
// wherever the table allows.
std::vector<std::vector<int32_t>> ResampleShapedFrames(const ResampleCase &conversion, int channels, int frameSamples,
                                                       int frames, std::mt19937 &rng);

// The largest sum of |coefficient| over the taps of one output that meet real
// samples, times 32768: a sum past 2^31 can only wrap when this exceeds it.
int64_t ResampleFullScaleMaxSum(const ResampleCase &conversion);

// ---------------------------------------------------------------------------

template <class Emit> int ResampleModel::Frame(const std::vector<int32_t> &src, int frameSamples, Emit emit) {
    const int L = c_.up, M = c_.down, T = c_.taps;
    const int n = channels_ == 2 ? frameSamples >> 1 : frameSamples;
    int o = 0;
    if (!c_.poly) {
        const int d = n * L;
        for (int ch = 0; ch < channels_; ++ch) {
            std::vector<int32_t> &h = history_[ch];
            h.resize(static_cast<size_t>(T + d));
            for (int p = T; p < T + d; ++p)
                h[static_cast<size_t>(p)] = 0;
            for (int j = 0; j < n; ++j)
                h[static_cast<size_t>(T + j * L)] = src[static_cast<size_t>(channels_ * j + ch)];
        }
        const int c = d >= 1 ? (d + M - 1) / M : 0;
        for (int i = 0; i < c; ++i)
            for (int ch = 0; ch < channels_; ++ch)
                emit(ch, i, coefs_.data(), &history_[ch][static_cast<size_t>(M * i)]);
        o = c;
        for (int ch = 0; ch < channels_; ++ch)
            history_[ch].erase(history_[ch].begin(), history_[ch].begin() + d);
    } else {
        for (int ch = 0; ch < channels_; ++ch) {
            std::vector<int32_t> &h = history_[ch];
            h.resize(static_cast<size_t>(T - 1 + n));
            for (int j = 0; j < n; ++j)
                h[static_cast<size_t>(T - 1 + j)] = src[static_cast<size_t>(channels_ * j + ch)];
        }
        int p = phase_;
        for (int j = 0; j < n; ++j) {
            while (p < L) {
                for (int ch = 0; ch < channels_; ++ch)
                    emit(ch, o, coefs_.data() + p * T, &history_[ch][static_cast<size_t>(j)]);
                ++o;
                p += M;
            }
            p -= L;
        }
        phase_ = p;
        for (int ch = 0; ch < channels_; ++ch)
            history_[ch].erase(history_[ch].begin(), history_[ch].begin() + n);
    }
    return o * channels_;
}

} // namespace audtest
