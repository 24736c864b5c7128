// The dispatch as the opens drive it, processor family first: failed opens
// leave both tables alone, the first successful processor open makes the
// processor's table final, later ones change nothing, and the first mixer
// open after many processor opens still runs the mixer's own dispatch.  One
// test, so the order of events in this process is fixed.
#include <gtest/gtest.h>

#include "audproc.h"
#include "cpu_probe.h"
#include "dispatch.h"
#include "dispatch_tables.h"

using audtest::SameTable;

namespace {

AudProcParams LevelParams() {
    AudProcParams params = {};
    params.mode = 1;
    params.frameBytes = 320;
    params.inBits = 16;
    params.inChannels = 1;
    return params;
}

} // namespace

TEST(DispatchByOpen, ProcessorFirstThenMixer) {
    const int marker = 0;
    // Refused opens run no dispatch.
    AudProcParams bad = LevelParams();
    bad.mode = 7;
    AudProcInstance *processor = nullptr;
    EXPECT_EQ(AudProcOpen(&processor, &bad), static_cast<int32_t>(AUDPROC_ERR_MODE));
    AudMixInstance *mixer = nullptr;
    EXPECT_EQ(AudMixOpen(&mixer, nullptr), static_cast<int32_t>(AUDMIX_ERR_OPEN_ARG));
    EXPECT_EQ(AudProcDispatchState.load(), 0u);
    EXPECT_EQ(AudMixDispatchState.load(), 0u);
    EXPECT_TRUE(SameTable(AudProcKernels, kAudKernelTiers[kAudTierGeneric].proc));
    EXPECT_TRUE(SameTable(AudMixKernels, kAudKernelTiers[kAudTierGeneric].mix));

    const AudProcParams good = LevelParams();
    ASSERT_EQ(AudProcOpen(&processor, &good), 0);
    EXPECT_EQ(AudProcDispatchState.load(), 3u);
    EXPECT_TRUE(SameTable(AudProcKernels, audtest::ProcTableHere())) << "all three entries, never a mix";
    EXPECT_EQ(AudMixDispatchState.load(), 0u) << "the mixer's table has its own dispatch";
    EXPECT_TRUE(SameTable(AudMixKernels, kAudKernelTiers[kAudTierGeneric].mix));
    EXPECT_EQ(AudProcClose(processor), 0);

    // Later opens change nothing: an entry altered behind the dispatch's back
    // stays altered through many opens (each of which has run the dispatch).
    const AudProcKernelTable finalTable = AudProcKernels;
    const AudProcGainFn genericGain = kAudKernelTiers[kAudTierGeneric].proc.gainKernel;
    AudProcKernels.gainKernel = finalTable.gainKernel == genericGain ? audtest::Row("sse2").proc.gainKernel
                                                                     : genericGain;
    const AudProcKernelTable altered = AudProcKernels;
    for (int i = 0; i < 200; ++i) {
        ASSERT_EQ(AudProcOpen(&processor, &good), 0);
        ASSERT_EQ(AudProcClose(processor), 0);
    }
    EXPECT_TRUE(SameTable(AudProcKernels, altered));
    EXPECT_EQ(AudProcDispatchInit(), 0u);
    AudProcKernels = finalTable;

    EXPECT_EQ(AudMixDispatchState.load(), 0u);
    ASSERT_EQ(AudMixOpen(&mixer, &marker), 0);
    EXPECT_EQ(AudMixDispatchState.load(), 3u);
    EXPECT_TRUE(SameTable(AudMixKernels, audtest::MixTableHere()));
    EXPECT_EQ(AudMixClose(mixer), 0);
    EXPECT_EQ(AudMixDispatchInit(), 0u);
    EXPECT_TRUE(SameTable(AudProcKernels, finalTable));
}
