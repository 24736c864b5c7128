// The figures a host developer reads in docs/host-guide.md, measured through
// the public header: frame sizes and output counts, delay and flushing, the
// largest frames, the gain steps, the detector's thresholds and behaviour, the
// reset recipe, in-place use and the status codes.  Each table is held here as
// data, every row is measured against the library, and the same rows rendered
// as markdown must appear in the guide (api_host_guide.h).
#include <gtest/gtest.h>

#include <audproc.h>
#include <audproc_util.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "api_host_guide.h"
#include "test_support.h"

namespace {

// ---------------------------------------------------------------------------
// Helpers
// ---------------------------------------------------------------------------

AudProcParams Params(int32_t mode, int32_t frameBytes, int32_t inRate = 8000, int32_t inBits = 16,
                     int32_t inChannels = 1, int32_t outRate = 8000, int32_t outBits = 16, int32_t outChannels = 1) {
    return AudProcParams{0, mode, frameBytes, inRate, inBits, inChannels, outRate, outBits, outChannels};
}

std::string Format(const char *format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

std::string RateText(int32_t rate) { return rate == 44100 ? "44.1 kHz" : std::to_string(rate / 1000) + " kHz"; }

// Integer sine of 16 steps per period, amplitude 32767: tones built from it
// are the same on every target.
const int32_t kSine16[16] = {0, 12539,  23170,  30273,  32767,  30273,  23170,  12539,
                             0, -12539, -23170, -30273, -32767, -30273, -23170, -12539};

int16_t Tone(int32_t amplitude, size_t k) { return static_cast<int16_t>(amplitude * kSine16[k % 16] / 32767); }

using audtest::Noise;

// What a stream of 16-bit frames gives through one mode-0 processor.
struct Stream {
    int32_t status = 0;            // first non-zero status, 0 if none
    std::vector<int16_t> out;      // every output value, concatenated
    std::vector<int32_t> produced; // producedBytes of every frame
    std::string printed;           // standard output during the frames
};

// Runs `signal` (interleaved, inChannels values per instant) through a 16-bit
// mode-0 processor in frames of `instants` sampling instants; a last partial
// frame is dropped.
Stream Convert(int32_t inRate, int32_t outRate, int32_t inChannels, int32_t outChannels,
               const std::vector<int16_t> &signal, int32_t instants) {
    Stream result;
    const int32_t frameValues = instants * inChannels;
    const AudProcParams p = Params(0, frameValues * 2, inRate, 16, inChannels, outRate, 16, outChannels);
    AudProcInstance *instance = nullptr;
    result.status = AudProcOpen(&instance, &p);
    if (result.status != 0) return result;
    std::vector<int16_t> in(static_cast<size_t>(frameValues));
    std::vector<int16_t> out(6144 * 2);
    audtest::StdoutCapture capture;
    for (size_t at = 0; frameValues > 0 && at + static_cast<size_t>(frameValues) <= signal.size();
         at += static_cast<size_t>(frameValues)) {
        std::copy(signal.begin() + static_cast<std::ptrdiff_t>(at),
                  signal.begin() + static_cast<std::ptrdiff_t>(at) + frameValues, in.begin());
        AudProcInput input{0, in.data(), out.data(), 0, 0, 16, 16};
        AudProcOutput output{0, -1, 0, nullptr};
        const int32_t status = AudProcess(instance, &input, &output);
        if (status != 0) {
            result.status = status;
            break;
        }
        result.produced.push_back(output.producedBytes);
        result.out.insert(result.out.end(), out.begin(), out.begin() + output.producedBytes / 2);
    }
    result.printed = capture.Text();
    EXPECT_EQ(AudProcClose(instance), 0);
    return result;
}

// Status of opening a 16-bit mode-0 processor for `instants` per frame.
int32_t OpenStatus(int32_t inRate, int32_t outRate, int32_t inBits, int32_t inChannels, int32_t outBits,
                   int32_t outChannels, int32_t instants) {
    const AudProcParams p = Params(0, instants * inChannels * inBits / 8, inRate, inBits, inChannels, outRate, outBits,
                                   outChannels);
    AudProcInstance *instance = nullptr;
    const int32_t status = AudProcOpen(&instance, &p);
    if (status == 0) {
        EXPECT_EQ(AudProcClose(instance), 0);
    }
    return status;
}

// Largest frame, in sampling instants, that opens; binary search (a frame that
// opens means every smaller one does).
int32_t LargestFrame(int32_t inRate, int32_t outRate, int32_t inBits, int32_t inChannels, int32_t outBits,
                     int32_t outChannels) {
    int32_t good = 0, bad = 20000;
    while (bad - good > 1) {
        const int32_t mid = (good + bad) / 2;
        (OpenStatus(inRate, outRate, inBits, inChannels, outBits, outChannels, mid) == 0 ? good : bad) = mid;
    }
    return good;
}

std::string Hex(int32_t code) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(code));
    return text;
}

// ---------------------------------------------------------------------------
// Conversions: continuity, counts, delay, tail, largest frames
// ---------------------------------------------------------------------------

// A row of the conversions table.  L, M, the continuous multiple, the group
// delay and the flush span are the helper header's (audproc_util.h), so the
// guide and the helper show one table; the tests below measure each of them.
// The impulse's peak and the largest frames are held here.
struct Conversion {
    int32_t inRate, outRate;
    int32_t up, down;           // outputs per channel: ceil(n * up / down) for n inputs (44.1 kHz: at most)
    int32_t multiple;           // frames of a multiple of this many instants continue the stream exactly
    int32_t delayNum, delayDen; // group delay in output samples
    int32_t flush;              // instants of zeros after the signal that bring out all of its response
    int32_t peak;               // output samples from an impulse to the peak of its response
    int32_t largestMono;        // instants per frame at most, mono converter (16m->16m)
    int32_t largestStereo;      // instants per frame at most, stereo converter (16s->16s)
    int32_t beyondMono;         // code for one instant more
    int32_t beyondStereo;
};

constexpr int32_t kFrame = AUDPROC_ERR_FRAME_SIZE;
constexpr int32_t kHistory = AUDPROC_RESAMPLE_ERR_FRAME;

// inRate, outRate, peak, largest mono, largest stereo, codes beyond them.
const int32_t kHeld[][7] = {
    {8000, 16000, 56, 3072, 1536, kHistory, kFrame},  {8000, 32000, 56, 1536, 768, kHistory, kFrame},
    {8000, 48000, 56, 1024, 512, kHistory, kFrame},   {16000, 8000, 28, 6144, 3072, kFrame, kFrame},
    {16000, 32000, 56, 3072, 1536, kHistory, kFrame}, {16000, 48000, 56, 2048, 1024, kHistory, kFrame},
    {32000, 8000, 14, 6144, 3072, kFrame, kFrame},    {32000, 16000, 28, 6144, 3072, kFrame, kFrame},
    {32000, 48000, 15, 2065, 2048, kHistory, kFrame}, {44100, 48000, 11, 5644, 2822, kFrame, kFrame},
    {48000, 8000, 9, 6144, 3072, kFrame, kFrame},     {48000, 16000, 19, 6144, 3072, kFrame, kFrame},
    {48000, 32000, 10, 3098, 3072, kHistory, kFrame},
};

