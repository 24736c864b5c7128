// The processor family through the public header only.
#include <gtest/gtest.h>

#include <audproc.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "detector_model.h"
#include "gain_model.h"
#include "layout_model.h"
#include "resample_rates.h"
#include "test_support.h"

namespace {

// The defaults describe 8000 Hz mono 16-bit on both sides, so a test names just what it changes.
// The first word is nonzero on purpose: configurations that must be accepted carry it too, which
// shows that its value does not matter.
AudProcParams Params(int32_t mode, int32_t frameBytes, int32_t inRate = 8000, int32_t inBits = 16,
                     int32_t inChannels = 1, int32_t outRate = 8000, int32_t outBits = 16, int32_t outChannels = 1) {
    return AudProcParams{0xABCDEF01u, mode, frameBytes, inRate, inBits, inChannels, outRate, outBits, outChannels};
}

// Owns one processor instance for the length of a test.
class Processor {
public:
    // The status is kept and not checked here, because some tests want to see it themselves. A
    // refused open leaves the handle null, and the destructor then has nothing to close.
    explicit Processor(const AudProcParams &params) { status_ = AudProcOpen(&instance_, &params); }
    ~Processor() {
        if (instance_ != nullptr) {
            EXPECT_EQ(AudProcClose(instance_), 0);
        }
    }
    // Two owners of one handle would close it twice.
    Processor(const Processor &) = delete;
    Processor &operator=(const Processor &) = delete;
    AudProcInstance *get() const { return instance_; }
    int32_t status() const { return status_; }

private:
    AudProcInstance *instance_ = nullptr;
    int32_t status_ = -1;
};

// One call of AudProcess with buffers of its own.
struct Frame {
    std::vector<uint8_t> in;
    std::vector<uint8_t> out;
    AudProcInput input{};
    AudProcOutput output{};
    // The types are the ones that modes 1 and 2 demand. The other fields start with odd values so
    // that a test can tell a written field from one left alone.
    AudProcLevelResult level{0x11111111u, 1, 0xDEADBEEFu};
    AudProcSpeechResult speech{0x22222222u, 2, -5, 0xDEADBEEFu};

