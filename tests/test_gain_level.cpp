// Gain and mean-power kernels: every variant of the registry against the gain
// model, and against the generic variant over random and extreme samples,
// every short length, lengths around the block sizes, unaligned buffers and
// guard words that prove nothing past the count is touched or read.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "gain_level.h"
#include "gain_model.h"
#include "kernel_registry.h"
#include "test_support.h"
#include "variants.h"

namespace {

typedef AudKernelVariant<AudProcGainFn> GainVariant;
typedef AudKernelVariant<AudProcPowerFn> PowerVariant;

// Every variant this processor can run, generic first.
const std::vector<GainVariant> kGainVariants = audtest::Variants("AudProcGain", AudKernelGain);
const std::vector<PowerVariant> kPowerVariants = audtest::Variants("AudProcPower", AudKernelPower);

using audtest::gain::kFactors;
int16_t ModelGain(int16_t s, int index) { return static_cast<int16_t>(audtest::gain::Scale(s, index)); }
uint32_t ModelPower(const int16_t *s, int64_t n) { return audtest::gain::MeanPower(s, n); }

// A 32-byte-aligned run of int16 with the samples at a chosen element offset
// (0..15 covers every placement against a 32-byte vector) and guard words on
// both sides.
class GuardedBuffer {
public:
    static constexpr int kGuard = 16;
    static constexpr int16_t kGuardWord = -32768; // would change any power it leaked into

