// Mixing kernels, generic and SSE2, against a slow model of the mix, and the
// mixer instance.
//
// Every frame is laid out in one block of memory: inputs, total and own
// outputs are byte offsets into it, so buffers can sit at odd addresses and
// overlap each other, and after a call the whole block is compared with the
// model's, which proves that nothing outside the outputs (guard bytes around
// every buffer, anything at or past count) was written.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "dispatch.h"
#include "mem_arena.h"
#include "mixer.h"
#include "test_support.h"

namespace {

constexpr uint32_t kAllChannels = 0xFFFFFFFFu;
constexpr int kChannels = 32;

// c must lie in 0 to 31, since a wider shift is undefined. The mask is unsigned, so bit 31 tests
// like the others.
bool Active(uint32_t mask, int c) { return (mask >> c & 1u) != 0; }

// Buffers are kept as offsets, not pointers, so growing memory leaves them valid and a copied
// Layout is independent of its source. Entries of inactive channels stay 0 and mean nothing; test
// the mask before using them.
struct Layout {
    uint32_t mode = 0;
    uint32_t mask = 0;
    uint32_t count = 0;
    std::vector<uint8_t> memory;
    size_t in[kChannels] = {};
    size_t out[kChannels] = {};
    size_t total = 0;
    uint32_t weight[kChannels] = {};

