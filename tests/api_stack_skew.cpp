// Hosts on i386 may call the library with a stack that is only 4-byte
// aligned, while the vector kernels keep 16- and 32-byte values on the stack.
// Every one of the eleven entry points is called here through a small
// trampoline that misaligns the stack by 4, 8 and 12 bytes, with processor
// frames of every conversion (mono and stereo, so every filter kernel runs),
// of every other mode, and mixer frames of both modes, so that every kernel
// of the installed tier runs under the skewed calls.  The oracle: every
// status and every output byte equals what the same calls give with an
// aligned stack.  On Windows the entry points are looked up by name in
// audproc.dll, as a host does.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "audproc.h"
#include "resample_rates.h"
#include "tiers.h"

#if defined(_WIN32)
#include <windows.h>
#endif

#if defined(__i386__)

// SkewCall(fn, skew, a, b, c) calls fn(a, b, c) (cdecl) with the stack
// pointer at the call instruction `skew` bytes below a 16-byte boundary.
// StackAtCall() returns the stack pointer its caller had at the call.
__asm__(".text\n"
        "audtest_skew_call:\n\t"
        "pushl %ebp\n\t"
        "movl %esp, %ebp\n\t"
        "movl 12(%ebp), %ecx\n\t"
        "andl $-16, %esp\n\t"
        "subl %ecx, %esp\n\t"
        "subl $4, %esp\n\t"
        "pushl 24(%ebp)\n\t"
        "pushl 20(%ebp)\n\t"
        "pushl 16(%ebp)\n\t"
        "call *8(%ebp)\n\t"
        "movl %ebp, %esp\n\t"
        "popl %ebp\n\t"
        "ret\n"
        "audtest_stack_at_call:\n\t"
        "leal 4(%esp), %eax\n\t"
        "ret\n");

#if defined(_WIN32)
#define AUDTEST_LOCAL
#else
#define AUDTEST_LOCAL __attribute__((visibility("hidden")))
#endif
extern "C" AUDTEST_LOCAL uint32_t SkewCall(const void *fn, uint32_t skew, uintptr_t a, uintptr_t b,
                                           uintptr_t c) __asm__("audtest_skew_call");
extern "C" AUDTEST_LOCAL uintptr_t StackAtCall() __asm__("audtest_stack_at_call");

