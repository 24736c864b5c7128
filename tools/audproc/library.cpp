// Thin owners of the library's instances: every status code that is not 0
// becomes a CliError that names the input and says what the code means.
#include "library.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "library_conversions.h"

namespace cli {

namespace {

// Pairs a status code with the words StatusText prints for it. The text points at a string
// literal, so nothing has to free it.
struct CodeText {
    int32_t code;
    const char *text;
};

// One table serves the processor, the rate converter and the mixer, since opening a processor can
// also return converter codes. A code with no entry still prints, as "unknown status code".
const CodeText kCodes[] = {
    {AUDPROC_ERR_ARENA, "no memory for the instance"},
    {AUDPROC_ERR_MODE, "mode is not 0 to 3"},
    {AUDPROC_ERR_NOT_CONFIGURED, "the processor is not configured"},
    {AUDPROC_ERR_STATUS_ARG, "null argument to the status call"},
    {AUDPROC_ERR_VERSION_ARG, "version buffer too small"},
    {AUDPROC_ERR_CLOSE_ARENA, "the instance's memory could not be released"},
    {AUDPROC_ERR_BITS, "sample width is neither 16 nor 32 bits"},
    {AUDPROC_ERR_CHANNELS, "channel count is neither 1 nor 2"},
    {AUDPROC_ERR_OPEN_ARG, "null argument to open"},
    {AUDPROC_ERR_INSTANCE_ALLOC, "no room for the instance"},
    {AUDPROC_ERR_LAYOUT, "unsupported layout pair (32-bit mono, or 32-bit stereo on both sides)"},
    {AUDPROC_ERR_CONVERTER_RETURN, "the converter could not be handed back"},
    {AUDPROC_ERR_NULL_ARG, "null argument"},
    {AUDPROC_ERR_CONVERTER_CLOSE, "the converter could not be closed"},
    {AUDPROC_ERR_SPLIT_SIZE, "frame larger than a buffer"},
    {AUDPROC_ERR_SPLIT_MULTIPLE, "frame is not a whole number of four-channel instants"},
    {AUDPROC_ERR_LEVEL_RESULT, "no level result record"},
    {AUDPROC_ERR_LEVEL_TYPE, "level result record of the wrong type"},
    {AUDPROC_ERR_DETECTOR_OPEN, "the speech detector could not be created"},
    {AUDPROC_ERR_SPEECH_RESULT, "no speech result record"},
    {AUDPROC_ERR_SPEECH_TYPE, "speech result record of the wrong type"},
    {AUDPROC_ERR_DETECTOR_CLOSE, "the speech detector could not be closed"},
    {AUDPROC_ERR_GAIN, "gain step is not 0 to 31"},
    {AUDPROC_ERR_FRAME_SIZE, "frame size is not a whole number of sampling instants, or too large"},
    {AUDPROC_RESAMPLE_ERR_ARG, "converter: null argument"},
    {AUDPROC_RESAMPLE_ERR_IN_RATE, "input rate the converter does not take"},
    {AUDPROC_RESAMPLE_ERR_OUT_RATE, "output rate the converter does not give"},
    {AUDPROC_RESAMPLE_ERR_ALLOC, "no room for the converter"},
    {AUDPROC_RESAMPLE_ERR_RATIO, "no conversion between these two rates"},
    {AUDPROC_RESAMPLE_ERR_PROC_ARG, "converter: null argument"},
    {AUDPROC_RESAMPLE_ERR_FRAME, "frame too long for the converter"},
    {AUDPROC_RESAMPLE_ERR_CLOSE, "the converter record was not handed back"},
    {AUDMIX_ERR_MODE, "mixer mode is neither 0 nor 1"},
    {AUDMIX_ERR_ARENA, "no memory for the mixer"},
    {AUDMIX_ERR_OPEN_ARG, "null argument to the mixer's open"},
    {AUDMIX_ERR_INSTANCE_ALLOC, "no room for the mixer"},
    {AUDMIX_ERR_VERSION_ARG, "version buffer too small"},
    {AUDMIX_ERR_STATUS_ARG, "null argument to the mixer's status call"},
    {AUDMIX_ERR_NULL_ARG, "null argument to the mixer"},
    {AUDMIX_ERR_COUNT16, "more than 2304 samples per channel in one mixer frame"},
    {AUDMIX_ERR_COUNT32, "more than 2304 samples per channel in one mixer frame"},
    {AUDMIX_ERR_CLOSE_ARENA, "the mixer's memory could not be released"},
};

// Lists the direct conversions only, in the table's order, as in "44100->48000, ..."; a pair of
// rates that needs two conversions does not appear.
std::string LibraryPairs() {
    std::string list;
    for (const ResampleRatePair &c : LibraryConversions())
        list += (list.empty() ? "" : ", ") + std::to_string(c.inRate) + "->" + std::to_string(c.outRate);
    return list;
}

// Gives the common error its shape: the input's name, the call, then the status text. It never
// returns, so callers can read their results right after the check without an else.
[[noreturn]] void Refused(const std::string &what, const char *call, int32_t code) {
    throw CliError(what + ": " + call + " refused: " + StatusText(code));
}

} // namespace

// The search runs through the whole table, so if two entries had the same value the later one
// would give the text. The special cases after the loop override whatever it found.
std::string StatusText(int32_t code) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(code));
    std::string text = "unknown status code";
    for (const CodeText &c : kCodes)
        if (c.code == code) text = c.text;
    // These two replace the table's wording so that the rates named come from the library's own
    // rate tables and change along with them.
    if (code == AUDPROC_RESAMPLE_ERR_IN_RATE) text = "input rate is not " + RateList(LibraryInRates()) + " Hz";
    if (code == AUDPROC_RESAMPLE_ERR_OUT_RATE) text = "output rate is not " + RateList(LibraryOutRates()) + " Hz";
    // This one code is shown as a plain -1: the buffer is written again, replacing the hex form.
    if (code == AUDPROC_ERR_ARENA) std::snprintf(hex, sizeof hex, "-1");
    return std::string(hex) + " (" + text + ")";
}