// The helper's conversion joined with the row held here (zeros where the
// helper has no such conversion: the test HelperHasTheGuidesConversions fails).
std::vector<Conversion> JoinConversions() {
    std::vector<Conversion> rows;
    for (const auto &held : kHeld) {
        AudProcConversion h{};
        audproc_conversion(held[0], held[1], &h);
        rows.push_back(Conversion{held[0], held[1], h.up, h.down, h.multiple, h.delayNum, h.delayDen, h.flushInstants,
                                  held[2], held[3], held[4], held[5], held[6]});
    }
    return rows;
}

const std::vector<Conversion> kConversions = JoinConversions();

int32_t InstantsPerMs(int32_t rate, int32_t ms) { return rate / 1000 * ms + (rate == 44100 ? ms / 10 : 0); }

// Output samples per channel of one frame of n instants, at most.
int32_t OutputsAtMost(const Conversion &c, int32_t n) { return (n * c.up + c.down - 1) / c.down; }

std::string ConversionName(const Conversion &c) { return RateText(c.inRate) + " → " + RateText(c.outRate); }

// The group delay in output samples.
double Delay(const Conversion &c) { return static_cast<double>(c.delayNum) / c.delayDen; }

// A figure to three decimals at most, without trailing zeros (56.5, 9.417, 15).
std::string Decimal(double value) {
    std::string t = Format("%.3f", value);
    while (t.back() == '0')
        t.pop_back();
    if (t.back() == '.') t.pop_back();
    return t;
}

// The guide's table and the helper's are the same conversions in the same
// order.
TEST(HostGuide, HelperHasTheGuidesConversions) {
    AudProcConversion h;
    int32_t i = 0;
    for (; audproc_conversion_at(i, &h); ++i) {
        ASSERT_LT(static_cast<size_t>(i), kConversions.size());
        EXPECT_EQ(h.inRate, kConversions[static_cast<size_t>(i)].inRate);
        EXPECT_EQ(h.outRate, kConversions[static_cast<size_t>(i)].outRate);
    }
    EXPECT_EQ(static_cast<size_t>(i), kConversions.size());
}

std::string RenderConversions() {
    std::string t =
        "| conversion | continuous frames: instants a multiple of | 20 ms frame: instants in → out | "
        "group delay: output samples (ms) | zeros that flush: instants (ms) | largest frame, mono: instants (beyond) | "
        "largest frame, stereo: instants (beyond) |\n"
        "|---|---|---|---|---|---|---|\n";
    for (const Conversion &c : kConversions) {
        const int32_t n20 = InstantsPerMs(c.inRate, 20);
        const double outPerMs = c.outRate / 1000.0;
        t += "| " + ConversionName(c) + " | " + std::to_string(c.multiple) + " | " + std::to_string(n20) + " → " +
             std::to_string(OutputsAtMost(c, n20)) + " | " + Decimal(Delay(c)) + " (" +
             Format("%.3f", Delay(c) / outPerMs) + ") | " + std::to_string(c.flush) + " (" +
             Format("%.3f", c.flush * 1000.0 / c.inRate) + ") | " + std::to_string(c.largestMono) + " (" +
             Hex(c.beyondMono) + ") | " + std::to_string(c.largestStereo) + " (" + Hex(c.beyondStereo) + ") |\n";
    }
    return t;
}

TEST(HostGuide, ConversionTableInGuide) { audtest::ExpectGuideShows("conversions", RenderConversions()); }

// Frames whose size is a multiple of the row's figure continue the stream
// exactly: the concatenated output equals that of 20 ms frames.  A frame of
// any other size restarts the output grid and gives another signal.  The
// helper's check says which is which.  Nothing is printed on a configured
// instance.
TEST(HostGuide, ContinuousFrameSizes) {
    for (const Conversion &c : kConversions) {
        for (int32_t channels = 1; channels <= 2; ++channels) {
            SCOPED_TRACE(ConversionName(c) + (channels == 1 ? " mono" : " stereo"));
            const std::vector<int16_t> signal = Noise(static_cast<size_t>(c.inRate / 2 * channels), 12000, 7);
            const Stream reference = Convert(c.inRate, c.outRate, channels, channels, signal,
                                             InstantsPerMs(c.inRate, 20));
            ASSERT_EQ(reference.status, 0);
            EXPECT_EQ(reference.printed, "");
            for (int32_t k : {7, 13, 64}) {
                for (int32_t r = 0; r < c.multiple || (c.multiple == 1 && r < 2); ++r) {
                    const int32_t size = c.multiple * k + r;
                    const Stream s = Convert(c.inRate, c.outRate, channels, channels, signal, size);
                    ASSERT_EQ(s.status, 0) << size;
                    EXPECT_EQ(s.printed, "");
                    const size_t common = std::min(s.out.size(), reference.out.size());
                    ASSERT_GT(common, reference.out.size() / 2) << size;
                    const bool same = std::equal(s.out.begin(), s.out.begin() + static_cast<std::ptrdiff_t>(common),
                                                 reference.out.begin());
                    const AudProcParams p = Params(0, size * channels * 2, c.inRate, 16, channels, c.outRate, 16,
                                                   channels);
                    EXPECT_EQ(same, audproc_frame_is_continuous(&p) == 1) << "frames of " << size << " instants";
                }
            }
        }
    }
}

