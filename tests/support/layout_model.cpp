/*
 * Carries a frame from bytes to converter samples and back. StageInput unpacks, applies the input
 * gain to 16-bit input and narrows; StageOutput applies the output gain, widens and packs. Both
 * take the channel count from StageChannels, so the two halves agree when EqualRateRoad chains
 * them.
 */
#include "layout_model.h"

#include <cstring>

#include "gain_model.h"

namespace audtest {
namespace layout {

const Pair kPairs[8] = {
    {{16, 1}, {16, 1}}, {{16, 2}, {16, 2}}, {{16, 1}, {16, 2}}, {{16, 1}, {32, 2}},
    {{16, 2}, {32, 2}}, {{16, 2}, {16, 1}}, {{32, 2}, {16, 2}}, {{32, 2}, {16, 1}},
};

int32_t FloorShift(int64_t value, int shift) {
    const int64_t d = int64_t{1} << shift;
    int64_t q = value / d;
    // Corrects truncation toward zero: -3 shifted by 1 gives -1 with a remainder, then -2.
    if (value % d != 0 && value < 0) q -= 1;
    return static_cast<int32_t>(q);
}

int32_t SlotSample(int32_t slot) { return FloorShift(slot, 16); }

// Each half is rounded before the addition, so 3 and 5 give 1 + 2 = 3, not 4.
int32_t NarrowPair(int32_t left, int32_t right) { return FloorShift(left, 1) + FloorShift(right, 1); }

std::vector<int32_t> Samples(const void *frame, int32_t bytes, int32_t bits) {
    std::vector<int32_t> out;
    const auto *p = static_cast<const uint8_t *>(frame);
    const int32_t width = bits / 8;
    for (int32_t at = 0; at + width <= bytes; at += width) {
        if (width == 2) {
            // Copied out as bytes, because the frame pointer need not be aligned for the value.
            int16_t v;
            std::memcpy(&v, p + at, 2);
            out.push_back(v);
        } else {
            int32_t v;
            std::memcpy(&v, p + at, 4);
            out.push_back(SlotSample(v));
        }
    }
    return out;
}

int32_t StageChannels(const Pair &pair) { return pair.in.channels == 2 && pair.out.channels == 2 ? 2 : 1; }

std::vector<int32_t> Rechannel(const std::vector<int32_t> &samples, int32_t from, int32_t to) {
    std::vector<int32_t> out;
    if (from == 2 && to == 1) {
        // An odd last sample has no partner and is dropped.
        for (size_t i = 0; i + 1 < samples.size(); i += 2)
            out.push_back(NarrowPair(samples[i], samples[i + 1]));
    } else if (from == 1 && to == 2) {
        for (int32_t s : samples) {
            out.push_back(s);
            out.push_back(s);
        }
    } else {
        out = samples;
    }
    return out;
}

std::vector<uint8_t> Pack(const std::vector<int32_t> &samples, int32_t bits) {
    const size_t width = static_cast<size_t>(bits / 8);
    std::vector<uint8_t> out(samples.size() * width);
    for (size_t i = 0; i < samples.size(); ++i) {
        if (width == 2) {
            const int16_t v = static_cast<int16_t>(samples[i]);
            std::memcpy(out.data() + 2 * i, &v, 2);
        } else {
            // Shifted as unsigned, so that a negative sample moves up bit for bit: -1 becomes
            // 0xFFFF0000.
            const uint32_t v = static_cast<uint32_t>(samples[i]) << 16;
            std::memcpy(out.data() + 4 * i, &v, 4);
        }
    }
    return out;
}

std::vector<int32_t> StageInput(const Pair &pair, const void *frame, int32_t bytes, int32_t inGain) {
    std::vector<int32_t> samples = Samples(frame, bytes, pair.in.bits);
    // The gain comes before the narrowing: it rounds and clamps each sample, so the other order
    // could give different results.
    if (pair.in.bits == 16) gain::ScaleAll(samples, inGain);
    return Rechannel(samples, pair.in.channels, StageChannels(pair));
}

std::vector<uint8_t> StageOutput(const Pair &pair, std::vector<int32_t> stage, int32_t outGain) {
    // Unlike the input gain, this one applies at both widths. The vector is the function's own
    // copy, so the caller's samples stay as they were.
    gain::ScaleAll(stage, outGain);
    return Pack(Rechannel(stage, StageChannels(pair), pair.out.channels), pair.out.bits);
}

std::vector<uint8_t> EqualRateRoad(const Pair &pair, const void *frame, int32_t bytes, int32_t inGain,
                                   int32_t outGain) {
    return StageOutput(pair, StageInput(pair, frame, bytes, inGain), outGain);
}

} // namespace layout
} // namespace audtest
