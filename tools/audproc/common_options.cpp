// What the commands make of the options they share.
#include "common_options.h"

#include <sndfile.h>

#include "commands.h"

namespace cli {

RawSpec RawInput(const InputOptions &o) {
    RawSpec raw;
    // Without --in-type the raw details would have nothing to act on, so giving one is an error
    // instead of being dropped: --in-rate 8000 alone stops here. With none given, the default
    // RawSpec goes back and its raw flag is not set by this function.
    if (!o.inType.given) {
        for (const auto &[given, name] : {std::pair<bool, const char *>{o.inRate.given, "--in-rate"},
                                          {o.inChannels.given, "--in-channels"},
                                          {o.inEncoding.given, "--in-encoding"}})
            if (given) throw CliError(std::string(name) + " describes a raw input: add --in-type raw", true);
        return raw;
    }
    if (!o.inRate.given) throw CliError("--in-type raw needs --in-rate (the input says nothing of itself)", true);
    raw.raw = true;
    raw.rate = static_cast<int>(*o.inRate);
    raw.channels = static_cast<int>(*o.inChannels);
    // The fallback goes through the same lookup as a given name, so s16 too is checked against the
    // channel count below. A name that FindEncoding knows but a raw file cannot hold gets the same
    // message as an unknown one.
    const std::string name = o.inEncoding.given ? *o.inEncoding : "s16";
    const Encoding *e = FindEncoding(name);
    if (!e || !TypeTakes(SF_FORMAT_RAW, e->subtype, raw.channels))
        throw CliError("--in-encoding: '" + name + "' is none of " + EncodingNamesFor(SF_FORMAT_RAW), true);
    raw.subtype = e->subtype;
    return raw;
}

OutputSpec Output(const OutputOptions &o) {
    OutputSpec spec;
    spec.type = o.type;
    spec.encoding = o.encoding;
    spec.noClobber = o.noClobber;
    return spec;
}

// gQuiet is global, so call this before the first note is issued; earlier messages do not see the
// option.
void ApplyCommon(const CommonOptions &o) { gQuiet = o.quiet; }

std::string Describe(const FileInfo &info) {
    return std::to_string(info.rate) + " Hz " +
           (info.channels == 1   ? std::string("mono")
            : info.channels == 2 ? std::string("stereo")
                                 : std::to_string(info.channels) + " ch") +
           ", " + info.format;
}

void NoteNarrowed(const std::string &path, const FileInfo &info) {
    if (info.wider())
        Note(path + " holds " + info.format +
             " samples; the library works on 16-bit samples, so they are rounded to 16 bits");
}

void NeedPositional(const std::vector<std::string> &args, size_t lo, size_t hi, const char *what) {
    // Equal lo and hi demand an exact count, and what is used as the whole message.
    if (args.size() < lo || args.size() > hi) throw CliError(what, true);
}

} // namespace cli
