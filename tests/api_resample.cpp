// The converter's filter figures measured through AudProcess: sine tones in,
// the output's spectrum at the tone, its alias or its image out.  Each tone
// and each frequency measured is a whole number of hertz and the analysis
// window is one second of output, so every frequency sits on a bin and a
// Goertzel sum measures it without leakage.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <numeric>
#include <vector>

#include "audproc.h"

namespace {

const double kPi = 3.14159265358979323846;
const double kAmplitude = 16000.0;

// One second of output after half a second of settling; the tone is f Hz.
std::vector<int16_t> Convert(int inRate, int outRate, int channels, double f) {
    const int perFrame = inRate / 50; // 20 ms
    AudProcParams params{0, 0, perFrame * 2 * channels, inRate, 16, channels, outRate, 16, channels};
    AudProcInstance *proc = nullptr;
    EXPECT_EQ(AudProcOpen(&proc, &params), 0) << inRate << "->" << outRate;
    std::vector<int16_t> out;
    if (proc == nullptr) return out;
    std::vector<int16_t> in(static_cast<size_t>(perFrame * channels)), frame(AUDPROC_WORK_SAMPLES);
    AudProcInput input{0, in.data(), frame.data(), 0, 0, 16, 16};
    AudProcOutput output{0, 0, 0, nullptr};
    long t = 0;
    for (int k = 0; k < 75; ++k) {
        for (int i = 0; i < perFrame; ++i, ++t)
            for (int ch = 0; ch < channels; ++ch)
                in[static_cast<size_t>(i * channels + ch)] = static_cast<int16_t>(
                    std::lround(kAmplitude * std::cos(2 * kPi * f * static_cast<double>(t) / inRate)));
        EXPECT_EQ(AudProcess(proc, &input, &output), 0);
        out.insert(out.end(), frame.begin(), frame.begin() + output.producedBytes / 2);
    }
    EXPECT_EQ(AudProcClose(proc), 0);
    return out;
}

// Amplitude at f Hz over the last outRate sampling instants of one channel.
double Amplitude(const std::vector<int16_t> &out, int outRate, int channels, int channel, double f) {
    const size_t n = static_cast<size_t>(outRate);
    const size_t first = out.size() / static_cast<size_t>(channels) - n;
    const double w = 2 * kPi * f / outRate;
    double re = 0, im = 0;
    for (size_t i = 0; i < n; ++i) {
        const double s = out[(first + i) * static_cast<size_t>(channels) + static_cast<size_t>(channel)];
        re += s * std::cos(w * static_cast<double>(i));
        im -= s * std::sin(w * static_cast<double>(i));
    }
    const double amp = 2 * std::sqrt(re * re + im * im) / static_cast<double>(n);
    return f == 0 ? amp / 2 : amp;
}

double Db(double ratio) { return 20 * std::log10(ratio); }

// Where a tone of f Hz at the filter's input lands in the output: the
// frequency folded into the output's band.
double Fold(double f, int outRate) {
    double a = std::fmod(f, outRate);
    return a > outRate / 2.0 ? outRate - a : a;
}

struct Conversion {
    int inRate, outRate;
    double pass; // -0.1 dB point
    double half; // -6 dB point (a whole number of hertz near it)
    double stop; // attenuation of at least `atten` dB from here
    double atten;
    double stop2; // a second stop-band figure (0: none)
    double atten2;
};

// The filters' figures, each for every conversion that uses it.  The stop
// band edges are rounded figures; the tables themselves reach 39.9 dB at
// 0.528 R (coefUp2, coefDown2), 39.3 dB at 18.3 kHz (the 60-tap tables),
// 38.8 dB at 25.2 kHz (the 160-phase table) and 39.7 dB at 8.2 kHz (1/3),
// so the attenuation is tested with a margin of 1.5 dB.
const Conversion kConversions[] = {
    {16000, 8000, 3848, 4000, 4224, 40, 0, 0},          {8000, 16000, 3848, 4000, 4224, 40, 0, 0},
    {32000, 16000, 7696, 8000, 8448, 40, 0, 0},         {16000, 32000, 7696, 8000, 8448, 40, 0, 0},
    {32000, 8000, 3700, 4000, 4450, 40, 0, 0},          {8000, 32000, 3700, 4000, 4450, 40, 0, 0},
    {48000, 16000, 7090, 7541, 8200, 40, 8150, 38.4},   {16000, 48000, 7090, 7541, 8200, 40, 8150, 38.4},
    {48000, 8000, 3350, 3840, 4330, 40, 0, 0},          {8000, 48000, 3350, 3840, 4330, 40, 0, 0},
    {48000, 32000, 13700, 16000, 18300, 40, 19200, 55}, {32000, 48000, 13700, 16000, 18300, 40, 19200, 55},
    {44100, 48000, 18900, 22050, 25200, 40, 26400, 54},
};

const double kPassRipple = 0.13; // dB, the tables' figure
const double kPassMargin = 0.05; // dB, for the 16-bit pipeline
const double kStopMargin = 1.5;  // dB

// The filter's gain in dB at f Hz of its own input band, measured where the
// converter puts it: a tone in both bands is measured at its own frequency;
// above the output band (conversions down) at its alias; above the input
// band (conversions up) as the image of a tone at inRate - f.  The filters
// have unit gain in the pass band, so all are relative to the input.
double Gain(const Conversion &c, double f, int channels = 1) {
    const double tone = f < c.inRate / 2.0 ? f : c.inRate - f;
    const double measured = Fold(f, c.outRate);
    const std::vector<int16_t> out = Convert(c.inRate, c.outRate, channels, tone);
    double best = -1000;
    for (int ch = 0; ch < channels; ++ch)
        best = std::max(best, Db(Amplitude(out, c.outRate, channels, ch, measured) / kAmplitude));
    return best;
}

// The pass band: flat to the -0.1 dB point within the ripple; the -6 dB
// point between two tones 100 Hz either side of it, half-way in amplitude.
TEST(ResampleResponse, PassBand) {
    for (const Conversion &c : kConversions) {
        SCOPED_TRACE(testing::Message() << c.inRate << "->" << c.outRate);
        for (double f : {100.0, std::round(c.pass * 0.5), std::round(c.pass * 0.8), std::round(c.pass)}) {
            EXPECT_LE(std::fabs(Gain(c, f)), kPassRipple + kPassMargin) << f;
        }
        const double below = Gain(c, c.half - 100), above = Gain(c, c.half + 100);
        EXPECT_GT(below, -6.02);
        EXPECT_LT(above, -6.02);
        EXPECT_NEAR((std::pow(10, below / 20) + std::pow(10, above / 20)) / 2, 0.5, 0.01) << below << " " << above;
    }
}

// The stop band, as attenuation in dB.
double StopAttenuation(const Conversion &c, double stopHz, int channels) { return -Gain(c, stopHz, channels); }

TEST(ResampleResponse, StopBand) {
    for (const Conversion &c : kConversions) {
        SCOPED_TRACE(testing::Message() << c.inRate << "->" << c.outRate);
        EXPECT_GE(StopAttenuation(c, c.stop, 1), c.atten - kStopMargin);
        EXPECT_GE(StopAttenuation(c, c.stop + 300, 1), c.atten - kStopMargin);
        if (c.stop2 > 0) {
            EXPECT_GE(StopAttenuation(c, c.stop2, 1), c.atten2 - kStopMargin);
        }
    }
}

// The whole stop band, swept: tones whose copies in the filter's band (the
// tone t itself and its images k * inRate +- t) fall from the stop edge up to
// the higher of the two rates (or the top of the filter's band), each measured where the converter folds it in
// the output.  A point is left out where another copy of the same tone folds
// within 50 Hz of it (the two could not be told apart), or where it lies
// within 50 Hz of the output's 0 or half rate.
TEST(ResampleResponse, StopBandSweep) {
    constexpr int kPoints = 24;
    for (const Conversion &c : kConversions) {
        SCOPED_TRACE(testing::Message() << c.inRate << "->" << c.outRate);
        const int up = c.outRate / std::gcd(c.inRate, c.outRate);
        const double band = up * c.inRate / 2.0; // the filter's own band
        const double top = std::min<double>(std::max(c.inRate, c.outRate), band);
        int measuredPoints = 0;
        for (int k = 0; k <= kPoints; ++k) {
            const double f = std::round(c.stop + (top - c.stop) * k / kPoints);
            const double tone = std::fabs(f - c.inRate * std::round(f / c.inRate));
            const double measured = Fold(f, c.outRate);
            bool clear = tone >= 50 && measured >= 50 && measured <= c.outRate / 2.0 - 50;
            for (int m = 0; clear && m <= up; ++m)
                for (double g : {m * c.inRate - tone, m * c.inRate + tone})
                    if (g >= 0 && g <= band && std::fabs(g - f) > 1 && std::fabs(Fold(g, c.outRate) - measured) < 50)
                        clear = false;
            if (!clear) continue;
            ++measuredPoints;
            const std::vector<int16_t> out = Convert(c.inRate, c.outRate, 1, tone);
            const double atten = -Db(Amplitude(out, c.outRate, 1, 0, measured) / kAmplitude);
            const double wanted = c.stop2 > c.stop && f >= c.stop2 ? c.atten2 : c.atten;
            EXPECT_GE(atten, wanted - kStopMargin)
                << f << " Hz (a tone of " << tone << " Hz, measured at " << measured << " Hz)";
        }
        EXPECT_GE(measuredPoints, kPoints / 2);
    }
}

// Stereo runs both channels through the same filter.
TEST(ResampleResponse, StereoMatchesMono) {
    for (const Conversion &c : kConversions) {
        SCOPED_TRACE(testing::Message() << c.inRate << "->" << c.outRate);
        const std::vector<int16_t> mono = Convert(c.inRate, c.outRate, 1, std::round(c.pass * 0.7));
        const std::vector<int16_t> stereo = Convert(c.inRate, c.outRate, 2, std::round(c.pass * 0.7));
        ASSERT_EQ(stereo.size(), 2 * mono.size());
        for (size_t i = 0; i < mono.size(); ++i) {
            ASSERT_EQ(stereo[2 * i], mono[i]) << i;
            ASSERT_EQ(stereo[2 * i + 1], mono[i]) << i;
        }
        EXPECT_GE(StopAttenuation(c, c.stop, 2), c.atten - kStopMargin);
    }
}

} // namespace