// Clears the whole record first, so a field not set here reaches the library as 0 rather than as
// stack contents. frameBytes counts input bytes of all channels together: 20 ms of 16-bit stereo
// at 8000 Hz is 160 * 4 = 640.
AudProcParams ConversionParams(int frameBytes, int inRate, int inBits, int inChannels, int outRate, int outBits,
                               int outChannels) {
    AudProcParams p;
    std::memset(&p, 0, sizeof p);
    p.mode = AUDPROC_MODE_CONVERT;
    p.frameBytes = frameBytes;
    p.inRate = inRate;
    p.inBits = inBits;
    p.inChannels = inChannels;
    p.outRate = outRate;
    p.outBits = outBits;
    p.outChannels = outChannels;
    return p;
}

// Rates and output fields stay 0; only the width, fixed at 16 bits, and the channel count are
// filled in. FrameBytes counts 2 bytes a sample to match.
AudProcParams FrameParams(int mode, int frameBytes, int inChannels) {
    AudProcParams p;
    std::memset(&p, 0, sizeof p);
    p.mode = mode;
    p.frameBytes = frameBytes;
    p.inBits = 16;
    p.inChannels = inChannels;
    return p;
}

// A refusal is matched from the most specific message to the most general: an impossible pair of
// rates, a frame too long for a conversion, any other bad frame size, then the plain status text.
// With frameMs at 0 the second is skipped, as there is no duration to quote.
Processor::Processor(const AudProcParams &params, const std::string &what, int frameMs) : what_(what) {
    int32_t rc = AudProcOpen(&instance_, &params);
    if (rc == 0) return;
    instance_ = nullptr;
    if (params.mode == AUDPROC_MODE_CONVERT &&
        (rc == AUDPROC_RESAMPLE_ERR_RATIO || rc == AUDPROC_RESAMPLE_ERR_IN_RATE || rc == AUDPROC_RESAMPLE_ERR_OUT_RATE))
        throw CliError(what + ": no conversion from " + std::to_string(params.inRate) + " Hz to " +
                       std::to_string(params.outRate) + " Hz, status " + StatusText(rc) + "; the library converts " +
                       LibraryPairs());
    if (params.mode == AUDPROC_MODE_CONVERT && frameMs > 0 &&
        (rc == AUDPROC_ERR_FRAME_SIZE || rc == AUDPROC_RESAMPLE_ERR_FRAME)) {
        // The search opens trial instances through AudProcOpen itself, not through this class, so
        // a refused trial is just an answer and cannot lead back into this constructor.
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
    // Reached by the frame modes, and by conversions whose caller gave no frameMs.
    if (rc == AUDPROC_ERR_FRAME_SIZE)
        throw CliError(what + ": AudProcOpen refused: " + StatusText(rc) + "; try a smaller --frame-ms");
    Refused(what, "AudProcOpen", rc);
}

// Runs only for a fully constructed object, so a refused open, which throws from the constructor,
// never gets here. Copying is deleted, which keeps it to one close per instance.
Processor::~Processor() { AudProcClose(instance_); }

// A refusal throws but leaves the instance owned by this object, and the destructor still closes
// it. The error carries the input name given at construction.
void Processor::reconfigure(const AudProcParams &params) {
    int32_t rc = AudProcSetParams(instance_, &params);
    if (rc != 0) Refused(what_, "AudProcSetParams", rc);
}

// The one way into AudProcess for convert, measure and split. The status is checked before
// producedBytes is read, so a byte count is returned only from a call that succeeded.
int32_t Processor::run(AudProcInput &input, AudProcOutput &output) {
    int32_t rc = AudProcess(instance_, &input, &output);
    if (rc != 0) Refused(what_, "AudProcess", rc);
    return output.producedBytes;
}

// No buffer sizes are passed: the input length is the frameBytes the instance was configured with,
// so in must hold that much and out must have room for the converted frame. Both gains are step
// numbers, not factors or dB.
int32_t Processor::convert(void *in, void *out, int inGain, int outGain) {
    AudProcInput input{};
    input.inBuffer = in;
    input.outBuffer = out;
    input.inGain = inGain;
    input.outGain = outGain;
    AudProcOutput output{};
    return run(input, output);
}

// Shared by level and speech. The answer arrives in the record behind result, so the byte count
// from run is dropped.
void Processor::measure(void *in, void *result) {
    AudProcInput input{};
    input.inBuffer = in;
    input.outBuffer = in; // must be non-null; not written in modes 1 and 2
    AudProcOutput output{};
    output.result = result;
    run(input, output);
}

// The type has to be set before the call, because the library refuses a record of the wrong type
// with a status of its own.
uint32_t Processor::level(void *in) {
    AudProcLevelResult result{};
    result.type = AUDPROC_RESULT_LEVEL;
    measure(in, &result);
    return result.power;
}

// If the call is refused, measure throws before the assignment and *power keeps its old value.
// power itself must not be null.
bool Processor::speech(void *in, uint32_t *power) {
    AudProcSpeechResult result{};
    result.type = AUDPROC_RESULT_SPEECH;
    measure(in, &result);
    *power = result.power;
    return result.speech != 0;
}

// Unlike convert, this passes both buffer sizes along, and the library refuses a frame larger than
// a buffer. The return value covers a single plane, so the whole output is four times as long.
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

// Finds the limit by trying: each probe opens an instance with the candidate frame size and closes
// it at once. This relies on acceptance being a matter of length alone, with every frame shorter
// than an accepted one accepted too. The result is 0 when not even 1 ms opens.
int MaxFrameMs(const AudProcParams &params) {
    const int64_t instantBytes = static_cast<int64_t>(params.inChannels) * params.inBits / 8;
    auto opens = [&](int ms) {
        AudProcParams p = params;
        // Rounding to whole instants before multiplying keeps a fractional duration from being
        // refused for its size: 11 ms at 44100 Hz is 485.1 instants, tried as 485, or 1940 bytes
        // in 16-bit stereo.
        const int64_t bytes = std::llround(static_cast<double>(p.inRate) * ms / 1000.0) * instantBytes;
        if (bytes > INT32_MAX) return false;
        p.frameBytes = static_cast<int32_t>(bytes);
        AudProcInstance *instance = nullptr;
        if (AudProcOpen(&instance, &p) != 0) return false;
        AudProcClose(instance);
        return true;
    };
    int lo = 0, hi = 1000; // opens(lo) (or lo 0), and not above hi
    if (opens(hi)) return hi;
    // Halves the gap until lo and hi are neighbours, ten probes at most from 1000. With a limit of
    // 300 ms, 500 fails, 250 opens, 375 fails, and so on until lo is 300 and hi 301.
    while (hi - lo > 1) {
        const int mid = (lo + hi) / 2;
        (opens(mid) ? lo : hi) = mid;
    }
    return lo;
}

// At 11025 Hz, 20 ms is 220.5 instants: scaled is 220500, which rounds up to 221 instants, and
// both text and note give the true length, 20.045 ms. At 8000 Hz scaled is 160000, an exact 160,
// and note stays empty.
FrameChoice ChooseFrame(int rate, int frameMs) {
    FrameChoice c;
    const int64_t scaled = static_cast<int64_t>(rate) * frameMs;
    // Adding 500 rounds to the nearest instant, halves upwards. The floor of 1 keeps a very low
    // rate from giving an empty frame.
    c.instants = static_cast<int>(std::max<int64_t>(1, (scaled + 500) / 1000));
    c.text = std::to_string(frameMs) + " ms";
    if (scaled % 1000 != 0) {
        char ms[32];
        std::snprintf(ms, sizeof ms, "%.3f", c.instants * 1000.0 / rate);
        c.text = std::to_string(c.instants) + "-sample (" + ms + " ms)";
        c.note = std::to_string(frameMs) + " ms is not a whole number of samples at " + std::to_string(rate) +
                 " Hz: frames of " + std::to_string(c.instants) + " samples (" + ms + " ms) instead";
    }
    return c;
}

// The strict counterpart of ChooseFrame: 20 ms at 22050 Hz gives 441, while 20 ms at 11025 Hz
// throws instead of being rounded.
int FrameInstants(int rate, int frameMs) {
    const int64_t scaled = static_cast<int64_t>(rate) * frameMs;
    if (scaled % 1000 != 0)
        throw CliError("--frame-ms: " + std::to_string(frameMs) + " ms is not a whole number of samples at " +
                           std::to_string(rate) + " Hz",
                       true);
    return static_cast<int>(scaled / 1000);
}

// The product is formed in 64 bits so that the limit can be tested before narrowing. 160 instants
// of 4 channels make 160 * 4 * 2 = 1280 bytes.
int32_t FrameBytes(const FrameChoice &frame, int channels, int rate, int frameMs) {
    const int64_t bytes = static_cast<int64_t>(frame.instants) * channels * 2;
    if (bytes > INT32_MAX)
        throw CliError("--frame-ms: " + std::to_string(frameMs) + " ms of " + std::to_string(channels) +
                           " channels at " + std::to_string(rate) + " Hz is more than a frame holds",
                       true);
    return static_cast<int32_t>(bytes);
}

// ---- gains -------------------------------------------------------------------------

double GainStep::db() const { return factor > 0 ? 20.0 * std::log10(factor / 64.0) : -INFINITY; }

// Measured on the first call and kept. Other functions index the list by step number, so entries
// must stay in step order with step 0 first.
const std::vector<GainStep> &GainSteps() {
    // Each step's factor, from the library itself: a sample of 64 comes out
    // of the input gain as the factor in 1/64.
    static const std::vector<GainStep> steps = [] {
        std::vector<GainStep> list;
        // One mono 16-bit sample per frame at equal rates, with the output gain at unity, leaves
        // the input gain as the only thing that changes the value.
        Processor proc(ConversionParams(2, 8000, 16, 1, 8000, 16, 1), "the gain steps");
        for (int step = AUDPROC_GAIN_MUTE; step <= AUDPROC_GAIN_MAX; ++step) {
            int16_t in = 64, out = 0;
            proc.convert(&in, &out, step, AUDPROC_GAIN_UNITY);
            list.push_back({step, out});
        }
        return list;
    }();
    return steps;
}

// Starts from unity and moves only to a strictly closer step, so a tie keeps the earlier
// candidate. A request beyond either end gets the loudest or the quietest step that is not mute.
int NearestGainStep(double db) {
    int best = AUDPROC_GAIN_UNITY;
    for (const GainStep &g : GainSteps())
        if (g.factor > 0 && std::fabs(g.db() - db) < std::fabs(GainSteps()[best].db() - db)) best = g.step;
    return best;
}

// The step must be a valid index into the list. Mute is caught first because its level is minus
// infinity; a factor of 256 gives 20 * log10(4), printed as "+12.04 dB".
std::string GainText(int step) {
    const GainStep &g = GainSteps()[static_cast<size_t>(step)];
    if (g.factor == 0) return "mute";
    char text[32];
    std::snprintf(text, sizeof text, "%+.2f dB", g.db());
    return text;
}

// first and last are seconds, whereas InputGain keeps sampling instants, so its positions need
// dividing by the rate first.
std::string GainClipWarning(const std::string &path, int step, int64_t count, double first, double last) {
    char times[96];
    std::snprintf(times, sizeof times, ", the first at %.3f s, the last at %.3f s", first, last);
    return Count(count, "input sample", "input samples") + " of " + path + " taken past full scale by --in-gain " +
           std::to_string(step) + " (" + GainText(step) + ")" + times;
}

// Holds a processor of fixed frame size with its two work buffers. The samples pass as mono at
// equal rates whatever their real layout, which works because a gain treats each value on its own.
struct InputGain::Impl {
    static constexpr int kChunk = 4096; // values, within the processor's work buffers
    Processor proc;
    int16_t in[kChunk], out[kChunk];
    explicit Impl(const std::string &what) : proc(ConversionParams(kChunk * 2, 8000, 16, 1, 8000, 16, 1), what) {}
};

InputGain::InputGain(int step, const std::string &what) : impl_(new Impl(what)), step_(step) {}

InputGain::~InputGain() { delete impl_; }

// count is in values, not instants, and samples are changed in place. Clipping is counted in a
// first pass over the untouched input, since a saturated output value looks the same as one that
// was at full scale already.
void InputGain::apply(int16_t *samples, size_t count, int64_t firstInstant, int channels) {
    const int factor = GainSteps()[static_cast<size_t>(step_)].factor;
    for (size_t k = 0; k < count; ++k) {
        // With a factor of 256, a sample of 10000 becomes 2560000 >> 6 = 40000, above 32767, and
        // is counted; 8000 becomes 32000 and is not.
        const int32_t v = samples[k] * factor >> 6; // floored, as the library does before it saturates
        if (v > INT16_MAX || v < INT16_MIN) {
            // Dividing by the channel count turns a value's index into an instant: index 5 in
            // stereo belongs to instant 2 of the block. Positions continue across calls only if
            // the caller advances firstInstant.
            const int64_t at = firstInstant + static_cast<int64_t>(k) / channels;
            if (first_ < 0) first_ = at;
            last_ = at;
            ++clipped_;
        }
    }
    for (size_t at = 0; at < count; at += Impl::kChunk) {
        const size_t n = std::min<size_t>(Impl::kChunk, count - at);
        std::memcpy(impl_->in, samples + at, n * 2);
        // The processor reads a full chunk each time, so the last, shorter one is padded with
        // silence; only the n real values are copied back.
        std::memset(impl_->in + n, 0, (Impl::kChunk - n) * 2);
        impl_->proc.convert(impl_->in, impl_->out, step_, AUDPROC_GAIN_UNITY);
        std::memcpy(samples + at, impl_->out, n * 2);
    }
}

} // namespace cli