// producedBytes of every frame against the buffer formula of the guide:
// ceil(n * L / M) output instants (the 44.1 kHz conversion never more, and
// exactly 160 per 147 inputs over a whole number of cycles), times the output
// instant's bytes, for every layout pair.
TEST(HostGuide, OutputCountsAndBufferFormula) {
    struct Layout {
        int32_t inBits, inChannels, outBits, outChannels;
    };
    const Layout layouts[] = {{16, 1, 16, 1}, {16, 2, 16, 2}, {16, 1, 16, 2}, {16, 1, 32, 2},
                              {16, 2, 32, 2}, {16, 2, 16, 1}, {32, 2, 16, 2}, {32, 2, 16, 1}};
    for (const Conversion &c : kConversions) {
        for (const Layout &l : layouts) {
            for (int32_t n : {1, 37, 160, 441, 440, 500}) {
                SCOPED_TRACE(ConversionName(c) + " n " + std::to_string(n) + " layout " + std::to_string(l.inBits) +
                             "x" + std::to_string(l.inChannels) + "->" + std::to_string(l.outBits) + "x" +
                             std::to_string(l.outChannels));
                const int32_t inInstant = l.inChannels * l.inBits / 8, outInstant = l.outChannels * l.outBits / 8;
                const AudProcParams p = Params(0, n * inInstant, c.inRate, l.inBits, l.inChannels, c.outRate, l.outBits,
                                               l.outChannels);
                AudProcInstance *instance = nullptr;
                ASSERT_EQ(AudProcOpen(&instance, &p), 0);
                std::vector<uint8_t> in(static_cast<size_t>(n * inInstant), 0);
                std::vector<uint8_t> out(static_cast<size_t>(OutputsAtMost(c, n) * outInstant) + 64, 0xEE);
                int64_t instants = 0;
                const int32_t frames = 147;
                for (int32_t f = 0; f < frames; ++f) {
                    AudProcInput input{0, in.data(), out.data(), 0, 0, 16, 16};
                    AudProcOutput output{0, -1, 0, nullptr};
                    ASSERT_EQ(AudProcess(instance, &input, &output), 0);
                    ASSERT_EQ(output.producedBytes % outInstant, 0);
                    const int32_t got = output.producedBytes / outInstant;
                    if (c.inRate == 44100) {
                        EXPECT_LE(got, OutputsAtMost(c, n));
                        EXPECT_GE(got, OutputsAtMost(c, n) - 1);
                    } else {
                        EXPECT_EQ(got, OutputsAtMost(c, n));
                    }
                    // Nothing beyond producedBytes is written.
                    EXPECT_EQ(out[static_cast<size_t>(OutputsAtMost(c, n) * outInstant)], 0xEE);
                    instants += got;
                }
                if (c.inRate == 44100) {
                    EXPECT_EQ(instants, int64_t{n} * 160);
                }
                EXPECT_EQ(AudProcClose(instance), 0);
            }
        }
    }
}

// The figures the guide quotes for 44.1 kHz: 441 instants give 480 in every
// frame; 440 give 479 or 478.
TEST(HostGuide, CountsFrom44100) {
    const std::vector<int16_t> silence(441 * 300, 0);
    const Stream whole = Convert(44100, 48000, 1, 1, silence, 441);
    ASSERT_EQ(whole.status, 0);
    for (int32_t bytes : whole.produced)
        EXPECT_EQ(bytes, 960);
    const Stream short_ = Convert(44100, 48000, 1, 1, silence, 440);
    ASSERT_EQ(short_.status, 0);
    std::map<int32_t, int> seen;
    for (int32_t bytes : short_.produced)
        ++seen[bytes / 2];
    EXPECT_EQ(seen.size(), 2u);
    EXPECT_GT(seen[479], 0);
    EXPECT_GT(seen[478], 0);
}

// An impulse on a whole-millisecond instant: the peak of its response lands
// on a whole output sample near the group delay, counted from the impulse's
// own place in the output stream.  Both channels of a stereo converter give
// the same figure.
TEST(HostGuide, DelayByImpulse) {
    for (const Conversion &c : kConversions) {
        for (int32_t channels = 1; channels <= 2; ++channels) {
            SCOPED_TRACE(ConversionName(c) + (channels == 1 ? " mono" : " stereo"));
            const int32_t n20 = InstantsPerMs(c.inRate, 20);
            std::vector<int16_t> signal(static_cast<size_t>(n20 * 8 * channels), 0);
            const int32_t at = n20 * 3; // the impulse's instant
            for (int32_t ch = 0; ch < channels; ++ch)
                signal[static_cast<size_t>(at * channels + ch)] = 30000;
            const Stream s = Convert(c.inRate, c.outRate, channels, channels, signal, n20);
            ASSERT_EQ(s.status, 0);
            const int32_t place = at / c.down * c.up; // the impulse's output instant (at is a multiple of M)
            for (int32_t ch = 0; ch < channels; ++ch) {
                int32_t peak = 0, peakValue = 0;
                for (size_t k = static_cast<size_t>(ch); k < s.out.size(); k += static_cast<size_t>(channels)) {
                    const int32_t v = std::abs(s.out[k]);
                    if (v > peakValue) {
                        peakValue = v;
                        peak = static_cast<int32_t>(k) / channels;
                    }
                }
                EXPECT_EQ(peak - place, c.peak);
            }
        }
    }
}

// Delay of a tone of `frequency` Hz in channel `ch` of an interleaved output
// at `rate`, in output samples, modulo the tone's period: the least-squares
// fit of a sin + b cos + c over the output's second half (the input tone
// being sin(2 pi f t), t in input time).
double ToneDelay(const std::vector<int16_t> &out, int32_t channels, int32_t ch, int32_t rate, double frequency) {
    const double w = 2.0 * 3.14159265358979323846 * frequency / rate;
    double m[3][4] = {};
    const size_t count = out.size() / static_cast<size_t>(channels);
    for (size_t k = count / 2; k < count; ++k) {
        const double v[3] = {std::sin(w * static_cast<double>(k)), std::cos(w * static_cast<double>(k)), 1.0};
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j)
                m[i][j] += v[i] * v[j];
            m[i][3] += v[i] * out[k * static_cast<size_t>(channels) + static_cast<size_t>(ch)];
        }
    }
    for (int i = 0; i < 3; ++i) { // Gauss-Jordan on the 3 x 3 normal equations
        for (int r = 0; r < 3; ++r) {
            if (r == i) continue;
            const double f = m[r][i] / m[i][i];
            for (int j = 0; j < 4; ++j)
                m[r][j] -= f * m[i][j];
        }
    }
    const double a = m[0][3] / m[0][0], b = m[1][3] / m[1][1];
    // G sin(w (k - D)) = G cos(w D) sin(w k) - G sin(w D) cos(w k)
    const double period = rate / frequency;
    double delay = std::atan2(-b, a) / w;
    while (delay < 0)
        delay += period;
    return delay;
}

// Distance of two delays modulo a tone's period.
double DelayError(double measured, double expected, double period) {
    const double d = std::fmod(std::fabs(measured - expected), period);
    return std::min(d, period - d);
}

std::vector<int16_t> ToneSignal(int32_t rate, int32_t channels, double frequency, double seconds) {
    std::vector<int16_t> v;
    const size_t count = static_cast<size_t>(rate * seconds);
    for (size_t k = 0; k < count; ++k) {
        const auto s = static_cast<int16_t>(
            std::lround(10000.0 * std::sin(2.0 * 3.14159265358979323846 * frequency * static_cast<double>(k) / rate)));
        for (int32_t ch = 0; ch < channels; ++ch)
            v.push_back(s);
    }
    return v;
}

