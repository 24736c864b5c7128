// Mixing kernels against a model that takes the order of writes literally:
// it works on the caller's memory itself, writes the whole total, then each
// active channel's own output in ascending channel order, sample by sample,
// reading that channel's input again from the memory as it stands at that
// moment.  Layouts are built to be adversarial for kernels that read or write
// in blocks: outputs lying over the inputs of lower channels, over each other
// and over the total at odd byte offsets, the highest channel writing over an
// input that every channel shares.  A second oracle gives every buffer a heap
// block of exactly its size, so the address sanitizer sees any read or write
// at or beyond count.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "dispatch.h"
#include "mixer.h"

namespace {

constexpr int kCh = 32;

struct Frame {
    uint32_t mode = 0;
    uint32_t mask = 0;
    uint32_t count = 0;
    size_t in[kCh] = {};
    size_t out[kCh] = {};
    uint32_t weight[kCh] = {};
    size_t total = 0;
    std::vector<uint8_t> mem;

    size_t Elem() const { return mode == 0 ? 2 : 4; }
    size_t Bytes() const { return Elem() * count; }
    bool On(int c) const { return (mask >> c & 1u) != 0; }
};

// Samples as little-endian bytes (the library's machines are x86).
int64_t Get(const Frame &f, const std::vector<uint8_t> &mem, size_t off, uint32_t k) {
    uint32_t u = 0;
    for (size_t i = 0; i < f.Elem(); ++i) u |= static_cast<uint32_t>(mem[off + f.Elem() * k + i]) << (8 * i);
    return f.mode == 0 ? static_cast<int64_t>(static_cast<int16_t>(u)) : static_cast<int64_t>(static_cast<int32_t>(u));
}

void Put(const Frame &f, std::vector<uint8_t> &mem, size_t off, uint32_t k, int64_t v) {
    for (size_t i = 0; i < f.Elem(); ++i) mem[off + f.Elem() * k + i] = static_cast<uint8_t>(static_cast<uint64_t>(v) >> (8 * i));
}

// One step after another, on the memory itself.  Mode 0 keeps its sum as a
// 32-bit two's complement value (wrapping), divides by 256 rounding down and
// clamps; mode 1 sums exactly and clamps.
std::vector<uint8_t> Literal(const Frame &f) {
    std::vector<uint8_t> mem = f.mem;
    auto term = [&](int c, uint32_t k) {
        const int64_t w = f.mode == 0 ? static_cast<int16_t>(static_cast<uint16_t>(f.weight[c])) : 1;
        return w * Get(f, mem, f.in[c], k);
    };
    auto result = [&](int64_t v) -> int64_t {
        if (f.mode == 1) return v > INT32_MAX ? INT32_MAX : (v < INT32_MIN ? INT32_MIN : v);
        v = static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(v)));
        const int64_t q = (v - ((v % 256 + 256) % 256)) / 256;
        return q > 32767 ? 32767 : (q < -32768 ? -32768 : q);
    };
    std::vector<int64_t> acc(f.count, 0);
    for (int c = 0; c < kCh; ++c) {
        if (!f.On(c)) continue;
        for (uint32_t k = 0; k < f.count; ++k) acc[k] += term(c, k);
    }
    for (uint32_t k = 0; k < f.count; ++k) Put(f, mem, f.total, k, result(acc[k]));
    for (int c = 0; c < kCh; ++c) {
        if (!f.On(c)) continue;
        for (uint32_t k = 0; k < f.count; ++k) Put(f, mem, f.out[c], k, result(acc[k] - term(c, k)));
    }
    return mem;
}

struct Instance {
    Instance() : p(static_cast<AudMixInstance *>(::operator new(kAudMixInstanceBytes, std::align_val_t(64)))) {
        std::memset(p, 0x5C, kAudMixInstanceBytes);
    }
    ~Instance() { ::operator delete(p, std::align_val_t(64)); }
    Instance(const Instance &) = delete;
    Instance &operator=(const Instance &) = delete;
    AudMixInstance *p;
};

