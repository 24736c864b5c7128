// The converter's kernels of every tier (through the registry) against the
// model, sample for sample: every conversion, mono and stereo, many frame
// lengths and long runs, random, extreme and coefficient-shaped inputs that
// reach the wrap and clamp paths, unaligned buffers, nothing touched past the
// output count or in a history a mono call does not own.  Also the model's
// own worked figures, and AudProcess against the model.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "audproc.h"
#include "kernel_registry.h"
#include "mem_arena.h"
#include "resample.h"
#include "resample_kernels.h"
#include "resample_model.h"
#include "variants.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define RESAMPLE_POISON(p, n)   __asan_poison_memory_region((p), (n))
#define RESAMPLE_UNPOISON(p, n) __asan_unpoison_memory_region((p), (n))
#else
#define RESAMPLE_POISON(p, n)   ((void)(p), (void)(n))
#define RESAMPLE_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace {

using audtest::kResampleCases;
using audtest::ResampleCase;
using audtest::ResampleModel;
using audtest::ResampleModelOutput;
using audtest::ResampleModelStats;
using Frames = std::vector<std::vector<int32_t>>;

TEST(ResampleModelFigures, OutputConversion) {
    ResampleModelStats s;
    const struct {
        int64_t exact;
        int16_t out;
    } cases[] = {
        {1073741823, 32767},
        {2000000000, 32767},
        {2147483647, 32767},
        {-1073741823, -32768},
        {-2147483648LL, -32768},
        {32767, 0},
        {32768, 1},
        {-1, -1},
        {-32768, -1},
        {-32769, -2},
        {2147483648LL, -32768}, // wraps to -2^31
        {4294967296LL + 65536, 2},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ResampleModelOutput(c.exact, &s), c.out) << c.exact;
}

// The model against known steady outputs: a constant 1000 once the history
// holds only the constant, and silence.
TEST(ResampleModelFigures, WorkedConstants) {
    const struct {
        int inRate, outRate, frame, low, high;
    } cases[] = {{16000, 8000, 480, 998, 998},
                 {48000, 8000, 480, 1002, 1002},
                 {32000, 48000, 480, 999, 999},
                 {48000, 32000, 480, 999, 999},
                 {44100, 48000, 441, 998, 999}};
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.inRate << " -> " << c.outRate);
        ResampleModel model(*audtest::ResampleCaseFor(c.inRate, c.outRate), 1);
        ResampleModelStats stats;
        const std::vector<int32_t> ones(static_cast<size_t>(c.frame), 1000), zeros(static_cast<size_t>(c.frame), 0);
        for (int16_t v : model.Run(zeros, c.frame, &stats))
            ASSERT_EQ(v, 0);
        model.Run(ones, c.frame, &stats);
        for (int f = 0; f < 3; ++f)
            for (int16_t v : model.Run(ones, c.frame, &stats)) {
                ASSERT_GE(v, c.low);
                ASSERT_LE(v, c.high);
            }
    }
}

struct Opened {
    MemArena *arena = nullptr;
    ResampleInstance *conv = nullptr;
    Opened(const ResampleParams &params, const ResampleKernelSet &set) {
        const MemArenaConfig config{60000};
        EXPECT_EQ(MemArenaCreate(&arena, &config), 0);
        EXPECT_EQ(ResampleOpen(&conv, &params, arena), 0);
        if (conv != nullptr) ResampleSelectKernels(conv, set);
    }
    ~Opened() {
        EXPECT_EQ(ResampleClose(conv), 0);
        EXPECT_EQ(MemArenaDestroy(arena), 0);
    }
};

// Under AddressSanitizer a mono converter's second history and the record's
// arena field are poisoned while it runs: no kernel may read them.
struct PoisonUnused {
    ResampleInstance *conv;
    int channels;
    PoisonUnused(ResampleInstance *c, int ch) : conv(c), channels(ch) {
        if (channels == 1) RESAMPLE_POISON(conv->history[1], sizeof conv->history[1]);
        RESAMPLE_POISON(&conv->arena, sizeof conv->arena);
    }
    ~PoisonUnused() {
        if (channels == 1) RESAMPLE_UNPOISON(conv->history[1], sizeof conv->history[1]);
        RESAMPLE_UNPOISON(&conv->arena, sizeof conv->arena);
    }
};