// The group delay: tones of two frequencies in the pass band come out late by
// the same fraction of output samples, the helper's, in both channels, in
// 20 ms and in 10 ms frames.
TEST(HostGuide, GroupDelayByTones) {
    for (const Conversion &c : kConversions) {
        for (int32_t channels = 1; channels <= 2; ++channels) {
            for (double f : {250.0, 1250.0}) {
                for (int32_t ms : {10, 20}) {
                    SCOPED_TRACE(ConversionName(c) + (channels == 1 ? " mono " : " stereo ") + std::to_string(f) +
                                 " Hz, frames of " + std::to_string(ms) + " ms");
                    const Stream s = Convert(c.inRate, c.outRate, channels, channels,
                                             ToneSignal(c.inRate, channels, f, 0.5), InstantsPerMs(c.inRate, ms));
                    ASSERT_EQ(s.status, 0);
                    for (int32_t ch = 0; ch < channels; ++ch) {
                        EXPECT_LT(DelayError(ToneDelay(s.out, channels, ch, c.outRate, f), Delay(c), c.outRate / f),
                                  0.002);
                    }
                }
            }
        }
    }
}

// The group delay of a 48 kHz bridge's legs, there and back: the delays of
// the two conversions add up in time.
struct Trip {
    int32_t rate; // the leg's rate; 44.1 kHz has no way back
};
const Trip kTrips[] = {{8000}, {16000}, {32000}, {44100}};

std::string TripName(const Trip &t) {
    return RateText(t.rate) + " → 48 kHz" + (t.rate == 44100 ? " (the leg hears 48 kHz)" : " → " + RateText(t.rate));
}

// The helper's figure for a trip, in ms.
double TripMs(const Trip &t) {
    AudProcConversion there{}, back{};
    audproc_conversion(t.rate, 48000, &there);
    double ms = 1000.0 * there.delayNum / there.delayDen / 48000;
    if (t.rate != 44100 && audproc_conversion(48000, t.rate, &back)) {
        ms += 1000.0 * back.delayNum / back.delayDen / t.rate;
    }
    return ms;
}

std::string RenderTrips() {
    std::string t = "| bridge leg | group delay (ms) |\n|---|---|\n";
    for (const Trip &trip : kTrips)
        t += "| " + TripName(trip) + " | " + Format("%.3f", TripMs(trip)) + " |\n";
    return t;
}

TEST(HostGuide, RoundTripsInGuide) { audtest::ExpectGuideShows("round-trips", RenderTrips()); }

// Each leg measured by a tone through two processors in a row.
TEST(HostGuide, RoundTripsByTone) {
    for (const Trip &t : kTrips) {
        SCOPED_TRACE(TripName(t));
        const double f = 250.0;
        Stream s = Convert(t.rate, 48000, 1, 1, ToneSignal(t.rate, 1, f, 0.5), InstantsPerMs(t.rate, 20));
        ASSERT_EQ(s.status, 0);
        int32_t rate = 48000;
        if (t.rate != 44100) {
            s = Convert(48000, t.rate, 1, 1, s.out, 960);
            ASSERT_EQ(s.status, 0);
            rate = t.rate;
        }
        const double ms = ToneDelay(s.out, 1, 0, rate, f) * 1000.0 / rate;
        EXPECT_LT(DelayError(ms, TripMs(t), 1000.0 / f), 0.0005);
    }
}

// A lost frame replaced by zeros keeps the stream's time: the output differs
// from the lossless one only until the filter's span after the lost frame
// (the flush column), at most 7 ms, and is the lossless output from there on.
TEST(HostGuide, LostFrameRejoins) {
    for (const Conversion &c : kConversions) {
        SCOPED_TRACE(ConversionName(c));
        const int32_t n20 = InstantsPerMs(c.inRate, 20);
        const std::vector<int16_t> lossless = Noise(static_cast<size_t>(n20 * 10), 12000, 21);
        std::vector<int16_t> lossy = lossless;
        std::fill(lossy.begin() + 4 * n20, lossy.begin() + 5 * n20, int16_t{0});
        const Stream a = Convert(c.inRate, c.outRate, 1, 1, lossless, n20);
        const Stream b = Convert(c.inRate, c.outRate, 1, 1, lossy, n20);
        ASSERT_EQ(a.out.size(), b.out.size());
        int32_t last = -1;
        for (size_t k = 0; k < a.out.size(); ++k) {
            if (a.out[k] != b.out[k]) last = static_cast<int32_t>(k);
        }
        int32_t needed = 0; // input instants after the lost frame until the outputs agree again
        while (OutputsAtMost(c, 5 * n20 + needed) <= last)
            ++needed;
        EXPECT_LE(needed, c.flush);
        EXPECT_GE(needed, c.flush - 3);
        EXPECT_LE(needed * 1000.0 / c.inRate, 7.0);
    }
}

// The flush recipe: after noise that ends on a frame boundary, the row's
// number of zero instants brings out every output that is not zero, and every
// output after them is exactly zero.  The figure is the filter's span in input
// instants, so a few noise samples may already give zeros before it ends.
TEST(HostGuide, ZerosThatFlush) {
    for (const Conversion &c : kConversions) {
        SCOPED_TRACE(ConversionName(c));
        const int32_t n10 = InstantsPerMs(c.inRate, 10);
        std::vector<int16_t> signal = Noise(static_cast<size_t>(n10 * 5), 20000, 3);
        const int32_t end = static_cast<int32_t>(signal.size());
        signal.resize(static_cast<size_t>(n10 * 9), 0);
        const Stream s = Convert(c.inRate, c.outRate, 1, 1, signal, n10);
        ASSERT_EQ(s.status, 0);
        int32_t last = -1;
        for (size_t k = 0; k < s.out.size(); ++k) {
            if (s.out[k] != 0) last = static_cast<int32_t>(k);
        }
        // The outputs of the first m instants are the first ceil(m * L / M)
        // (the 44.1 kHz stream starts at phase 0).
        int32_t needed = 0;
        while (OutputsAtMost(c, end + needed) <= last)
            ++needed;
        EXPECT_LE(needed, c.flush);
        EXPECT_GE(needed, c.flush - 3);
        EXPECT_LE(c.flush, n10) << "one 10 ms frame of zeros flushes";
    }
}

// The largest frame of every conversion, for the mono and the stereo
// converter, and the code for one instant more; every layout that feeds the
// same converter has the same limit.
TEST(HostGuide, LargestFrames) {
    for (const Conversion &c : kConversions) {
        SCOPED_TRACE(ConversionName(c));
        EXPECT_EQ(LargestFrame(c.inRate, c.outRate, 16, 1, 16, 1), c.largestMono);
        EXPECT_EQ(OpenStatus(c.inRate, c.outRate, 16, 1, 16, 1, c.largestMono + 1), c.beyondMono);
        EXPECT_EQ(LargestFrame(c.inRate, c.outRate, 16, 1, 16, 2), c.largestMono);
        EXPECT_EQ(LargestFrame(c.inRate, c.outRate, 16, 1, 32, 2), c.largestMono);
        EXPECT_EQ(LargestFrame(c.inRate, c.outRate, 16, 2, 16, 1), c.largestMono);
        EXPECT_EQ(LargestFrame(c.inRate, c.outRate, 32, 2, 16, 1), c.largestMono);
        EXPECT_EQ(LargestFrame(c.inRate, c.outRate, 16, 2, 16, 2), c.largestStereo);
        EXPECT_EQ(OpenStatus(c.inRate, c.outRate, 16, 2, 16, 2, c.largestStereo + 1), c.beyondStereo);
        EXPECT_EQ(LargestFrame(c.inRate, c.outRate, 16, 2, 32, 2), c.largestStereo);
        EXPECT_EQ(LargestFrame(c.inRate, c.outRate, 32, 2, 16, 2), c.largestStereo);
    }
}

