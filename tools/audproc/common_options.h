// The options that several commands share, as rows of their tables, and what
// the commands make of them.
#pragma once

#include "options.h"
#include "sound_file.h"

namespace cli {

constexpr const char *kDefaultFrameMs = "20";

struct CommonOptions {
    Value<long> frameMs;
    Value<bool> quiet;
};

// How to read a headerless input.
struct InputOptions {
    Value<std::string> inType, inEncoding;
    Value<long> inRate, inChannels;
};

// How to write an output.
struct OutputOptions {
    Value<std::string> type, encoding;
    Value<bool> noClobber;
};

template <typename O> OptionTable<O> CommonRows() {
    return {
        Int<O>("frame-ms", "MS", &O::frameMs, kDefaultFrameMs, 1, 1000, "frame length in milliseconds"),
        Flag<O>("quiet", &O::quiet, "no notes, summaries or progress line; warnings and errors only"),
    };
}

template <typename O> OptionTable<O> InputRows() {
    return {
        Choice<O>("in-type", &O::inType, nullptr, {"raw"},
                  "read the input as headerless samples (raw PCM), described by --in-rate, --in-channels and "
                  "--in-encoding; other inputs say what they are"),
        Int<O>("in-rate", "R", &O::inRate, nullptr, 1, kMaxFileRate, "the raw input's rate in Hz"),
        Int<O>("in-channels", "C", &O::inChannels, "1", 1, 1024, "the raw input's channels, interleaved"),
        Text<O>("in-encoding", "E", &O::inEncoding,
                "the raw input's samples: s16, s24, s32, u8, s8, f32, f64, ulaw, alaw (little-endian)", "s16"),
    };
}

// typeDefault: what the type is when --type is not given.
template <typename O> OptionTable<O> OutputRows(const char *typeDefault = "wav") {
    return {
        Text<O>("type", "T", &O::type,
                "the type of the file written: wav, flac, aiff, ogg, opus, au, caf, w64, rf64, raw (headerless) and "
                "every other type libsndfile writes",
                typeDefault),
        Text<O>("encoding", "E", &O::encoding,
                "the samples of the file written: s16, s24, s32, u8, s8, f32, f64, ulaw, alaw, vorbis, opus, or "
                "another of libsndfile's; the library's output is 16-bit, so wider samples hold 16-bit values",
                "16-bit, or what the type holds"),
        Flag<O>("no-clobber", &O::noClobber, "refuse to replace an output that exists"),
    };
}

// The description of a raw input, checked; none without --in-type raw.
RawSpec RawInput(const InputOptions &o);
OutputSpec Output(const OutputOptions &o);
// --quiet, for the messages of the whole run.
void ApplyCommon(const CommonOptions &o);

} // namespace cli