    size_t Elem() const { return mode == 0 ? 2 : 4; }
    size_t Bytes() const { return Elem() * count; }
};

// The caller keeps k below count. memcpy is used because off may be odd, where a load through a
// cast pointer would be misaligned. The result is widened so that sums over 32 channels stay
// exact.
int64_t ReadSample(const Layout &f, const std::vector<uint8_t> &mem, size_t off, uint32_t k) {
    if (f.mode == 0) {
        int16_t v;
        std::memcpy(&v, &mem[off + 2 * k], 2);
        return v;
    }
    int32_t v;
    std::memcpy(&v, &mem[off + 4 * k], 4);
    return v;
}

// The casts narrow without clamping, so value must already fit the mode's sample type. Model
// clamps first, and Sample draws only values that fit.
void WriteSample(const Layout &f, std::vector<uint8_t> &mem, size_t off, uint32_t k, int64_t value) {
    if (f.mode == 0) {
        const int16_t v = static_cast<int16_t>(value);
        std::memcpy(&mem[off + 2 * k], &v, 2);
    } else {
        const int32_t v = static_cast<int32_t>(value);
        std::memcpy(&mem[off + 4 * k], &v, 4);
    }
}

// The slow model: exact sums in 64 bits; mode 0 reduces them modulo 2^32 to
// the signed 32-bit range, divides by 256 rounding down and clamps to 16 bits,
// mode 1 clamps to 32 bits.  Inputs are taken from the block as it was before
// the call; then the total and the own outputs in ascending channel order are
// written into a copy of it.
std::vector<uint8_t> Model(const Layout &f) {
    const int64_t two31 = int64_t(1) << 31;
    // Turns an exact sum into the sample to store. It serves the total and the own outputs alike,
    // so both round and saturate by the same rules.
    auto output = [&](int64_t v) -> int64_t {
        if (f.mode == 1) {
            return v > INT32_MAX ? INT32_MAX : (v < INT32_MIN ? INT32_MIN : v);
        }
        // The % operator keeps the sign of v, leaving a value strictly between -2^32 and 2^32, so
        // one correction by 2^32 is enough. A sum of 3 * 2^30 = 3221225472 becomes -1073741824,
        // which divides to -4194304 and clamps to -32768; a sum of 2^32 becomes 0.
        v %= 2 * two31;
        if (v >= two31) v -= 2 * two31;
        if (v < -two31) v += 2 * two31;
        int64_t q = v / 256;
        // Division truncates toward zero, so a negative value with a remainder needs one step
        // down: -255 / 256 gives 0 and becomes -1, while -256 gives -1 exactly and stays.
        if (v % 256 != 0 && v < 0) --q;
        return q > 32767 ? 32767 : (q < -32768 ? -32768 : q);
    };
    std::vector<std::vector<int64_t>> terms(kChannels);
    std::vector<int64_t> sum(f.count, 0);
    for (int c = 0; c < kChannels; ++c) {
        if (!Active(f.mask, c)) continue;
        // Mode 0 takes the low 16 bits of the weight as a signed number, so 0x0000FFFF is -1 and
        // 0x00010100 is 256. Mode 1 ignores the weight.
        const int64_t w = f.mode == 0 ? static_cast<int16_t>(f.weight[c] & 0xFFFF) : 1;
        terms[c].resize(f.count);
        for (uint32_t k = 0; k < f.count; ++k) {
            // Each term is kept unrounded because an own output is the sum without that channel,
            // taken before reduction and clamping. With two channels of 32767 at weight 256 the
            // total clamps to 32767, and each own output is still 32767; subtracting from the
            // clamped total would give 0.
            terms[c][k] = w * ReadSample(f, f.memory, f.in[c], k);
            sum[k] += terms[c][k];
        }
    }
    // The terms are already computed from f.memory, so writes into this copy cannot disturb an
    // input. Where outputs overlap each other or the total, the later write wins, which makes the
    // order of the next two loops part of the expected result.
    std::vector<uint8_t> mem = f.memory;
    for (uint32_t k = 0; k < f.count; ++k) WriteSample(f, mem, f.total, k, output(sum[k]));
    for (int c = 0; c < kChannels; ++c) {
        if (!Active(f.mask, c)) continue;
        for (uint32_t k = 0; k < f.count; ++k) WriteSample(f, mem, f.out[c], k, output(sum[k] - terms[c][k]));
    }
    return mem;
}

// An instance block of exactly the requested size (so the address sanitizer
// sees any access past it), its work area full of stale bytes and its arena
// field holding a marker that the kernels must leave alone.
class InstanceBlock {
public:
    // The storage is raw and no constructor runs, so the two fields are filled by hand. The stale
    // work bytes expose a kernel that relies on finding its accumulators cleared.
    InstanceBlock()
        : instance_(static_cast<AudMixInstance *>(::operator new(kAudMixInstanceBytes, std::align_val_t(64)))) {
        std::memset(instance_->work, 0xA5, sizeof instance_->work);
        instance_->arena = Marker();
    }
    // Memory from the aligned operator new must go back through the aligned operator delete with
    // the same alignment.
    ~InstanceBlock() { ::operator delete(instance_, std::align_val_t(64)); }
    // The block has a single owner; a copy would release the same memory twice.
    InstanceBlock(const InstanceBlock &) = delete;
    InstanceBlock &operator=(const InstanceBlock &) = delete;
    AudMixInstance *get() const { return instance_; }
    // An arbitrary bit pattern rather than the address of a real arena. The tests only compare it
    // and do not follow it.
    static MemArena *Marker() { return reinterpret_cast<MemArena *>(static_cast<uintptr_t>(0x5A5A5A50u)); }

private:
    AudMixInstance *instance_;
};

// Runs a kernel on a copy of the block; returns the block after the call.
std::vector<uint8_t> RunKernel(const Layout &f, AudMixKernelFn kernel, int32_t *status) {
    // The kernel writes into this copy, so f still holds the block as it was before the call and
    // can be handed to Model afterwards. The copy is not resized below, which keeps the pointers
    // taken into it valid.
    std::vector<uint8_t> mem = f.memory;
    AudMixInput inputs[kChannels];
    AudMixOutput outputs[kChannels];
    AudMixInput *inputPtrs[kChannels] = {};   // inactive entries stay null:
    AudMixOutput *outputPtrs[kChannels] = {}; // they must not be read
    for (int c = 0; c < kChannels; ++c) {
        if (!Active(f.mask, c)) continue;
        inputs[c] = {mem.data() + f.in[c], f.weight[c]};
        outputs[c] = {mem.data() + f.out[c]};
        inputPtrs[c] = &inputs[c];
        outputPtrs[c] = &outputs[c];
    }
    AudMixOutput total = {mem.data() + f.total};
    const AudMixFrame frame = {f.mode, inputPtrs, f.mask, outputPtrs, &total, f.count};
    // A new instance for each run means no call can profit from what an earlier one left in the
    // work area.
    InstanceBlock block;
    *status = kernel(block.get(), &frame, nullptr);
    // EXPECT and not ASSERT, because a fatal assertion can only return from a function that
    // returns void.
    EXPECT_EQ(block.get()->arena, InstanceBlock::Marker()) << "accumulator ran past work";
    return mem;
}

// Builds layouts: regions are appended one after another behind gaps of 1 to
// 8 elements plus 0 to 3 bytes, so every buffer has untouched bytes on both
// sides and most sit at addresses that are not even element-aligned.
class Builder {
public:
    // The generator is held by reference and must outlive the builder. Call one of the Place
    // methods first and Fill next, since Fill writes at the offsets they chose. All of them draw
    // from the caller's generator, so a changed order of calls changes every later frame of the
    // test.
    Builder(std::mt19937 &rng, uint32_t mode, uint32_t mask, uint32_t count) : rng_(rng) {
        f_.mode = mode;
        f_.mask = mask;
        f_.count = count;
    }