// ---------------------------------------------------------------------------
// Gains
// ---------------------------------------------------------------------------

// The 32 steps: the factor in 1/64 and its gain in dB.
const int32_t kGainFactor[32] = {0,  11, 13, 14, 16, 18,  20,  23,  25,  28,  32,  36,  40,  45,  51,  57,
                                 64, 70, 77, 84, 93, 102, 111, 122, 134, 147, 161, 177, 194, 213, 233, 256};

std::string GainDb(int32_t index) {
    return index == 0 ? std::string("mute") : Format("%+.2f", 20.0 * std::log10(kGainFactor[index] / 64.0));
}

std::string RenderGains() {
    std::string t = "| step | factor | dB | step | factor | dB | step | factor | dB | step | factor | dB |\n"
                    "|---|---|---|---|---|---|---|---|---|---|---|---|\n";
    for (int32_t row = 0; row < 8; ++row) {
        t += "|";
        for (int32_t col = 0; col < 4; ++col) {
            const int32_t i = col * 8 + row;
            t += " " + std::to_string(i) + " | " + std::to_string(kGainFactor[i]) + "/64 | " + GainDb(i) + " |";
        }
        t += "\n";
    }
    return t;
}

TEST(HostGuide, GainTableInGuide) { audtest::ExpectGuideShows("gains", RenderGains()); }

// Each step measured by a tone, as the input gain and as the output gain: the
// output's RMS over the input's is the step's factor within 0.01 dB (the
// floor of each product costs at most one unit per sample).
TEST(HostGuide, GainsByTone) {
    const int32_t n = 1600;
    std::vector<int16_t> tone(n);
    for (int32_t k = 0; k < n; ++k)
        tone[static_cast<size_t>(k)] = Tone(6000, static_cast<size_t>(k));
    double inSquares = 0;
    for (int16_t s : tone)
        inSquares += static_cast<double>(s) * s;
    for (int32_t which = 0; which < 2; ++which) {
        for (int32_t index = 0; index < 32; ++index) {
            SCOPED_TRACE((which == 0 ? "input gain " : "output gain ") + std::to_string(index));
            const AudProcParams p = Params(0, n * 2);
            AudProcInstance *instance = nullptr;
            ASSERT_EQ(AudProcOpen(&instance, &p), 0);
            std::vector<int16_t> in = tone, out(n);
            AudProcInput input{0, in.data(), out.data(), 0, 0, which == 0 ? index : 16, which == 1 ? index : 16};
            AudProcOutput output{0, -1, 0, nullptr};
            ASSERT_EQ(AudProcess(instance, &input, &output), 0);
            ASSERT_EQ(output.producedBytes, n * 2);
            double outSquares = 0;
            for (int16_t s : out)
                outSquares += static_cast<double>(s) * s;
            if (index == 0) {
                EXPECT_EQ(outSquares, 0.0);
            } else {
                const double db = 10.0 * std::log10(outSquares / inSquares);
                EXPECT_NEAR(db, std::stod(GainDb(index)), 0.01);
            }
            // The input gain works in the caller's buffer; the output gain does not touch it.
            EXPECT_EQ(in == tone, which == 1 || index == 16);
            EXPECT_EQ(AudProcClose(instance), 0);
        }
    }
}

// ---------------------------------------------------------------------------
// The detector
// ---------------------------------------------------------------------------

// A mode-2 processor of 20 ms frames at 8 kHz (160 samples).
class Detector {
public:
    explicit Detector(int32_t samples = 160) : samples_(samples) {
        const AudProcParams p = Params(2, samples * 2);
        EXPECT_EQ(AudProcOpen(&instance_, &p), 0);
    }
    ~Detector() { EXPECT_EQ(AudProcClose(instance_), 0); }
    Detector(const Detector &) = delete;
    Detector &operator=(const Detector &) = delete;
    // One frame of a tone of that amplitude (0: silence); returns the decision.
    int32_t Tone(int32_t amplitude) {
        std::vector<int16_t> frame(static_cast<size_t>(samples_));
        for (size_t k = 0; k < frame.size(); ++k)
            frame[k] = ::Tone(amplitude, k);
        return Frame(frame);
    }
    int32_t Frame(std::vector<int16_t> &frame) {
        std::vector<int16_t> out(1);
        AudProcSpeechResult result{0, 2, -1, 0};
        AudProcInput input{0, frame.data(), out.data(), 0, 0, 16, 16};
        AudProcOutput output{0, -1, 0, &result};
        EXPECT_EQ(AudProcess(instance_, &input, &output), 0);
        power_ = result.power;
        return result.speech;
    }
    uint32_t power() const { return power_; }

private:
    AudProcInstance *instance_ = nullptr;
    int32_t samples_;
    uint32_t power_ = 0;
};

// Mean power of a frame of the tone of that amplitude.
uint32_t TonePower(int32_t amplitude) {
    Detector d;
    d.Tone(amplitude);
    return d.power();
}

std::string Dbfs(uint32_t power) { return Format("%.1f", 10.0 * std::log10(power / 1073741824.0)); }

// Smallest tone amplitude for which `speech(amplitude)` holds (it holds for
// every larger one up to 32767).
template <typename Fn> int32_t SmallestTone(Fn speech) {
    int32_t bad = 0, good = 32767;
    while (good - bad > 1) {
        const int32_t mid = (good + bad) / 2;
        (speech(mid) ? good : bad) = mid;
    }
    return good;
}

// Thresholds: the smallest tone that counts as speech in each situation.
struct Threshold {
    const char *situation;
    int32_t amplitude; // peak of the smallest tone found
    int32_t (*run)(Detector &, int32_t amplitude);
};

const Threshold kThresholds[] = {
    {"first frame of a fresh detector", 262, [](Detector &d, int32_t a) { return d.Tone(a); }},
    {"after 60 frames (1.2 s) of silence", 1467,
     [](Detector &d, int32_t a) {
         for (int i = 0; i < 60; ++i)
             d.Tone(0);
         return d.Tone(a);
     }},
    {"after 60 frames of a tone at -50 dBFS", 1469,
     [](Detector &d, int32_t a) {
         for (int i = 0; i < 60; ++i)
             d.Tone(104);
         return d.Tone(a);
     }},
    {"after 60 frames of a tone at -40 dBFS, then 5 frames of silence", 1495,
     [](Detector &d, int32_t a) {
         for (int i = 0; i < 60; ++i)
             d.Tone(328);
         for (int i = 0; i < 5; ++i)
             d.Tone(0);
         return d.Tone(a);
     }},
    {"1 frame after a speech frame at -10 dBFS, after 60 frames of silence", 262,
     [](Detector &d, int32_t a) {
         for (int i = 0; i < 60; ++i)
             d.Tone(0);
         d.Tone(14000);
         d.Tone(0);
         return d.Tone(a);
     }},
};

