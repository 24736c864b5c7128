// The host's helper header (include/audproc_util.h) against the library it
// describes, through the public header only.
#include <gtest/gtest.h>

#include <audproc_util.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "resample_rates.h"
#include "test_support.h"

namespace {

// Every status code audproc.h defines, by name, read from the header's text,
// so a code added there without a text here fails.
std::map<std::string, int32_t> CodesOfTheHeader() {
    std::ifstream file(AUDPROC_PUBLIC_HEADER);
    std::map<std::string, int32_t> codes;
    std::string line;
    while (std::getline(file, line)) {
        // #define NAME VALUE /* comment */, VALUE being hexadecimal, 0 or (-1)
        std::istringstream words(line);
        std::string define, name, value;
        words >> define >> name >> value;
        const bool code = name == "AUDPROC_OK" || name.rfind("AUDPROC_ERR_", 0) == 0 ||
                          name.rfind("AUDMIX_ERR_", 0) == 0 || name.rfind("AUDPROC_RESAMPLE_ERR_", 0) == 0;
        if (define != "#define" || !code) continue;
        if (value.size() > 2 && value.front() == '(' && value.back() == ')') value = value.substr(1, value.size() - 2);
        codes[name] = static_cast<int32_t>(std::stoll(value, nullptr, 0));
    }
    return codes;
}

TEST(Util, StrerrorNamesEveryCode) {
    const std::map<std::string, int32_t> codes = CodesOfTheHeader();
    ASSERT_EQ(codes.size(), 43u) << "AUDPROC_OK, the arena's -1, and 23 + 8 + 10 codes of the three families";
    std::map<std::string, std::string> seen; // text -> the code that has it
    for (const auto &code : codes) {
        SCOPED_TRACE(code.first);
        const char *text = audproc_strerror(code.second);
        ASSERT_NE(text, nullptr);
        EXPECT_STRNE(text, "unknown code");
        EXPECT_GT(std::strlen(text), 5u);
        EXPECT_TRUE(seen.emplace(text, code.first).second) << "the same text as " << seen[text];
    }
    EXPECT_STREQ(audproc_strerror(AUDPROC_OK), "success");
}

TEST(Util, StrerrorOfOtherValues) {
    // Beside each family's range, in its gap, and other bits of a code.
    const int32_t others[] = {1,          -2,         0x6000000C, 0x6000000E, 0x60000019,
                              0x60000027, 0x08600000, 0x08600009, 0x08400000, 0x0840000B,
                              0x0000000D, 0x7000000D, 0x40000025, INT32_MAX,  INT32_MIN};
    for (int32_t code : others) {
        SCOPED_TRACE(code);
        EXPECT_STREQ(audproc_strerror(code), "unknown code");
    }
}

// A code the library really returns gets its own text.
TEST(Util, StrerrorOfLiveCodes) {
    AudProcInstance *instance = nullptr;
    const AudProcParams badMode = {0, 7, 320, 8000, 16, 1, 8000, 16, 1};
    EXPECT_STREQ(audproc_strerror(AudProcOpen(&instance, &badMode)), "mode not 0..3");
    const AudProcParams noRatio = {0, 0, 320, 44100, 16, 1, 16000, 16, 1};
    EXPECT_STREQ(audproc_strerror(AudProcOpen(&instance, &noRatio)), "no conversion between these two rates");
    EXPECT_STREQ(audproc_strerror(AudMixOpen(nullptr, nullptr)), "AudMixOpen: null out or params");
    EXPECT_EQ(instance, nullptr);
}

// ---------------------------------------------------------------------------
// Conversions and frames
// ---------------------------------------------------------------------------

AudProcParams Params(int32_t mode, int32_t frameBytes, int32_t inRate, int32_t inBits, int32_t inChannels,
                     int32_t outRate, int32_t outBits, int32_t outChannels) {
    return AudProcParams{0, mode, frameBytes, inRate, inBits, inChannels, outRate, outBits, outChannels};
}

int32_t OpenStatus(const AudProcParams &p) {
    AudProcInstance *instance = nullptr;
    const int32_t status = AudProcOpen(&instance, &p);
    if (status == AUDPROC_OK) {
        EXPECT_EQ(AudProcClose(instance), 0);
    }
    return status;
}

// The rates a host might try: the library's, others, and nonsense.
const int32_t kRates[] = {8000, 11025, 16000, 22050, 32000, 44100, 48000, 96000, 1, 0, -8000};

// The helper knows a pair of rates exactly when mode 0 opens it; equal rates
// open whatever they are.
TEST(Util, ConversionsAreThePairsModeZeroTakes) {
    int32_t known = 0;
    for (int32_t in : kRates) {
        for (int32_t out : kRates) {
            SCOPED_TRACE(std::to_string(in) + " -> " + std::to_string(out));
            AudProcConversion c{-1, -1, -1, -1, -1, -1, -1, -1};
            const int found = audproc_conversion(in, out, &c);
            EXPECT_EQ(found == 1, OpenStatus(Params(0, 0, in, 16, 1, out, 16, 1)) == AUDPROC_OK);
            if (found) {
                EXPECT_EQ(c.inRate, in);
                EXPECT_EQ(c.outRate, out);
                known += in != out;
            } else {
                EXPECT_EQ(c.inRate, -1) << "untouched";
            }
            if (in == out) {
                EXPECT_EQ(c.up * c.down * c.multiple * c.delayDen, 1);
                EXPECT_EQ(c.delayNum + c.flushInstants, 0);
            }
        }
    }
    EXPECT_EQ(known, AUDPROC_UTIL_CONVERSIONS);
    AudProcConversion c;
    EXPECT_EQ(audproc_conversion_at(-1, &c), 0);
    EXPECT_EQ(audproc_conversion_at(AUDPROC_UTIL_CONVERSIONS, &c), 0);
}

// The helper's table is written for hosts, the library's list is generated
// with its filters: the same pairs, ratios and delays, one against the other.
TEST(Util, ConversionsAreTheLibrarysList) {
    ASSERT_EQ(AUDPROC_UTIL_CONVERSIONS, kResampleRatePairCount);
    for (const ResampleRatePair &pair : kResampleRatePairs) {
        SCOPED_TRACE(std::to_string(pair.inRate) + " -> " + std::to_string(pair.outRate));
        AudProcConversion c{};
        ASSERT_EQ(audproc_conversion(pair.inRate, pair.outRate, &c), 1);
        EXPECT_EQ(c.up, pair.up);
        EXPECT_EQ(c.down, pair.down);
        // The filter's centre in seconds, as output samples.
        EXPECT_NEAR(static_cast<double>(c.delayNum) / c.delayDen, pair.delay * pair.outRate, 1e-9);
    }
}

struct Layout {
    int32_t inBits, inChannels, outBits, outChannels;
};

// Every layout pair, the eight mode 0 takes and some it refuses.
const Layout kLayouts[] = {{16, 1, 16, 1}, {16, 2, 16, 2}, {16, 1, 16, 2}, {16, 1, 32, 2}, {16, 2, 32, 2},
                           {16, 2, 16, 1}, {32, 2, 16, 2}, {32, 2, 16, 1}, {32, 2, 32, 2}, {32, 1, 16, 1},
                           {16, 1, 32, 1}, {24, 1, 16, 1}, {16, 3, 16, 1}, {16, 1, 8, 1},  {-16, -1, 16, 1}};

// Codes by which the library refuses a frame that the helper cannot judge:
// too long for the work buffers or for the conversion's history.
bool SizeLimit(int32_t status) { return status == AUDPROC_ERR_FRAME_SIZE || status == AUDPROC_RESAMPLE_ERR_FRAME; }

// audproc_frame_out_bytes against the library: over many frames the largest
// producedBytes equals it, nothing is written beyond it, and the helper
// refuses (-1) every configuration the library refuses for anything but a
// size limit; the helper's instants and continuity answers agree.
TEST(Util, FrameOutBytesAgainstTheLibrary) {
    std::vector<std::pair<int32_t, int32_t>> pairs = {{8000, 8000}, {44100, 44100}, {11025, 11025}, {44100, 16000}};
    AudProcConversion c;
    for (int32_t i = 0; audproc_conversion_at(i, &c); ++i)
        pairs.emplace_back(c.inRate, c.outRate);
    for (const auto &rates : pairs) {
        for (const Layout &l : kLayouts) {
            for (int32_t n : {0, 1, 37, 147, 160, 440, 441, 1024, 3072, 6144, 6145}) {
                for (int32_t extra : {0, 1}) {
                    const int32_t inInstant = std::max(1, l.inChannels * l.inBits / 8);
                    const AudProcParams p = Params(0, n * inInstant + extra, rates.first, l.inBits, l.inChannels,
                                                   rates.second, l.outBits, l.outChannels);
                    SCOPED_TRACE(std::to_string(rates.first) + "->" + std::to_string(rates.second) + " " +
                                 std::to_string(l.inBits) + "x" + std::to_string(l.inChannels) + "->" +
                                 std::to_string(l.outBits) + "x" + std::to_string(l.outChannels) + " frameBytes " +
                                 std::to_string(p.frameBytes));
                    const int32_t bytes = audproc_frame_out_bytes(&p);
                    AudProcInstance *instance = nullptr;
                    const int32_t status = AudProcOpen(&instance, &p);
                    if (status != AUDPROC_OK) {
                        if (!(SizeLimit(status) && extra == 0)) {
                            EXPECT_EQ(bytes, -1) << "refused with " << audproc_strerror(status);
                            EXPECT_EQ(audproc_frame_instants(&p), -1);
                            EXPECT_EQ(audproc_frame_is_continuous(&p), -1);
                            EXPECT_EQ(audproc_flush_frames(&p), -1);
                        }
                        continue;
                    }
                    ASSERT_GE(bytes, 0);
                    EXPECT_EQ(audproc_frame_instants(&p), n);
                    std::vector<uint8_t> in(static_cast<size_t>(p.frameBytes) + 1, 0);
                    std::vector<uint8_t> out(static_cast<size_t>(bytes) + 64, 0xEE);
                    int32_t most = 0;
                    const int32_t frames = rates.first == 44100 && rates.second != 44100 ? 147 : 3;
                    for (int32_t f = 0; f < frames; ++f) {
                        AudProcInput input{0, in.data(), out.data(), 0, 0, 16, 16};
                        AudProcOutput output{0, -1, 0, nullptr};
                        ASSERT_EQ(AudProcess(instance, &input, &output), 0);
                        most = std::max(most, output.producedBytes);
                    }
                    EXPECT_EQ(most, bytes);
                    EXPECT_TRUE(std::all_of(out.begin() + bytes, out.end(), [](uint8_t b) { return b == 0xEE; }));
                    EXPECT_EQ(AudProcClose(instance), 0);
                }
            }
        }
    }
}

// Modes 1 to 3 convert nothing: what they write, and that they are continuous
// and need no flush, whatever the rates say.
TEST(Util, FrameOutBytesOfTheOtherModes) {
    for (int32_t mode : {1, 2, 3}) {
        SCOPED_TRACE(mode);
        const AudProcParams p = Params(mode, 1280, 44100, 16, 1, 8000, 16, 1);
        AudProcInstance *instance = nullptr;
        ASSERT_EQ(AudProcOpen(&instance, &p), 0);
        std::vector<int16_t> in(640, 1000), out(700, 0x5A5A);
        AudProcLevelResult level{0, AUDPROC_RESULT_LEVEL, 0};
        AudProcSpeechResult speech{0, AUDPROC_RESULT_SPEECH, 0, 0};
        AudProcInput input{0, in.data(), out.data(), 1280, 1280, 16, 16};
        AudProcOutput output{0, -1, 0, mode == 1 ? static_cast<void *>(&level) : static_cast<void *>(&speech)};
        ASSERT_EQ(AudProcess(instance, &input, &output), 0);
        size_t written = out.size(); // bytes up to the last one written, in 16-bit values
        while (written > 0 && out[written - 1] == 0x5A5A)
            --written;
        EXPECT_EQ(static_cast<int32_t>(written * 2), audproc_frame_out_bytes(&p));
        EXPECT_EQ(audproc_frame_is_continuous(&p), 1);
        EXPECT_EQ(audproc_flush_frames(&p), 0);
        EXPECT_EQ(AudProcClose(instance), 0);
    }
    const AudProcParams bad = Params(4, 320, 8000, 16, 1, 8000, 16, 1);
    EXPECT_EQ(audproc_frame_out_bytes(&bad), -1);
}

// ---------------------------------------------------------------------------
// The recipes
// ---------------------------------------------------------------------------

using audtest::Noise;

// Runs `frames` frames of `signal` (zeros past its end) through a fresh
// 16-bit mono->stereo processor at output gain 20 and returns every output
// value; `flush` then adds the helper's flush.
std::vector<int16_t> Stream(const AudProcParams &p, const std::vector<int16_t> &signal, int32_t frames, bool flush,
                            int32_t *flushed = nullptr) {
    std::vector<int16_t> result;
    AudProcInstance *instance = nullptr;
    EXPECT_EQ(AudProcOpen(&instance, &p), 0);
    const size_t values = static_cast<size_t>(p.frameBytes / 2);
    std::vector<int16_t> in(values), out(static_cast<size_t>(audproc_frame_out_bytes(&p) / 2) + 1);
    AudProcInput input{0, in.data(), out.data(), 0, 0, 16, 20};
    AudProcOutput output{0, -1, 0, nullptr};
    for (int32_t f = 0; f < frames; ++f) {
        for (size_t k = 0; k < values; ++k) {
            const size_t at = static_cast<size_t>(f) * values + k;
            in[k] = at < signal.size() ? signal[at] : 0;
        }
        EXPECT_EQ(AudProcess(instance, &input, &output), 0);
        result.insert(result.end(), out.begin(), out.begin() + output.producedBytes / 2);
    }
    const int32_t count = flush ? audproc_flush_frames(&p) : 0;
    for (int32_t f = 0; f < count; ++f) {
        std::fill(in.begin(), in.end(), int16_t{1234}); // the recipe clears it
        EXPECT_EQ(audproc_flush_frame(instance, &input, &output), 0);
        result.insert(result.end(), out.begin(), out.begin() + output.producedBytes / 2);
    }
    if (flushed != nullptr) *flushed = count;
    EXPECT_EQ(AudProcClose(instance), 0);
    return result;
}

// The flush recipe brings out everything the converter holds, at the stream's
// output gain, in frames of any size: after it, a stream that went on with
// zeros gives nothing but zeros.  10 ms frames and longer need one frame.
TEST(Util, FlushRecipe) {
    AudProcConversion c;
    for (int32_t i = 0; audproc_conversion_at(i, &c); ++i) {
        const int32_t n10 = c.inRate == 44100 ? 441 : c.inRate / 100;
        for (int32_t n : {7 * c.multiple, n10 / 4 / c.multiple * c.multiple, n10, 2 * n10}) {
            SCOPED_TRACE(std::to_string(c.inRate) + "->" + std::to_string(c.outRate) + " frames of " +
                         std::to_string(n));
            const AudProcParams p = Params(0, 2 * n, c.inRate, 16, 1, c.outRate, 16, 2);
            const std::vector<int16_t> signal = Noise(static_cast<size_t>(5 * n), 9000, 3);
            int32_t flushed = 0;
            const std::vector<int16_t> tail = Stream(p, signal, 5, true, &flushed);
            if (n >= n10) {
                EXPECT_EQ(flushed, 1);
            }
            const std::vector<int16_t> onward = Stream(p, signal, 5 + flushed + 3, false);
            const std::vector<int16_t> before = Stream(p, signal, 5, false);
            ASSERT_LE(tail.size(), onward.size());
            EXPECT_TRUE(std::equal(tail.begin(), tail.end(), onward.begin())) << "the flush is the stream's tail";
            EXPECT_TRUE(std::all_of(onward.begin() + static_cast<std::ptrdiff_t>(tail.size()), onward.end(),
                                    [](int16_t v) { return v == 0; }))
                << "nothing is left after the flush";
            EXPECT_TRUE(std::any_of(tail.begin() + static_cast<std::ptrdiff_t>(before.size()), tail.end(),
                                    [](int16_t v) { return v != 0; }))
                << "the flush brought out the last samples' response";
        }
    }
}

// The flush frame writes no buffer where nothing is configured to flush:
// after a refused configuration (whose frame may be larger than the host's
// buffers) and in modes 1 to 3.
TEST(Util, FlushFrameWithNothingToFlush) {
    std::vector<int16_t> in(160, 77), out(320, 77);
    AudProcInput input{0, in.data(), out.data(), 0, 0, AUDPROC_GAIN_UNITY, AUDPROC_GAIN_UNITY};
    AudProcOutput output{0, -1, 0, nullptr};
    const AudProcParams p = Params(0, 320, 8000, 16, 1, 16000, 16, 1);
    AudProcInstance *instance = nullptr;
    ASSERT_EQ(AudProcOpen(&instance, &p), 0);
    const AudProcParams larger = Params(0, 8000, 8000, 16, 1, 16000, 16, 1); // too long for the history
    ASSERT_EQ(AudProcSetParams(instance, &larger), AUDPROC_RESAMPLE_ERR_FRAME);
    EXPECT_EQ(audproc_flush_frame(instance, &input, &output), AUDPROC_ERR_NOT_CONFIGURED);
    for (int32_t mode : {1, 2, 3}) {
        SCOPED_TRACE(mode);
        const AudProcParams other = Params(mode, 320, 8000, 16, 1, 8000, 16, 1);
        ASSERT_EQ(AudProcSetParams(instance, &other), 0);
        EXPECT_EQ(audproc_flush_frame(instance, &input, &output), 0);
        EXPECT_EQ(output.producedBytes, 0);
        output.producedBytes = -1;
    }
    EXPECT_TRUE(std::all_of(in.begin(), in.end(), [](int16_t v) { return v == 77; }));
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](int16_t v) { return v == 77; }));
    EXPECT_EQ(audproc_flush_frame(nullptr, &input, &output), AUDPROC_ERR_STATUS_ARG);
    EXPECT_EQ(AudProcClose(instance), 0);
}