    size_t Fresh() {
        // For example, in mode 0 with a block of 100 bytes, a gap of 3 elements and 1 odd byte
        // gives offset 100 + 6 + 1 = 107; with count 10 the block then grows to 127 bytes.
        const size_t off = f_.memory.size() + f_.Elem() * (1 + rng_() % 8) + rng_() % 4;
        f_.memory.resize(off + f_.Bytes());
        return off;
    }

    // This is a reference into the builder. A test that wants to alter the layout or keep two
    // versions takes a copy.
    Layout &layout() { return f_; }

    // Separate buffers for everything.
    void PlaceSeparate() {
        for (int c = 0; c < kChannels; ++c) {
            if (!Active(f_.mask, c)) continue;
            f_.in[c] = Fresh();
            f_.out[c] = Fresh();
        }
        f_.total = Fresh();
    }

    // Every overlap the order of writes allows: shared inputs, an output that
    // is its own input, an output over the input of a lower channel, over the
    // total or over another output.
    void PlaceOverlapping() {
        // The active channels in ascending order, which is also the order in which own outputs are
        // written; positions in this list therefore tell earlier from later.
        std::vector<int> active;
        for (int c = 0; c < kChannels; ++c) {
            if (!Active(f_.mask, c)) continue;
            // The first active channel has nothing to share and gets its own buffer. Later ones
            // reuse the input of an earlier channel about one time in four.
            f_.in[c] = !active.empty() && rng_() % 4 == 0 ? f_.in[active[rng_() % active.size()]] : Fresh();
            active.push_back(c);
        }
        // The total is written before the own outputs, so it gets a region of its own, clear of
        // every input.
        f_.total = Fresh();
        for (size_t a = 0; a < active.size(); ++a) {
            const int c = active[a];
            // This separate region remains the output if none of the eight attempts below finds a
            // permitted overlap.
            f_.out[c] = Fresh();
            for (int attempt = 0; attempt < 8; ++attempt) {
                size_t anchor;
                // The index runs up to and including a, so only this channel and lower ones can
                // serve as anchors; outputs of higher channels are not placed yet.
                switch (rng_() % 4) {
                case 0: anchor = f_.in[c]; break;
                case 1: anchor = f_.in[active[rng_() % (a + 1)]]; break;
                case 2: anchor = f_.total; break;
                default: anchor = f_.out[active[rng_() % (a + 1)]]; break;
                }
                const long bytes = static_cast<long>(f_.Bytes());
                // About a third of the shifts are zero, giving exact aliasing; the rest lie in
                // -bytes to bytes - 1. With 16 bytes that is -16 to 15, from just touching in
                // front to a one-byte overlap at the end. The test for zero bytes must come before
                // the modulo, which would otherwise divide by zero.
                const long shift = rng_() % 3 == 0 || bytes == 0 ? 0 : static_cast<long>(rng_() % (2 * bytes)) - bytes;
                const long off = static_cast<long>(anchor) + shift;
                // The sign is checked before the cast, because a negative offset would turn into a
                // huge size_t.
                if (off >= 0 && Allowed(active, a, static_cast<size_t>(off))) {
                    f_.out[c] = static_cast<size_t>(off);
                    // A shifted output may reach past the present end, so the block grows to hold
                    // it and a few bytes more. It must not shrink, since other buffers may lie
                    // further on.
                    f_.memory.resize(std::max(f_.memory.size(), f_.out[c] + f_.Bytes() + 3));
                    break;
                }
            }
        }
    }

