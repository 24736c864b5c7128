// Every variant of both mixing kernels (from the kernel registry) against the
// mixer's model (tests/support/mix_model.h): random and extreme frames of
// every count, masks, overlaps the order of writes allows, exact in-place
// aliasing, frames whose buffers end exactly at count, refused counts and
// hand-made frames with exact results.
#include <gtest/gtest.h>

#include <memory>
#include <new>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "kernel_registry.h"
#include "mix_model.h"
#include "mixer_kernels.h"
#include "variants.h"

namespace {

using audtest::MixLayout;
using audtest::MixLayoutBuilder;

constexpr uint32_t kAllChannels = 0xFFFFFFFFu;

// An instance block of exactly the requested size (so the address sanitizer
// sees any access past it), its work area full of stale bytes and its arena
// field holding a marker that the kernels must leave alone.
class InstanceBlock {
public:
    InstanceBlock()
        : instance_(static_cast<AudMixInstance *>(::operator new(kAudMixInstanceBytes, std::align_val_t(64)))) {
        std::memset(instance_->work, 0xA5, sizeof instance_->work);
        instance_->arena = Marker();
    }
    ~InstanceBlock() { ::operator delete(instance_, std::align_val_t(64)); }
    InstanceBlock(const InstanceBlock &) = delete;
    InstanceBlock &operator=(const InstanceBlock &) = delete;
    AudMixInstance *get() const { return instance_; }
    static MemArena *Marker() { return reinterpret_cast<MemArena *>(static_cast<uintptr_t>(0x5A5A5A40u)); }

private:
    AudMixInstance *instance_;
};

// A variant of one mode's kernel: the mode's frame function with the
// variant's loops, as the front end runs it.
struct Kernel {
    std::string name; // "Mix16_generic", ...
    uint32_t mode;
    int32_t (*frame)(AudMixInstance *, const AudMixFrame *, AudMixLoopsFn);
    AudMixLoopsFn loops;
    int32_t countError;
    int32_t Call(AudMixInstance *instance, const AudMixFrame *f) const { return frame(instance, f, loops); }
};

void PrintTo(const Kernel &k, std::ostream *os) { *os << k.name; }

// The variants this processor can run (the one rule of variants.h).
std::vector<Kernel> AllKernels() {
    std::vector<Kernel> list;
    for (const auto &v : audtest::Variants("AudMixProc16", AudKernelMix16)) {
        list.push_back({std::string("Mix16_") + v.name, 0, AudMixProc16, v.fn, AUDMIX_ERR_COUNT16});
    }
    for (const auto &v : audtest::Variants("AudMixProc32", AudKernelMix32)) {
        list.push_back({std::string("Mix32_") + v.name, 1, AudMixProc32, v.fn, AUDMIX_ERR_COUNT32});
    }
    return list;
}

// Runs the kernel on a copy of the layout's block in a fresh instance block;
// returns the block after the call.
std::vector<uint8_t> RunKernel(const MixLayout &f, const Kernel &kernel, int32_t *status) {
    InstanceBlock block;
    const std::vector<uint8_t> mem = audtest::MixOnCopy(
        f, [&](const AudMixFrame &frame) { return kernel.Call(block.get(), &frame); }, status);
    EXPECT_EQ(block.get()->arena, InstanceBlock::Marker()) << "accumulator ran past work";
    return mem;
}

// Every count from 0 to 80 and the counts around multiples of 16 and 32 up
// to the maximum: every remainder of every block width, and the largest
// frames.
std::vector<uint32_t> Counts() {
    std::vector<uint32_t> counts;
    for (uint32_t n = 0; n <= 80; ++n)
        counts.push_back(n);
    for (uint32_t n :
         {95u,   96u,   97u,   127u,  128u,  129u,  255u,  256u,  257u,  959u,  960u,  961u,  1023u, 1024u, 1025u,
          2047u, 2048u, 2049u, 2271u, 2272u, 2273u, 2287u, 2288u, 2289u, 2295u, 2296u, 2297u, 2302u, 2303u, 2304u}) {
        counts.push_back(n);
    }
    return counts;
}

class MixKernel : public ::testing::TestWithParam<Kernel> {
protected:
    uint32_t mode() const { return GetParam().mode; }

    void ExpectModel(const MixLayout &f, const std::string &what) {
        int32_t status = -1;
        const std::vector<uint8_t> got = RunKernel(f, GetParam(), &status);
        ASSERT_EQ(status, 0) << what;
        const std::vector<uint8_t> want = audtest::MixModel(f);
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0; i < got.size(); ++i) {
            ASSERT_EQ(got[i], want[i]) << what << ": first difference at byte " << i;
        }
    }
};