std::string RenderThresholds() {
    std::string t = "| situation | smallest tone that is speech: peak, mean power (dBFS) |\n|---|---|\n";
    for (const Threshold &th : kThresholds) {
        const uint32_t power = TonePower(th.amplitude);
        t += std::string("| ") + th.situation + " | " + std::to_string(th.amplitude) + ", " + std::to_string(power) +
             " (" + Dbfs(power) + ") |\n";
    }
    return t;
}

TEST(HostGuide, DetectorThresholdsInGuide) { audtest::ExpectGuideShows("detector-thresholds", RenderThresholds()); }

// Stepped tones: in each situation, the smallest tone amplitude that is speech,
// by its mean power.
TEST(HostGuide, DetectorThresholdsBySteppedTones) {
    for (const Threshold &th : kThresholds) {
        SCOPED_TRACE(th.situation);
        const int32_t smallest = SmallestTone([&](int32_t a) {
            Detector d;
            return th.run(d, a) == 1;
        });
        EXPECT_EQ(smallest, th.amplitude);
    }
}

// Steady and stepped tones: the number of speech frames in a window.
struct Behaviour {
    int32_t firstAmplitude, firstFrames; // first this tone for that many frames (0: none),
    int32_t thenAmplitude;               // then this one for 1500 frames
    int32_t speechFrames;                // speech frames among those 1500
    int32_t frameSamples = 160;          // 20 ms at 8 kHz
};

const Behaviour kBehaviours[] = {
    {0, 0, 260, 0},         {0, 0, 822, 21},        {0, 0, 822, 21, 80}, {0, 0, 1840, 48},
    {0, 0, 2316, 1500},     {0, 0, 4634, 1500},     {46, 1500, 463, 0},  {46, 1500, 1465, 0},
    {46, 1500, 1840, 1500}, {46, 1500, 2605, 1500}, {463, 1500, 924, 0},
};

std::string BehaviourText(const Behaviour &b) {
    const std::string ms = std::to_string(b.frameSamples / 8) + " ms frames: ";
    if (b.firstFrames == 0) return ms + "steady tone at " + Dbfs(TonePower(b.thenAmplitude)) + " dBFS from the start";
    return ms + std::to_string(b.firstFrames) + " frames at " + Dbfs(TonePower(b.firstAmplitude)) +
           " dBFS, then a step to " + Dbfs(TonePower(b.thenAmplitude)) + " dBFS";
}

std::string RenderBehaviours() {
    std::string t = "| 500 Hz tone at 8 kHz, level as mean power | speech frames among the next 1500 |\n|---|---|\n";
    for (const Behaviour &b : kBehaviours)
        t += "| " + BehaviourText(b) + " | " + std::to_string(b.speechFrames) + " |\n";
    return t;
}

TEST(HostGuide, DetectorBehaviourInGuide) { audtest::ExpectGuideShows("detector-behaviour", RenderBehaviours()); }

TEST(HostGuide, DetectorOnSteadyAndSteppedTones) {
    for (const Behaviour &b : kBehaviours) {
        SCOPED_TRACE(BehaviourText(b));
        Detector d(b.frameSamples);
        for (int32_t i = 0; i < b.firstFrames; ++i)
            d.Tone(b.firstAmplitude);
        int32_t speech = 0;
        for (int32_t i = 0; i < 1500; ++i)
            speech += d.Tone(b.thenAmplitude);
        EXPECT_EQ(speech, b.speechFrames);
    }
}

// ---------------------------------------------------------------------------
// Reset, in-place use, what each mode writes
// ---------------------------------------------------------------------------

// Setting the same parameters again starts the converter and the detector
// afresh: the next frames equal those of a new instance.  The helper's
// audproc_reset does the same.
TEST(HostGuide, SameParametersAgainStartAfresh) {
    const std::vector<int16_t> noise = Noise(960 * 6, 9000, 11);
    for (int32_t mode : {0, 2}) {
        for (bool helper : {false, true}) {
            SCOPED_TRACE(std::to_string(mode) + (helper ? " audproc_reset" : " AudProcSetParams"));
            const AudProcParams p = Params(mode, 960 * 2, 48000, 16, 1, mode == 0 ? 16000 : 48000, 16, 1);
            AudProcInstance *used = nullptr, *fresh = nullptr;
            ASSERT_EQ(AudProcOpen(&used, &p), 0);
            ASSERT_EQ(AudProcOpen(&fresh, &p), 0);
            auto run = [&](AudProcInstance *instance, size_t frame) {
                std::vector<int16_t> in(noise.begin() + static_cast<std::ptrdiff_t>(frame * 960),
                                        noise.begin() + static_cast<std::ptrdiff_t>(frame * 960 + 960));
                std::vector<int16_t> out(960, 0);
                AudProcSpeechResult speech{0, 2, -1, 0};
                AudProcInput input{0, in.data(), out.data(), 0, 0, 16, 16};
                AudProcOutput output{0, -1, 0, &speech};
                EXPECT_EQ(AudProcess(instance, &input, &output), 0);
                out.push_back(static_cast<int16_t>(speech.speech));
                return out;
            };
            for (size_t f = 3; f < 6; ++f)
                run(used, f); // history and floor now hold other frames
            ASSERT_EQ(helper ? audproc_reset(used) : AudProcSetParams(used, &p), 0);
            for (size_t f = 0; f < 3; ++f)
                EXPECT_EQ(run(used, f), run(fresh, f)) << "frame " << f;
            EXPECT_EQ(AudProcClose(used), 0);
            EXPECT_EQ(AudProcClose(fresh), 0);
        }
    }
}

// Modes 1 and 2 need a non-null outBuffer but never write it, and leave
// producedBytes as it was; mode 3 reports one plane.
TEST(HostGuide, WhatEachModeWrites) {
    for (int32_t mode : {1, 2, 3}) {
        SCOPED_TRACE(mode);
        const AudProcParams p = Params(mode, 320);
        AudProcInstance *instance = nullptr;
        ASSERT_EQ(AudProcOpen(&instance, &p), 0);
        std::vector<int16_t> in = Noise(160, 5000, 5), out(160, 0x5A5A);
        AudProcLevelResult level{0, 1, 0};
        AudProcSpeechResult speech{0, 2, -1, 0};
        AudProcInput input{0, in.data(), nullptr, 320, 320, 16, 16};
        AudProcOutput output{0, -7, 0, mode == 1 ? static_cast<void *>(&level) : static_cast<void *>(&speech)};
        EXPECT_EQ(AudProcess(instance, &input, &output), AUDPROC_ERR_NULL_ARG);
        input.outBuffer = out.data();
        EXPECT_EQ(AudProcess(instance, &input, &output), 0);
        if (mode == 3) {
            EXPECT_EQ(output.producedBytes, 80);
        } else {
            EXPECT_EQ(output.producedBytes, -7);
            EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](int16_t v) { return v == 0x5A5A; }));
        }
        EXPECT_EQ(AudProcClose(instance), 0);
    }
}