    // Fills the block with random bytes, then the inputs with samples and the
    // weights drawn from random or extreme values.
    void Fill() {
        // The whole block comes first so that gaps and outputs hold random bytes too, where a
        // stray write is likely to show. Doing this after the samples would destroy them.
        for (auto &b : f_.memory) b = static_cast<uint8_t>(rng_());
        for (int c = 0; c < kChannels; ++c) {
            if (!Active(f_.mask, c)) continue;
            const bool extremeSamples = rng_() % 2 == 0;
            for (uint32_t k = 0; k < f_.count; ++k) WriteSample(f_, f_.memory, f_.in[c], k, Sample(extremeSamples));
            // The high half stays random even when an extreme weight is chosen below, so a mode 0
            // kernel that looks at it gives wrong results.
            f_.weight[c] = rng_();
            if (rng_() % 2 == 0) {
                // As signed numbers these include both limits, -1, unity (0x0100), zero and the
                // pair 2047 and -2047 (0x07FF and 0xF801).
                static const uint16_t kWeights[] = {0x8000, 0x7FFF, 0xFFFF, 0x0100, 0, 1, 0x07FF, 0xF801};
                f_.weight[c] = (f_.weight[c] & 0xFFFF0000u) | kWeights[rng_() % 8];
            }
        }
    }

private:
    // The ranges are half open, so buffers that merely touch do not overlap: offsets 10 and 18
    // with 8 bytes give false. With zero bytes the result is false for every pair.
    static bool Overlap(size_t a, size_t b, size_t bytes) { return a < b + bytes && b < a + bytes; }

    // Decides whether the output of active[a] may start at off. All inputs must be placed already.
    // Overlaps with the total, with other outputs and with inputs that only lower channels use are
    // not restricted.
    bool Allowed(const std::vector<int> &active, size_t a, size_t off) const {
        const size_t bytes = f_.Bytes();
        const int c = active[a];
        // An output may cover its own input exactly but not shifted, since a shifted write could
        // land on samples of that input that are still to be read.
        if (Overlap(off, f_.in[c], bytes) && off != f_.in[c]) return false;
        // Inputs of higher channels must stay intact until their turn. This also settles shared
        // inputs: if channels 2 and 5 read the same buffer, channel 2 may not write over it, but
        // channel 5 may.
        for (size_t b = a + 1; b < active.size(); ++b) {
            if (Overlap(off, f_.in[active[b]], bytes)) return false;
        }
        return true;
    }

    // The extreme values sit at the edges of the arithmetic: the limits of the type, the signs
    // around zero and, in mode 0, both sides of the division by 256.
    int64_t Sample(bool extreme) {
        if (f_.mode == 0) {
            static const int16_t kValues[] = {-32768, -32767, -256, -255, -1, 0, 1, 255, 256, 32767};
            return extreme ? kValues[rng_() % 10] : static_cast<int16_t>(rng_());
        }
        static const int32_t kValues[] = {INT32_MIN, INT32_MIN + 1, -1, 0, 1, INT32_MAX - 1, INT32_MAX};
        return extreme ? kValues[rng_() % 7] : static_cast<int32_t>(rng_());
    }

