// Command-line parsing, status texts, progress line and small helpers.
#include "cli.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace cli {

std::string Args::get(const std::string &name, const std::string &fallback) const {
    auto it = options.find(name);
    return it == options.end() || it->second.empty() ? fallback : it->second.back();
}

Args ParseArgs(int argc, char **argv, const std::vector<OptionSpec> &specs) {
    Args args;
    bool onlyPositional = false;
    for (int i = 0; i < argc; ++i) {
        std::string arg = argv[i];
        if (onlyPositional || arg.size() < 2 || arg[0] != '-') { // "-" alone is standard input
            args.positional.push_back(arg);
            continue;
        }
        // A short option is none of ours: taken for a file name it would only
        // end in a puzzling complaint about the number of arguments.
        if (arg[1] != '-' && arg != "-h")
            throw CliError("unknown option " + arg + " (a file of that name goes after --)", true);
        if (arg == "--") {
            onlyPositional = true;
            continue;
        }
        if (arg == "--help" || arg == "-h") {
            args.help = true;
            continue;
        }
        std::string name = arg.substr(2), value;
        bool inlineValue = false;
        size_t eq = name.find('=');
        if (eq != std::string::npos) {
            value = name.substr(eq + 1);
            name.resize(eq);
            inlineValue = true;
        }
        const OptionSpec *spec = nullptr;
        for (const OptionSpec &s : specs)
            if (name == s.name) spec = &s;
        if (!spec) throw CliError("unknown option --" + name, true);
        if (spec->takesValue && !inlineValue) {
            if (i + 1 >= argc) throw CliError("--" + name + " needs a value", true);
            value = argv[++i];
        } else if (!spec->takesValue && inlineValue) {
            throw CliError("--" + name + " takes no value", true);
        }
        args.options[name].push_back(value);
    }
    return args;
}

long ParseInt(const std::string &option, const std::string &text, long lo, long hi) {
    errno = 0;
    char *end = nullptr;
    long v = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || (errno != 0 && errno != ERANGE))
        throw CliError(option + ": '" + text + "' is not a whole number", true);
    if (errno == ERANGE || v < lo || v > hi)
        throw CliError(
            option + ": " + text + " is out of range (" + std::to_string(lo) + " to " + std::to_string(hi) + ")", true);
    return v;
}

double ParseNumber(const std::string &option, const std::string &text, double lo, double hi) {
    errno = 0;
    char *end = nullptr;
    double v = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0' || errno != 0 || !std::isfinite(v))
        throw CliError(option + ": '" + text + "' is not a number", true);
    if (v < lo || v > hi) {
        char range[64];
        std::snprintf(range, sizeof range, " is out of range (%g to %g)", lo, hi);
        throw CliError(option + ": " + text + range, true);
    }
    return v;
}

namespace {

struct CodeText {
    int32_t code;
    const char *text;
};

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
    {AUDPROC_RESAMPLE_ERR_IN_RATE, "input rate is not 8000, 16000, 32000, 44100 or 48000 Hz"},
    {AUDPROC_RESAMPLE_ERR_OUT_RATE, "output rate is not 8000, 16000, 32000 or 48000 Hz"},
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

// The conversions between different rates, as the converter's ratio table has them.
const int kRatePairs[][2] = {
    {8000, 16000},  {8000, 32000},  {8000, 48000}, {16000, 8000},  {16000, 32000}, {16000, 48000}, {32000, 8000},
    {32000, 16000}, {32000, 48000}, {48000, 8000}, {48000, 16000}, {48000, 32000}, {44100, 48000},
};

} // namespace

std::string StatusText(int32_t code) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(code));
    const char *text = "unknown status code";
    for (const CodeText &c : kCodes)
        if (c.code == code) text = c.text;
    if (code == AUDPROC_ERR_ARENA) std::snprintf(hex, sizeof hex, "-1");
    return std::string(hex) + " (" + text + ")";
}

std::string SupportedRatePairs() {
    std::string list;
    for (const auto &p : kRatePairs) {
        if (!list.empty()) list += ", ";
        list += std::to_string(p[0]) + "->" + std::to_string(p[1]);
    }
    return list;
}

bool RatePairSupported(int inRate, int outRate) {
    if (inRate == outRate) return true;
    for (const auto &p : kRatePairs)
        if (p[0] == inRate && p[1] == outRate) return true;
    return false;
}

int FrameInstants(int rate, int frameMs) {
    int64_t scaled = static_cast<int64_t>(rate) * frameMs;
    if (scaled % 1000 != 0)
        throw CliError("--frame-ms: " + std::to_string(frameMs) + " ms is not a whole number of samples at " +
                           std::to_string(rate) + " Hz",
                       true);
    return static_cast<int>(scaled / 1000);
}

FrameChoice ChooseFrame(int rate, int frameMs) {
    FrameChoice c;
    const int64_t scaled = static_cast<int64_t>(rate) * frameMs;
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

const char *gCommand = "";

void Say(const std::string &text) {
    std::fflush(stdout);
    std::fprintf(stderr, "audproc %s: %s\n", gCommand, text.c_str());
}

int64_t ConvertedLength(int64_t inFrames, int inRate, int outRate) {
    // A stream of unknown length gives the largest value as its length.
    if (inFrames > (INT64_MAX - inRate) / outRate) return INT64_MAX;
    return (inFrames * outRate + inRate / 2) / inRate;
}

int CommonRate(const std::vector<int> &rates) {
    int rate = 0;
    for (int r : rates)
        rate = std::max(rate, r == 44100 ? 48000 : LibraryRateFor(r));
    return rate;
}

double PowerDb(double power) { return power <= 0 ? -INFINITY : 10.0 * std::log10(power / 1073741824.0); }

Progress::Progress(const std::string &label, int64_t totalFrames, int rate, bool linesOnStdout)
    : label_(label), total_(totalFrames),
      enabled_(isatty(2) && !(linesOnStdout && isatty(1)) && rate > 0 && totalFrames >= 30LL * rate) {}

Progress::~Progress() { finish(); }

void Progress::finish() {
    if (enabled_ && shown_ >= 0) {
        std::fprintf(stderr, "\r%*s\r", static_cast<int>(label_.size()) + 8, "");
        std::fflush(stderr);
    }
    shown_ = -1;
}

void Progress::update(int64_t doneFrames) {
    if (!enabled_ || total_ <= 0) return;
    int percent = static_cast<int>(std::min<int64_t>(100, doneFrames * 100 / total_));
    if (percent == shown_) return;
    shown_ = percent;
    std::fprintf(stderr, "\r%s: %3d %%", label_.c_str(), percent);
    std::fflush(stderr);
}

} // namespace cli