// The reset recipe (its frames against a new instance: the host guide's test
// SameParametersAgainStartAfresh): after a refused configuration it is
// refused again with the same code, and a null instance is refused.
TEST(Util, ResetAfterARefusal) {
    for (int32_t mode : {AUDPROC_MODE_CONVERT, AUDPROC_MODE_SPEECH}) {
        SCOPED_TRACE(mode);
        const AudProcParams p = Params(mode, 960 * 2, 48000, 16, 1, mode == 0 ? 16000 : 48000, 16, 1);
        AudProcInstance *instance = nullptr;
        ASSERT_EQ(AudProcOpen(&instance, &p), 0);
        ASSERT_EQ(audproc_reset(instance), 0);
        const AudProcParams refused = Params(mode, 961, 48000, 16, 1, 44100, 16, 1);
        const int32_t code = AudProcSetParams(instance, &refused);
        EXPECT_EQ(code, AUDPROC_ERR_FRAME_SIZE);
        EXPECT_EQ(audproc_reset(instance), code);
        ASSERT_EQ(AudProcSetParams(instance, &p), 0);
        EXPECT_EQ(AudProcClose(instance), 0);
    }
    EXPECT_EQ(audproc_reset(nullptr), AUDPROC_ERR_STATUS_ARG);
}

} // namespace
