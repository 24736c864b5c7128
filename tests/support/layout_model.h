// An independent model of the processor's sample layouts: what a frame of
// each layout carries, the narrowing before the converter stage (32-bit slots
// to their upper halves, stereo to mono by halves rounded toward minus
// infinity) and the widening after it, and the whole mode-0 road at equal
// rates.  Values are plain integers; frames are bytes in native order.
#pragma once

#include <cstdint>
#include <vector>

namespace audtest {
namespace layout {

// One side of a mode-0 conversion.
struct Format {
    int32_t bits;     // 16 (samples) or 32 (slots)
    int32_t channels; // 1 or 2
};

struct Pair {
    Format in, out;
};

// The eight pairs the processor accepts.
extern const Pair kPairs[8];

// floor(value / 2^shift), computed by division.
int32_t FloorShift(int64_t value, int shift);

// The 16-bit sample a slot carries in its upper half.
int32_t SlotSample(int32_t slot);

// Stereo to mono: (L >> 1) + (R >> 1), each half rounded toward minus infinity.
int32_t NarrowPair(int32_t left, int32_t right);

// The 16-bit samples of a frame of `bytes` bytes in the given width, all
// channels in order; a remainder smaller than one value is not read.
std::vector<int32_t> Samples(const void *frame, int32_t bytes, int32_t bits);

// The channel count of the converter stage: stereo only when both sides are.
int32_t StageChannels(const Pair &pair);

// Interleaved samples from `from` channels to `to` channels: stereo to mono
// by NarrowPair, mono to stereo by doubling, otherwise unchanged.
std::vector<int32_t> Rechannel(const std::vector<int32_t> &samples, int32_t from, int32_t to);

// 16-bit samples as the bytes of a frame of the given width (slots carry the
// sample in the upper half, zero in the lower).
std::vector<uint8_t> Pack(const std::vector<int32_t> &samples, int32_t bits);

// The samples that enter the converter stage: the input's samples after the
// input gain (16-bit input only), narrowed to the stage's channel count.
std::vector<int32_t> StageInput(const Pair &pair, const void *frame, int32_t bytes, int32_t inGain);

// The output frame made from the converter stage's samples: output gain,
// widening to the output's channel count, packing to its width.
std::vector<uint8_t> StageOutput(const Pair &pair, std::vector<int32_t> stage, int32_t outGain);

// The whole road at equal rates: StageOutput(StageInput(...)).
std::vector<uint8_t> EqualRateRoad(const Pair &pair, const void *frame, int32_t bytes, int32_t inGain, int32_t outGain);

} // namespace layout
} // namespace audtest