TEST_P(MixKernel, MatchesModelForMasksAndCounts) {
    std::mt19937 rng(1000 + mode());
    const uint32_t masks[] = {0, 1, 1u << 5, 1u << 31, 1u | 1u << 5 | 1u << 31, kAllChannels, 0, 0, 0};
    for (uint32_t count : Counts()) {
        for (size_t m = 0; m < sizeof masks / sizeof masks[0]; ++m) {
            const uint32_t mask = m >= 6 ? static_cast<uint32_t>(rng()) & static_cast<uint32_t>(rng()) : masks[m];
            MixLayoutBuilder b(rng, mode(), mask, count);
            b.PlaceSeparate();
            b.Fill();
            ExpectModel(b.layout(), "count " + std::to_string(count) + " mask " + std::to_string(mask));
        }
    }
}

TEST_P(MixKernel, MatchesModelForEverySingleChannel) {
    std::mt19937 rng(2000 + mode());
    for (int c = 0; c < audtest::kMixChannels; ++c) {
        MixLayoutBuilder b(rng, mode(), 1u << c, 27);
        b.PlaceSeparate();
        b.Fill();
        ExpectModel(b.layout(), "channel " + std::to_string(c));
    }
}

TEST_P(MixKernel, MatchesModelForEveryCountUpTo2304) {
    std::mt19937 rng(3000 + mode());
    for (uint32_t count = 0; count <= kAudMixMaxCount; ++count) {
        MixLayoutBuilder b(rng, mode(), 1u << (rng() % 32) | 1u << (rng() % 32) | 1u << (rng() % 32), count);
        b.PlaceSeparate();
        b.Fill();
        ExpectModel(b.layout(), "count " + std::to_string(count));
    }
}

TEST_P(MixKernel, KeepsTheOverlapsTheOrderOfWritesAllows) {
    std::mt19937 rng(4000 + mode());
    const std::vector<uint32_t> counts = Counts();
    for (int trial = 0; trial < 2100; ++trial) {
        const uint32_t masks[] = {kAllChannels, 0x80000001u, 0x7u, static_cast<uint32_t>(rng()),
                                  static_cast<uint32_t>(rng() & rng())};
        const uint32_t count = counts[rng() % counts.size()];
        MixLayoutBuilder b(rng, mode(), masks[trial % 5], count);
        const MixLayoutBuilder::Inputs inputs = trial % 7 == 0   ? MixLayoutBuilder::Inputs::kAll
                                                : trial % 2 == 0 ? MixLayoutBuilder::Inputs::kSome
                                                                 : MixLayoutBuilder::Inputs::kSeparate;
        b.PlaceOverlapping(inputs);
        b.Fill();
        ExpectModel(b.layout(), "trial " + std::to_string(trial) + " count " + std::to_string(count));
    }
}

// Each channel's output over its own input gives what separate buffers give,
// in every variant (and so in every tier).
TEST_P(MixKernel, OwnOutputInPlaceEqualsSeparateBuffers) {
    std::mt19937 rng(5000 + mode());
    for (uint32_t count : {1u, 7u, 8u, 9u, 15u, 16u, 17u, 31u, 32u, 33u, 63u, 64u, 65u, 960u, 2303u, 2304u}) {
        for (uint32_t mask : {kAllChannels, static_cast<uint32_t>(rng())}) {
            MixLayoutBuilder b(rng, mode(), mask, count);
            b.PlaceSeparate();
            b.Fill();
            const MixLayout separate = b.layout();
            MixLayout inPlace = separate;
            for (int c = 0; c < audtest::kMixChannels; ++c)
                inPlace.out[c] = inPlace.in[c];
            int32_t s1 = -1, s2 = -1;
            const std::vector<uint8_t> a = RunKernel(separate, GetParam(), &s1);
            const std::vector<uint8_t> r = RunKernel(inPlace, GetParam(), &s2);
            ASSERT_EQ(s1, 0);
            ASSERT_EQ(s2, 0);
            for (int c = 0; c < audtest::kMixChannels; ++c) {
                if (!separate.On(c)) continue;
                ASSERT_EQ(0, std::memcmp(&a[separate.out[c]], &r[inPlace.in[c]], separate.Bytes()))
                    << "count " << count << " channel " << c;
            }
            ASSERT_EQ(0, std::memcmp(&a[separate.total], &r[inPlace.total], separate.Bytes())) << count;
        }
    }
}