namespace {

// The entry points, as a host finds them.
struct Entries {
    const void *procOpen, *procSetParams, *process, *procGetStatus, *procGetVersion, *procClose;
    const void *mixOpen, *mixProcess, *mixGetStatus, *mixGetVersion, *mixClose;
};

#if defined(_WIN32)
const void *Lookup(const char *name) {
    HMODULE dll = LoadLibraryA("audproc.dll");
    return dll ? reinterpret_cast<const void *>(GetProcAddress(dll, name)) : nullptr;
}
#define AUDTEST_ENTRY(name) Lookup(#name)
#else
#define AUDTEST_ENTRY(name) reinterpret_cast<const void *>(&name)
#endif

Entries FindEntries() {
    return {AUDTEST_ENTRY(AudProcOpen),      AUDTEST_ENTRY(AudProcSetParams),  AUDTEST_ENTRY(AudProcess),
            AUDTEST_ENTRY(AudProcGetStatus), AUDTEST_ENTRY(AudProcGetVersion), AUDTEST_ENTRY(AudProcClose),
            AUDTEST_ENTRY(AudMixOpen),       AUDTEST_ENTRY(AudMixProcess),     AUDTEST_ENTRY(AudMixGetStatus),
            AUDTEST_ENTRY(AudMixGetVersion), AUDTEST_ENTRY(AudMixClose)};
}

template <typename A = uintptr_t, typename B = uintptr_t, typename C = uintptr_t>
int32_t Call(const void *fn, uint32_t skew, A a = 0, B b = 0, C c = 0) {
    return static_cast<int32_t>(SkewCall(fn, skew, (uintptr_t)a, (uintptr_t)b, (uintptr_t)c));
}

// Everything the calls of one run return or write, in order.
struct Trace {
    std::vector<int64_t> values;
    std::vector<std::pair<const char *, int32_t>> statuses; // of every call, each also in values
    void Add(int64_t v) { values.push_back(v); }
    void Status(const char *call, int32_t status) {
        statuses.emplace_back(call, status);
        values.push_back(status);
    }
    template <typename T> void AddAll(const std::vector<T> &v) {
        for (T x : v)
            values.push_back(x);
    }
};

// Input shared by every run (each run works on its own copy: the input gain
// scales the caller's buffer in place).
std::vector<int16_t> Noise(size_t count, uint32_t seed) {
    std::vector<int16_t> v(count);
    uint32_t x = seed;
    for (int16_t &s : v) {
        x = x * 1664525u + 1013904223u;
        s = static_cast<int16_t>(x >> 16);
    }
    return v;
}

AudProcParams Params(int32_t mode, int32_t frameBytes, int32_t inRate, int32_t inBits, int32_t inChannels,
                     int32_t outRate, int32_t outBits, int32_t outChannels) {
    return {0, mode, frameBytes, inRate, inBits, inChannels, outRate, outBits, outChannels};
}

// Either version call: status, reported length, length of the text.
void AddVersion(const void *getVersion, uint32_t skew, int32_t expectedLength, Trace &t) {
    char version[AUDPROC_VERSION_SIZE] = {};
    int32_t length = -1;
    t.Status("getVersion", Call(getVersion, skew, version, sizeof version, &length));
    EXPECT_EQ(length, expectedLength);
    EXPECT_EQ(std::strlen(version), static_cast<size_t>(expectedLength));
    t.Add(length);
    t.AddAll(std::vector<char>(version, version + sizeof version));
}

// Every conversion (resample_rates.h), each 20 ms of 16-bit mono and of
// 16-bit stereo, over two frames (the second one starts from carried history
// and phase).
void ConversionRuns(const Entries &e, uint32_t skew, Trace &t) {
    for (const ResampleRatePair &r : kResampleRatePairs) {
        const int32_t pair[2] = {r.inRate, r.outRate};
        for (int32_t channels = 1; channels <= 2; ++channels) {
            const int32_t inSamples = pair[0] / 50 * channels;
            const int32_t outSamples = pair[1] / 50 * channels;
            AudProcParams p = Params(0, 2 * inSamples, pair[0], 16, channels, pair[1], 16, channels);
            AudProcInstance *h = nullptr;
            t.Status("procOpen, conversion", Call(e.procOpen, skew, &h, &p));
            for (uint32_t frame = 0; frame < 2; ++frame) {
                std::vector<int16_t> in = Noise(static_cast<size_t>(inSamples), 100 + frame);
                std::vector<int16_t> out(static_cast<size_t>(outSamples), 0);
                AudProcInput input{0, in.data(), out.data(), 0, 0, 16, 16};
                AudProcOutput output{0, -1, 0, nullptr};
                t.Status("process, conversion", Call(e.process, skew, h, &input, &output));
                EXPECT_EQ(output.producedBytes, 2 * outSamples) << pair[0] << " -> " << pair[1] << " x" << channels;
                t.Add(output.producedBytes);
                t.AddAll(out);
            }
            t.Status("procClose, conversion", Call(e.procClose, skew, h));
        }
    }
}

void ProcessorRun(const Entries &e, uint32_t skew, Trace &t) {
    AddVersion(e.procGetVersion, skew, 80, t);
    ConversionRuns(e, skew, t);

    // Mode 0: 48000 Hz stereo in, 16000 Hz mono out, 20 ms, with gains.
    AudProcParams p = Params(0, 3840, 48000, 16, 2, 16000, 16, 1);
    AudProcInstance *h = nullptr;
    t.Status("procOpen", Call(e.procOpen, skew, &h, &p));
    std::vector<int16_t> in = Noise(1920, 1);
    std::vector<int16_t> out(1920, 0);
    for (int frame = 0; frame < 2; ++frame) {
        AudProcInput input{0, in.data(), out.data(), 0, 0, 21, 11};
        AudProcOutput output{0, -1, 0, nullptr};
        t.Status("process, mode 0", Call(e.process, skew, h, &input, &output));
        EXPECT_EQ(output.producedBytes, 640);
        t.Add(output.producedBytes);
        t.AddAll(out);
        t.AddAll(in);
    }

    // Mode 1 and mode 2 over 163 samples (not a whole number of SSE2 blocks).
    std::vector<int16_t> frame163 = Noise(163, 2);
    p = Params(1, 326, 16000, 16, 1, 16000, 16, 1);
    t.Status("procSetParams", Call(e.procSetParams, skew, h, &p));
    AudProcLevelResult level{0, 1, 0};
    AudProcInput input{0, frame163.data(), out.data(), 0, 0, 16, 16};
    AudProcOutput output{0, -1, 0, &level};
    t.Status("process, mode 1", Call(e.process, skew, h, &input, &output));
    t.Add(level.power);

    p = Params(2, 326, 16000, 16, 1, 16000, 16, 1);
    t.Status("procSetParams", Call(e.procSetParams, skew, h, &p));
    AudProcSpeechResult speech{0, 2, -1, 0};
    output.result = &speech;
    for (int frame = 0; frame < 3; ++frame) {
        t.Status("process, mode 2", Call(e.process, skew, h, &input, &output));
        t.Add(speech.speech);
        t.Add(speech.power);
    }

    // Mode 3: four channels of 161 samples.
    std::vector<int16_t> quad = Noise(644, 3);
    p = Params(3, 1288, 16000, 16, 1, 16000, 16, 1);
    t.Status("procSetParams", Call(e.procSetParams, skew, h, &p));
    std::fill(out.begin(), out.end(), 0);
    AudProcInput split{0, quad.data(), out.data(), 1288, 1288, 16, 16};
    AudProcOutput planes{0, -1, 0, nullptr};
    t.Status("process, mode 3", Call(e.process, skew, h, &split, &planes));
    EXPECT_EQ(planes.producedBytes, 322);
    t.Add(planes.producedBytes);
    t.AddAll(out);

    AudProcStatus status{};
    t.Status("procGetStatus", Call(e.procGetStatus, skew, h, &status));
    t.Add(status.mode);
    t.Add(status.frameBytes);
    t.Status("procClose", Call(e.procClose, skew, h));
}

void MixerRun(const Entries &e, uint32_t skew, Trace &t) {
    AddVersion(e.mixGetVersion, skew, 73, t);

    int params = 0;
    AudMixInstance *m = nullptr;
    t.Status("mixOpen", Call(e.mixOpen, skew, &m, &params));
    t.Status("mixGetStatus", Call(e.mixGetStatus, skew, m, &params));

    // Channels 0, 1 and 3 of 163 samples, in both modes.
    constexpr uint32_t kCount = 163;
    const uint32_t mask = 0xBu;
    const uint32_t weights[4] = {256, 200, 0, 0xFED4u};
    std::vector<int16_t> in16[4];
    std::vector<int32_t> in32[4];
    std::vector<int32_t> out[4], total(kCount);
    AudMixInput inputs[AUDMIX_MAX_CHANNELS] = {};
    AudMixOutput outputs[AUDMIX_MAX_CHANNELS] = {}, totalOut{total.data()};
    AudMixInput *inputPtrs[AUDMIX_MAX_CHANNELS];
    AudMixOutput *outputPtrs[AUDMIX_MAX_CHANNELS];
    for (int n = 0; n < AUDMIX_MAX_CHANNELS; ++n) {
        inputPtrs[n] = &inputs[n];
        outputPtrs[n] = &outputs[n];
    }
    for (uint32_t mode = 0; mode < 2; ++mode) {
        for (int n = 0; n < 4; ++n) {
            in16[n] = Noise(kCount, 10 + n);
            in32[n].resize(kCount);
            for (uint32_t i = 0; i < kCount; ++i)
                in32[n][i] = in16[n][i] * 65536 + static_cast<int32_t>(i);
            out[n].assign(kCount, 0);
            inputs[n].samples = mode == 0 ? static_cast<const void *>(in16[n].data()) : in32[n].data();
            inputs[n].weight = weights[n];
            outputs[n].samples = out[n].data();
        }
        std::fill(total.begin(), total.end(), 0);
        AudMixFrame frame{mode, inputPtrs, mask, outputPtrs, &totalOut, kCount};
        t.Status("mixProcess", Call(e.mixProcess, skew, m, &frame, nullptr));
        t.AddAll(total);
        for (int n = 0; n < 4; ++n)
            t.AddAll(out[n]);
    }
    t.Status("mixClose", Call(e.mixClose, skew, m));
}

} // namespace

