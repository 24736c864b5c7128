// The active speech level of a signal (ITU-T P.56, method B): the mean power
// over the time the speech is active, which pauses do not lower.
#pragma once

#include <cstddef>
#include <cstdint>

namespace cli {

class SpeechLevel {
public:
    explicit SpeechLevel(int rate);
    // Interleaved 16-bit samples; all channels count alike.
    void add(const int16_t *samples, size_t instants, int channels);
    // dBFS (0 is a full-scale square wave); -inf when nothing was active.
    double level() const;

private:
    static constexpr int kThresholds = 16; // 1, 2, 4 ... 32768
    void step();
    void look(int instants);
    int step_;         // instants between two steps of the envelope: 1 ms
    double g_, gStep_; // per instant, per step
    double p_ = 0, q_ = 0;
    int64_t hangover_;
    int pending_ = 0;   // instants since the last step
    double sum_ = 0;    // of their magnitudes
    double energy_ = 0; // sum of the squares, per instant the mean over the channels
    int64_t active_[kThresholds] = {}, held_[kThresholds] = {};
};

} // namespace cli