// Every buffer in a heap block of exactly its size, at odd addresses: the
// address sanitizer reports any access at or beyond count, reads included.
TEST_P(MixKernel, TouchesNothingAtOrBeyondCount) {
    std::mt19937 rng(99 + mode());
    const size_t elem = mode() == 0 ? 2 : 4;
    for (uint32_t count : Counts()) {
        const size_t bytes = elem * count;
        std::vector<std::unique_ptr<uint8_t[]>> blocks;
        auto block = [&](size_t odd) {
            blocks.emplace_back(new uint8_t[bytes + odd]);
            for (size_t i = 0; i < bytes + odd; ++i)
                blocks.back()[i] = static_cast<uint8_t>(rng());
            return blocks.back().get() + odd;
        };
        AudMixInput inputs[audtest::kMixChannels];
        AudMixOutput outputs[audtest::kMixChannels];
        AudMixInput *ip[audtest::kMixChannels];
        AudMixOutput *op[audtest::kMixChannels];
        for (int c = 0; c < audtest::kMixChannels; ++c) {
            inputs[c] = {block(c % 2), static_cast<uint32_t>(rng())};
            outputs[c] = {c % 3 == 0 ? const_cast<void *>(inputs[c].samples) : block(c % 4)};
            ip[c] = &inputs[c];
            op[c] = &outputs[c];
        }
        AudMixOutput total = {block(1)};
        const AudMixFrame frame = {mode(), ip, kAllChannels, op, &total, count};
        InstanceBlock instance;
        ASSERT_EQ(GetParam().Call(instance.get(), &frame), 0) << count;
    }
}

TEST_P(MixKernel, RefusesLongFramesBeforeReadingAnything) {
    InstanceBlock block;
    for (uint32_t count : {2305u, 4294967295u}) {
        // Every pointer null and every channel active: any read would crash.
        const AudMixFrame frame = {mode(), nullptr, kAllChannels, nullptr, nullptr, count};
        EXPECT_EQ(GetParam().Call(block.get(), &frame), GetParam().countError) << count;
    }
}

// Exact results for hand-made frames; every channel repeats one sample, over
// 19 and 71 samples (whole vector blocks of every width and a remainder).
struct EdgeCase {
    const char *what;
    uint32_t mode;
    std::vector<int> channels;
    std::vector<uint32_t> weights;
    std::vector<int32_t> samples;
    int32_t total;
    std::vector<int32_t> own;
};

const EdgeCase kEdgeCases[] = {
    {"unity weight", 0, {0}, {256}, {1234}, 1234, {0}},
    {"high weight bits ignored", 0, {3}, {0x00010100}, {-7}, -7, {0}},
    {"weight 0xFFFF is -1", 0, {0}, {0x0000FFFF}, {1000}, -4, {0}},
    {"rounding 255", 0, {0}, {1}, {255}, 0, {0}},
    {"rounding -255", 0, {0}, {1}, {-255}, -1, {0}},
    {"rounding -1", 0, {0}, {1}, {-1}, -1, {0}},
    {"saturation up", 0, {0, 1}, {256, 256}, {32767, 32767}, 32767, {32767, 32767}},
    {"saturation down", 0, {0, 1}, {256, 256}, {-32768, -32768}, -32768, {-32768, -32768}},
    {"wrap-around",
     0,
     {0, 1, 2, 3},
     {0x8000, 0x8000, 0x8000, 0x8000},
     {-32768, -32768, -32768, -32768},
     0,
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
        if (e.mode != mode()) continue;
        uint32_t mask = 0;
        for (int c : e.channels)
            mask |= 1u << c;
        for (uint32_t count : {19u, 71u}) {
            MixLayoutBuilder b(rng, e.mode, mask, count);
            b.PlaceSeparate();
            b.Fill();
            MixLayout f = b.layout();
            for (size_t i = 0; i < e.channels.size(); ++i) {
                f.weight[e.channels[i]] = e.weights[i];
                for (uint32_t k = 0; k < f.count; ++k)
                    audtest::MixPut(f, f.memory, f.in[e.channels[i]], k, e.samples[i]);
            }
            int32_t status = -1;
            const std::vector<uint8_t> got = RunKernel(f, GetParam(), &status);
            ASSERT_EQ(status, 0) << e.what;
            for (uint32_t k = 0; k < f.count; ++k) {
                ASSERT_EQ(audtest::MixGet(f, got, f.total, k), e.total) << e.what << " total at " << k;
                for (size_t i = 0; i < e.channels.size(); ++i) {
                    ASSERT_EQ(audtest::MixGet(f, got, f.out[e.channels[i]], k), e.own[i])
                        << e.what << " own " << i << " at " << k;
                }
            }
            ASSERT_EQ(got, audtest::MixModel(f)) << e.what;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Registry, MixKernel, ::testing::ValuesIn(AllKernels()),
                         [](const ::testing::TestParamInfo<Kernel> &p) { return p.param.name; });

} // namespace