    std::mt19937 &rng_;
    Layout f_;
};

struct KernelCase {
    const char *name;
    uint32_t mode;
    AudMixKernelFn kernel;
    int32_t countError;
};

const KernelCase kKernels[] = {
    {"Proc16Generic", 0, AudMixProc16Generic, AUDMIX_ERR_COUNT16},
    {"Proc16Sse2", 0, AudMixProc16Sse2, AUDMIX_ERR_COUNT16},
    {"Proc32Generic", 1, AudMixProc32Generic, AUDMIX_ERR_COUNT32},
    {"Proc32Sse2", 1, AudMixProc32Sse2, AUDMIX_ERR_COUNT32},
};

class MixKernel : public ::testing::TestWithParam<KernelCase> {
protected:
    // SSE2 is part of every x86-64 processor, so the check is compiled for 32-bit x86 only. A skip
    // raised here keeps the test body from running.
    void SetUp() override {
#if defined(__i386__)
        if (GetParam().kernel == AudMixProc16Sse2 || GetParam().kernel == AudMixProc32Sse2) {
            if (!__builtin_cpu_supports("sse2")) GTEST_SKIP() << "no SSE2";
        }
#endif
    }

    // A failed ASSERT leaves only this function, so the calling loop goes on to its next frame;
    // what must therefore identify the frame. Comparing the whole block also covers the gaps and
    // the inputs.
    void ExpectModel(const Layout &f, const std::string &what) {
        int32_t status = -1;
        const std::vector<uint8_t> got = RunKernel(f, GetParam().kernel, &status);
        ASSERT_EQ(status, 0) << what;
        const std::vector<uint8_t> want = Model(f);
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0; i < got.size(); ++i) {
            ASSERT_EQ(got[i], want[i]) << what << ": first difference at byte " << i;
        }
    }
};

std::vector<uint32_t> Counts() {
    std::vector<uint32_t> counts;
    // Zero is included: such a frame must succeed and leave the block unchanged. The run to 40
    // meets every remainder of blocks of 8 and 16 several times.
    for (uint32_t n = 0; n <= 40; ++n) counts.push_back(n);
    for (uint32_t n : {63u, 64u, 65u, 127u, 128u, 129u, 255u, 256u, 257u, 959u, 960u, 961u, 1023u, 1024u, 1025u,
                       2047u, 2048u, 2049u, 2295u, 2296u, 2297u, 2302u, 2303u, 2304u}) {
        counts.push_back(n);
    }
    return counts;
}

TEST_P(MixKernel, MatchesModelForMasksAndCounts) {
    // The seed is fixed and depends on the mode alone, so a failure can be repeated and both
    // variants of a mode see the same frames.
    std::mt19937 rng(1000 + GetParam().mode);
    const uint32_t masks[] = {0, 1, 1u << 5, 1u << 31, 1u | 1u << 5 | 1u << 31, kAllChannels, 0, 0, 0};
    for (uint32_t count : Counts()) {
        for (size_t m = 0; m < sizeof masks / sizeof masks[0]; ++m) {
            // The last three entries of masks are placeholders. The AND of two draws sets each bit
            // with a chance of one in four, about 8 of the 32 channels.
            const uint32_t mask = m >= 6 ? static_cast<uint32_t>(rng()) & static_cast<uint32_t>(rng()) : masks[m];
            Builder b(rng, GetParam().mode, mask, count);
            b.PlaceSeparate();
            b.Fill();
            ExpectModel(b.layout(), "count " + std::to_string(count) + " mask " + std::to_string(mask));
        }
    }
}

TEST_P(MixKernel, MatchesModelForEverySingleChannel) {
    std::mt19937 rng(2000 + GetParam().mode);
    for (int c = 0; c < kChannels; ++c) {
        // 27 samples are three blocks of 8 and a remainder of 3.
        Builder b(rng, GetParam().mode, 1u << c, 27);
        b.PlaceSeparate();
        b.Fill();
        ExpectModel(b.layout(), "channel " + std::to_string(c));
    }
}