// Runs `frames` through a converter with the kernels of `set` and through the
// model; every output, count and phase, and the untouched space around the
// output, are compared.  Even frames come in an exact-size block, odd ones at
// an offset of 1 to 3 samples; dst is offset likewise.
void Compare(const ResampleKernelSet &set, const ResampleCase &conv, int channels, int32_t frameSamples,
             const Frames &frames, ResampleModelStats *stats) {
    SCOPED_TRACE(::testing::Message() << conv.inRate << " -> " << conv.outRate << " channels " << channels
                                      << " frameSamples " << frameSamples);
    Opened opened(ResampleParams{frameSamples, conv.inRate, conv.outRate, channels}, set);
    ASSERT_NE(opened.conv, nullptr);
    ResampleModel model(conv, channels);
    const int16_t kCanary = 0x5A5A;
    for (size_t f = 0; f < frames.size(); ++f) {
        const size_t offset = f % 2 == 0 ? 0 : 1 + f / 2 % 3;
        std::vector<int16_t> src(offset + frames[f].size());
        std::copy(frames[f].begin(), frames[f].end(), src.begin() + static_cast<std::ptrdiff_t>(offset));
        const std::vector<int16_t> want = model.Run(frames[f], frameSamples, stats);
        std::vector<int16_t> dst(offset + want.size() + 16, kCanary);
        int32_t count = -5;
        const int16_t dummy = 0;
        const ResampleBuffers buffers{src.size() == offset ? &dummy : src.data() + offset, dst.data() + offset};
        int32_t rc;
        {
            PoisonUnused poison(opened.conv, channels);
            rc = channels == 2 ? ResampleProcSt(opened.conv, &buffers, &count)
                               : ResampleProcMono(opened.conv, &buffers, &count);
        }
        ASSERT_EQ(rc, 0) << "frame " << f;
        ASSERT_EQ(count, static_cast<int32_t>(want.size())) << "frame " << f;
        ASSERT_EQ(opened.conv->produced, count);
        for (size_t i = 0; i < want.size(); ++i)
            ASSERT_EQ(dst[offset + i], want[i]) << "frame " << f << " output " << i;
        for (size_t i = 0; i < dst.size(); ++i)
            if (i < offset || i >= offset + want.size()) {
                ASSERT_EQ(dst[i], kCanary) << "frame " << f << " written outside the output at " << i;
            }
        ASSERT_EQ(opened.conv->phase, model.phase()) << "frame " << f;
        if (channels == 1) {
            for (int i = 0; i < kResampleHistory; ++i)
                ASSERT_EQ(opened.conv->history[1][i], 0) << "a mono call wrote the second history";
        }
    }
}

// Frames of the plain kinds in turn.
Frames MixedFrames(int frameSamples, int frames, std::mt19937 &rng) {
    Frames out;
    for (int f = 0; f < frames; ++f)
        out.push_back(audtest::ResamplePlainFrames(f % 5, frameSamples, 1, rng)[0]);
    return out;
}

// Per-channel frame lengths: every one up to 80, around the multiples of 16
// and 32 beyond, lengths whose d is no multiple of M, frames whose output
// count is around the kernels' larger blocks and chunks (64 to 512 outputs
// per channel), the 10 and 20 ms frames, and the largest frame and one below
// it.
std::vector<int> Lengths(const ResampleCase &conv) {
    std::vector<int> lengths;
    for (int n = 0; n <= 80; ++n)
        lengths.push_back(n);
    for (int n : {95, 96, 97, 113, 127, 128, 129, 159, 160, 161, 255, 256, 257})
        lengths.push_back(n);
    for (int outputs : {64, 96, 128, 192, 256, 384, 512}) {
        const int n = (outputs * conv.down + conv.up - 1) / conv.up; // the first frame with that many
        for (int d = -1; d <= 1; ++d)
            if (n + d > 80 && n + d < conv.capacity - 1) lengths.push_back(n + d);
    }
    lengths.push_back(conv.inRate / 100);
    lengths.push_back(conv.inRate / 50);
    lengths.push_back(conv.inRate / 50 + 1);
    lengths.push_back(conv.capacity - 1);
    lengths.push_back(conv.capacity);
    return lengths;
}

class ResampleKernels : public ::testing::Test {
protected:
    template <class F> void ForEachSet(F f) {
        const auto variants = audtest::Variants("kResampleKernels", AudKernelResample);
        ASSERT_FALSE(variants.empty());
        for (const auto &v : variants) {
            SCOPED_TRACE(v.name);
            f(*v.fn);
            if (HasFatalFailure()) return;
        }
    }
};

