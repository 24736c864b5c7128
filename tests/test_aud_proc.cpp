// The processor instance from inside: what it holds after failed closes and
// refused configurations.  The public behaviour is in api_processor.cpp.
#include <gtest/gtest.h>

#include <string>

#include "aud_proc.h"
#include "mem_arena.h"
#include "test_support.h"

namespace {

// Makes the arena lose track of `block`, so that handing it back fails the
// way a free of an unrecorded piece does.
void ForgetInTable(MemArena *arena, const void *block) {
    for (int i = 0; i < kMemArenaTableEntries; ++i) {
        if (arena->table[i].block == block) arena->table[i].block = nullptr;
    }
}

AudProcParams Speech(int32_t frameBytes) { return AudProcParams{0, 2, frameBytes, 8000, 16, 1, 8000, 16, 1}; }

// A detector that cannot be handed back: the reconfiguration is refused at
// once and the instance keeps working as it was; the close reports the code
// and still destroys the arena (the leak checker of the sanitizer build sees
// it otherwise).
TEST(AudProcInstance, DetectorCloseFailure) {
    audtest::ArenaModeGuard debug("1");
    AudProcInstance *instance = nullptr;
    const AudProcParams params = Speech(320);
    ASSERT_EQ(AudProcOpen(&instance, &params), 0);
    ASSERT_NE(instance->detector, nullptr);
    ForgetInTable(instance->arena, instance->detector);

    const AudProcParams level{0, 1, 320, 8000, 16, 1, 8000, 16, 1};
    std::string printed;
    {
        audtest::StdoutCapture capture;
        EXPECT_EQ(AudProcSetParams(instance, &level), AUDPROC_ERR_DETECTOR_CLOSE);
        printed = capture.Text();
    }
    EXPECT_NE(printed.find("trying to free invalid memory"), std::string::npos);
    EXPECT_EQ(instance->configured, 1);
    EXPECT_EQ(instance->config.mode, 2);
    ASSERT_NE(instance->detector, nullptr);

    int16_t frame[160] = {};
    int16_t out[1] = {};
    AudProcSpeechResult speech{0, 2, -1, 7};
    AudProcInput input{0, frame, out, 320, 2, 16, 16};
    AudProcOutput output{0, 0, 0, &speech};
    EXPECT_EQ(AudProcess(instance, &input, &output), 0);
    EXPECT_EQ(speech.speech, 0);
    EXPECT_EQ(speech.power, 0u);

    audtest::StdoutCapture capture;
    EXPECT_EQ(AudProcClose(instance), AUDPROC_ERR_DETECTOR_CLOSE);
}

// After a refused reconfiguration nothing live is held, so nothing can be
// closed twice, whatever the old mode held.
TEST(AudProcInstance, RefusedConfigurationHoldsNothing) {
    audtest::ArenaModeGuard normal(nullptr);
    AudProcInstance *instance = nullptr;
    const AudProcParams params = Speech(320);
    ASSERT_EQ(AudProcOpen(&instance, &params), 0);
    const int32_t usedAfterOpen = instance->arena->used;
    const AudProcParams refused[] = {
        {0, 0, 320, 44100, 16, 1, 16000, 16, 1}, // no conversion for the pair
        {0, 0, 320, 8000, 32, 2, 8000, 32, 2},   // layout
        {0, 2, -2, 8000, 16, 1, 8000, 16, 1},    // frame
        {0, 4, 320, 8000, 16, 1, 8000, 16, 1},   // mode
    };
    for (const AudProcParams &r : refused) {
        ASSERT_EQ(AudProcSetParams(instance, &params), 0);
        // Whatever a refused configuration took from the arena (a refused
        // ResampleOpen leaves its record there, handed back but not
        // reclaimed) is gone again after the next configuration.
        EXPECT_LE(instance->arena->used, usedAfterOpen);
        EXPECT_NE(AudProcSetParams(instance, &r), 0);
        EXPECT_EQ(instance->configured, 0);
        EXPECT_EQ(instance->converter, nullptr);
        EXPECT_EQ(instance->detector, nullptr);
    }
    ASSERT_EQ(AudProcSetParams(instance, &params), 0);
    EXPECT_LE(instance->arena->used, usedAfterOpen);
    EXPECT_EQ(AudProcClose(instance), 0);
}

TEST(AudProcInstance, FormatCodes) {
    EXPECT_EQ(AudProcFormatCode(1, 16), 5);
    EXPECT_EQ(AudProcFormatCode(1, 32), 6);
    EXPECT_EQ(AudProcFormatCode(2, 16), 9);
    EXPECT_EQ(AudProcFormatCode(2, 32), 10);
    EXPECT_EQ(AudProcFormatCode(3, 24), AUDPROC_ERR_BITS);
    EXPECT_EQ(AudProcFormatCode(0, 16), AUDPROC_ERR_CHANNELS);
}

} // namespace