    GuardedBuffer(int offset, int count) : offset_(offset), count_(count), raw_(kGuard + offset + count + kGuard + 16) {
        uintptr_t addr = reinterpret_cast<uintptr_t>(raw_.data());
        skip_ = static_cast<int>(((32 - addr % 32) % 32) / sizeof(int16_t));
        for (auto &w : raw_)
            w = kGuardWord;
    }
    int16_t *data() { return raw_.data() + skip_ + kGuard + offset_; }
    // True when every word outside the samples still holds the guard value.
    bool GuardsIntact() const {
        const int begin = skip_ + kGuard + offset_;
        for (int i = 0; i < static_cast<int>(raw_.size()); ++i) {
            if (i >= begin && i < begin + count_) continue;
            if (raw_[i] != kGuardWord) return false;
        }
        return true;
    }

private:
    int offset_, count_, skip_ = 0;
    std::vector<int16_t> raw_;
};

// Random samples with extremes mixed in (including whole runs of -32768).
void FillSamples(int16_t *s, int count, std::mt19937 &rng) {
    std::uniform_int_distribution<int> value(-32768, 32767);
    std::uniform_int_distribution<int> kind(0, 9);
    const int16_t extremes[] = {32767, -32768, 0, -32767, 1, -1};
    const int style = kind(rng);
    for (int i = 0; i < count; ++i) {
        if (style == 0) {
            s[i] = -32768;
        } else if (style == 1) {
            s[i] = (i & 1) ? 32767 : -32768;
        } else if (kind(rng) < 3) {
            s[i] = extremes[static_cast<size_t>(kind(rng)) % 6];
        } else {
            s[i] = static_cast<int16_t>(value(rng));
        }
    }
}

// Every length up to 80, a few around every multiple of 16 up to 528 (the
// blocks of 8, 16 and 32 samples and their tails), and longer frames.
std::vector<int> TestLengths() {
    std::vector<int> lengths;
    for (int n = 0; n <= 80; ++n)
        lengths.push_back(n);
    for (int m = 96; m <= 528; m += 16)
        for (int d = -2; d <= 2; ++d)
            lengths.push_back(m + d);
    for (int m = 1024; m <= 4096; m *= 2)
        for (int d = -3; d <= 3; ++d)
            lengths.push_back(m + d);
    for (int n : {160, 161, 320, 959, 960, 961, 1919, 1920, 1921, 3071, 3072, 3073})
        lengths.push_back(n);
    return lengths;
}

TEST(GainTable, Values) {
    for (int i = 0; i < 32; ++i)
        EXPECT_EQ(GainTable[i], kFactors[i]) << "index " << i;
    // Above unity: 64 * 4^((i - 16) / 15), rounded.
    for (int i = 16; i < 32; ++i)
        EXPECT_EQ(GainTable[i], static_cast<int>(std::lround(64.0 * std::pow(4.0, (i - 16) / 15.0)))) << i;
}

// Every gain on every 16-bit value, in one call per index (so the vector
// blocks and the scalar tail both see the whole range).
TEST(Gain, AllIndicesAllSamplesAgainstModel) {
    std::vector<int16_t> all(65536 + 5);
    for (size_t i = 0; i < all.size(); ++i)
        all[i] = static_cast<int16_t>(static_cast<uint16_t>(i * 40503u));
    for (const GainVariant &v : kGainVariants) {
        for (int index = 0; index < 32; ++index) {
            std::vector<int16_t> s = all;
            ASSERT_EQ(v.fn(s.data(), static_cast<int32_t>(s.size()), index), 0);
            for (size_t i = 0; i < s.size(); ++i)
                ASSERT_EQ(s[i], ModelGain(all[i], index)) << v.name << " index " << index << " sample " << all[i];
        }
    }
}

TEST(Gain, EdgeCases) {
    struct Case {
        int index;
        int16_t in, out;
    };
    const Case cases[] = {
        {31, 10000, 32767},   {31, -10000, -32768}, {0, 12345, 0},        {0, -32768, 0}, {10, -3, -2},
        {10, 3, 1},           {17, 32767, 32767},   {17, 100, 109},       {1, -1, -1},    {1, 5, 0},
        {31, -32768, -32768}, {15, -32768, -29184}, {17, -32768, -32768}, {16 - 1, 1, 0}, {31, 8191, 32764},
    };
    for (const GainVariant &v : kGainVariants) {
        for (const Case &c : cases) {
            int16_t s = c.in;
            EXPECT_EQ(v.fn(&s, 1, c.index), 0);
            EXPECT_EQ(s, c.out) << v.name << " index " << c.index << " on " << c.in;
        }
    }
}

TEST(Gain, RefusedIndexAndUnityTouchNothing) {
    for (const GainVariant &v : kGainVariants) {
        for (int32_t bad : {-1, 32, 33, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()}) {
            int16_t s[20];
            for (int i = 0; i < 20; ++i)
                s[i] = static_cast<int16_t>(1000 * i - 9000);
            EXPECT_EQ(v.fn(s, 20, bad), -1) << v.name << " " << bad;
            for (int i = 0; i < 20; ++i)
                EXPECT_EQ(s[i], 1000 * i - 9000);
        }
        // Index 16 returns before reading anything, whatever the count; a
        // count of 0 or less reads nothing for any index.
        EXPECT_EQ(v.fn(nullptr, std::numeric_limits<int32_t>::max(), 16), 0) << v.name;
        EXPECT_EQ(v.fn(nullptr, -5, 16), 0) << v.name;
        for (int index : {0, 10, 31}) {
            EXPECT_EQ(v.fn(nullptr, 0, index), 0) << v.name;
            EXPECT_EQ(v.fn(nullptr, std::numeric_limits<int32_t>::min(), index), 0) << v.name;
        }
        EXPECT_EQ(v.fn(nullptr, 100, -1), -1) << v.name;
    }
}

TEST(Gain, ThirteenSamplesHalvedNothingBeyond) {
    for (const GainVariant &v : kGainVariants) {
        GuardedBuffer buf(0, 13);
        for (int i = 0; i < 13; ++i)
            buf.data()[i] = static_cast<int16_t>(200 * i - 1201);
        ASSERT_EQ(v.fn(buf.data(), 13, 10), 0);
        for (int i = 0; i < 13; ++i) {
            const int x = 200 * i - 1201;
            EXPECT_EQ(buf.data()[i], (x - ((x % 2) + 2) % 2) / 2) << v.name << " " << i; // floor(x / 2)
        }
        EXPECT_TRUE(buf.GuardsIntact()) << v.name;
    }
}

TEST(Gain, VariantsMatchGenericEverywhere) {
    std::mt19937 rng(0x6A1u);
    const GainVariant &generic = kGainVariants.front();
    ASSERT_EQ(generic.tier, kAudTierGeneric);
    for (size_t k = 1; k < kGainVariants.size(); ++k) {
        const GainVariant &v = kGainVariants[k];
        for (int n : TestLengths()) {
            for (int offset = 0; offset < 16; ++offset) {
                GuardedBuffer a(offset, n), b(offset, n);
                // All indices on short frames, a rotating few on long ones; a
                // fresh frame each time so a mute does not leave only zeros.
                for (int index = 0; index < 32; index += (n <= 80 ? 1 : 7)) {
                    const int idx = (index + offset) % 32;
                    FillSamples(a.data(), n, rng);
                    std::memcpy(b.data(), a.data(), sizeof(int16_t) * static_cast<size_t>(n));
                    ASSERT_EQ(generic.fn(a.data(), n, idx), 0);
                    ASSERT_EQ(v.fn(b.data(), n, idx), 0);
                    ASSERT_EQ(std::memcmp(a.data(), b.data(), sizeof(int16_t) * static_cast<size_t>(n)), 0)
                        << v.name << " n " << n << " offset " << offset << " index " << idx;
                    ASSERT_TRUE(a.GuardsIntact() && b.GuardsIntact()) << v.name << " n " << n << " offset " << offset;
                }
            }
        }
    }
}

TEST(Power, EdgeCases) {
    for (const PowerVariant &v : kPowerVariants) {
        std::vector<int16_t> thousand(160, 1000);
        uint32_t r = 0;
        EXPECT_EQ(v.fn(thousand.data(), &r, 320), 1000000u) << v.name;
        EXPECT_EQ(r, 1000000u);
        const int16_t small[3] = {1, 2, 2};
        EXPECT_EQ(v.fn(small, &r, 6), 3u) << v.name;
        EXPECT_EQ(r, 3u);
        std::vector<int16_t> loud(9, -32768);
        EXPECT_EQ(v.fn(loud.data(), &r, 18), 1073741824u) << v.name;
        EXPECT_EQ(r, 1073741824u);
        // Odd byte counts drop the last byte; exactly-sized heap buffers let
        // the address sanitizer catch any read past the last whole sample.
        std::vector<int16_t> three = {300, -400, 500};
        EXPECT_EQ(v.fn(three.data(), &r, 7), (90000u + 160000u + 250000u) / 3) << v.name;
        std::vector<int16_t> one = {-7};
        EXPECT_EQ(v.fn(one.data(), &r, 3), 49u) << v.name;
        std::vector<int16_t> eight(8, -32768);
        EXPECT_EQ(v.fn(eight.data(), &r, 17), 1073741824u) << v.name;
    }
}

TEST(Power, FewerThanOneSampleIsZeroAndReadsNothing) {
    for (const PowerVariant &v : kPowerVariants) {
        for (int32_t bytes : {1, 0, -1, -2, -17, std::numeric_limits<int32_t>::min()}) {
            uint32_t r = 0xDEADBEEFu;
            EXPECT_EQ(v.fn(nullptr, &r, bytes), 0u) << v.name << " bytes " << bytes;
            EXPECT_EQ(r, 0u);
        }
    }
}

TEST(Power, VariantsMatchModelEverywhere) {
    std::mt19937 rng(0x9E1u);
    for (int n : TestLengths()) {
        for (int offset = 0; offset < 16; ++offset) {
            GuardedBuffer buf(offset, n); // guard words are -32768: reading one would show
            FillSamples(buf.data(), n, rng);
            const uint32_t expected = ModelPower(buf.data(), n);
            for (int32_t bytes : {2 * n, 2 * n + 1}) {
                for (const PowerVariant &v : kPowerVariants) {
                    uint32_t r = 0xDEADBEEFu;
                    ASSERT_EQ(v.fn(buf.data(), &r, bytes), expected) << v.name << " n " << n << " offset " << offset;
                    ASSERT_EQ(r, expected);
                }
            }
            ASSERT_TRUE(buf.GuardsIntact());
        }
    }
}

TEST(Power, LongLoudFrameStaysExact) {
    // 2^20 samples of -32768: the sum is 2^50, far beyond 32 bits.
    std::vector<int16_t> s(1u << 20, -32768);
    s[12345] = 32767;
    const uint32_t expected = ModelPower(s.data(), static_cast<int64_t>(s.size()));
    for (const PowerVariant &v : kPowerVariants) {
        uint32_t r = 0;
        EXPECT_EQ(v.fn(s.data(), &r, static_cast<int32_t>(2 * s.size())), expected) << v.name;
    }
}

} // namespace
