// Thin owners of the library's instances, and what the command line asks of
// the library besides frames: its status texts, its frame limits, its gain steps.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "audproc.h"
#include "cli.h"

namespace cli {

// "0x60000026 (frame size not a whole number of sampling instants, or too large)"
std::string StatusText(int32_t code);

// A processor instance, closed when it goes out of scope.
class Processor {
public:
    // what names the input in error messages; a mode-0 frame too long for
    // the conversion is reported as frameMs against the longest it takes.
    Processor(const AudProcParams &params, const std::string &what, int frameMs = 0);
    ~Processor();
    Processor(const Processor &) = delete;
    Processor &operator=(const Processor &) = delete;
    // AudProcSetParams: the same instance, configured anew.
    void reconfigure(const AudProcParams &params);

    // Mode 0: returns the bytes written to out.
    int32_t convert(void *in, void *out, int inGain, int outGain);
    // Mode 1: the frame's mean power.
    uint32_t level(void *in);
    // Mode 2: the decision, and the power through *power.
    bool speech(void *in, uint32_t *power);
    // Mode 3: four planes into out; returns the bytes of one plane.
    int32_t split(void *in, int32_t inBytes, void *out, int32_t outBytes);

private:
    int32_t run(AudProcInput &input, AudProcOutput &output);
    void measure(void *in, void *result);
    AudProcInstance *instance_ = nullptr;
    std::string what_;
};

class Mixer {
public:
    Mixer();
    ~Mixer();
    Mixer(const Mixer &) = delete;
    Mixer &operator=(const Mixer &) = delete;
    void process(const AudMixFrame &frame);

private:
    AudMixInstance *instance_ = nullptr;
};

AudProcParams ConversionParams(int frameBytes, int inRate, int inBits, int inChannels, int outRate, int outBits,
                               int outChannels);
// Modes 1 to 3: the frame size, and the channel count its test is made with.
AudProcParams FrameParams(int mode, int frameBytes, int inChannels);

// The longest frame, in whole milliseconds up to 1000, that a mode-0
// processor of these parameters (frameBytes aside) takes.
int MaxFrameMs(const AudProcParams &params);

// A frame of about frameMs at any rate: the whole number of sampling instants
// nearest to it; note says so when it is not frameMs exactly.
struct FrameChoice {
    int instants = 0;
    std::string note; // empty when the frame is frameMs
    std::string text; // "20 ms" or "220-sample (19.955 ms)"
};
FrameChoice ChooseFrame(int rate, int frameMs);
// Sampling instants in one frame of frameMs milliseconds at rate; the message
// names --frame-ms when it is not a whole number.
int FrameInstants(int rate, int frameMs);
// Bytes of a frame of 16-bit samples of modes 1 to 3, which the library counts
// in 32 bits; the message names --frame-ms when it is more than that.
int32_t FrameBytes(const FrameChoice &frame, int channels, int rate, int frameMs);

// The gain steps, as the library applies them: factor / 64 per step.
struct GainStep {
    int step;
    int factor; // 64 is unity
    double db() const;
};
const std::vector<GainStep> &GainSteps();
// The step nearest to a gain in dB (never the mute step).
int NearestGainStep(double db);
// "+12.04 dB", "mute"
std::string GainText(int step);
// "N input samples of IN taken past full scale by --in-gain G (+12.04 dB), the first at ..."
std::string GainClipWarning(const std::string &path, int step, int64_t count, double first, double last);

// The input gain on 16-bit samples of any layout, through a mode-0 processor
// at one rate: sample for sample, as a conversion's input gain.  Counts the
// samples that it takes past full scale.
class InputGain {
public:
    InputGain(int step, const std::string &what);
    ~InputGain();
    void apply(int16_t *samples, size_t count, int64_t firstInstant, int channels);
    int step() const { return step_; }
    int64_t clipped() const { return clipped_; }
    int64_t firstClipped() const { return first_; }
    int64_t lastClipped() const { return last_; }

private:
    struct Impl;
    Impl *impl_;
    int step_;
    int64_t clipped_ = 0, first_ = -1, last_ = -1;
};

} // namespace cli