std::vector<uint8_t> Mix(const Frame &f, AudMixKernelFn kernel) {
    std::vector<uint8_t> mem = f.mem;
    AudMixInput inputs[kCh];
    AudMixOutput outputs[kCh];
    AudMixInput *ip[kCh] = {};
    AudMixOutput *op[kCh] = {};
    for (int c = 0; c < kCh; ++c) {
        if (!f.On(c)) continue;
        inputs[c] = {mem.data() + f.in[c], f.weight[c]};
        outputs[c] = {mem.data() + f.out[c]};
        ip[c] = &inputs[c];
        op[c] = &outputs[c];
    }
    AudMixOutput total = {mem.data() + f.total};
    const AudMixFrame frame = {f.mode, ip, f.mask, op, &total, f.count};
    Instance instance;
    EXPECT_EQ(kernel(instance.p, &frame, nullptr), 0);
    return mem;
}

struct Variant {
    const char *name;
    uint32_t mode;
    AudMixKernelFn kernel;
    bool sse2;
};

const Variant kVariants[] = {
    {"Proc16Generic", 0, AudMixProc16Generic, false},
    {"Proc16Sse2", 0, AudMixProc16Sse2, true},
    {"Proc32Generic", 1, AudMixProc32Generic, false},
    {"Proc32Sse2", 1, AudMixProc32Sse2, true},
};

bool CpuHasSse2() {
#if defined(__i386__)
    return __builtin_cpu_supports("sse2");
#else
    return true;
#endif
}

// Byte shifts that straddle the vector widths in either direction.
const long kShifts[] = {1, 2, 3, 4, 5, 7, 8, 9, 14, 15, 16, 17, 18, 30, 31, 32, 33, 34, 63, 64, 65};

class Adversary {
public:
    Adversary(std::mt19937 &rng, uint32_t mode, uint32_t mask, uint32_t count) : rng_(rng) {
        f_.mode = mode;
        f_.mask = mask;
        f_.count = count;
        for (int c = 0; c < kCh; ++c) {
            if (f_.On(c)) active_.push_back(c);
        }
    }

    // A new region behind a small gap, 0 to 3 bytes off element alignment.
    size_t Fresh() {
        const size_t off = f_.mem.size() + 5 + rng_() % 4;
        f_.mem.resize(off + f_.Bytes() + 80);
        return off;
    }

    // Picks a signed shift from kShifts (or 0, or anything up to the frame).
    long Shift() {
        const long bytes = static_cast<long>(f_.Bytes());
        long s;
        switch (rng_() % 4) {
        case 0: s = 0; break;
        case 1: s = bytes == 0 ? 0 : static_cast<long>(rng_() % bytes); break;
        default: s = kShifts[rng_() % (sizeof kShifts / sizeof kShifts[0])]; break;
        }
        return rng_() % 2 == 0 ? s : -s;
    }

    // style 0: inputs separate, each output tries to land over a lower
    // channel's input, the total or a lower channel's output, at a shift;
    // style 1: one input shared by every channel, the highest channel's output
    // written over it, the others stacked over each other and the total.
    void Place(int style) {
        const size_t base = f_.mem.size() + 128; // room for negative shifts
        f_.mem.resize(base);
        if (style == 1) {
            const size_t shared = Fresh();
            for (int c : active_) f_.in[c] = shared;
        } else {
            for (int c : active_) f_.in[c] = Fresh();
        }
        f_.total = Fresh();
        for (size_t a = 0; a < active_.size(); ++a) {
            const int c = active_[a];
            f_.out[c] = Fresh();
            if (style == 1 && a + 1 == active_.size()) {
                f_.out[c] = f_.in[c];
                continue;
            }
            for (int attempt = 0; attempt < 16; ++attempt) {
                size_t anchor;
                switch (rng_() % 4) {
                case 0: anchor = f_.in[active_[rng_() % (a + 1)]]; break;
                case 1: anchor = f_.total; break;
                case 2: anchor = a == 0 ? f_.in[c] : f_.out[active_[rng_() % a]]; break;
                default: anchor = f_.in[c]; break;
                }
                const long off = static_cast<long>(anchor) + Shift();
                if (off >= 0 && Allowed(a, static_cast<size_t>(off))) {
                    f_.out[c] = static_cast<size_t>(off);
                    f_.mem.resize(std::max(f_.mem.size(), f_.out[c] + f_.Bytes() + 8));
                    break;
                }
            }
        }
    }

    void Fill() {
        for (auto &b : f_.mem) b = static_cast<uint8_t>(rng_());
        for (int c : active_) {
            f_.weight[c] = rng_();
            if (rng_() % 3 == 0) f_.weight[c] = (f_.weight[c] & 0xFFFF0000u) | (rng_() % 2 ? 0x8000u : 0x7FFFu);
            if (rng_() % 3 != 0) continue; // random bytes already
            for (uint32_t k = 0; k < f_.count; ++k) {
                const int64_t hi = f_.mode == 0 ? 32767 : INT32_MAX;
                Put(f_, f_.mem, f_.in[c], k, rng_() % 2 ? hi : -hi - 1);
            }
        }
    }

