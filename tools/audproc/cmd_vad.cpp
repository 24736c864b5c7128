// audproc vad: the speech detector (mode 2) over a file, its segments, and
// the segments as files of their own.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

#include "commands.h"
#include "common_options.h"
#include "library.h"
#include "speech_level.h"
#include "text_out.h"

namespace cli {

namespace {

// Below this active speech level the detector misses much of the speech:
// after a pause a talker must reach about -30 dBFS of frame power.
constexpr double kQuietSpeech = -30.0;
// What --auto-level brings the speech to.
constexpr double kTargetLevel = -20.0;

// The output options matter only with --export; without it the command prints and writes no files.
struct VadOptions : CommonOptions, InputOptions, OutputOptions {
    Value<bool> csv, autoLevel;
    Value<std::string> format, exportDir;
    Value<long> minSpeech, minSilence, inGain;
};

// The default of --in-gain, 16, is the unity step, so Run() makes no InputGain unless another step
// is asked for or found.
const OptionTable<VadOptions> &Table() {
    using O = VadOptions;
    static const OptionTable<O> table =
        OptionTable<O>{
            Flag<O>("csv", &O::csv, "the decision of every frame: frame,start_s,power,speech"),
            Choice<O>("format", &O::format, "table", {"table", "csv", "json", "labels"},
                      "the segments as a table, csv (start_s,end_s,length_s), json, or labels (a label track for "
                      "Audacity: start, end and name, tab-separated)"),
            Int<O>("min-silence", "MS", &O::minSilence, "0", 0, 3600000,
                   "close gaps shorter than MS between segments (first)"),
            Int<O>("min-speech", "MS", &O::minSpeech, "0", 0, 3600000, "then drop segments shorter than MS"),
            Int<O>("in-gain", "G", &O::inGain, "16", AUDPROC_GAIN_MUTE, AUDPROC_GAIN_MAX,
                   "the library's input gain step on every frame before the detector (16 is 0 dB, 31 is +12.04 "
                   "dB; see convert --help)"),
            Flag<O>("auto-level", &O::autoLevel,
                    "measure the active speech level first and take the input gain step that brings it nearest "
                    "to -20 dBFS (reads IN twice: a file, not a stream)"),
            Text<O>("export", "DIR", &O::exportDir,
                    "also write every segment as a file DIR/NAME-001.wav, ... (NAME: IN's name; the samples as IN "
                    "has them; --type and --encoding as convert takes them)"),
        } +
        OutputRows<O>() + InputRows<O>() + CommonRows<O>();
    return table;
}

std::vector<const OptionInfo *> Options() { return Infos(Table()); }

// The end is exclusive, so to - from is the length, and the gap to the next segment is its from
// minus this to.
struct Segment {
    int64_t from, to; // sampling instants, [from, to)
};

// The active speech level of the whole input, before any gain.
double MeasureSpeech(InputFile &in, int instants) {
    // A pass over the whole input that ends with a rewind, so that the detector's loop starts from
    // the first sample again. It therefore needs an input that can seek, which Run() checks
    // beforehand.
    SpeechLevel level(in.info().rate);
    std::vector<int16_t> frame(static_cast<size_t>(instants) * in.info().channels);
    for (int64_t got; (got = in.read(frame.data(), instants)) > 0;)
        level.add(frame.data(), static_cast<size_t>(got), in.info().channels);
    in.rewind();
    return level.level();
}

// The segments' samples as IN has them, each in a file of its own.
void Export(InputFile &in, const std::vector<Segment> &segments, const std::string &dir, const VadOptions &o) {
    // Copies the segments in one forward pass over the input. They must be in ascending order and
    // must not overlap, as Run() builds them, because the position never moves back after the
    // rewind.
    const FileInfo &info = in.info();
    OutputSpec spec = Output(o);
    if (spec.type.empty()) spec.type = "wav";
    const FileType *type = FindFileType(spec.type);
    // Applies only when the user named no encoding and the file type can hold the input's;
    // otherwise the choice is left to ResolveOutputFormat.
    if (spec.encoding.empty() && type && TypeTakes(type->major, info.subtype, info.channels))
        spec.encoding = EncodingOf(info.subtype)->name; // as the input has them, where the type holds them
    const std::string ext = type ? type->name : spec.type;
    std::vector<std::string> paths;
    // At least three digits, and as many as the highest number needs: 1200 segments get four, 0001
    // to 1200, so the names sort in the order of time.
    const int digits = std::max<int>(3, static_cast<int>(std::to_string(segments.size()).size()));
    for (size_t k = 0; k < segments.size(); ++k) {
        std::string number = std::to_string(k + 1);
        number.insert(0, static_cast<size_t>(std::max(0, digits - static_cast<int>(number.size()))), '0');
        paths.push_back(dir + "/" + Stem(in.path()) + "-" + number + "." + ext);
    }
    CheckOutputs(paths, {in.path()}, spec.noClobber);
    // With no segments there is no first path; a made-up name still lets the format be resolved
    // for the note at the end.
    const OutputFormat format = ResolveOutputFormat(paths.empty() ? dir + "/x." + ext : paths[0], spec, 16,
                                                    info.channels);
    MakeDirectory(dir);
    // The detector's loop has read the input to its end by now.
    in.rewind();
    const int64_t chunk = 4096;
    const size_t values = static_cast<size_t>(chunk) * info.channels;
    // Only the buffer of the input's native type gets a size, so the samples pass through in that
    // type and not as 16 bits.
    std::vector<int16_t> shorts(in.native() == Native::Int16 ? values : 0);
    std::vector<int32_t> ints(in.native() == Native::Int32 ? values : 0);
    std::vector<double> doubles(in.native() == Native::Float ? values : 0);
    for (size_t k = 0; k < segments.size(); ++k) {
        OutputFile out(paths[k], format, info.rate, info.channels, segments[k].to - segments[k].from, spec.noClobber);
        // Each pass reads either from the gap before the segment or from the segment itself, until
        // its end is reached.
        while (in.position() < segments[k].to) {
            // Up to the segment's start the samples are only read.
            const int64_t stop = in.position() < segments[k].from ? segments[k].from : segments[k].to;
            // A read stops at the segment's start, so a chunk is dropped whole or kept whole. For
            // a start at 10000 from position 0 the reads are 4096, 4096 and 1808.
            const int64_t n = std::min(chunk, stop - in.position());
            // Must be settled before the read, which moves the position.
            const bool keep = in.position() >= segments[k].from;
            int64_t got;
            switch (in.native()) {
            case Native::Int16:
                got = in.readNative(shorts.data(), n);
                if (keep) out.write(shorts.data(), got);
                break;
            case Native::Int32:
                got = in.readNative(ints.data(), n);
                if (keep) out.write(ints.data(), got);
                break;
            case Native::Float:
            default:
                got = in.readNative(doubles.data(), n);
                if (keep) out.write(doubles.data(), got);
                break;
            }
            // Guards against looping without end should the input give out before the segment's
            // end.
            if (got == 0) break;
        }
        // Each file is committed once its segment is copied, so an error later on leaves the
        // earlier files committed.
        out.commit();
    }
    if (!gQuiet)
        Note(Count(static_cast<long long>(segments.size()), "segment", "segments") + " written to " + dir + "/ as " +
             format.text());
}

std::string MoreHelp() {
    return "How much of quiet speech it finds, by active speech level, and with --auto-level\n"
           "(espeak-ng, four languages, 16 kHz, pauses of 1 s: bench/cli_vad_levels.py;\n"
           "no false alarms in the pauses):\n"
           "  level dBFS      -20  -26  -29  -32  -34  -36  -39  -42\n"
           "  found %          92   82   72   60   41   21    2    0\n"
           "  --auto-level %   92   92   92   92   88   85   78   66\n";
}

// Runs in three stages: an optional measuring pass for --auto-level, the detector over every
// frame, and then segments built from the stored decisions. --csv stops after the second stage.
int Run(const std::vector<std::string> &args) {
    std::vector<std::string> positional;
    const VadOptions o = ParseOptions(Table(), args, &positional);
    ApplyCommon(o);
    NeedPositional(positional, 1, 1, "vad needs IN");
    const std::string &inPath = positional[0];
    const bool csv = o.csv;
    if (csv && o.format.given) throw CliError("--csv prints every frame; --format is for the segments", true);
    if (o.autoLevel && o.inGain.given) throw CliError("--auto-level picks the input gain; leave out --in-gain", true);
    if (csv && o.exportDir.given) throw CliError("--export writes the segments; --csv prints frames", true);
    const std::string format = *o.format;
    const long minSpeech = *o.minSpeech, minSilence = *o.minSilence;
    const int frameMs = static_cast<int>(*o.frameMs);
    InputFile in(inPath, RawInput(o));
    const FileInfo info = in.info();
    // Both options need a rewind: --auto-level before the detector's pass and --export after it.
    if ((o.autoLevel || o.exportDir.given) && !in.seekable())
        throw CliError(inPath + ": --auto-level and --export read the input twice: name a file, not a stream", true);
    const FrameChoice fc = ChooseFrame(info.rate, frameMs);
    if (!fc.note.empty()) Note(fc.note);
    const int instants = fc.instants;
    AudProcParams p = FrameParams(AUDPROC_MODE_SPEECH, FrameBytes(fc, info.channels, info.rate, frameMs), 1);
    Processor proc(p, inPath); // the detector takes every channel's samples

    int step = static_cast<int>(*o.inGain);
    if (o.autoLevel) {
        const double level = MeasureSpeech(in, instants);
        // The gain wanted is the distance to the target: a level of -34 dBFS asks for 14 dB.
        // Silence has no finite level and keeps the unity step.
        step = std::isfinite(level) ? NearestGainStep(kTargetLevel - level) : AUDPROC_GAIN_UNITY;
        Note("--auto-level: " + inPath + " has an active speech level of " + Db(level) + " dBFS: --in-gain " +
             std::to_string(step) + " (" + GainText(step) + ")");
    }
    // Stays null at unity, so the samples then reach the detector unchanged.
    std::unique_ptr<InputGain> gain;
    if (step != AUDPROC_GAIN_UNITY) gain = std::make_unique<InputGain>(step, inPath);
    // Fed after the gain, so it shows the level the detector saw, unlike MeasureSpeech().
    SpeechLevel speechLevel(info.rate);

    std::vector<int16_t> frame(static_cast<size_t>(instants) * info.channels);
    // One entry a frame, 1 for speech; the index times instants is the frame's start.
    std::vector<uint8_t> speech;
    TextOut &out = Out();
    if (csv) out.print("frame,start_s,power,speech\n");
    Progress progress("vad " + inPath, info.frames, info.rate);
    int64_t done = 0;
    for (;;) {
        const int64_t got = in.read(frame.data(), instants);
        if (got == 0) break;
        // The gain must come before both the level and the detector. done gives the frame's place
        // in the input, from which the warning below tells when clipping began and ended.
        if (gain) gain->apply(frame.data(), frame.size(), done, info.channels);
        speechLevel.add(frame.data(), static_cast<size_t>(got), info.channels);
        uint32_t power = 0;
        // The detector takes the full buffer even when the last read was shorter; only the level
        // and done go by got.
        speech.push_back(proc.speech(frame.data(), &power) ? 1 : 0);
        if (csv)
            out.print("%zu,%s,%u,%d\n", speech.size() - 1, Seconds(static_cast<double>(done) / info.rate).c_str(),
                      power, speech.back());
        done += got;
        progress.update(done);
    }
    progress.finish();
    // Reported once for the whole input, with the instants of the first and last clipped sample
    // turned into seconds.
    if (gain && gain->clipped())
        Warn(GainClipWarning(inPath, step, gain->clipped(), static_cast<double>(gain->firstClipped()) / info.rate,
                             static_cast<double>(gain->lastClipped()) / info.rate));
    const double level = speechLevel.level();
    // The test for a finite level keeps an input without speech from drawing the warning.
    if (std::isfinite(level) && level < kQuietSpeech) {
        const int want = NearestGainStep(kTargetLevel - level);
        Warn(inPath + ": its active speech level is " + Db(level) + " dBFS, below the detector's range (it misses " +
             "more and more speech under about " + Db(kQuietSpeech) + " dBFS): try --in-gain " + std::to_string(want) +
             " (" + GainText(want) + ") or --auto-level");
    }
    // The rows were printed in the loop, and the warnings above have been given for csv as well.
    if (csv) return 0;

    // Runs of speech frames, the last one ending with the input; then gaps
    // shorter than --min-silence closed, then segments shorter than
    // --min-speech dropped.
    std::vector<Segment> segments;
    // Counts the detector's own decisions, before gaps are closed or segments dropped, so the
    // closing share of speech does not change with those options.
    size_t speechFrames = 0;
    // There is no step in the loop head: i moves on by one over silence and jumps to the end of a
    // run over speech.
    for (size_t i = 0; i < speech.size();) {
        if (!speech[i]) {
            ++i;
            continue;
        }
        size_t j = i;
        while (j < speech.size() && speech[j])
            ++j;
        speechFrames += j - i;
        // The last frame may be only partly filled: 1000 instants in frames of 320 make 4 frames,
        // and an end of 1280 is cut back to 1000.
        segments.push_back(
            {static_cast<int64_t>(i) * instants, std::min<int64_t>(static_cast<int64_t>(j) * instants, done)});
        i = j;
    }
    const double rate = info.rate;
    std::vector<Segment> merged;
    for (const Segment &s : segments) {
        // Multiplied out instead of divided. At 16000 Hz a gap of 3200 instants with --min-silence
        // 200 compares 3200000 with 3200000 and stays open, since only shorter gaps close. The gap
        // is taken from the end of the merged segment, so several short gaps in a row join into
        // one.
        if (!merged.empty() && (s.from - merged.back().to) * 1000.0 < minSilence * rate)
            merged.back().to = s.to;
        else
            merged.push_back(s);
    }
    std::vector<Segment> kept;
    // Looks at the merged lengths, so short pieces that were joined can pass together. A segment
    // of exactly --min-speech is kept, and the default 0 keeps them all.
    for (const Segment &s : merged)
        if ((s.to - s.from) * 1000.0 >= minSpeech * rate) kept.push_back(s);
    // Runs before the segments are printed, so a failed export leaves no list behind it.
    if (o.exportDir.given) Export(in, kept, *o.exportDir, o);

    auto sec = [&](int64_t instant) { return Seconds(static_cast<double>(instant) / rate); };
    if (format == "csv") {
        out.print("start_s,end_s,length_s\n");
        for (const Segment &s : kept)
            out.print("%s,%s,%s\n", sec(s.from).c_str(), sec(s.to).c_str(), sec(s.to - s.from).c_str());
    } else if (format == "labels") {
        // The times have six decimals and do not go through Seconds(). The number matches that of
        // the exported file, as both count the kept segments from 1.
        for (size_t k = 0; k < kept.size(); ++k)
            out.print("%.6f\t%.6f\tspeech %zu\n", kept[k].from / rate, kept[k].to / rate, k + 1);
    } else if (format == "json") {
        // in_gain is the step really used, including one picked by --auto-level, and
        // active_speech_dbfs is the level after that gain.
        out.print("{\"file\": %s, \"rate\": %d, \"frame_samples\": %d, \"frames\": %zu, \"speech_frames\": %zu, "
                  "\"in_gain\": %d, \"active_speech_dbfs\": %s, \"segments\": [",
                  JsonString(inPath).c_str(), info.rate, instants, speech.size(), speechFrames, step,
                  JsonNumber(level, 2).c_str());
        for (size_t k = 0; k < kept.size(); ++k)
            out.print("%s{\"start_s\": %s, \"end_s\": %s}", k ? ", " : "", sec(kept[k].from).c_str(),
                      sec(kept[k].to).c_str());
        out.print("]}\n");
    } else {
        out.print("%s (%s), %s frames\n%10s %10s %10s\n", inPath.c_str(), Describe(info).c_str(), fc.text.c_str(),
                  "start s", "end s", "length s");
        for (const Segment &s : kept)
            out.print("%10s %10s %10s\n", sec(s.from).c_str(), sec(s.to).c_str(), sec(s.to - s.from).c_str());
        // An empty input has no frames, and its share is set to 0 to avoid dividing by zero.
        out.print("speech in %zu of %s (%.1f %%), %s\n", speechFrames,
                  Count(static_cast<long long>(speech.size()), "frame", "frames").c_str(),
                  speech.empty() ? 0.0 : 100.0 * speechFrames / speech.size(),
                  Count(static_cast<long long>(kept.size()), "segment", "segments").c_str());
    }
    return 0;
}

} // namespace

// MoreHelp adds the detection figures by speech level to this text.
const Command kVad = {
    "vad",
    "IN",
    "Runs the speech detector over IN (mode 2) and prints the speech segments with their start and end times: runs "
    "of speech frames, a segment ending with its last frame (or with IN).  At a rate where --frame-ms is no whole "
    "number of samples, the frames have the nearest whole number, and a note says so.  What to expect of the "
    "detector (four utterances with gaps, 16 kHz): it finds 96 % of the speech when clean and at 29 dB SNR, 57-77 % "
    "at 10-15 dB SNR with false alarms only in the first second; it takes steady noise above about -27 dBFS for "
    "speech throughout, misses more and more of speech whose active level is below about -30 dBFS and finds "
    "nothing below about -42 dBFS; a warning then gives the level measured (ITU-T P.56) and the input gain that "
    "helps.  It cuts the 4 utterances into 41 segments (--min-silence merges them).",
    Options,
    Run,
    MoreHelp};

} // namespace cli