// Mode 0 gives the same output when the output buffer is the input buffer or
// overlaps it, in every layout pair and conversion tried.
TEST(HostGuide, ModeZeroInPlace) {
    struct Case {
        int32_t inRate, outRate, inBits, inChannels, outBits, outChannels;
    };
    const Case cases[] = {{48000, 16000, 16, 2, 16, 1}, {8000, 48000, 16, 1, 32, 2},  {44100, 48000, 16, 2, 16, 2},
                          {16000, 16000, 32, 2, 16, 1}, {16000, 16000, 16, 1, 16, 2}, {32000, 48000, 32, 2, 16, 2}};
    for (const Case &c : cases) {
        const int32_t instants = InstantsPerMs(c.inRate, 10);
        const int32_t frameBytes = instants * c.inChannels * c.inBits / 8;
        const AudProcParams p = Params(0, frameBytes, c.inRate, c.inBits, c.inChannels, c.outRate, c.outBits,
                                       c.outChannels);
        const std::vector<int16_t> noise = Noise(static_cast<size_t>(frameBytes / 2), 9000, 17);
        std::vector<int16_t> expected(6144 * 2);
        int32_t expectedBytes = 0;
        {
            AudProcInstance *instance = nullptr;
            ASSERT_EQ(AudProcOpen(&instance, &p), 0);
            std::vector<int16_t> in = noise;
            AudProcInput input{0, in.data(), expected.data(), 0, 0, 20, 14};
            AudProcOutput output{0, -1, 0, nullptr};
            ASSERT_EQ(AudProcess(instance, &input, &output), 0);
            expectedBytes = output.producedBytes;
            EXPECT_EQ(AudProcClose(instance), 0);
        }
        for (int32_t offset : {-64, -8, -4, 0, 4, 8, 64}) {
            SCOPED_TRACE(std::to_string(c.inRate) + "->" + std::to_string(c.outRate) + " offset " +
                         std::to_string(offset));
            AudProcInstance *instance = nullptr;
            ASSERT_EQ(AudProcOpen(&instance, &p), 0);
            std::vector<int16_t> buffer(6144 * 4, 0);
            int16_t *in = buffer.data() + 6144;
            std::copy(noise.begin(), noise.end(), in);
            int16_t *out = in + offset / 2;
            AudProcInput input{0, in, out, 0, 0, 20, 14};
            AudProcOutput output{0, -1, 0, nullptr};
            ASSERT_EQ(AudProcess(instance, &input, &output), 0);
            ASSERT_EQ(output.producedBytes, expectedBytes);
            EXPECT_TRUE(std::equal(out, out + expectedBytes / 2, expected.begin()));
            EXPECT_EQ(AudProcClose(instance), 0);
        }
    }
}

// A refused gain, input or output, changes nothing: not the caller's input,
// not the output, not the converter's history, so the corrected frame gives
// the stream a lossless host would get.
TEST(HostGuide, RefusedGainChangesNothing) {
    const std::vector<int16_t> noise = Noise(160 * 3, 9000, 13);
    for (int32_t refusedIn : {16, 99}) {
        SCOPED_TRACE(refusedIn);
        const AudProcParams p = Params(0, 320, 8000, 16, 1, 16000, 16, 1);
        AudProcInstance *plain = nullptr, *refused = nullptr;
        ASSERT_EQ(AudProcOpen(&plain, &p), 0);
        ASSERT_EQ(AudProcOpen(&refused, &p), 0);
        for (size_t f = 0; f < 3; ++f) {
            const std::vector<int16_t> frame(noise.begin() + static_cast<std::ptrdiff_t>(f * 160),
                                             noise.begin() + static_cast<std::ptrdiff_t>(f * 160 + 160));
            std::vector<int16_t> in = frame, out(320, 0x5A5A), want(320);
            if (f == 1) {
                AudProcInput bad{
                    0, in.data(), out.data(), 0, 0, refusedIn == 16 ? 20 : refusedIn, refusedIn == 16 ? 99 : 16};
                AudProcOutput output{0, -1, 0, nullptr};
                EXPECT_EQ(AudProcess(refused, &bad, &output), AUDPROC_ERR_GAIN);
                EXPECT_EQ(in, frame);
                EXPECT_EQ(output.producedBytes, -1);
                EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](int16_t v) { return v == 0x5A5A; }));
            }
            AudProcInput good{0, in.data(), out.data(), 0, 0, 16, 16};
            AudProcOutput output{0, -1, 0, nullptr};
            ASSERT_EQ(AudProcess(refused, &good, &output), 0);
            std::vector<int16_t> in2 = frame;
            AudProcInput reference{0, in2.data(), want.data(), 0, 0, 16, 16};
            ASSERT_EQ(AudProcess(plain, &reference, &output), 0);
            EXPECT_EQ(out, want) << "frame " << f;
        }
        EXPECT_EQ(AudProcClose(plain), 0);
        EXPECT_EQ(AudProcClose(refused), 0);
    }
}

// Modes 1 to 3 read inBits and inChannels for the frame test only and take
// any values, negative ones included: frameBytes AND (inChannels x inBits / 8
// - 1) must be 0.  Mode 0 tests the same first, then the layout.
TEST(HostGuide, FrameTestOfModesOneToThree) {
    struct Case {
        int32_t mode, inBits, inChannels, frameBytes, status;
    };
    const Case cases[] = {
        {1, 16, 1, 320, 0},
        {1, 16, 1, 321, kFrame},
        {1, -16, -1, 320, 0},
        {1, -16, -1, 321, kFrame},
        {2, 16, -1, 2, 0},
        {2, 16, -1, 320, kFrame},
        {3, 24, 1, 320, 0},
        {3, 24, 1, 322, kFrame},
        {2, 0, 0, 0, 0},
        {2, 0, 0, 2, kFrame},
        {3, 64, 1, 320, 0},
        {3, 64, 1, 324, kFrame},
        {0, -16, -1, 320, AUDPROC_ERR_BITS},
        {0, 16, -1, 320, kFrame},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.mode) + ", " + std::to_string(c.inBits) + " bits, " +
                     std::to_string(c.inChannels) + " channels, frameBytes " + std::to_string(c.frameBytes));
        AudProcParams p = Params(c.mode, c.frameBytes, 8000, c.inBits, c.inChannels);
        AudProcInstance *instance = nullptr;
        EXPECT_EQ(AudProcOpen(&instance, &p), c.status);
        if (instance != nullptr) {
            EXPECT_EQ(AudProcClose(instance), 0);
        }
    }
}