    // Sets up a valid call with unity gains (16) and a null result, which modes 0 and 3 accept; a
    // test of mode 1 or 2 must set the result itself. The pointers lead into this object's own
    // vectors, so a copied Frame would still use the buffers of the first, and a vector that is
    // replaced needs its pointer set again.
    explicit Frame(size_t inBytes, size_t outBytes = 65536) : in(inBytes), out(outBytes, 0xEE) {
        input.reserved = 0x33333333u;
        input.inBuffer = in.data();
        input.outBuffer = out.data();
        input.inBufferBytes = static_cast<int32_t>(inBytes);
        input.outBufferBytes = static_cast<int32_t>(outBytes);
        input.inGain = 16;
        input.outGain = 16;
        output.reserved = 0x44444444u;
        // A length no frame can have: finding it afterwards proves that the call did not write the
        // field.
        output.producedBytes = -12345;
        output.reserved2 = 0x55555555u;
    }
    template <typename T> T *In() { return reinterpret_cast<T *>(in.data()); }
    template <typename T> T *Out() { return reinterpret_cast<T *>(out.data()); }
    int32_t Run(AudProcInstance *instance) { return AudProcess(instance, &input, &output); }
    // Holds for the whole buffer, 65536 bytes by default, and so also catches a write far behind
    // the expected output.
    bool OutUntouched() const {
        return std::all_of(out.begin(), out.end(), [](uint8_t b) { return b == 0xEE; });
    }
};

using audtest::layout::Format;
using audtest::layout::Pair;

// Layout pairs matter in mode 0 alone, so the mode is fixed here.
AudProcParams LayoutParams(const Pair &pair, int32_t frameBytes, int32_t inRate, int32_t outRate) {
    return Params(0, frameBytes, inRate, pair.in.bits, pair.in.channels, outRate, pair.out.bits, pair.out.channels);
}

std::string Describe(const Pair &pair) {
    return std::to_string(pair.in.bits) + "/" + std::to_string(pair.in.channels) + " -> " +
           std::to_string(pair.out.bits) + "/" + std::to_string(pair.out.channels);
}

// Values of `bits` width as the bytes of a frame (32-bit values as they are).
std::vector<uint8_t> Bytes(const std::vector<int64_t> &values, int32_t bits) {
    std::vector<uint8_t> out(values.size() * static_cast<size_t>(bits / 8));
    for (size_t i = 0; i < values.size(); ++i) {
        if (bits == 16) {
            const int16_t v = static_cast<int16_t>(values[i]);
            std::memcpy(out.data() + 2 * i, &v, 2);
        } else {
            // The conversion to unsigned wraps modulo 2^32, so negative values keep their two's
            // complement bits: -2 * 65536 becomes 0xFFFE0000.
            const uint32_t v = static_cast<uint32_t>(values[i]);
            std::memcpy(out.data() + 4 * i, &v, 4);
        }
    }
    return out;
}

// Finds out by trial whether rate conversion is built in: 8000 to 16000 Hz mono is a valid request
// with it and is refused without it. Tests choose their expected codes, or skip, by the answer.
bool ConverterAvailable() {
    AudProcInstance *instance = nullptr;
    const AudProcParams p = Params(0, 320, 8000, 16, 1, 16000, 16, 1);
    if (AudProcOpen(&instance, &p) != 0) return false;
    AudProcClose(instance);
    return true;
}

// ---------------------------------------------------------------------------
// Configuration
// ---------------------------------------------------------------------------

TEST(ProcessorOpen, NullArguments) {
    // The variable's own address serves as a non-null value that is not dereferenced. It must
    // still be there after the refused open.
    AudProcInstance *instance = reinterpret_cast<AudProcInstance *>(&instance);
    AudProcInstance *const before = instance;
    const AudProcParams p = Params(1, 320);
    EXPECT_EQ(AudProcOpen(nullptr, &p), AUDPROC_ERR_OPEN_ARG);
    EXPECT_EQ(AudProcOpen(&instance, nullptr), AUDPROC_ERR_OPEN_ARG);
    EXPECT_EQ(instance, before);
}

// One configuration and the status it must give, used both for opening and for reconfiguring. The
// frame limits follow from a work buffer of 12288 bytes that holds 16-bit samples after mixing
// down: stereo to mono may start from 24576 bytes of 16-bit input or 49152 bytes of 32-bit input.
// A frame must also hold whole instants: at 8 bytes per 32-bit stereo instant 1288 is accepted and
// 1284 is not.
struct ConfigCase {
    const char *what;
    AudProcParams params;
    int32_t code;
    bool rateCode = false; // a converter's code: without rate conversion built in
                           // every pair of different rates has no conversion
    int32_t Expected() const {
        // Static, so the trial open runs once and not for each row.
        static const bool converter = ConverterAvailable();
        return rateCode && !converter ? AUDPROC_RESAMPLE_ERR_RATIO : code;
    }
};

// Every configure-step code, in the order the step tests them.  The converter
// codes here hold whether or not rate conversion is built in.
const ConfigCase kConfigCases[] = {
    {"16m->16m equal rates", Params(0, 320), 0},
    {"frame 0, mode 0", Params(0, 0), 0},
    {"frame 0, mode 1", Params(1, 0), 0},
    {"frame 0, mode 3", Params(3, 0), 0},
    {"16s frame 322", Params(0, 322, 8000, 16, 2, 8000, 16, 2), AUDPROC_ERR_FRAME_SIZE},
    {"32s frame 1284", Params(0, 1284, 8000, 32, 2, 8000, 16, 1), AUDPROC_ERR_FRAME_SIZE},
    {"32s frame 1288", Params(0, 1288, 8000, 32, 2, 8000, 16, 1), 0},
    {"inBits 24, frame 320", Params(0, 320, 8000, 24, 1), AUDPROC_ERR_BITS},
    {"inBits 24, frame 322", Params(0, 322, 8000, 24, 1), AUDPROC_ERR_FRAME_SIZE},
    {"outBits 8", Params(0, 320, 8000, 16, 1, 8000, 8, 1), AUDPROC_ERR_BITS},
    {"bits before channels", Params(0, 320, 8000, 24, 3), AUDPROC_ERR_BITS},
    {"inChannels 3", Params(0, 320, 8000, 16, 3), AUDPROC_ERR_CHANNELS},
    {"outChannels 0", Params(0, 320, 8000, 16, 1, 8000, 16, 0), AUDPROC_ERR_CHANNELS},
    {"out width before out channels", Params(0, 320, 8000, 16, 1, 8000, 20, 5), AUDPROC_ERR_BITS},
    {"mode 5", Params(5, 320), AUDPROC_ERR_MODE},
    {"mode -1", Params(-1, 320), AUDPROC_ERR_MODE},
    {"mode 5, frame 3", Params(5, 3), AUDPROC_ERR_FRAME_SIZE},
    {"mode 2, inChannels 0", Params(2, 320, 8000, 16, 0), AUDPROC_ERR_FRAME_SIZE},
    {"mode 1, odd frame of 16-bit", Params(1, 321), AUDPROC_ERR_FRAME_SIZE},
    {"32s->32s equal rates", Params(0, 320, 8000, 32, 2, 8000, 32, 2), AUDPROC_ERR_LAYOUT},
    {"32s->32s different rates", Params(0, 320, 8000, 32, 2, 16000, 32, 2), AUDPROC_ERR_LAYOUT},
    {"16s->32m", Params(0, 320, 8000, 16, 2, 8000, 32, 1), AUDPROC_ERR_LAYOUT},
    {"32m->16m", Params(0, 320, 8000, 32, 1, 8000, 16, 1), AUDPROC_ERR_LAYOUT},
    {"negative frame, mode 0", Params(0, -8), AUDPROC_ERR_FRAME_SIZE},
    {"negative frame, mode 1", Params(1, -8), AUDPROC_ERR_FRAME_SIZE},
    {"negative frame, mode 2", Params(2, -8), AUDPROC_ERR_FRAME_SIZE},
    {"negative frame, mode 3", Params(3, -8), AUDPROC_ERR_FRAME_SIZE},
    {"negative frame, mode 9", Params(9, -8), AUDPROC_ERR_FRAME_SIZE},
    {"16m work buffer full", Params(0, 12288), 0},
    {"16m work buffer exceeded", Params(0, 12290), AUDPROC_ERR_FRAME_SIZE},
    {"16s->16m work buffer full", Params(0, 24576, 8000, 16, 2, 8000, 16, 1), 0},
    {"16s->16m work buffer exceeded", Params(0, 24580, 8000, 16, 2, 8000, 16, 1), AUDPROC_ERR_FRAME_SIZE},
    {"32s->16m work buffer full", Params(0, 49152, 8000, 32, 2, 8000, 16, 1), 0},
    {"32s->16m work buffer exceeded", Params(0, 49160, 8000, 32, 2, 8000, 16, 1), AUDPROC_ERR_FRAME_SIZE},
    {"16m->32s work buffer exceeded", Params(0, 12290, 8000, 16, 1, 8000, 32, 2), AUDPROC_ERR_FRAME_SIZE},
    {"exceeded before the layout test", Params(0, 12290, 8000, 16, 1, 8000, 32, 1), AUDPROC_ERR_LAYOUT},
    {"level frame beyond the work buffers", Params(1, 100000), 0},
    {"split frame beyond the work buffers", Params(3, 100000), 0},
    {"input rate 11025", Params(0, 320, 11025, 16, 1, 8000, 16, 1), AUDPROC_RESAMPLE_ERR_IN_RATE, true},
    {"input rate before output rate", Params(0, 320, 11025, 16, 1, 44100, 16, 1), AUDPROC_RESAMPLE_ERR_IN_RATE, true},
    {"output rate 44100", Params(0, 320, 8000, 16, 1, 44100, 16, 1), AUDPROC_RESAMPLE_ERR_OUT_RATE, true},
    {"44100 -> 32000", Params(0, 320, 44100, 16, 2, 32000, 16, 2), AUDPROC_RESAMPLE_ERR_RATIO},
    {"44100 -> 8000 mono", Params(0, 320, 44100, 16, 1, 8000, 16, 1), AUDPROC_RESAMPLE_ERR_RATIO},
};

// Each case gets a fresh open. A refusal must leave the handle null, and an accepted instance is
// closed at once.
TEST(ProcessorOpen, StatusCodes) {
    for (const ConfigCase &c : kConfigCases) {
        AudProcInstance *instance = nullptr;
        const int32_t code = AudProcOpen(&instance, &c.params);
        EXPECT_EQ(code, c.Expected()) << c.what;
        if (c.Expected() != 0) {
            EXPECT_EQ(instance, nullptr) << c.what;
        } else {
            ASSERT_NE(instance, nullptr) << c.what;
            EXPECT_EQ(AudProcClose(instance), 0);
        }
    }
}

// One instance takes all the cases in turn, so accepted configurations follow refused ones and
// must still be taken. The status shows the parameters of the last attempt even when they were
// refused, which is why the comparison below does not look at the code.
TEST(ProcessorSetParams, StatusCodesAndStatusReport) {
    Processor p(Params(1, 320));
    ASSERT_EQ(p.status(), 0);
    for (const ConfigCase &c : kConfigCases) {
        EXPECT_EQ(AudProcSetParams(p.get(), &c.params), c.Expected()) << c.what;
        AudProcStatus status{};
        // The caller's own value in this word has to survive the call.
        status.reserved = 0x600DF00Du;
        ASSERT_EQ(AudProcGetStatus(p.get(), &status), 0);
        EXPECT_EQ(status.reserved, 0x600DF00Du);
        const AudProcParams &q = c.params;
        // Comparing the eight fields as vectors reports them all in one failure message.
        EXPECT_EQ(std::vector<int32_t>({status.mode, status.frameBytes, status.inRate, status.inBits, status.inChannels,
                                        status.outRate, status.outBits, status.outChannels}),
                  std::vector<int32_t>(
                      {q.mode, q.frameBytes, q.inRate, q.inBits, q.inChannels, q.outRate, q.outBits, q.outChannels}))
            << c.what;
    }
    const AudProcParams valid = Params(1, 320);
    EXPECT_EQ(AudProcSetParams(nullptr, &valid), AUDPROC_ERR_NULL_ARG);
    EXPECT_EQ(AudProcSetParams(p.get(), nullptr), AUDPROC_ERR_NULL_ARG);
}

// With nothing to process, 0 channels pass in mode 2, whereas the same layout with 320 bytes is
// refused as a frame size. The buffers still have to exist, since null ones are refused, but a
// frame of length 0 gives power 0 and no speech without dividing by its length.
TEST(ProcessorSetParams, DetectorFrameZero) {
    Processor p(Params(2, 0, 8000, 16, 0));
    ASSERT_EQ(p.status(), 0);
    Frame f(16);
    f.output.result = &f.speech;
    EXPECT_EQ(f.Run(p.get()), 0);
    EXPECT_EQ(f.speech.speech, 0);
    EXPECT_EQ(f.speech.power, 0u);
}

// With rate conversion built in, a frame whose converted form does not fit a
// work buffer is refused; without it, every pair of different rates is.
TEST(ProcessorOpen, ConvertedFrameMustFit) {
    // The input fills a work buffer exactly, but its 6144 samples become about 6687 at 48000 Hz,
    // or some 13374 bytes, which is more than 12288.
    const AudProcParams big = Params(0, 12288, 44100, 16, 1, 48000, 16, 1);
    AudProcInstance *instance = nullptr;
    const int32_t expected = ConverterAvailable() ? AUDPROC_ERR_FRAME_SIZE : AUDPROC_RESAMPLE_ERR_RATIO;
    EXPECT_EQ(AudProcOpen(&instance, &big), expected);
    EXPECT_EQ(instance, nullptr);
    // This instance worked in mode 1 before. After the refusal it must not fall back on that
    // configuration, and the frame below reports that nothing is configured.
    Processor p(Params(1, 320));
    EXPECT_EQ(AudProcSetParams(p.get(), &big), expected);
    Frame f(12288);
    EXPECT_EQ(f.Run(p.get()), AUDPROC_ERR_NOT_CONFIGURED);
}

// The instance and the status record are each required, while closing null counts as success.
TEST(ProcessorStatus, Arguments) {
    Processor p(Params(3, 64));
    AudProcStatus status{};
    EXPECT_EQ(AudProcGetStatus(nullptr, &status), AUDPROC_ERR_STATUS_ARG);
    EXPECT_EQ(AudProcGetStatus(p.get(), nullptr), AUDPROC_ERR_STATUS_ARG);
    EXPECT_EQ(AudProcClose(nullptr), 0);
}

TEST(ProcessorVersion, Text) {
    char buffer[256];
    std::memset(buffer, 'x', sizeof buffer);
    int32_t length = -3;
    // 127 is one below the smallest size accepted. The checks after the four refusals show that
    // neither the length nor the text was written.
    EXPECT_EQ(AudProcGetVersion(buffer, 127, &length), AUDPROC_ERR_VERSION_ARG);
    EXPECT_EQ(AudProcGetVersion(buffer, -128, &length), AUDPROC_ERR_VERSION_ARG);
    EXPECT_EQ(AudProcGetVersion(nullptr, 256, &length), AUDPROC_ERR_VERSION_ARG);
    EXPECT_EQ(AudProcGetVersion(buffer, 256, nullptr), AUDPROC_ERR_VERSION_ARG);
    EXPECT_EQ(length, -3);
    EXPECT_EQ(buffer[0], 'x');
    ASSERT_EQ(AudProcGetVersion(buffer, 128, &length), 0);
    // 58 characters of prefix and 22 of time stamp, without the terminator.
    EXPECT_EQ(length, 80);
    EXPECT_EQ(std::strlen(buffer), 80u);
    // The terminator sits at index 80; the byte after it keeps the fill, so the rest of the buffer
    // is not padded.
    EXPECT_EQ(buffer[81], 'x');
    // "Mmm dd yyyy hh:mm:ss", the day padded with a blank.
    const std::string text(buffer);
    const std::string prefix = "AudProcess Version: audio.audproc_v201.004, Compile time: ";
    ASSERT_EQ(text.compare(0, prefix.size(), prefix), 0) << text;
    const std::string stamp = text.substr(prefix.size());
    const std::string months = "JanFebMarAprMayJunJulAugSepOctNovDec";
    const size_t month = months.find(stamp.substr(0, 3));
    // The three letters must be found at a multiple of 3, or a match across two names, such as
    // \"anF\", would pass.
    EXPECT_TRUE(month != std::string::npos && month % 3 == 0) << stamp;
    // A small pattern language: d stands for a digit, D for a blank or 1 to 3, and anything else
    // for itself. The three underscores are skipped, as the loop starts at 3 and the month was
    // checked above.
    const std::string pattern = "___ Dd dddd dd:dd:dd.\n";
    ASSERT_EQ(stamp.size(), pattern.size()) << stamp;
    for (size_t i = 3; i < pattern.size(); ++i) {
        const char want = pattern[i];
        const char got = stamp[i];
        const bool ok = want == 'd'   ? (got >= '0' && got <= '9')
                        : want == 'D' ? (got == ' ' || (got >= '1' && got <= '3'))
                                      : got == want;
        EXPECT_TRUE(ok) << "character " << i << " of " << stamp;
    }
}

// ---------------------------------------------------------------------------
// Frames
// ---------------------------------------------------------------------------

TEST(ProcessorFrame, NullArgumentsInEveryMode) {
    for (int32_t mode = 0; mode <= 3; ++mode) {
        Processor p(Params(mode, 320));
        ASSERT_EQ(p.status(), 0) << mode;
        Frame f(320);
        // The result record suits the mode, so the null pointer under test is the sole thing wrong
        // with the call.
        f.output.result = mode == 1 ? static_cast<void *>(&f.level) : static_cast<void *>(&f.speech);
        EXPECT_EQ(AudProcess(nullptr, &f.input, &f.output), AUDPROC_ERR_NULL_ARG);
        EXPECT_EQ(AudProcess(p.get(), nullptr, &f.output), AUDPROC_ERR_NULL_ARG);
        EXPECT_EQ(AudProcess(p.get(), &f.input, nullptr), AUDPROC_ERR_NULL_ARG);
        f.input.inBuffer = nullptr;
        EXPECT_EQ(f.Run(p.get()), AUDPROC_ERR_NULL_ARG) << mode;
        // Restored before the other buffer is taken away, so the two refusals are seen separately.
        // The output buffer is required in modes 1 and 2 as well, although they write nothing to
        // it.
        f.input.inBuffer = f.in.data();
        f.input.outBuffer = nullptr;
        EXPECT_EQ(f.Run(p.get()), AUDPROC_ERR_NULL_ARG) << mode;
        EXPECT_EQ(f.output.producedBytes, -12345);
    }
}

// Worked frames of every layout pair at equal rates, each value written out:
// both the library and the layout model must give them.  Every row also
// checks what a frame must leave alone: the input (unless an input gain
// other than unity applies), the bytes after producedBytes and the reserved
// words of the output record.
struct WorkedFrame {
    const char *what;
    Pair pair;
    // Gain 16 leaves samples as they are, 10 halves them and 31 multiplies by 4. Halving rounds
    // down, so -3 becomes -2 and 3 becomes 1. At gain 31, 8191 gives 32764 and 8192 clips to
    // 32767.
    int32_t inGain, outGain;
    std::vector<int64_t> in;  // 16-bit samples or 32-bit slots
    std::vector<int64_t> out; // the same
};
// A 16-bit sample sits in the upper half of a 32-bit slot, so widening multiplies by this.
const int64_t kS = 65536; // a slot's unit
const WorkedFrame kWorkedFrames[] = {
    {"16m -> 16m passes through",
     {{16, 1}, {16, 1}},
     16,
     16,
     {-32768, -1, 0, 1, 409, 32767, 7, -7},
     {-32768, -1, 0, 1, 409, 32767, 7, -7}},
    {"16s -> 16s, input gain 10 halves, rounding down",
     {{16, 2}, {16, 2}},
     10,
     16,
     {-3, 3, -32768, 32767, 1, -1},
     {-2, 1, -16384, 16383, 0, -1}},
    {"16m -> 16s doubles every sample",
     {{16, 1}, {16, 2}},
     16,
     16,
     {5, -32768, 32767},
     {5, 5, -32768, -32768, 32767, 32767}},
    {"16m -> 32s writes s * 65536 twice",
     {{16, 1}, {32, 2}},
     16,
     16,
     {-2, 1, 32767, -32768},
     {-2 * kS, -2 * kS, kS, kS, 32767 * kS, 32767 * kS, -32768 * kS, -32768 * kS}},
    {"16s -> 32s, output gain 31 saturates before widening",
     {{16, 2}, {32, 2}},
     16,
     31,
     {10000, -10000, 8191, 8192, -8192, -8193, 1, -1},
     {32767 * kS, -32768 * kS, 32764 * kS, 32767 * kS, -32768 * kS, -32768 * kS, 4 * kS, -4 * kS}},
    {"16s -> 16m by halves",
     {{16, 2}, {16, 1}},
     16,
     16,
     {1, 1, -1, -1, 3, 3, 32767, 32767, -32768, -32768, -32768, 32767, -3, 2},
     {0, -2, 2, 32766, -32768, -1, -1}},
    {"32s -> 16s takes the upper halves",
     {{32, 2}, {16, 2}},
     99,
     16,
     {0x0001FFFF, 0x00010000, static_cast<int32_t>(0xFFFE0000u), static_cast<int32_t>(0x8000FFFFu)},
     {1, 1, -2, -32768}},
    {"32s -> 16m: upper halves, then halves",
     {{32, 2}, {16, 1}},
     99,
     16,
     {0x0001FFFF, 0x00010000, static_cast<int32_t>(0xFFFFFFFFu), static_cast<int32_t>(0xFFFF0000u),
      static_cast<int32_t>(0x7FFFFFFFu), 0x7FFF0000},
     {0, -2, 32766}},
};

TEST(ProcessorFrame, WorkedFramesOfEveryLayoutPair) {
    for (const WorkedFrame &w : kWorkedFrames) {
        const std::vector<uint8_t> in = Bytes(w.in, w.pair.in.bits);
        const std::vector<uint8_t> want = Bytes(w.out, w.pair.out.bits);
        const int32_t frameBytes = static_cast<int32_t>(in.size());
        // The model is held to the handwritten numbers first. The tests with random frames further
        // down depend on it, and a mistake in it would show here.
        EXPECT_EQ(audtest::layout::EqualRateRoad(w.pair, in.data(), frameBytes, w.inGain, w.outGain), want) << w.what;

        Processor p(LayoutParams(w.pair, frameBytes, 8000, 8000));
        ASSERT_EQ(p.status(), 0) << w.what;
        Frame f(in.size());
        f.in = in;
        // The assignment may have given the vector other storage, so the pointer is taken again.
        f.input.inBuffer = f.in.data();
        f.input.inGain = w.inGain;
        f.input.outGain = w.outGain;
        ASSERT_EQ(f.Run(p.get()), 0) << w.what;
        ASSERT_EQ(f.output.producedBytes, static_cast<int32_t>(want.size())) << w.what;
        EXPECT_EQ(std::vector<uint8_t>(f.out.begin(), f.out.begin() + f.output.producedBytes), want) << w.what;
        // The first byte behind the output still has the fill, so the library wrote no more than
        // it reported.
        EXPECT_EQ(f.out[want.size()], 0xEE) << w.what;
        // An input gain is applied in the caller's own buffer, so 16-bit input stays the same at
        // unity alone. 32-bit input is not scaled, and the rows with input gain 99 show that the
        // value is not tested either.
        if (w.inGain == 16 || w.pair.in.bits == 32) {
            EXPECT_EQ(f.in, in) << w.what;
        }
        EXPECT_EQ(f.output.reserved, 0x44444444u);
        EXPECT_EQ(f.output.reserved2, 0x55555555u);
        EXPECT_EQ(f.input.reserved, 0x33333333u);
    }
}

TEST(ProcessorFrame, GainChecksComeFirst) {
    // 32-bit input: the input gain is neither applied nor tested.
    Processor slots(Params(0, 64, 8000, 32, 2, 8000, 16, 2));
    // 64 bytes are 16 slots or 8 stereo instants, which become 32 bytes at 16 bits.
    Frame f(64);
    for (int i = 0; i < 16; ++i)
        f.In<int32_t>()[i] = (i - 8) * 1000 * 65536;
    f.input.inGain = 99;
    ASSERT_EQ(f.Run(slots.get()), 0);
    EXPECT_EQ(f.output.producedBytes, 32);
    // The accepted frame wrote both the length and the output. They are set back so that the
    // refusal can be seen to leave them alone.
    f.output.producedBytes = -12345;
    std::fill(f.out.begin(), f.out.end(), 0xEE);
    f.input.outGain = 99;
    EXPECT_EQ(f.Run(slots.get()), AUDPROC_ERR_GAIN);
    EXPECT_TRUE(f.OutUntouched());
    EXPECT_EQ(f.output.producedBytes, -12345);

    // 16-bit input: a refused gain, in or out, leaves the caller's input as it was.
    Processor mono(Params(0, 320));
    // Valid gains run from 0 to 31. The pairs with a valid 0 on one side test the order: were an
    // input gain of 0 applied before the output gain 32 was refused, the caller's samples would
    // already be zeros.
    struct Case {
        int32_t inGain, outGain;
    } refused[] = {{99, 16}, {-1, 16}, {32, 0}, {0, 32}, {0, -1}, {31, 1000}};
    for (const Case &c : refused) {
        Frame g(320);
        for (int i = 0; i < 160; ++i)
            g.In<int16_t>()[i] = static_cast<int16_t>(1000 + i);
        const std::vector<uint8_t> original = g.in;
        g.input.inGain = c.inGain;
        g.input.outGain = c.outGain;
        EXPECT_EQ(g.Run(mono.get()), AUDPROC_ERR_GAIN) << c.inGain << " " << c.outGain;
        EXPECT_EQ(g.in, original);
        EXPECT_TRUE(g.OutUntouched());
        EXPECT_EQ(g.output.producedBytes, -12345);
        // A corrected retry gives the right result.
        g.input.inGain = 16;
        g.input.outGain = 16;
        ASSERT_EQ(g.Run(mono.get()), 0);
        // At unity gains the output equals the samples from before the refused call, so that call
        // had not scaled them.
        EXPECT_EQ(std::memcmp(g.out.data(), original.data(), 320), 0);
    }

    // inGain 0 leaves the caller's input filled with zeros.
    Frame z(320);
    for (int i = 0; i < 160; ++i)
        z.In<int16_t>()[i] = static_cast<int16_t>(5000 - i);
    z.input.inGain = 0;
    // The scaling happens in place, so the input buffer itself reads as zeros afterwards, like the
    // first 320 bytes of output.
    ASSERT_EQ(z.Run(mono.get()), 0);
    EXPECT_TRUE(std::all_of(z.in.begin(), z.in.end(), [](uint8_t b) { return b == 0; }));
    EXPECT_TRUE(std::all_of(z.out.begin(), z.out.begin() + 320, [](uint8_t b) { return b == 0; }));
}

// The whole mode-0 road at equal rates against the layout model: all eight
// pairs, random gains and samples including the extremes and noise in the
// lower halves of slots, several frames per instance.
TEST(ProcessorFrame, AllLayoutPairsAgainstModel) {
    auto &rng = audtest::Rng();
    std::uniform_int_distribution<int32_t> any16(-32768, 32767);
    std::uniform_int_distribution<int32_t> gain(0, 31);
    std::uniform_int_distribution<uint32_t> low(0, 0xFFFF);
    for (const Pair &pair : audtest::layout::kPairs) {
        const int32_t instants = 240;
        const int32_t values = instants * pair.in.channels;
        const int32_t frameBytes = values * pair.in.bits / 8;
        Processor p(LayoutParams(pair, frameBytes, 16000, 16000));
        ASSERT_EQ(p.status(), 0);
        for (int frame = 0; frame < 6; ++frame) {
            // The first frame has fixed gains, unity in and the largest out, so clipping is tested
            // whatever the generator gives. The other five draw both gains from the valid range.
            const int32_t inGain = frame == 0 ? 16 : gain(rng);
            const int32_t outGain = frame == 0 ? 31 : gain(rng);
            std::vector<int64_t> in(static_cast<size_t>(values));
            for (int32_t k = 0; k < values; ++k) {
                int64_t s = any16(rng);
                // Every seventeenth instant is at full scale. In stereo its left value is -32768
                // and its right one 32767, so mixing down meets opposite extremes.
                if (k / pair.in.channels % 17 == 0) s = k % 2 ? 32767 : -32768;
                // The low 16 bits of a slot get noise that must not reach the result, since
                // narrowing takes the upper half. The value still fits 32 bits: the largest is
                // 32767 * 65536 + 65535 = INT32_MAX.
                in[static_cast<size_t>(k)] = pair.in.bits == 16 ? s : s * kS + low(rng);
            }
            Frame f(static_cast<size_t>(frameBytes));
            f.in = Bytes(in, pair.in.bits);
            f.input.inBuffer = f.in.data();
            // The model has to read the input before the library runs, because the run scales
            // 16-bit input in place.
            const std::vector<uint8_t> want = audtest::layout::EqualRateRoad(pair, f.in.data(), frameBytes, inGain,
                                                                             outGain);
            f.input.inGain = inGain;
            f.input.outGain = outGain;
            ASSERT_EQ(f.Run(p.get()), 0);
            ASSERT_EQ(f.output.producedBytes, static_cast<int32_t>(want.size()));
            ASSERT_EQ(std::vector<uint8_t>(f.out.begin(), f.out.begin() + f.output.producedBytes), want)
                << Describe(pair) << " gains " << inGain << "," << outGain;
            EXPECT_EQ(f.out[want.size()], 0xEE);
        }
    }
}

// Rate and layout changed together.  The converter stage runs in mono unless
// both sides are stereo, so every pair, at every conversion, must give the
// frames of that stage run alone -- a 16-bit instance of the stage's channel
// count at the same rates, fed the layout model's narrowed input -- widened
// by the model: stereo to mono with a rate change is the mono conversion of
// (L >> 1) + (R >> 1), mono to stereo gives left = right = the mono result,
// and the slot layouts likewise.  (The stage instance's own conversion is
// checked against the converter model elsewhere.)  Several frames, so the
// converter's history carries between them.
TEST(ProcessorFrame, RateAndLayoutChangedTogether) {
    if (!ConverterAvailable()) GTEST_SKIP() << "no rate conversion built in";
    auto &rng = audtest::Rng();
    std::uniform_int_distribution<int32_t> any16(-32768, 32767);
    std::uniform_int_distribution<int32_t> gain(0, 31);
    std::uniform_int_distribution<uint32_t> low(0, 0xFFFF);
    for (const ResampleRatePair &conversion : kResampleRatePairs) {
        const int32_t inRate = conversion.inRate, outRate = conversion.outRate;
        // For example 160 instants at 8000 Hz and 882 at 44100 Hz.
        const int32_t instants = inRate / 50; // 20 ms
        for (const Pair &pair : audtest::layout::kPairs) {
            const int32_t stageChannels = audtest::layout::StageChannels(pair);
            const Pair stagePair{{16, stageChannels}, {16, stageChannels}};
            const int32_t values = instants * pair.in.channels;
            const int32_t frameBytes = values * pair.in.bits / 8;
            Processor p(LayoutParams(pair, frameBytes, inRate, outRate));
            // The reference instance: 16-bit on both sides and with equal channel counts, so
            // conversion of the rate is all that it does. It gets as many instants per frame as p,
            // at 2 bytes a sample.
            Processor stage(LayoutParams(stagePair, instants * stageChannels * 2, inRate, outRate));
            const std::string what = Describe(pair) + " at " + std::to_string(inRate) + " -> " +
                                     std::to_string(outRate);
            ASSERT_EQ(p.status(), 0) << what;
            ASSERT_EQ(stage.status(), 0) << what;
            for (int frame = 0; frame < 4; ++frame) {
                std::vector<int64_t> in(static_cast<size_t>(values));
                for (int32_t k = 0; k < values; ++k) {
                    // Loud, and a different signal in each channel.
                    int64_t s = any16(rng) / (k % 2 ? 1 : 3);
                    // Opposite full-scale values at every twenty-ninth instant drive the
                    // conversion towards its limits.
                    if (k / pair.in.channels % 29 == 0) s = k % 2 ? 32767 : -32768;
                    in[static_cast<size_t>(k)] = pair.in.bits == 16 ? s : s * kS + low(rng);
                }
                // The first frame runs at unity gains, so a difference there points to the layout
                // or the conversion and not to the gains.
                const int32_t inGain = frame == 0 ? 16 : gain(rng);
                const int32_t outGain = frame == 0 ? 16 : gain(rng);

                Frame f(static_cast<size_t>(frameBytes));
                f.in = Bytes(in, pair.in.bits);
                f.input.inBuffer = f.in.data();
                f.input.inGain = inGain;
                f.input.outGain = outGain;
                // Computed before the run for the same reason as above: p scales its 16-bit input
                // in place.
                const std::vector<int32_t> narrowed = audtest::layout::StageInput(pair, f.in.data(), frameBytes,
                                                                                  inGain);
                ASSERT_EQ(f.Run(p.get()), 0) << what;

                // This frame keeps the unity gains of its constructor. The input gain is already
                // in the narrowed samples and the output gain comes in with StageOutput, so
                // applying either here would count it twice.
                Frame g(narrowed.size() * 2);
                g.in = audtest::layout::Pack(narrowed, 16);
                g.input.inBuffer = g.in.data();
                ASSERT_EQ(g.Run(stage.get()), 0) << what;
                const std::vector<int32_t> converted = audtest::layout::Samples(g.out.data(), g.output.producedBytes,
                                                                                16);
                const std::vector<uint8_t> want = audtest::layout::StageOutput(pair, converted, outGain);

                ASSERT_EQ(f.output.producedBytes, static_cast<int32_t>(want.size())) << what;
                const std::vector<uint8_t> got(f.out.begin(), f.out.begin() + f.output.producedBytes);
                // Counting the differing bytes keeps a failure to one line instead of two printed
                // frames. The sizes were asserted equal just above, so the index stays within both
                // vectors.
                size_t differ = 0;
                for (size_t k = 0; k < want.size(); ++k)
                    differ += got[k] != want[k];
                ASSERT_EQ(differ, 0u) << what << ", frame " << frame << ": " << differ << " of " << want.size()
                                      << " bytes differ";
            }
        }
    }
}

TEST(ProcessorFrame, LevelMode) {
    Processor p(Params(1, 320));
    Frame f(320);
    f.output.result = &f.level;
    for (int i = 0; i < 160; ++i)
        f.In<int16_t>()[i] = 1000;
    // The power is the mean of the squares: 1000 * 1000 = 1000000 for the first signal. The
    // second, 32768 * 32768 = 1073741824, is the largest value it can reach.
    ASSERT_EQ(f.Run(p.get()), 0);
    EXPECT_EQ(f.level.power, 1000000u);
    for (int i = 0; i < 160; ++i)
        f.In<int16_t>()[i] = -32768;
    ASSERT_EQ(f.Run(p.get()), 0);
    EXPECT_EQ(f.level.power, 1073741824u);
    EXPECT_EQ(f.level.reserved, 0x11111111u);
    // This mode reports through the result record alone; the output buffer and the length stay as
    // they were.
    EXPECT_TRUE(f.OutUntouched());
    EXPECT_EQ(f.output.producedBytes, -12345);

    // A record of another type is refused before its power is written, so the 7 stays.
    f.level.type = 2;
    f.level.power = 7;
    EXPECT_EQ(f.Run(p.get()), AUDPROC_ERR_LEVEL_TYPE);
    EXPECT_EQ(f.level.power, 7u);
    f.output.result = nullptr;
    EXPECT_EQ(f.Run(p.get()), AUDPROC_ERR_LEVEL_RESULT);

    // An empty frame has power 0. The 2 bytes below exist so that the buffer pointer is not null.
    Processor empty(Params(1, 0));
    Frame e(2);
    e.output.result = &e.level;
    ASSERT_EQ(e.Run(empty.get()), 0);
    EXPECT_EQ(e.level.power, 0u);
}

TEST(ProcessorFrame, SpeechMode) {
    Processor p(Params(2, 320));
    ASSERT_EQ(p.status(), 0);
    Processor level(Params(1, 320));
    Frame f(320);
    f.output.result = &f.speech;
    // Multiples of 37 taken modulo 200 spread the samples from -100 to 99, a quiet signal.
    for (int i = 0; i < 160; ++i)
        f.In<int16_t>()[i] = static_cast<int16_t>((i * 37) % 200 - 100);
    ASSERT_EQ(f.Run(p.get()), 0);
    EXPECT_EQ(f.speech.speech, 0); // the detector is still learning its floor
    Frame g(320);
    // The same samples go through the level mode, and both modes must agree on the power.
    g.in = f.in;
    g.output.result = &g.level;
    ASSERT_EQ(g.Run(level.get()), 0);
    EXPECT_EQ(f.speech.power, g.level.power);
    EXPECT_EQ(f.speech.reserved, 0x22222222u);
    EXPECT_TRUE(f.OutUntouched());

    // The record's type is 1 where mode 2 wants 2. The refused call must not overwrite the
    // decision.
    f.speech.type = 1;
    f.speech.speech = -5;
    EXPECT_EQ(f.Run(p.get()), AUDPROC_ERR_SPEECH_TYPE);
    EXPECT_EQ(f.speech.speech, -5);
    f.output.result = nullptr;
    EXPECT_EQ(f.Run(p.get()), AUDPROC_ERR_SPEECH_RESULT);
}

// Modes 1 and 2 over stretches of silence, noise, faint and loud frames,
// against the gain model's mean power and the detector model's decisions; an
// odd frame length, the input at an odd byte address for half the frames,
// and a reconfiguration with the same parameters starting the detector afresh.
TEST(ProcessorFrame, LevelAndSpeechAgainstModels) {
    const int32_t n = 161;
    Processor speech(Params(2, 2 * n));
    Processor level(Params(1, 2 * n));
    ASSERT_EQ(speech.status(), 0);
    ASSERT_EQ(level.status(), 0);
    std::mt19937 rng(0xD37Eu);
    std::uniform_int_distribution<int> styleOf(0, 7), stretch(1, 40), jitter(-40, 40), coin(0, 1);
    // From silence to full scale, so that the detector meets frames far below and far above its
    // floor.
    const int32_t amplitudes[] = {0, 50, 200, 450, 1100, 3000, 20000, 32767};
    audtest::detector::State model;
    audtest::detector::RuleCounts seen{};
    // One byte more than a frame, which makes room for starting at offset 1.
    std::vector<uint8_t> raw(2 * n + 1);
    int32_t speechFrames = 0;
    for (int frame = 0; frame < 1500;) {
        if (frame == 700) {
            const AudProcParams same = Params(2, 2 * n);
            ASSERT_EQ(AudProcSetParams(speech.get(), &same), 0);
            model = audtest::detector::State();
        }
        // One loudness lasts for a stretch of 1 to 40 frames, as the decisions depend on the
        // frames before. The inner loop advances the frame count.
        const int32_t amplitude = amplitudes[styleOf(rng)];
        for (int k = stretch(rng); k > 0 && frame < 1500; --k, ++frame) {
            std::vector<int16_t> samples(n);
            for (int16_t &v : samples) {
                // Jitter is added for the louder amplitudes and clamped to 0..32767. Negating the
                // result then stays within 16 bits, and with signs drawn at random the power stays
                // near the square of the amplitude.
                const int32_t a = std::min(32767, std::max(0, amplitude + (amplitude > 100 ? jitter(rng) : 0)));
                v = static_cast<int16_t>(coin(rng) ? a : -a);
            }
            // Odd frames start at an odd address. The samples are copied in as bytes because an
            // int16_t pointer may not point there.
            uint8_t *at = raw.data() + (frame % 2);
            std::memcpy(at, samples.data(), 2 * n);
            const uint32_t power = audtest::gain::MeanPower(samples.data(), n);
            // The model takes one step for each frame that the speech instance gets, in the same
            // order; a skipped or repeated step would put their histories apart. The level runs
            // use an instance of their own.
            const int64_t decision = audtest::detector::Step(model, power, seen);
            speechFrames += decision == 1;

            // The frame's own input is empty and its stated size stays 0. These two modes take the
            // length from the configuration, so redirecting the pointer is enough.
            Frame f(0);
            f.input.inBuffer = at;
            f.output.result = &f.speech;
            ASSERT_EQ(f.Run(speech.get()), 0);
            ASSERT_EQ(f.speech.power, power) << "frame " << frame;
            ASSERT_EQ(f.speech.speech, decision) << "frame " << frame;
            f.output.result = &f.level;
            ASSERT_EQ(f.Run(level.get()), 0);
            ASSERT_EQ(f.level.power, power) << "frame " << frame;
        }
    }
    // A detector and a model that both gave one constant answer would agree as well; these bounds
    // demand a good share of both decisions.
    EXPECT_GT(speechFrames, 100);
    EXPECT_LT(speechFrames, 1400);
}

TEST(ProcessorFrame, SplitMode) {
    Processor p(Params(3, 1280));
    Frame f(1280, 1280);
    for (int i = 0; i < 640; ++i)
        f.In<int16_t>()[i] = static_cast<int16_t>(i * 3 - 900);
    f.input.inGain = 99; // no gain in this mode
    ASSERT_EQ(f.Run(p.get()), 0);
    // The length of one plane and not of all four: 1280 bytes in give four planes of 320 bytes.
    EXPECT_EQ(f.output.producedBytes, 320);
    // Value 4 * i + k of the input goes to place i of plane k, and the planes follow one another.
    // With 160 values a plane, input value 5 lands at output index 161.
    for (int k = 0; k < 4; ++k) {
        for (int i = 0; i < 160; ++i)
            ASSERT_EQ(f.Out<int16_t>()[k * 160 + i], f.In<int16_t>()[4 * i + k]);
    }

    Frame small(1280, 1280);
    // Both stated sizes must cover the configured frame: 1279 is one byte short on the output
    // side, and after that is mended 8 is short on the input side. The real buffers are large
    // enough throughout.
    small.input.outBufferBytes = 1279;
    EXPECT_EQ(small.Run(p.get()), AUDPROC_ERR_SPLIT_SIZE);
    small.input.outBufferBytes = 1280;
    small.input.inBufferBytes = 8;
    EXPECT_EQ(small.Run(p.get()), AUDPROC_ERR_SPLIT_SIZE);
    EXPECT_TRUE(small.OutUntouched());
    EXPECT_EQ(small.output.producedBytes, -12345);

    // A frame of 12 bytes is 6 values, which do not divide into four planes. The configuration is
    // accepted and each frame is refused when it runs; buffers of 64 bytes keep the size checks
    // out of it.
    Processor odd(Params(3, 12));
    Frame o(64, 64);
    EXPECT_EQ(o.Run(odd.get()), AUDPROC_ERR_SPLIT_MULTIPLE);
    EXPECT_TRUE(o.OutUntouched());
}

// Mode 3 with the output over the input, or overlapping it by a few bytes
// either way, gives the planes of separate buffers.  A frame too large for
// the processor's work buffer cannot be split in place and is refused with
// the size code, unless the buffers are separate.
TEST(ProcessorFrame, SplitIntoOverlappingOutput) {
    auto &rng = audtest::Rng();
    std::uniform_int_distribution<int32_t> any16(-32768, 32767);
    // From a single group of four values (8 bytes) up to 12288 bytes, the size of the work buffer
    // and so the largest frame that can be split in place.
    for (int32_t frameBytes : {8, 16, 64, 72, 1280, 12288}) {
        Processor p(Params(3, frameBytes));
        ASSERT_EQ(p.status(), 0);
        std::vector<int16_t> frame(static_cast<size_t>(frameBytes / 2));
        for (int16_t &v : frame)
            v = static_cast<int16_t>(any16(rng));
        // The planes made with separate buffers are the reference for all the offsets.
        Frame separate(static_cast<size_t>(frameBytes), static_cast<size_t>(frameBytes));
        std::memcpy(separate.in.data(), frame.data(), static_cast<size_t>(frameBytes));
        ASSERT_EQ(separate.Run(p.get()), 0);
        const std::vector<uint8_t> want = separate.out;
        for (int32_t offset : {0, 4, -4, 8, -8, 64, -64, 2, 6}) {
            // One buffer holds both; the input starts 64 bytes in.
            std::vector<uint8_t> shared(static_cast<size_t>(frameBytes) + 256, 0xEE);
            // Starting at byte 128 keeps both ranges inside the block for offsets from -64 to 64:
            // the output begins at byte 64 at the earliest and ends 64 bytes before the end at the
            // latest.
            uint8_t *in = shared.data() + 64 + 64;
            std::memcpy(in, frame.data(), static_cast<size_t>(frameBytes));
            // Nothing of the frame's own is used, so both pointers and both sizes have to be
            // given; this mode checks the sizes.
            Frame f(0, 0);
            f.input.inBuffer = in;
            f.input.outBuffer = in + offset;
            f.input.inBufferBytes = frameBytes;
            f.input.outBufferBytes = frameBytes;
            ASSERT_EQ(f.Run(p.get()), 0) << frameBytes << " " << offset;
            EXPECT_EQ(f.output.producedBytes, frameBytes / 4);
            // Just the output range is compared. The input has been overwritten wherever the two
            // overlap.
            EXPECT_EQ(std::vector<uint8_t>(in + offset, in + offset + frameBytes), want)
                << "frame " << frameBytes << ", output at input " << (offset < 0 ? "" : "+") << offset;
        }
    }
    // Too large to split in place; separate buffers still work.
    const int32_t big = 12296;
    Processor p(Params(3, big));
    // The frame is 8 bytes larger than the work buffer, and input and output lie 8 bytes apart, so
    // they overlap almost wholly.
    std::vector<uint8_t> shared(big + 8, 0);
    Frame f(0, 0);
    f.input.inBuffer = shared.data();
    f.input.outBuffer = shared.data() + 8;
    f.input.inBufferBytes = big;
    f.input.outBufferBytes = big;
    EXPECT_EQ(f.Run(p.get()), AUDPROC_ERR_SPLIT_SIZE);
    EXPECT_EQ(f.output.producedBytes, -12345);
    Frame g(big, big);
    for (int32_t i = 0; i < big / 2; ++i)
        g.In<int16_t>()[i] = static_cast<int16_t>(i);
    ASSERT_EQ(g.Run(p.get()), 0);
    EXPECT_EQ(g.output.producedBytes, big / 4);
    // Each plane has 12296 / 8 = 1537 values, so index 1537 is the start of plane 1.
    EXPECT_EQ(g.Out<int16_t>()[big / 8], 1); // plane 1 begins with the second value
    // Adjacent buffers do not overlap: the output right after the input, or
    // right before it, takes the direct path at this size.
    for (const bool outputAfter : {true, false}) {
        // The two ranges share a boundary and no byte. An overlap test with <= in place of < would
        // take them for overlapping and refuse the frame.
        std::vector<uint8_t> both(2 * big, 0xEE);
        uint8_t *in = outputAfter ? both.data() : both.data() + big;
        uint8_t *out = outputAfter ? both.data() + big : both.data();
        std::memcpy(in, g.in.data(), big);
        Frame a(0, 0);
        a.input.inBuffer = in;
        a.input.outBuffer = out;
        a.input.inBufferBytes = big;
        a.input.outBufferBytes = big;
        ASSERT_EQ(a.Run(p.get()), 0) << (outputAfter ? "output right after the input" : "right before");
        EXPECT_EQ(a.output.producedBytes, big / 4);
        EXPECT_TRUE(std::equal(out, out + big, g.out.begin())) << (outputAfter ? "after" : "before");
    }
    // A refusal that the direct path makes first stays as it was.
    f.input.outBufferBytes = big - 1;
    EXPECT_EQ(f.Run(p.get()), AUDPROC_ERR_SPLIT_SIZE);
}

// ---------------------------------------------------------------------------
// Reconfiguration
// ---------------------------------------------------------------------------

// Stereo in, mono out, 16-bit: each value (L >> 1) + (R >> 1).
void ExpectStereoToMono(AudProcInstance *instance) {
    // Eight stereo pairs with positive left and negative right values. The first is 1 and -7: 0 +
    // -4 = -4, where halving the sum would give -3, so the order of halving and adding is tested
    // too. Unity gains leave the input as it was for the comparison afterwards.
    Frame f(32);
    for (int i = 0; i < 16; ++i)
        f.In<int16_t>()[i] = static_cast<int16_t>(i % 2 ? -7 * i : 3 * i + 1);
    ASSERT_EQ(f.Run(instance), 0);
    ASSERT_EQ(f.output.producedBytes, 16);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(f.Out<int16_t>()[i], audtest::layout::NarrowPair(f.In<int16_t>()[2 * i], f.In<int16_t>()[2 * i + 1]));
    }
}