TEST_P(MixKernel, MatchesModelForEveryCountUpTo2304) {
    std::mt19937 rng(3000 + GetParam().mode);
    for (uint32_t count = 0; count <= kAudMixMaxCount; ++count) {
        // The three draws may coincide, so between one and three channels are active.
        Builder b(rng, GetParam().mode, 1u << (rng() % 32) | 1u << (rng() % 32) | 1u << (rng() % 32), count);
        b.PlaceSeparate();
        b.Fill();
        ExpectModel(b.layout(), "count " + std::to_string(count));
    }
}

TEST_P(MixKernel, KeepsTheOverlapsTheOrderOfWritesAllows) {
    std::mt19937 rng(4000 + GetParam().mode);
    const std::vector<uint32_t> counts = Counts();
    for (int trial = 0; trial < 600; ++trial) {
        // Every third trial activates all channels, which gives the most candidates for sharing
        // and overlap.
        const uint32_t mask = trial % 3 == 0 ? kAllChannels : static_cast<uint32_t>(rng());
        Builder b(rng, GetParam().mode, mask, counts[rng() % counts.size()]);
        b.PlaceOverlapping();
        b.Fill();
        ExpectModel(b.layout(), "trial " + std::to_string(trial));
    }
}

TEST_P(MixKernel, OwnOutputInPlaceEqualsSeparateBuffers) {
    std::mt19937 rng(5000 + GetParam().mode);
    for (uint32_t count : {7u, 8u, 9u, 960u, 2304u}) {
        Builder b(rng, GetParam().mode, kAllChannels, count);
        b.PlaceSeparate();
        b.Fill();
        Layout separate = b.layout();
        Layout inPlace = separate;
        // Only the output offsets change; samples, weights and total stay the same, so any
        // difference in the results comes from the aliasing.
        for (int c = 0; c < kChannels; ++c) inPlace.out[c] = inPlace.in[c];
        int32_t s1 = -1, s2 = -1;
        const std::vector<uint8_t> a = RunKernel(separate, GetParam().kernel, &s1);
        const std::vector<uint8_t> r = RunKernel(inPlace, GetParam().kernel, &s2);
        ASSERT_EQ(s1, 0);
        ASSERT_EQ(s2, 0);
        for (int c = 0; c < kChannels; ++c) {
            // The in-place result is read at the input's offset, where it replaced the samples.
            // The mask has every channel active, so none needs to be skipped.
            ASSERT_EQ(0, std::memcmp(&a[separate.out[c]], &r[inPlace.in[c]], separate.Bytes())) << "channel " << c;
        }
        ASSERT_EQ(0, std::memcmp(&a[separate.total], &r[inPlace.total], separate.Bytes()));
    }
}

TEST_P(MixKernel, RefusesLongFramesBeforeReadingAnything) {
    InstanceBlock block;
    // 2305 is the first count over the limit. 4294967295 would be -1 in a signed comparison and
    // slip under the limit there.
    for (uint32_t count : {2305u, 4294967295u}) {
        // Every pointer null and every channel active: any read would crash.
        const AudMixFrame frame = {GetParam().mode, nullptr, kAllChannels, nullptr, nullptr, count};
        EXPECT_EQ(GetParam().kernel(block.get(), &frame, nullptr), GetParam().countError) << count;
    }
}

// Exact results for hand-made frames; every channel repeats one sample, over
// 19 samples (whole vector blocks and a remainder).
struct EdgeCase {
    // channels, weights, samples and own run in parallel, one entry for each active channel; total
    // and own are the expected results.
    const char *what;
    uint32_t mode;
    std::vector<int> channels;
    std::vector<uint32_t> weights;
    std::vector<int32_t> samples;
    int32_t total;
    std::vector<int32_t> own;
};