// Modes 1 and 2 read every frame as 16-bit values whatever the layout: a
// frame of 32-bit slots counts each slot's lower half as a sample, so its
// power is half (-3 dB) that of its 16-bit form.  Measure the 16-bit form.
TEST(HostGuide, MeterCountsTheLowerHalvesOfSlots) {
    for (int32_t mode : {1, 2}) {
        SCOPED_TRACE(mode);
        std::vector<int32_t> slots(320, 1000 * 65536);
        std::vector<int16_t> form(320, 1000);
        uint32_t power[2] = {};
        for (int32_t which = 0; which < 2; ++which) {
            const AudProcParams p = which == 0 ? Params(mode, 1280, 8000, 32, 2) : Params(mode, 640, 8000, 16, 2);
            AudProcInstance *instance = nullptr;
            ASSERT_EQ(AudProcOpen(&instance, &p), 0);
            AudProcLevelResult level{0, AUDPROC_RESULT_LEVEL, 0};
            AudProcSpeechResult speech{0, AUDPROC_RESULT_SPEECH, 0, 0};
            void *frame = which == 0 ? static_cast<void *>(slots.data()) : static_cast<void *>(form.data());
            AudProcInput input{0, frame, frame, 0, 0, 16, 16};
            AudProcOutput output{0, -1, 0, mode == 1 ? static_cast<void *>(&level) : static_cast<void *>(&speech)};
            ASSERT_EQ(AudProcess(instance, &input, &output), 0);
            power[which] = mode == 1 ? level.power : speech.power;
            EXPECT_EQ(AudProcClose(instance), 0);
        }
        EXPECT_EQ(power[1], 1000000u);
        EXPECT_EQ(power[0], 500000u);
    }
}

// ---------------------------------------------------------------------------
// Status codes named in the guide
// ---------------------------------------------------------------------------

// Every code the guide's tables name by macro carries the value the header
// gives that macro.
TEST(HostGuide, CodesInGuideMatchTheHeader) {
#define AUDTEST_CODE(name)                                                                                             \
    { #name, name }
    const std::map<std::string, int32_t> codes = {
        AUDTEST_CODE(AUDPROC_ERR_ARENA),
        AUDTEST_CODE(AUDPROC_ERR_MODE),
        AUDTEST_CODE(AUDPROC_ERR_NOT_CONFIGURED),
        AUDTEST_CODE(AUDPROC_ERR_STATUS_ARG),
        AUDTEST_CODE(AUDPROC_ERR_VERSION_ARG),
        AUDTEST_CODE(AUDPROC_ERR_CLOSE_ARENA),
        AUDTEST_CODE(AUDPROC_ERR_BITS),
        AUDTEST_CODE(AUDPROC_ERR_CHANNELS),
        AUDTEST_CODE(AUDPROC_ERR_OPEN_ARG),
        AUDTEST_CODE(AUDPROC_ERR_INSTANCE_ALLOC),
        AUDTEST_CODE(AUDPROC_ERR_LAYOUT),
        AUDTEST_CODE(AUDPROC_ERR_CONVERTER_RETURN),
        AUDTEST_CODE(AUDPROC_ERR_NULL_ARG),
        AUDTEST_CODE(AUDPROC_ERR_CONVERTER_CLOSE),
        AUDTEST_CODE(AUDPROC_ERR_SPLIT_SIZE),
        AUDTEST_CODE(AUDPROC_ERR_SPLIT_MULTIPLE),
        AUDTEST_CODE(AUDPROC_ERR_LEVEL_RESULT),
        AUDTEST_CODE(AUDPROC_ERR_LEVEL_TYPE),
        AUDTEST_CODE(AUDPROC_ERR_DETECTOR_OPEN),
        AUDTEST_CODE(AUDPROC_ERR_SPEECH_RESULT),
        AUDTEST_CODE(AUDPROC_ERR_SPEECH_TYPE),
        AUDTEST_CODE(AUDPROC_ERR_DETECTOR_CLOSE),
        AUDTEST_CODE(AUDPROC_ERR_GAIN),
        AUDTEST_CODE(AUDPROC_ERR_FRAME_SIZE),
        AUDTEST_CODE(AUDPROC_RESAMPLE_ERR_ARG),
        AUDTEST_CODE(AUDPROC_RESAMPLE_ERR_IN_RATE),
        AUDTEST_CODE(AUDPROC_RESAMPLE_ERR_OUT_RATE),
        AUDTEST_CODE(AUDPROC_RESAMPLE_ERR_ALLOC),
        AUDTEST_CODE(AUDPROC_RESAMPLE_ERR_RATIO),
        AUDTEST_CODE(AUDPROC_RESAMPLE_ERR_PROC_ARG),
        AUDTEST_CODE(AUDPROC_RESAMPLE_ERR_FRAME),
        AUDTEST_CODE(AUDPROC_RESAMPLE_ERR_CLOSE),
        AUDTEST_CODE(AUDMIX_ERR_MODE),
        AUDTEST_CODE(AUDMIX_ERR_ARENA),
        AUDTEST_CODE(AUDMIX_ERR_OPEN_ARG),
        AUDTEST_CODE(AUDMIX_ERR_INSTANCE_ALLOC),
        AUDTEST_CODE(AUDMIX_ERR_VERSION_ARG),
        AUDTEST_CODE(AUDMIX_ERR_STATUS_ARG),
        AUDTEST_CODE(AUDMIX_ERR_NULL_ARG),
        AUDTEST_CODE(AUDMIX_ERR_COUNT16),
        AUDTEST_CODE(AUDMIX_ERR_COUNT32),
        AUDTEST_CODE(AUDMIX_ERR_CLOSE_ARENA),
    };
#undef AUDTEST_CODE
    const std::string codeTable = audtest::GuideTable("codes");
    ASSERT_FALSE(codeTable.empty()) << "docs/host-guide.md has no table: codes";
    std::istringstream lines(codeTable);
    std::string line;
    size_t rows = 0;
    std::map<std::string, bool> named;
    while (std::getline(lines, line)) {
        // | `NAME` (0x...) | calls | when | what the host does |
        const size_t tick = line.find('`');
        if (line.rfind("| `", 0) != 0 || tick == std::string::npos) continue;
        const size_t close = line.find('`', tick + 1);
        const std::string name = line.substr(tick + 1, close - tick - 1);
        const size_t paren = line.find('(', close);
        ASSERT_NE(paren, std::string::npos) << line;
        const std::string value = line.substr(paren + 1, line.find(')', paren) - paren - 1);
        ASSERT_EQ(codes.count(name), 1u) << "unknown code in the guide: " << name;
        EXPECT_EQ(value, codes.at(name) == -1 ? std::string("-1") : Hex(codes.at(name))) << name;
        named[name] = true;
        ++rows;
    }
    EXPECT_EQ(named.size(), rows) << "a code is listed twice";
    for (const auto &entry : codes)
        EXPECT_TRUE(named.count(entry.first)) << entry.first << " is missing from the guide";
}

} // namespace
