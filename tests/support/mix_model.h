// The mixer's model for the tests: frames laid out in one block of memory, a
// slow mix that takes the order of writes literally, and a builder of random
// layouts (separate buffers, or every overlap that the order of writes
// allows).  Written from the mixer's rules alone; it uses none of the
// library's code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <random>
#include <vector>

#include "audproc.h"

namespace audtest {

constexpr int kMixChannels = 32;

// One frame in one block of memory: inputs, total and own outputs are byte
// offsets into it, so buffers can sit at odd addresses and overlap, and a
// comparison of the whole block after a call proves that nothing outside the
// outputs (guard bytes around every buffer, anything at or past count) was
// written.
struct MixLayout {
    uint32_t mode = 0;
    uint32_t mask = 0;
    uint32_t count = 0;
    size_t in[kMixChannels] = {};
    size_t out[kMixChannels] = {};
    uint32_t weight[kMixChannels] = {};
    size_t total = 0;
    std::vector<uint8_t> memory;

    size_t Elem() const { return mode == 0 ? 2 : 4; }
    size_t Bytes() const { return Elem() * count; }
    bool On(int c) const { return (mask >> c & 1u) != 0; }
};

// Sample k of the buffer at byte offset off, little-endian, of the layout's
// sample width.
int64_t MixGet(const MixLayout &f, const std::vector<uint8_t> &mem, size_t off, uint32_t k);
void MixPut(const MixLayout &f, std::vector<uint8_t> &mem, size_t off, uint32_t k, int64_t value);

// The block after the mix.  The sums are exact; mode 0 reduces them modulo
// 2^32 to the signed 32-bit range, divides by 256 rounding toward minus
// infinity and clamps to 16 bits, mode 1 clamps to 32 bits.  It works on the
// memory itself, one step after another: sums over the inputs as they were,
// the whole total, then each active channel's own output in ascending
// channel order, sample by sample, reading that channel's input again from
// the memory as it stands at that moment.
std::vector<uint8_t> MixModel(const MixLayout &f);

// Builds the AudMixFrame of the layout over a copy of its memory (inactive
// entries of inputs and outputs null), calls mix with it and returns the
// copy afterwards; *status receives what mix returned.
typedef std::function<int32_t(const AudMixFrame &frame)> MixCall;
std::vector<uint8_t> MixOnCopy(const MixLayout &f, const MixCall &mix, int32_t *status);

// Random layouts.  Regions are appended one after another behind gaps of 1
// to 8 samples plus 0 to 3 bytes, so every buffer has bytes on both sides
// that must stay as they are, and most sit at addresses that are not even
// sample-aligned.
class MixLayoutBuilder {
public:
    MixLayoutBuilder(std::mt19937 &rng, uint32_t mode, uint32_t mask, uint32_t count);

    // Separate buffers for everything.
    void PlaceSeparate();

    // Every overlap that the order of writes allows, placed adversarially
    // for kernels that work in blocks: outputs over their own input exactly,
    // over the inputs of lower channels, over the total and over lower
    // channels' outputs, at byte shifts that straddle the vector widths in
    // either direction.  How the inputs are shared:
    enum class Inputs {
        kSeparate, // one buffer each
        kSome,     // now and then the buffer of a lower channel
        kAll,      // one buffer for all, the highest channel's output over it
    };
    void PlaceOverlapping(Inputs inputs);

    // The block full of random bytes, then each input's samples random,
    // drawn from extreme values or all at full scale, and each weight random
    // or an extreme one (high half random: it must not matter).
    void Fill();

    MixLayout &layout() { return f_; }

private:
    size_t Fresh();
    long Shift();
    bool Allowed(size_t a, size_t off) const;

    std::mt19937 &rng_;
    MixLayout f_;
    std::vector<int> active_;
};

} // namespace audtest
