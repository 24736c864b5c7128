// The layout converters and the four-channel split: the worked pairs, slots
// with noise in their lower halves, every converter over random frames of
// every short length against the layout model (nothing written past the
// units a count covers), and the split's planes and refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "layout_convert.h"
#include "layout_model.h"
#include "test_support.h"

namespace {

using audtest::layout::NarrowPair;
using audtest::layout::SlotSample;

// Marks units a call must leave alone: one that still holds the pattern was not written.
constexpr int16_t kSentinel16 = 0x5A5A;
constexpr int32_t kSentinel32 = 0x5A5A5A5A;

TEST(LayoutConvert, StereoToMonoRounding) {
    // The expected values agree with halving each channel downward before adding, not with halving
    // the sum: 1 and 1 give 0 + 0 = 0, -1 and -1 give -1 + -1 = -2, -3 and 2 give -2 + 1 = -1.
    struct Case {
        int16_t left, right, mono;
    } cases[] = {{1, 1, 0},           {-1, -1, -2}, {3, 3, 2}, {32767, 32767, 32766}, {-32768, -32768, -32768},
                 {-32768, 32767, -1}, {-3, 2, -1}};
    for (const Case &c : cases) {
        const int16_t src[2] = {c.left, c.right};
        int16_t dst[2] = {kSentinel16, kSentinel16};
        // Counts are in source bytes, so 4 covers one stereo pair and yields one mono sample;
        // dst[1] must stay as it was.
        StereoToMono16(src, dst, 4);
        EXPECT_EQ(dst[0], c.mono) << c.left << "," << c.right;
        EXPECT_EQ(dst[1], kSentinel16);

        // The same pair carried in slots, with noise in the lower halves.
        const int32_t slots[2] = {c.left * 65536 + 0xFFFF, c.right * 65536 + 0x1234};
        int16_t fromSlots[2] = {kSentinel16, kSentinel16};
        Slot32ToMono16(slots, fromSlots, 8);
        EXPECT_EQ(fromSlots[0], c.mono);
        EXPECT_EQ(fromSlots[1], kSentinel16);
    }
}

TEST(LayoutConvert, SlotsIgnoreLowerHalves) {
    // Both upper halves are 1, so mono is 0 as for the 16-bit pair 1, 1. Averaging the whole slots
    // would give 0x17FFF, whose upper half is 1, so the noise must go before the halving.
    const int32_t slots[2] = {0x0001FFFF, 0x00010000};
    int16_t mono = kSentinel16;
    Slot32ToMono16(slots, &mono, 8);
    EXPECT_EQ(mono, 0);
    int16_t stereo[2];
    Slot32ToStereo16(slots, stereo, 8);
    EXPECT_EQ(stereo[0], 1);
    EXPECT_EQ(stereo[1], 1);
    // Taking the upper half of 0x8000FFFF gives -32768; rounding to nearest or truncating toward
    // zero would give -32767.
    const int32_t negative[2] = {static_cast<int32_t>(0xFFFE0000u), static_cast<int32_t>(0x8000FFFFu)};
    Slot32ToStereo16(negative, stereo, 8);
    EXPECT_EQ(stereo[0], -2);
    EXPECT_EQ(stereo[1], -32768);
}

TEST(LayoutConvert, MonoToSlotNegative) {
    const int16_t src = -2;
    int32_t dst[3] = {0, 0, kSentinel32};
    // One 2-byte sample fills two slots, each -2 * 65536 = -131072, and the third slot shows that
    // the write stops there.
    Mono16ToSlot32(&src, dst, 2);
    EXPECT_EQ(dst[0], -131072);
    EXPECT_EQ(static_cast<uint32_t>(dst[1]), 0xFFFE0000u);
    EXPECT_EQ(dst[2], kSentinel32);
}

// Every converter over random frames of every length 0..41 bytes against a
// per-unit model; bytes beyond the units the count covers are never written.
TEST(LayoutConvert, RandomFramesAgainstModel) {
    std::uniform_int_distribution<int32_t> any16(-32768, 32767);
    std::uniform_int_distribution<int32_t> any32(INT32_MIN, INT32_MAX);
    auto &rng = audtest::Rng();
    // A remainder smaller than the source unit must be ignored: 41 bytes hold 20 mono samples, 10
    // stereo pairs or 5 slot pairs.
    for (int32_t bytes = 0; bytes <= 41; ++bytes) {
        std::vector<int16_t> s16(32);
        std::vector<int32_t> s32(16);
        for (auto &v : s16)
            v = static_cast<int16_t>(any16(rng));
        for (auto &v : s32)
            v = any32(rng);
        auto upper = [&](int i) { return SlotSample(s32[static_cast<size_t>(i)]); };

        // Each buffer is reset to the sentinel before its next use, or output of the previous
        // converter could be mistaken for a write past the count.
        std::vector<int16_t> d16(64, kSentinel16);
        std::vector<int32_t> d32(64, kSentinel32);

        MonoToStereo16(s16.data(), d16.data(), bytes);
        for (int i = 0; i < 64; ++i) {
            EXPECT_EQ(d16[i], i < 2 * (bytes / 2) ? s16[i / 2] : kSentinel16) << "MonoToStereo16 " << bytes;
        }
        d16.assign(64, kSentinel16);
        StereoToMono16(s16.data(), d16.data(), bytes);
        for (int i = 0; i < 64; ++i) {
            // The source is indexed only for covered units, because 2 * i + 1 would run past its
            // 32 samples for larger i.
            int16_t want = i < bytes / 4 ? static_cast<int16_t>(NarrowPair(s16[2 * i], s16[2 * i + 1])) : kSentinel16;
            EXPECT_EQ(d16[i], want) << "StereoToMono16 " << bytes;
        }
        Stereo16ToSlot32(s16.data(), d32.data(), bytes);
        for (int i = 0; i < 64; ++i) {
            int32_t want = i < 2 * (bytes / 4) ? static_cast<int32_t>(s16[i] * 65536) : kSentinel32;
            EXPECT_EQ(d32[i], want) << "Stereo16ToSlot32 " << bytes;
        }
        d32.assign(64, kSentinel32);
        Mono16ToSlot32(s16.data(), d32.data(), bytes);
        for (int i = 0; i < 64; ++i) {
            int32_t want = i < 2 * (bytes / 2) ? static_cast<int32_t>(s16[i / 2] * 65536) : kSentinel32;
            EXPECT_EQ(d32[i], want) << "Mono16ToSlot32 " << bytes;
        }
        d16.assign(64, kSentinel16);
        Slot32ToStereo16(s32.data(), d16.data(), bytes);
        for (int i = 0; i < 64; ++i) {
            int16_t want = i < 2 * (bytes / 8) ? static_cast<int16_t>(upper(i)) : kSentinel16;
            EXPECT_EQ(d16[i], want) << "Slot32ToStereo16 " << bytes;
        }
        d16.assign(64, kSentinel16);
        Slot32ToMono16(s32.data(), d16.data(), bytes);
        for (int i = 0; i < 64; ++i) {
            int16_t want = i < bytes / 8 ? static_cast<int16_t>(NarrowPair(upper(2 * i), upper(2 * i + 1)))
                                         : kSentinel16;
            EXPECT_EQ(d16[i], want) << "Slot32ToMono16 " << bytes;
        }
    }
}

// A count of -8 spans whole units in every format, so only its sign can stop the converters.
TEST(LayoutConvert, NegativeCountWritesNothing) {
    const int16_t s16[4] = {1, 2, 3, 4};
    const int32_t s32[4] = {1 << 16, 2 << 16, 3 << 16, 4 << 16};
    int16_t d16[8];
    int32_t d32[8];
    std::fill(d16, d16 + 8, kSentinel16);
    std::fill(d32, d32 + 8, kSentinel32);
    MonoToStereo16(s16, d16, -8);
    StereoToMono16(s16, d16, -8);
    Slot32ToStereo16(s32, d16, -8);
    Slot32ToMono16(s32, d16, -8);
    Stereo16ToSlot32(s16, d32, -8);
    Mono16ToSlot32(s16, d32, -8);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(d16[i], kSentinel16);
        EXPECT_EQ(d32[i], kSentinel32);
    }
}