// Frames beyond what a conversion's history holds are refused at open with
// the converter's own code; frames whose converted form would not fit the
// processor's work buffer with the processor's frame-size code.
TEST(ResampleFrames, RefusedAtOpen) {
    const struct {
        int inRate, outRate, channels, instants;
        int32_t code;
    } cases[] = {
        {32000, 48000, 1, 2065, 0},
        {32000, 48000, 1, 2066, AUDPROC_RESAMPLE_ERR_FRAME},
        {48000, 32000, 1, 3098, 0},
        {48000, 32000, 1, 3099, AUDPROC_RESAMPLE_ERR_FRAME},
        {8000, 48000, 1, 1024, 0},
        {8000, 48000, 1, 1025, AUDPROC_RESAMPLE_ERR_FRAME},
        {8000, 48000, 2, 512, 0},
        {8000, 48000, 2, 513, AUDPROC_ERR_FRAME_SIZE},      // 6156 values out
        {8000, 48000, 2, 1025, AUDPROC_RESAMPLE_ERR_FRAME}, // the converter refuses first
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.inRate << "->" << c.outRate << " x" << c.channels << " " << c.instants);
        AudProcParams params{0, 0, c.instants * 2 * c.channels, c.inRate, 16, c.channels, c.outRate, 16, c.channels};
        AudProcInstance *instance = nullptr;
        EXPECT_EQ(AudProcOpen(&instance, &params), c.code);
        EXPECT_EQ(instance != nullptr, c.code == 0);
        EXPECT_EQ(AudProcClose(instance), 0);
    }
}