// The old layout doubles mono to stereo and the new one goes the other way at the same frame size,
// so anything kept from the old layout would give the wrong length or values.
TEST(ProcessorSetParams, NewLayoutAsFresh) {
    Processor p(Params(0, 32, 8000, 16, 1, 8000, 16, 2));
    const AudProcParams next = Params(0, 32, 8000, 16, 2, 8000, 16, 1);
    ASSERT_EQ(AudProcSetParams(p.get(), &next), 0);
    ExpectStereoToMono(p.get());
    Processor fresh(next);
    ExpectStereoToMono(fresh.get());
}

TEST(ProcessorSetParams, RefusedReconfiguration) {
    Processor p(Params(2, 320));
    ASSERT_EQ(p.status(), 0);
    // An unknown mode, a layout without a road, a negative frame size and a pair of rates that
    // cannot be converted.
    const AudProcParams refused[] = {Params(7, 320), Params(0, 320, 8000, 32, 1), Params(2, -2),
                                     Params(0, 320, 44100, 16, 1, 16000, 16, 1)};
    for (const AudProcParams &r : refused) {
        EXPECT_NE(AudProcSetParams(p.get(), &r), 0);
        // The configuration does not change in this loop; the mode merely picks which result
        // record is passed. The code for an unconfigured instance comes back whichever it is.
        for (int32_t mode = 0; mode < 4; ++mode) {
            Frame f(320);
            f.output.result = mode == 1 ? static_cast<void *>(&f.level) : static_cast<void *>(&f.speech);
            EXPECT_EQ(f.Run(p.get()), AUDPROC_ERR_NOT_CONFIGURED);
            EXPECT_TRUE(f.OutUntouched());
            EXPECT_EQ(f.output.producedBytes, -12345);
        }
    }
    // A later successful reconfiguration brings the instance back.
    const AudProcParams good = Params(0, 32, 8000, 16, 2, 8000, 16, 1);
    // No new open is needed after the four refusals.
    ASSERT_EQ(AudProcSetParams(p.get(), &good), 0);
    ExpectStereoToMono(p.get());
}