// In the 0xFFFF case, -1 * 1000 = -1000, and -1000 / 256 rounds down to -4; removing the only
// channel leaves an own output of 0. In the wrap-around case each product is 2^30, so four add up
// to 2^32 and reduce to 0. Some mode 1 rows carry nonzero weights to show that these have no
// effect.
const EdgeCase kEdgeCases[] = {
    {"unity weight", 0, {0}, {256}, {1234}, 1234, {0}},
    {"high weight bits ignored", 0, {3}, {0x00010100}, {-7}, -7, {0}},
    {"weight 0xFFFF is -1", 0, {0}, {0x0000FFFF}, {1000}, -4, {0}},
    {"rounding 255", 0, {0}, {1}, {255}, 0, {0}},
    {"rounding -255", 0, {0}, {1}, {-255}, -1, {0}},
    {"rounding -1", 0, {0}, {1}, {-1}, -1, {0}},
    {"saturation up", 0, {0, 1}, {256, 256}, {32767, 32767}, 32767, {32767, 32767}},
    {"saturation down", 0, {0, 1}, {256, 256}, {-32768, -32768}, -32768, {-32768, -32768}},
    {"wrap-around", 0, {0, 1, 2, 3}, {0x8000, 0x8000, 0x8000, 0x8000}, {-32768, -32768, -32768, -32768}, 0,
     {-32768, -32768, -32768, -32768}},
    {"channels 0, 5, 31", 0, {0, 5, 31}, {256, 256, 256}, {100, 200, 300}, 600, {500, 400, 300}},
    {"no channel, mode 0", 0, {}, {}, {}, 0, {}},
    {"32-bit saturation up", 1, {0, 1}, {0, 0}, {INT32_MAX, INT32_MAX}, INT32_MAX, {INT32_MAX, INT32_MAX}},
    {"32-bit saturation down", 1, {0, 1}, {0, 0}, {INT32_MIN, INT32_MIN}, INT32_MIN, {INT32_MIN, INT32_MIN}},
    {"32-bit exact maximum", 1, {0, 1}, {7, 9}, {INT32_MAX - 5, 5}, INT32_MAX, {5, INT32_MAX - 5}},
    {"32-bit exact minimum", 1, {4, 9}, {0, 0}, {INT32_MIN + 5, -5}, INT32_MIN, {-5, INT32_MIN + 5}},
    {"channels 0, 5, 31, mode 1", 1, {0, 5, 31}, {1, 2, 3}, {-100, 200, 300}, 400, {500, 200, 100}},
    {"no channel, mode 1", 1, {}, {}, {}, 0, {}},
};

TEST_P(MixKernel, EdgeCasesGiveExactResults) {
    std::mt19937 rng(6000);
    for (const EdgeCase &e : kEdgeCases) {
        if (e.mode != GetParam().mode) continue;
        uint32_t mask = 0;
        for (int c : e.channels) mask |= 1u << c;
        Builder b(rng, e.mode, mask, 19);
        b.PlaceSeparate();
        b.Fill();
        // The random layout is copied and only the weights and input samples are replaced, so the
        // gaps keep their random bytes for the comparison at the end.
        Layout f = b.layout();
        for (size_t i = 0; i < e.channels.size(); ++i) {
            f.weight[e.channels[i]] = e.weights[i];
            for (uint32_t k = 0; k < f.count; ++k) WriteSample(f, f.memory, f.in[e.channels[i]], k, e.samples[i]);
        }
        int32_t status = -1;
        const std::vector<uint8_t> got = RunKernel(f, GetParam().kernel, &status);
        ASSERT_EQ(status, 0) << e.what;
        for (uint32_t k = 0; k < f.count; ++k) {
            ASSERT_EQ(ReadSample(f, got, f.total, k), e.total) << e.what << " total at " << k;
            for (size_t i = 0; i < e.channels.size(); ++i) {
                ASSERT_EQ(ReadSample(f, got, f.out[e.channels[i]], k), e.own[i]) << e.what << " own " << i << " at " << k;
            }
        }
        // The checks above tie the kernel to the hand-made numbers; this one covers the rest of
        // the block and holds the model to the same numbers.
        ASSERT_EQ(got, Model(f)) << e.what;
    }
}

