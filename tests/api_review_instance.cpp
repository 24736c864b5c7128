// The processor instance block as the arena's debug report lists it at close:
// its size is that of the instance's fields and nothing more (four words, six
// pointers, two work buffers of 12288 bytes, the mark pointer and the eight
// configuration words), whatever the pointer width.
#include <gtest/gtest.h>

#include <audproc.h>

#include <cstdio>
#include <string>

#include "test_support.h"

namespace {

TEST(ReviewInstance, DebugReportListsTheInstanceAtItsFieldSize) {
    const int size = static_cast<int>(4 * 4 + 6 * sizeof(void *) + 2 * 12288 + sizeof(void *) + 8 * 4);
    audtest::ArenaModeGuard debug("1");
    for (int32_t mode = 0; mode <= 3; ++mode) {
        const AudProcParams params{0, mode, 320, 8000, 16, 1, 8000, 16, 1};
        AudProcInstance *instance = nullptr;
        ASSERT_EQ(AudProcOpen(&instance, &params), 0);
        audtest::StdoutCapture capture;
        ASSERT_EQ(AudProcClose(instance), 0);
        char expected[512];
        std::snprintf(expected, sizeof expected,
                      "\r\n============= $zuvedaruvozi: memory usage list =============\r\n"
                      " %8d bytes, alloc at ..\\source\\x86\\aud_proc \tline:260\r\n"
                      "===== $leaking: 1 , $total %d bytes, $overflow:0 =====\r\n\r\n",
                      size, size);
        EXPECT_EQ(capture.Text(), expected) << "mode " << mode;
    }
}

// A refused open releases its arena without a word: the instance block is
// handed back before the arena goes, so the debug report has nothing to list.
TEST(ReviewInstance, RefusedOpenPrintsNothingInDebugMode) {
    audtest::ArenaModeGuard debug("1");
    const AudProcParams refused[] = {
        {0, 5, 320, 8000, 16, 1, 8000, 16, 1},   // mode
        {0, 0, 322, 8000, 16, 2, 8000, 16, 2},   // frame size
        {0, 0, 320, 8000, 32, 1, 8000, 16, 1},   // 32-bit mono
        {0, 0, 320, 44100, 16, 1, 32000, 16, 1}, // no conversion for the pair
    };
    for (const AudProcParams &params : refused) {
        AudProcInstance *instance = nullptr;
        audtest::StdoutCapture capture;
        EXPECT_NE(AudProcOpen(&instance, &params), 0);
        EXPECT_EQ(instance, nullptr);
        EXPECT_EQ(capture.Text(), "") << "mode " << params.mode << ", frame " << params.frameBytes;
    }
}

} // namespace
