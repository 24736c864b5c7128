// Thin owners of the library's instances: every status code that is not 0
// becomes a CliError that names the input and says what the code means.
#include "cli.h"

#include <algorithm>
#include <cstring>

namespace cli {

namespace {

[[noreturn]] void Refused(const std::string &what, const char *call, int32_t code) {
    throw CliError(what + ": " + call + " refused: " + StatusText(code));
}

} // namespace

AudProcParams ConversionParams(int frameBytes, int inRate, int inBits, int inChannels, int outRate, int outBits,
                               int outChannels) {
    AudProcParams p;
    std::memset(&p, 0, sizeof p);
    p.mode = 0;
    p.frameBytes = frameBytes;
    p.inRate = inRate;
    p.inBits = inBits;
    p.inChannels = inChannels;
    p.outRate = outRate;
    p.outBits = outBits;
    p.outChannels = outChannels;
    return p;
}

AudProcParams FrameParams(int mode, int frameBytes, int inChannels) {
    AudProcParams p;
    std::memset(&p, 0, sizeof p);
    p.mode = mode;
    p.frameBytes = frameBytes;
    p.inBits = 16;
    p.inChannels = inChannels;
    return p;
}

Processor::Processor(const AudProcParams &params, const std::string &what, int frameMs) : what_(what) {
    int32_t rc = AudProcOpen(&instance_, &params);
    if (rc == 0) return;
    instance_ = nullptr;
    if (params.mode == 0 &&
        (rc == AUDPROC_RESAMPLE_ERR_RATIO || rc == AUDPROC_RESAMPLE_ERR_IN_RATE || rc == AUDPROC_RESAMPLE_ERR_OUT_RATE))
        throw CliError(what + ": no conversion from " + std::to_string(params.inRate) + " Hz to " +
                       std::to_string(params.outRate) + " Hz, status " + StatusText(rc) +
                       "; supported pairs: " + SupportedRatePairs());
    if (params.mode == 0 && frameMs > 0 && (rc == AUDPROC_ERR_FRAME_SIZE || rc == AUDPROC_RESAMPLE_ERR_FRAME)) {
        const int most = MaxFrameMs(params);
        const std::string layout = std::string(params.inChannels == 2 ? "stereo" : "mono") + " to " +
                                   (params.outChannels == 2 ? "stereo" : "mono");
        throw CliError("--frame-ms: " + std::to_string(frameMs) + " ms is too long for the " +
                           (params.inRate == params.outRate ? "processor at " + std::to_string(params.inRate) + " Hz"
                                                            : std::to_string(params.inRate) + "->" +
                                                                  std::to_string(params.outRate) + " conversion") +
                           " (" + layout + "): it takes at most " + std::to_string(most) + " ms",
                       true);
    }
    if (rc == AUDPROC_ERR_FRAME_SIZE)
        throw CliError(what + ": AudProcOpen refused: " + StatusText(rc) + "; try a smaller --frame-ms");
    Refused(what, "AudProcOpen", rc);
}

Processor::~Processor() { AudProcClose(instance_); }

void Processor::reconfigure(const AudProcParams &params) {
    int32_t rc = AudProcSetParams(instance_, &params);
    if (rc != 0) Refused(what_, "AudProcSetParams", rc);
}

int32_t Processor::run(AudProcInput &input, AudProcOutput &output) {
    int32_t rc = AudProcess(instance_, &input, &output);
    if (rc != 0) Refused(what_, "AudProcess", rc);
    return output.producedBytes;
}

int32_t Processor::convert(void *in, void *out, int inGain, int outGain) {
    AudProcInput input{};
    input.inBuffer = in;
    input.outBuffer = out;
    input.inGain = inGain;
    input.outGain = outGain;
    AudProcOutput output{};
    return run(input, output);
}

void Processor::measure(void *in, void *result) {
    AudProcInput input{};
    input.inBuffer = in;
    input.outBuffer = in; // must be non-null; not written in modes 1 and 2
    AudProcOutput output{};
    output.result = result;
    run(input, output);
}

uint32_t Processor::level(void *in) {
    AudProcLevelResult result{};
    result.type = 1;
    measure(in, &result);
    return result.power;
}

bool Processor::speech(void *in, uint32_t *power) {
    AudProcSpeechResult result{};
    result.type = 2;
    measure(in, &result);
    *power = result.power;
    return result.speech != 0;
}

int32_t Processor::split(void *in, int32_t inBytes, void *out, int32_t outBytes) {
    AudProcInput input{};
    input.inBuffer = in;
    input.outBuffer = out;
    input.inBufferBytes = inBytes;
    input.outBufferBytes = outBytes;
    AudProcOutput output{};
    return run(input, output);
}

Mixer::Mixer() {
    int dummy = 0; // the mixer reads nothing of its parameters, but wants them
    int32_t rc = AudMixOpen(&instance_, &dummy);
    if (rc != 0) {
        instance_ = nullptr;
        Refused("mixer", "AudMixOpen", rc);
    }
}

Mixer::~Mixer() { AudMixClose(instance_); }

void Mixer::process(const AudMixFrame &frame) {
    int32_t rc = AudMixProcess(instance_, &frame, nullptr);
    if (rc != 0) Refused("mixer", "AudMixProcess", rc);
}

} // namespace cli