TEST_F(ResampleKernels, EveryTierMatchesTheModel) {
    ForEachSet([&](const ResampleKernelSet &set) {
        std::mt19937 rng(20261222);
        for (const ResampleCase &conv : kResampleCases) {
            const int64_t maxSum = audtest::ResampleFullScaleMaxSum(conv);
            for (int channels = 1; channels <= 2; ++channels) {
                ResampleModelStats shaped;
                for (int n : Lengths(conv)) {
                    const bool large = n > 300;
                    for (int odd = 0; odd <= (channels == 2 ? 1 : 0); ++odd) {
                        if (odd && n >= conv.capacity) continue;
                        const int32_t frameSamples = channels * n + odd;
                        ResampleModelStats plain;
                        Compare(set, conv, channels, frameSamples,
                                audtest::ResampleShapedFrames(conv, channels, frameSamples, large ? 3 : 6, rng),
                                &shaped);
                        Compare(set, conv, channels, frameSamples, MixedFrames(frameSamples, large ? 5 : 10, rng),
                                &plain);
                        if (HasFatalFailure()) return;
                    }
                }
                SCOPED_TRACE(::testing::Message() << conv.inRate << " -> " << conv.outRate << " channels " << channels);
                // The shaped inputs reach whatever the table allows: sums past
                // 2^31 wrap, sums past 2^30 clamp.
                if (maxSum > 2147483648LL) {
                    EXPECT_GT(shaped.wraps, 0);
                }
                EXPECT_GT(shaped.clamps, 0);
            }
        }
    });
}

// 20 ms frames (or one sample more, or 440 pairs for Poly) over a long run:
// the histories and the phase carry the signal across hundreds of calls.
TEST_F(ResampleKernels, LongRunMatchesTheModel) {
    ForEachSet([&](const ResampleKernelSet &set) {
        std::mt19937 rng(7);
        for (const ResampleCase &conv : kResampleCases)
            for (int channels = 1; channels <= 2; ++channels) {
                const int32_t frameSamples = channels * (conv.poly ? 440 : conv.inRate / 1000 * 3 + 1);
                ResampleModelStats stats;
                Compare(set, conv, channels, frameSamples, audtest::ResamplePlainFrames(0, frameSamples, 200, rng),
                        &stats);
                if (HasFatalFailure()) return;
            }
    });
}

// Every conversion through AudProcess at unity gains, with the tier the
// dispatch installed: 16-bit mono to 16-bit mono (mono converter), 16-bit
// stereo to 16-bit stereo and to 32-bit slots (stereo converter), each
// against the model over consecutive frames.
TEST(ResampleFrontEnd, AudProcessGivesTheModelsSamples) {
    std::mt19937 rng(99);
    for (const ResampleCase &conv : kResampleCases)
        for (int layout = 0; layout < 3; ++layout) {
            const int channels = layout == 0 ? 1 : 2;
            const int outBits = layout == 2 ? 32 : 16;
            SCOPED_TRACE(::testing::Message() << conv.inRate << " -> " << conv.outRate << " layout " << layout);
            const int32_t frameSamples = channels * (conv.inRate / 100);
            const AudProcParams params{0,       0,       2 * frameSamples, conv.inRate, 16, channels, conv.outRate,
                                       outBits, channels};
            AudProcInstance *proc = nullptr;
            ASSERT_EQ(AudProcOpen(&proc, &params), 0);
            ResampleModel model(conv, channels);
            ResampleModelStats stats;
            for (const auto &frame : audtest::ResampleShapedFrames(conv, channels, frameSamples, 6, rng)) {
                std::vector<int16_t> in(frame.begin(), frame.end());
                const std::vector<int16_t> want = model.Run(frame, frameSamples, &stats);
                std::vector<int32_t> out(want.size() + 4, 0x5A5A5A5A);
                AudProcInput input{0, in.data(), out.data(), 0, 0, 16, 16};
                AudProcOutput output{0, -1, 0, nullptr};
                ASSERT_EQ(AudProcess(proc, &input, &output), 0);
                const int16_t *out16 = reinterpret_cast<const int16_t *>(out.data());
                ASSERT_EQ(output.producedBytes, static_cast<int32_t>(want.size()) * (outBits / 8));
                for (size_t i = 0; i < want.size(); ++i) {
                    if (outBits == 16) {
                        ASSERT_EQ(out16[i], want[i]) << i;
                    } else {
                        ASSERT_EQ(out[i], want[i] * 65536) << i;
                    }
                }
            }
            EXPECT_EQ(AudProcClose(proc), 0);
        }
}

} // namespace