TEST(ProcessorSetParams, AThousandReconfigurations) {
    std::vector<AudProcParams> cycle = {
        Params(0, 320),  Params(2, 640),  Params(0, 3840, 48000, 16, 2, 48000, 16, 1), Params(1, 320),
        Params(2, 1920), Params(3, 1280), Params(0, 7680, 48000, 32, 2, 48000, 16, 2)};
    // Conversions join the cycle where they are built in, which makes nine configurations instead
    // of seven.
    if (ConverterAvailable()) {
        cycle.push_back(Params(0, 3840, 48000, 16, 2, 16000, 16, 1));
        cycle.push_back(Params(0, 1764, 44100, 16, 2, 48000, 16, 2));
    }
    Processor p(Params(2, 320));
    ASSERT_EQ(p.status(), 0);
    // Each configuration comes up more than a hundred times and follows a different one, so
    // anything lost at a change would add up until a call failed.
    for (int i = 0; i < 1000; ++i) {
        ASSERT_EQ(AudProcSetParams(p.get(), &cycle[static_cast<size_t>(i) % cycle.size()]), 0) << i;
    }
    const AudProcParams last = Params(0, 32, 8000, 16, 2, 8000, 16, 1);
    ASSERT_EQ(AudProcSetParams(p.get(), &last), 0);
    ExpectStereoToMono(p.get());
}

