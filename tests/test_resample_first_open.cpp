// The converter of the first processor a process opens runs the installed
// tier's kernels from its first frame, although its configuration precedes
// the process's first dispatch: so do a later open, a reconfiguration and a
// refused-then-accepted reconfiguration.  One test in a program of its own,
// so that the first open is the process's first.
#include <gtest/gtest.h>

#include <vector>

#include "aud_proc.h"
#include "audproc.h"
#include "cpu_probe.h"
#include "dispatch.h"
#include "resample.h"
#include "resample_model.h"

namespace {

// The tier the dispatch installs on this processor, from the probe's meaning
// (the rows' required features), and its converter set.
const ResampleKernelSet &ExpectedSet() { return *kAudKernelTiers[AudDispatchTierFor(CpuFeatureProbe())].resample; }

// The instance's converter runs the expected set's kernels of its record's
// kinds, in both layouts, and its outputs over a few frames are the model's.
void ExpectInstalledKernels(AudProcInstance *proc, int inRate, int outRate, int channels) {
    SCOPED_TRACE(::testing::Message() << inRate << " -> " << outRate << " channels " << channels);
    const ResampleInstance *conv = proc->converter;
    ASSERT_NE(conv, nullptr);
    const ResampleKernelSet &set = ExpectedSet();
    EXPECT_EQ(conv->set, &set);
    EXPECT_EQ(conv->kernel[0], set.mono[conv->conversion->kind[0]]);
    EXPECT_EQ(conv->kernel[1], set.stereo[conv->conversion->kind[1]]);

    const audtest::ResampleCase *c = nullptr;
    for (const audtest::ResampleCase &k : audtest::kResampleCases)
        if (k.inRate == inRate && k.outRate == outRate) c = &k;
    ASSERT_NE(c, nullptr);
    audtest::ResampleModel model(*c, channels);
    audtest::ResampleModelStats stats;
    const int32_t frameSamples = channels * (inRate / 100);
    std::mt19937 rng(5);
    for (const auto &frame : audtest::ResamplePlainFrames(0, frameSamples, 3, rng)) {
        std::vector<int16_t> in(frame.begin(), frame.end());
        const std::vector<int16_t> want = model.Run(frame, frameSamples, &stats);
        std::vector<int16_t> out(want.size() + 8, 0);
        AudProcInput input{0, in.data(), out.data(), 0, 0, AUDPROC_GAIN_UNITY, AUDPROC_GAIN_UNITY};
        AudProcOutput output{0, -1, 0, nullptr};
        ASSERT_EQ(AudProcess(proc, &input, &output), 0);
        ASSERT_EQ(output.producedBytes, static_cast<int32_t>(2 * want.size()));
        for (size_t i = 0; i < want.size(); ++i)
            ASSERT_EQ(out[i], want[i]) << i;
    }
}

AudProcParams Conversion(int inRate, int outRate, int channels) {
    return AudProcParams{0,       AUDPROC_MODE_CONVERT, inRate / 100 * 2 * channels, inRate, 16, channels, outRate, 16,
                         channels};
}

TEST(ResampleFirstOpen, EveryConverterRunsTheInstalledTier) {
    ASSERT_EQ(AudProcDispatchState.load(), 0u) << "this must be the process's first open";
    AudProcInstance *first = nullptr;
    const AudProcParams mono = Conversion(48000, 16000, 1);
    ASSERT_EQ(AudProcOpen(&first, &mono), 0);
    EXPECT_EQ(AudProcDispatchState.load(), 3u);
    ExpectInstalledKernels(first, 48000, 16000, 1);

    AudProcInstance *later = nullptr;
    const AudProcParams stereo = Conversion(48000, 32000, 2);
    ASSERT_EQ(AudProcOpen(&later, &stereo), 0);
    ExpectInstalledKernels(later, 48000, 32000, 2);

    // Reconfigured, also after a refused configuration.
    const AudProcParams poly = Conversion(44100, 48000, 2);
    ASSERT_EQ(AudProcSetParams(first, &poly), 0);
    ExpectInstalledKernels(first, 44100, 48000, 2);
    const AudProcParams refused = Conversion(44100, 16000, 1);
    EXPECT_EQ(AudProcSetParams(first, &refused), static_cast<int32_t>(AUDPROC_RESAMPLE_ERR_RATIO));
    ASSERT_EQ(AudProcSetParams(first, &mono), 0);
    ExpectInstalledKernels(first, 48000, 16000, 1);

    EXPECT_EQ(AudProcClose(first), 0);
    EXPECT_EQ(AudProcClose(later), 0);
}

} // namespace
