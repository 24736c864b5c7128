// The dispatch as the opens drive it, mixer family first: the mixer's first
// open makes only the mixer's table final; the processor's first open after
// that still probes for its own table.  One test, so the order of events in
// this process is fixed.
#include <gtest/gtest.h>

#include "audproc.h"
#include "dispatch.h"
#include "dispatch_tables.h"

using audtest::SameTable;

TEST(DispatchByOpen, MixerFirstThenProcessor) {
    const int marker = 0;
    AudMixInstance *mixer = nullptr;
    ASSERT_EQ(AudMixOpen(&mixer, &marker), 0);
    EXPECT_EQ(AudMixDispatchState.load(), 3u);
    EXPECT_TRUE(SameTable(AudMixKernels, audtest::MixTableHere()));
    EXPECT_EQ(AudProcDispatchState.load(), 0u);
    EXPECT_TRUE(SameTable(AudProcKernels, kAudKernelTiers[kAudTierGeneric].proc));
    AudMixInstance *more[50] = {};
    for (AudMixInstance *&m : more)
        ASSERT_EQ(AudMixOpen(&m, &marker), 0);
    for (AudMixInstance *m : more)
        EXPECT_EQ(AudMixClose(m), 0);
    EXPECT_EQ(AudProcDispatchState.load(), 0u);

    AudProcParams params = {};
    params.mode = 3;
    params.frameBytes = 1280;
    params.inBits = 16;
    params.inChannels = 1;
    AudProcInstance *processor = nullptr;
    ASSERT_EQ(AudProcOpen(&processor, &params), 0);
    EXPECT_EQ(AudProcDispatchState.load(), 3u);
    EXPECT_TRUE(SameTable(AudProcKernels, audtest::ProcTableHere()));
    EXPECT_TRUE(SameTable(AudMixKernels, audtest::MixTableHere()));
    EXPECT_EQ(AudProcClose(processor), 0);
    EXPECT_EQ(AudMixClose(mixer), 0);
}
