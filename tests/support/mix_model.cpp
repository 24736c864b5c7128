/*
 * Models a mix on one flat byte buffer in which inputs, outputs and total are byte offsets and may
 * overlap. MixLayoutBuilder first places the regions, then fills them with values and weights;
 * MixModel computes the expected buffer, and MixOnCopy runs a given mix call on an equal copy.
 * Both return the whole buffer, so bytes outside the outputs can be compared too. The order of
 * reads and writes in MixModel decides which overlaps the builder may produce.
 */
#include "mix_model.h"

#include <algorithm>
#include <climits>

namespace audtest {

// Assembles the element from single bytes, lowest first, so the offset needs no alignment. The
// sign bit is then subtracted at its weight: in mode 0, 0x8001 gives 1 - 32768 = -32767.
int64_t MixGet(const MixLayout &f, const std::vector<uint8_t> &mem, size_t off, uint32_t k) {
    uint32_t u = 0;
    for (size_t i = 0; i < f.Elem(); ++i)
        u |= static_cast<uint32_t>(mem[off + f.Elem() * k + i]) << (8 * i);
    if (f.mode == 0) return static_cast<int64_t>(u & 0x7FFFu) - static_cast<int64_t>(u & 0x8000u);
    return static_cast<int64_t>(u & 0x7FFFFFFFu) - static_cast<int64_t>(u & 0x80000000u);
}

// Stores only the low bytes, so a value too wide for the element wraps instead of clamping.
void MixPut(const MixLayout &f, std::vector<uint8_t> &mem, size_t off, uint32_t k, int64_t value) {
    const uint64_t u = static_cast<uint64_t>(value);
    for (size_t i = 0; i < f.Elem(); ++i)
        mem[off + f.Elem() * k + i] = static_cast<uint8_t>(u >> (8 * i));
}

namespace {

// floor(v / d) for d > 0, on exact values.
int64_t FloorDiv(int64_t v, int64_t d) { return (v - ((v % d + d) % d)) / d; }

int64_t Clamp(int64_t v, int64_t lo, int64_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Mode 1 clamps the exact sum. Otherwise the sum first wraps to a signed 32-bit value, then is
// divided by 256 and clamped, so an overflow can change sign: 2^31 wraps to -2^31 and ends as
// -32768.
int64_t Output(uint32_t mode, int64_t sum) {
    if (mode == 1) return Clamp(sum, INT32_MIN, INT32_MAX);
    const int64_t two32 = int64_t(1) << 32;
    int64_t wrapped = sum - FloorDiv(sum, two32) * two32; // 0 .. 2^32 - 1
    if (wrapped >= two32 / 2) wrapped -= two32;
    return Clamp(FloorDiv(wrapped, 256), -32768, 32767);
}

} // namespace

std::vector<uint8_t> MixModel(const MixLayout &f) {
    std::vector<uint8_t> mem = f.memory;
    // In mode 0 the low half of the weight is read as signed, so 0xFFFF weighs -1; in other modes
    // the weight is ignored. Samples come from the working copy, so a term read after a write sees
    // what was written.
    auto term = [&](int c, uint32_t k) {
        const int64_t low = f.weight[c] & 0xFFFFu;
        const int64_t w = f.mode == 0 ? (low >= 0x8000 ? low - 0x10000 : low) : 1;
        return w * MixGet(f, mem, f.in[c], k);
    };
    std::vector<int64_t> sum(f.count, 0);
    for (int c = 0; c < kMixChannels; ++c) {
        if (!f.On(c)) continue;
        for (uint32_t k = 0; k < f.count; ++k)
            sum[k] += term(c, k);
    }
    // The sums are complete before this first write. The total must still not cover an active
    // input, because the next loop reads the inputs again.
    for (uint32_t k = 0; k < f.count; ++k)
        MixPut(f, mem, f.total, k, Output(f.mode, sum[k]));
    // Each output is the sum without the channel's own term. Channels go in ascending order, so
    // where outputs overlap the higher channel's bytes remain.
    for (int c = 0; c < kMixChannels; ++c) {
        if (!f.On(c)) continue;
        for (uint32_t k = 0; k < f.count; ++k)
            MixPut(f, mem, f.out[c], k, Output(f.mode, sum[k] - term(c, k)));
    }
    return mem;
}

std::vector<uint8_t> MixOnCopy(const MixLayout &f, const MixCall &mix, int32_t *status) {
    std::vector<uint8_t> mem = f.memory;
    AudMixInput inputs[kMixChannels];
    AudMixOutput outputs[kMixChannels];
    AudMixInput *inputPtrs[kMixChannels] = {};   // inactive entries stay null:
    AudMixOutput *outputPtrs[kMixChannels] = {}; // they must not be read
    for (int c = 0; c < kMixChannels; ++c) {
        if (!f.On(c)) continue;
        // These pointers hold only while the copy is not resized.
        inputs[c] = {mem.data() + f.in[c], f.weight[c]};
        outputs[c] = {mem.data() + f.out[c]};
        inputPtrs[c] = &inputs[c];
        outputPtrs[c] = &outputs[c];
    }
    AudMixOutput total = {mem.data() + f.total};
    const AudMixFrame frame = {f.mode, inputPtrs, f.mask, outputPtrs, &total, f.count};
    *status = mix(frame);
    return mem;
}

MixLayoutBuilder::MixLayoutBuilder(std::mt19937 &rng, uint32_t mode, uint32_t mask, uint32_t count) : rng_(rng) {
    f_.mode = mode;
    f_.mask = mask;
    f_.count = count;
    // The active list comes out in ascending channel order, which Allowed relies on to find the
    // inputs still to be read.
    for (int c = 0; c < kMixChannels; ++c) {
        if (f_.On(c)) active_.push_back(c);
    }
}

size_t MixLayoutBuilder::Fresh() {
    // Starts past everything placed so far, after a gap of 1 to 8 elements plus 0 to 3 bytes, so
    // the region overlaps no earlier one and may be misaligned.
    const size_t off = f_.memory.size() + f_.Elem() * (1 + rng_() % 8) + rng_() % 4;
    f_.memory.resize(off + f_.Bytes());
    return off;
}

void MixLayoutBuilder::PlaceSeparate() {
    for (int c : active_) {
        f_.in[c] = Fresh();
        f_.out[c] = Fresh();
    }
    f_.total = Fresh();
    f_.memory.resize(f_.memory.size() + 8);
}

// A signed byte shift: 0, one that straddles a vector width, or anything up
// to the frame's length.
long MixLayoutBuilder::Shift() {
    static const long kShifts[] = {1, 2, 3, 4, 5, 7, 8, 9, 14, 15, 16, 17, 18, 30, 31, 32, 33, 34, 63, 64, 65};
    const long bytes = static_cast<long>(f_.Bytes());
    long s;
    switch (rng_() % 4) {
    case 0: s = 0; break;
    // An empty frame would make this a remainder by zero.
    case 1: s = bytes == 0 ? 0 : static_cast<long>(rng_() % static_cast<unsigned long>(bytes)); break;
    default: s = kShifts[rng_() % (sizeof kShifts / sizeof kShifts[0])]; break;
    }
    return rng_() % 2 == 0 ? s : -s;
}

void MixLayoutBuilder::PlaceOverlapping(Inputs inputs) {
    f_.memory.resize(f_.memory.size() + 128); // room for negative shifts
    // Reserved only when all channels share one input.
    const size_t shared = inputs == Inputs::kAll ? Fresh() : 0;
    for (size_t a = 0; a < active_.size(); ++a) {
        const int c = active_[a];
        if (inputs == Inputs::kAll) {
            f_.in[c] = shared;
        } else if (inputs == Inputs::kSome && a > 0 && rng_() % 4 == 0) {
            // Picks among the a inputs already placed, hence the test for a > 0.
            f_.in[c] = f_.in[active_[rng_() % a]];
        } else {
            f_.in[c] = Fresh();
        }
    }
    f_.total = Fresh();
    for (size_t a = 0; a < active_.size(); ++a) {
        const int c = active_[a];
        // The fallback if no attempt below is allowed; it also gives the last anchor case a valid
        // offset when it picks this same channel.
        f_.out[c] = Fresh();
        // With one shared input, only the last active channel may write over it, since the others
        // would destroy what later channels still read.
        if (inputs == Inputs::kAll && a + 1 == active_.size()) {
            f_.out[c] = f_.in[c];
            continue;
        }
        for (int attempt = 0; attempt < 16; ++attempt) {
            size_t anchor;
            switch (rng_() % 4) {
            case 0: anchor = f_.in[c]; break;
            case 1: anchor = f_.in[active_[rng_() % (a + 1)]]; break;
            case 2: anchor = f_.total; break;
            default: anchor = f_.out[active_[rng_() % (a + 1)]]; break;
            }
            const long off = static_cast<long>(anchor) + Shift();
            if (off >= 0 && Allowed(a, static_cast<size_t>(off))) {
                f_.out[c] = static_cast<size_t>(off);
                // A positive shift can run past the end, so the buffer grows to fit but never
                // shrinks here.
                f_.memory.resize(std::max(f_.memory.size(), f_.out[c] + f_.Bytes() + 8));
                break;
            }
        }
    }
    f_.memory.resize(f_.memory.size() + 8);
}

// The total may lie over no active input; a channel's output may lie over
// its own input only exactly, and over no input of a higher channel.
bool MixLayoutBuilder::Allowed(size_t a, size_t off) const {
    const size_t n = f_.Bytes();
    auto overlap = [n](size_t x, size_t y) { return n != 0 && x < y + n && y < x + n; };
    // An exact overlay works because each element is read before it is overwritten; a shifted one
    // could change elements not yet read. Inputs of lower channels need no test, as they are
    // finished with by then.
    if (overlap(off, f_.in[active_[a]]) && off != f_.in[active_[a]]) return false;
    for (size_t b = a + 1; b < active_.size(); ++b) {
        if (overlap(off, f_.in[active_[b]])) return false;
    }
    return true;
}

void MixLayoutBuilder::Fill() {
    // Noise goes everywhere first, gaps included. Where channels share an input, the values
    // written for the last of them remain.
    for (auto &b : f_.memory)
        b = static_cast<uint8_t>(rng_());
    static const int64_t kExtreme16[] = {-32768, -32767, -256, -255, -1, 0, 1, 255, 256, 32767};
    static const int64_t kExtreme32[] = {INT32_MIN, INT32_MIN + 1, -1, 0, 1, INT32_MAX - 1, INT32_MAX};
    static const uint16_t kWeights[] = {0x8000, 0x7FFF, 0xFFFF, 0x0100, 0, 1, 0x07FF, 0xF801};
    const int64_t full = f_.mode == 0 ? 32767 : INT32_MAX;
    for (int c : active_) {
        const uint32_t style = rng_() % 3;
        for (uint32_t k = 0; k < f_.count; ++k) {
            int64_t v;
            if (style == 0) {
                v = f_.mode == 0 ? kExtreme16[rng_() % 10] : kExtreme32[rng_() % 7];
            } else if (style == 1) {
                v = rng_() % 2 ? full : -full - 1;
            } else {
                v = static_cast<int64_t>(rng_()); // MixPut keeps the low bytes
            }
            MixPut(f_, f_.memory, f_.in[c], k, v);
        }
        f_.weight[c] = rng_();
        // About half the channels get a chosen low half; the upper half stays random, and the
        // model must ignore it.
        if (rng_() % 2 == 0) f_.weight[c] = (f_.weight[c] & 0xFFFF0000u) | kWeights[rng_() % 8];
    }
}

} // namespace audtest