// Holds the buffers and descriptors of one split call. The descriptors point into the fixture's
// own vectors, so a copy would still refer to the original's samples. Four spare samples in each
// vector expose a write past the planes.
struct SplitFixture {
    std::vector<int16_t> in;
    std::vector<int16_t> out;
    AudProcInput input{};
    AudProcOutput output{};
    explicit SplitFixture(int32_t bytes) : in(bytes / 2 + 4), out(bytes / 2 + 4, kSentinel16) {
        for (size_t i = 0; i < in.size(); ++i)
            in[i] = static_cast<int16_t>(i * 7 - 100);
        input.inBuffer = in.data();
        input.outBuffer = out.data();
        input.inBufferBytes = bytes;
        input.outBufferBytes = bytes;
        // A successful split reports an even, non-negative count, so a remaining -7 proves the
        // field was not written.
        output.producedBytes = -7;
    }
};

TEST(LayoutConvert, QuadSplitPlanes) {
    for (int32_t bytes : {0, 8, 1280}) {
        SplitFixture f(bytes);
        ASSERT_EQ(QuadSplit(bytes, &f.input, &f.output), 0);
        // Eight bytes hold one sample of each of the four channels, so 1280 bytes give planes of
        // 160 samples, and producedBytes is the 320 bytes of a single plane. Sample 1 of channel 1
        // moves from in[5] to out[161].
        const int32_t n = bytes / 8;
        EXPECT_EQ(f.output.producedBytes, 2 * n);
        for (int32_t k = 0; k < 4; ++k) {
            for (int32_t i = 0; i < n; ++i)
                EXPECT_EQ(f.out[k * n + i], f.in[4 * i + k]) << k << " " << i;
        }
        for (size_t i = static_cast<size_t>(4 * n); i < f.out.size(); ++i)
            EXPECT_EQ(f.out[i], kSentinel16);
    }
}

TEST(LayoutConvert, QuadSplitRefusals) {
    struct Case {
        int32_t frameBytes, inBytes, outBytes, code;
    } cases[] = {
        {12, 4096, 4096, AUDPROC_ERR_SPLIT_MULTIPLE},
        {16, 4096, 8, AUDPROC_ERR_SPLIT_SIZE},  // the size test comes first
        {20, 16, 4096, AUDPROC_ERR_SPLIT_SIZE}, // even when the frame is no multiple of 8
        {16, 16, 15, AUDPROC_ERR_SPLIT_SIZE},
        {-8, 4096, 4096, AUDPROC_ERR_SPLIT_SIZE}, // a negative frame fits no buffer
    };
    for (const Case &c : cases) {
        // The vectors hold 36 samples whatever sizes a case declares; a refusal has to be decided
        // from the numbers alone, before any sample is written.
        SplitFixture f(64);
        f.input.inBufferBytes = c.inBytes;
        f.input.outBufferBytes = c.outBytes;
        EXPECT_EQ(QuadSplit(c.frameBytes, &f.input, &f.output), c.code) << c.frameBytes;
        EXPECT_EQ(f.output.producedBytes, -7);
        for (int16_t v : f.out)
            EXPECT_EQ(v, kSentinel16);
    }
}

} // namespace