// The name becomes part of the test's name, so it must be unique and, by GoogleTest's rules, free
// of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(Variants, MixKernel, ::testing::ValuesIn(kKernels),
                         [](const ::testing::TestParamInfo<KernelCase> &p) { return std::string(p.param.name); });

// --- the instance -----------------------------------------------------------

TEST(MixInstance, LivesAlignedInItsOwnArena) {
    audtest::ArenaModeGuard mode(nullptr);
    AudMixInstance *instance = nullptr;
    const int params = 0;
    ASSERT_EQ(AudMixOpen(&instance, &params), 0);
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(instance) % 64, 0u);
    // A fatal check, because the next two lines follow the pointer.
    ASSERT_NE(instance->arena, nullptr);
    EXPECT_EQ(instance->arena->capacity, kAudMixArenaBytes);
    // The figure is exact, so anything further taken from the arena while opening would fail the
    // test.
    EXPECT_EQ(instance->arena->used, kAudMixInstanceBytes + 64);
    EXPECT_EQ(AudMixClose(instance), 0);
}

TEST(MixInstance, DebugArenaListsTheInstanceAtClose) {
    audtest::ArenaModeGuard mode("1");
    AudMixInstance *instance = nullptr;
    const int params = 0;
    ASSERT_EQ(AudMixOpen(&instance, &params), 0);
    // Capturing starts after the open, so the text holds only what closing prints.
    audtest::StdoutCapture capture;
    EXPECT_EQ(AudMixClose(instance), 0);
    const std::string text = capture.Text();
    // The size, the path and the line number are literal text with a CRLF ending, so a change to
    // any of them in the report must be made here too. The instance counts as one leak although
    // the close returns 0.
    EXPECT_NE(text.find("    18456 bytes, alloc at ..\\source\\x86\\mixer \tline:56\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("===== $leaking: 1 , $total 18456 bytes, $overflow:0 =====\r\n"), std::string::npos) << text;
}

// The result tells which entry ran and whether reserved arrived: 1016 for null, 2016 otherwise.
// The stub for the other mode answers 1032 and 2032.
int32_t StubKernel16(AudMixInstance *, const AudMixFrame *, void *reserved) {
    return reserved == nullptr ? 1016 : 2016;
}
int32_t StubKernel32(AudMixInstance *, const AudMixFrame *, void *reserved) {
    return reserved == nullptr ? 1032 : 2032;
}

TEST(MixInstance, ProcessCallsTheKernelTableEntryOfTheMode) {
    audtest::ArenaModeGuard mode(nullptr);
    AudMixInstance *instance = nullptr;
    const int params = 0;
    ASSERT_EQ(AudMixOpen(&instance, &params), 0);
    // The table is global, so the stubs would stay in place for later tests if it were not put
    // back. The checks in between are EXPECTs, which do not return early and skip the restore.
    const AudMixKernelTable saved = AudMixKernels;
    AudMixKernels = {StubKernel16, StubKernel32};
    int reserved = 0;
    // Null pointers will do because the stubs do not look at the frame; only its mode varies.
    AudMixFrame frame = {0, nullptr, 0, nullptr, nullptr, 0};
    EXPECT_EQ(AudMixProcess(instance, &frame, nullptr), 1016);
    EXPECT_EQ(AudMixProcess(instance, &frame, &reserved), 2016);
    frame.mode = 1;
    EXPECT_EQ(AudMixProcess(instance, &frame, nullptr), 1032);
    EXPECT_EQ(AudMixProcess(instance, &frame, &reserved), 2032);
    frame.mode = 2;
    // Mode 2 has no entry in the table, so the call must return the mode error and not a stub's
    // number.
    EXPECT_EQ(AudMixProcess(instance, &frame, nullptr), static_cast<int32_t>(AUDMIX_ERR_MODE));
    AudMixKernels = saved;
    EXPECT_EQ(AudMixClose(instance), 0);
}

} // namespace