TEST(StackSkew, TrampolineSkewsTheStack) {
    for (uint32_t skew : {0u, 4u, 8u, 12u}) {
        uintptr_t sp = SkewCall(reinterpret_cast<const void *>(&StackAtCall), skew, 0, 0, 0);
        EXPECT_EQ((sp + skew) % 16, 0u) << "skew " << skew;
    }
}

TEST(StackSkew, EveryEntryPointGivesTheAlignedResults) {
    const Entries e = FindEntries();
    for (const void *fn : {e.procOpen, e.procSetParams, e.process, e.procGetStatus, e.procGetVersion, e.procClose,
                           e.mixOpen, e.mixProcess, e.mixGetStatus, e.mixGetVersion, e.mixClose})
        ASSERT_NE(fn, nullptr);

    // Which kernels ran: the tier this processor, build and cap install.
    std::printf("the %s tier runs under the skewed calls\n", audtest::BuildTiers()[audtest::TierHere()].name);

    // The skewed runs come first, so the first opens of the process (which
    // probe the processor and install the kernels) run skewed as well.
    Trace skewed[3];
    const uint32_t skews[3] = {4, 8, 12};
    for (int i = 0; i < 3; ++i) {
        ProcessorRun(e, skews[i], skewed[i]);
        MixerRun(e, skews[i], skewed[i]);
    }
    Trace aligned;
    ProcessorRun(e, 0, aligned);
    MixerRun(e, 0, aligned);
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(skewed[i].values == aligned.values) << "skew " << skews[i];
    // Every call of the runs is a valid one.
    for (const auto &call : aligned.statuses)
        EXPECT_EQ(call.second, AUDPROC_OK) << call.first;
}

#else

TEST(StackSkew, OnlyForI386) { GTEST_SKIP() << "the stack skew concerns i386 callers only"; }

#endif