// ---------------------------------------------------------------------------
// Standard output
// ---------------------------------------------------------------------------

TEST(ProcessorOutput, NothingPrintedPerFrame) {
    audtest::ArenaModeGuard normal(nullptr);
    // Begun before the first open, so opening and closing are covered along with the frames.
    audtest::StdoutCapture capture;
    for (int32_t mode = 0; mode <= 3; ++mode) {
        Processor p(Params(mode, 320));
        for (int i = 0; i < 20; ++i) {
            Frame f(320, 320);
            f.output.result = mode == 1 ? static_cast<void *>(&f.level) : static_cast<void *>(&f.speech);
            // Gain 40 is out of range and gain 20 is valid. The status is ignored, as the test
            // asks just whether refused and accepted frames stay silent.
            f.input.outGain = i == 7 ? 40 : 20; // one refused frame in mode 0
            f.Run(p.get());
        }
    }
    EXPECT_EQ(capture.Text(), "");
}

// In the arena's debug mode the close lists the instance block, tagged with
// the processor's module path and line 260, at the size of the instance's
// fields and nothing more (four words, six pointers, two work buffers of
// 12288 bytes, the mark pointer and the eight configuration words); a
// detector or converter is handed back first, so it is never listed and never
// freed twice.
TEST(ProcessorOutput, DebugReportAtClose) {
    // With 8-byte pointers this is 16 + 48 + 24576 + 8 + 32 = 24680, with 4-byte pointers 24652. A
    // field added to the instance changes the sum and has to be added here as well.
    const int size = static_cast<int>(4 * 4 + 6 * sizeof(void *) + 2 * 12288 + sizeof(void *) + 8 * 4);
    audtest::ArenaModeGuard debug("1");
    for (const AudProcParams &params : {Params(0, 320), Params(1, 320), Params(2, 320), Params(3, 64)}) {
        for (bool reconfigure : {false, true}) {
            AudProcInstance *instance = nullptr;
            ASSERT_EQ(AudProcOpen(&instance, &params), 0);
            // Passes through two detector configurations and one without, and ends on the
            // parameters the instance was opened with.
            const AudProcParams other[] = {Params(2, 640), Params(1, 64), Params(2, 160), params};
            std::string text;
            {
                // The capture has a scope of its own, so that it is over before the comparison
                // below can print a failure.
                audtest::StdoutCapture capture;
                if (reconfigure) {
                    for (const AudProcParams &o : other)
                        EXPECT_EQ(AudProcSetParams(instance, &o), 0);
                    // A converter record refused for its pair of rates is handed back too.
                    const AudProcParams noPair = Params(0, 320, 44100, 16, 1, 32000, 16, 1);
                    EXPECT_EQ(AudProcSetParams(instance, &noPair), AUDPROC_RESAMPLE_ERR_RATIO);
                    // The refusal just before leaves the instance unconfigured; this brings it
                    // back to a working state for the close.
                    EXPECT_EQ(AudProcSetParams(instance, &params), 0);
                }
                EXPECT_EQ(AudProcClose(instance), 0);
                // Read after the close, because the report is printed there.
                text = capture.Text();
            }
            char expected[512];
            // The size appears twice, for the one listed block and for the total. The expected
            // text is the same with and without reconfiguring, so a detector or converter left
            // behind would show as a second entry.
            std::snprintf(expected, sizeof expected,
                          "\r\n============= $zuvedaruvozi: memory usage list =============\r\n"
                          " %8d bytes, alloc at ..\\source\\x86\\aud_proc \tline:260\r\n"
                          "===== $leaking: 1 , $total %d bytes, $overflow:0 =====\r\n\r\n",
                          size, size);
            EXPECT_EQ(text, expected) << "mode " << params.mode << (reconfigure ? ", reconfigured" : "");
        }
    }
}

// A refused open releases its arena without a word: the instance block is
// handed back before the arena goes, so the debug report has nothing to list.
TEST(ProcessorOutput, RefusedOpenPrintsNothingInDebugMode) {
    audtest::ArenaModeGuard debug("1");
    const AudProcParams refused[] = {
        Params(5, 320),                             // mode
        Params(0, 322, 8000, 16, 2, 8000, 16, 2),   // frame size
        Params(0, 320, 8000, 32, 1, 8000, 16, 1),   // 32-bit mono
        Params(0, 320, 44100, 16, 1, 32000, 16, 1), // no conversion for the pair
    };
    for (const AudProcParams &params : refused) {
        AudProcInstance *instance = nullptr;
        // Begun before the open, since a refused open also releases its arena inside that call.
        audtest::StdoutCapture capture;
        EXPECT_NE(AudProcOpen(&instance, &params), 0);
        EXPECT_EQ(instance, nullptr);
        EXPECT_EQ(capture.Text(), "") << "mode " << params.mode << ", frame " << params.frameBytes;
    }
}

} // namespace