    const Frame &frame() const { return f_; }

private:
    static bool Overlap(size_t a, size_t b, size_t n) { return n != 0 && a < b + n && b < a + n; }

    // The total may not lie over any active input; a channel's output may lie
    // over its own input only exactly, and over no input of a higher channel.
    bool Allowed(size_t a, size_t off) const {
        const size_t n = f_.Bytes();
        if (Overlap(off, f_.in[active_[a]], n) && off != f_.in[active_[a]]) return false;
        for (size_t b = a + 1; b < active_.size(); ++b) {
            if (Overlap(off, f_.in[active_[b]], n)) return false;
        }
        return true;
    }

    std::mt19937 &rng_;
    Frame f_;
    std::vector<int> active_;
};

class ReviewMix : public ::testing::TestWithParam<Variant> {
protected:
    void SetUp() override {
        if (GetParam().sse2 && !CpuHasSse2()) GTEST_SKIP() << "no SSE2";
    }

    void Check(const Frame &f, const std::string &what) {
        ASSERT_EQ(Mix(f, GetParam().kernel), Literal(f)) << what;
    }
};

std::vector<uint32_t> BlockCounts() {
    std::vector<uint32_t> v;
    for (uint32_t n = 0; n <= 41; ++n) v.push_back(n);
    for (uint32_t n : {47u, 48u, 49u, 959u, 960u, 961u, 2295u, 2296u, 2303u, 2304u}) v.push_back(n);
    return v;
}

TEST_P(ReviewMix, OverlapsAtOddOffsetsFollowTheOrderOfWrites) {
    std::mt19937 rng(77 + GetParam().mode);
    const std::vector<uint32_t> counts = BlockCounts();
    for (int trial = 0; trial < 1500; ++trial) {
        const uint32_t masks[] = {0xFFFFFFFFu, 0x80000001u, 0x7u, static_cast<uint32_t>(rng()),
                                  static_cast<uint32_t>(rng() & rng())};
        const uint32_t mask = masks[trial % 5];
        const uint32_t count = counts[rng() % counts.size()];
        Adversary a(rng, GetParam().mode, mask, count);
        a.Place(trial % 7 == 0 ? 1 : 0);
        a.Fill();
        Check(a.frame(), "trial " + std::to_string(trial) + " count " + std::to_string(count));
    }
}

// Every buffer in a heap block of exactly its size: the address sanitizer
// reports any access at or beyond count, reads included.
TEST_P(ReviewMix, TouchesNothingAtOrBeyondCount) {
    std::mt19937 rng(99 + GetParam().mode);
    const size_t elem = GetParam().mode == 0 ? 2 : 4;
    for (uint32_t count : BlockCounts()) {
        const size_t bytes = elem * count;
        std::vector<std::unique_ptr<uint8_t[]>> blocks;
        auto block = [&](size_t odd) {
            blocks.emplace_back(new uint8_t[bytes + odd]);
            for (size_t i = 0; i < bytes + odd; ++i) blocks.back()[i] = static_cast<uint8_t>(rng());
            return blocks.back().get() + odd;
        };
        AudMixInput inputs[kCh];
        AudMixOutput outputs[kCh];
        AudMixInput *ip[kCh];
        AudMixOutput *op[kCh];
        for (int c = 0; c < kCh; ++c) {
            inputs[c] = {block(c % 2), static_cast<uint32_t>(rng())};
            outputs[c] = {c % 3 == 0 ? const_cast<void *>(inputs[c].samples) : block(c % 4)};
            ip[c] = &inputs[c];
            op[c] = &outputs[c];
        }
        AudMixOutput total = {block(1)};
        const AudMixFrame frame = {GetParam().mode, ip, 0xFFFFFFFFu, op, &total, count};
        Instance instance;
        ASSERT_EQ(GetParam().kernel(instance.p, &frame, nullptr), 0) << count;
    }
}

INSTANTIATE_TEST_SUITE_P(Variants, ReviewMix, ::testing::ValuesIn(kVariants),
                         [](const ::testing::TestParamInfo<Variant> &p) { return std::string(p.param.name); });

} // namespace
