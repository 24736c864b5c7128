// The mixer's front end: the instance in its own arena, what the debug arena
// reports at close, and AudMixProcess handing each mode's frame, once its
// count has passed, to the loops in that mode's entry of the kernel table.
#include <gtest/gtest.h>

#include <string>

#include "dispatch.h"
#include "mem_arena.h"
#include "mixer.h"
#include "test_support.h"

namespace {

TEST(MixInstance, LivesAlignedInItsOwnArena) {
    audtest::ArenaModeGuard mode(nullptr);
    AudMixInstance *instance = nullptr;
    const int params = 0;
    ASSERT_EQ(AudMixOpen(&instance, &params), 0);
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(instance) % 64, 0u);
    ASSERT_NE(instance->arena, nullptr);
    EXPECT_EQ(instance->arena->capacity, kAudMixArenaBytes);
    EXPECT_EQ(instance->arena->used, kAudMixInstanceBytes + 64);
    EXPECT_EQ(AudMixClose(instance), 0);
}

TEST(MixInstance, DebugArenaListsTheInstanceAtClose) {
    audtest::ArenaModeGuard mode("1");
    AudMixInstance *instance = nullptr;
    const int params = 0;
    ASSERT_EQ(AudMixOpen(&instance, &params), 0);
    audtest::StdoutCapture capture;
    EXPECT_EQ(AudMixClose(instance), 0);
    const std::string text = capture.Text();
    EXPECT_NE(text.find("    18456 bytes, alloc at ..\\source\\x86\\mixer \tline:56\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("===== $leaking: 1 , $total 18456 bytes, $overflow:0 =====\r\n"), std::string::npos) << text;
}

// Stand-in loops that record the call: which mode's entry, the instance, the
// count and the active list the frame function built.
struct LoopsCall {
    int mode = -1;
    AudMixInstance *instance = nullptr;
    uint32_t count = 0;
    int32_t active = -1;
    int32_t firstWeight = 0;
};
LoopsCall lastCall;
void StubLoops16(AudMixInstance *instance, const AudMixActive &active, uint32_t count) {
    lastCall = {16, instance, count, active.n, active.n > 0 ? active.list[0].weight : 0};
}
void StubLoops32(AudMixInstance *instance, const AudMixActive &active, uint32_t count) {
    lastCall = {32, instance, count, active.n, active.n > 0 ? active.list[0].weight : 0};
}

TEST(MixInstance, ProcessRunsTheLoopsOfTheModeAfterTheOneCountCheck) {
    audtest::ArenaModeGuard mode(nullptr);
    AudMixInstance *instance = nullptr;
    const int params = 0;
    ASSERT_EQ(AudMixOpen(&instance, &params), 0);
    const AudMixKernelTable saved = AudMixKernels;
    AudMixKernels = {StubLoops16, StubLoops32};
    int16_t samples[8] = {};
    AudMixInput in = {samples, 0x0001FFFEu}; // weight -2 in the low 16 bits
    AudMixOutput out = {samples};
    AudMixInput *inputs[32] = {};
    AudMixOutput *outputs[32] = {};
    inputs[7] = &in;
    outputs[7] = &out;
    AudMixOutput total = {samples};
    int reserved = 0;
    struct Case {
        uint32_t mode, count;
        int32_t status;
        int called; // 16, 32, or -1 for no call
        int32_t weight;
    };
    const Case cases[] = {
        {0, 8, 0, 16, -2},
        {0, 2304, 0, 16, -2},
        {0, 2305, static_cast<int32_t>(AUDMIX_ERR_COUNT16), -1, 0},
        {1, 0, 0, 32, 0}, // mode 1 reads no weight
        {1, 2304, 0, 32, 0},
        {1, 4294967295u, static_cast<int32_t>(AUDMIX_ERR_COUNT32), -1, 0},
        {2, 8, static_cast<int32_t>(AUDMIX_ERR_MODE), -1, 0},
        {2, 2305, static_cast<int32_t>(AUDMIX_ERR_MODE), -1, 0}, // the mode before the count
    };
    for (const Case &c : cases) {
        lastCall = {};
        const AudMixFrame frame = {c.mode, inputs, 1u << 7, outputs, &total, c.count};
        EXPECT_EQ(AudMixProcess(instance, &frame, &reserved), c.status) << c.mode << " " << c.count;
        EXPECT_EQ(lastCall.mode, c.called) << c.mode << " " << c.count;
        if (c.called < 0) continue;
        EXPECT_EQ(lastCall.instance, instance);
        EXPECT_EQ(lastCall.count, c.count);
        EXPECT_EQ(lastCall.active, 1);
        EXPECT_EQ(lastCall.firstWeight, c.weight);
    }
    AudMixKernels = saved;
    EXPECT_EQ(AudMixClose(instance), 0);
}

} // namespace
