// The mixer's front end: the instance in its own arena, what the debug arena
// reports at close, and AudMixProcess handing each mode to its entry of the
// kernel table with the reserved argument.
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

int32_t StubKernel16(AudMixInstance *, const AudMixFrame *, void *reserved) {
    return reserved == nullptr ? 1016 : 2016;
}
int32_t StubKernel32(AudMixInstance *, const AudMixFrame *, void *reserved) {
    return reserved == nullptr ? 1032 : 2032;
}

TEST(MixInstance, ProcessCallsTheKernelTableEntryOfTheMode) {
    audtest::ArenaModeGuard mode(nullptr);
    AudMixInstance *instance = nullptr;
    const int params = 0;
    ASSERT_EQ(AudMixOpen(&instance, &params), 0);
    const AudMixKernelTable saved = AudMixKernels;
    AudMixKernels = {StubKernel16, StubKernel32};
    int reserved = 0;
    AudMixOutput total = {nullptr}; // a frame of no samples and no active channel
    AudMixFrame frame = {0, nullptr, 0, nullptr, &total, 0};
    EXPECT_EQ(AudMixProcess(instance, &frame, nullptr), 1016);
    EXPECT_EQ(AudMixProcess(instance, &frame, &reserved), 2016);
    frame.mode = 1;
    EXPECT_EQ(AudMixProcess(instance, &frame, nullptr), 1032);
    EXPECT_EQ(AudMixProcess(instance, &frame, &reserved), 2032);
    frame.mode = 2;
    EXPECT_EQ(AudMixProcess(instance, &frame, nullptr), static_cast<int32_t>(AUDMIX_ERR_MODE));
    AudMixKernels = saved;
    EXPECT_EQ(AudMixClose(instance), 0);
}

} // namespace
