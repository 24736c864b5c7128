// audproc convert: mode 0 on a whole file, to any rate, layout and format.
#include <cstdio>
#include <string>
#include <vector>

#include "commands.h"
#include "common_options.h"
#include "conversion.h"
#include "library.h"
#include "library_conversions.h"
#include "text_out.h"

namespace cli {

namespace {

// Converts one whole file. Run() parses the options into a ConvertSpec, opens the input, settles
// the output's rate, layout and format from both, then pulls blocks from a Converter into an
// OutputFile until none come, commits the file and reports clipping and a summary. The order
// matters: the Converter, the buffer and the output all depend on the settled spec. The functions
// before Run() serve the command line: Table() holds the options that Run() parses and Options()
// lists, and MoreHelp() joins measured figures with tables computed at run time.
struct ConvertOptions : CommonOptions, InputOptions, OutputOptions {
    Value<long> rate, channels, inGain, outGain;
    Value<std::string> bits;
    Value<bool> raw;
};

// The table is built on the first call and kept. Rows with nullptr as their default, rate and
// channels, have no value of their own, so Run() asks whether they were given before it reads them
// and otherwise takes the input's.
const OptionTable<ConvertOptions> &Table() {
    using O = ConvertOptions;
    static const OptionTable<O> table =
        OptionTable<O>{
            Int<O>("rate", "R", &O::rate, nullptr, 1, kMaxFileRate,
                   "output rate in Hz: any; the library converts where it can, libsoxr (very high quality) does "
                   "the rest, and a line on standard error says so",
                   "IN's rate"),
            Int<O>("channels", "C", &O::channels, nullptr, 1, 2, "output channels, 1 or 2", "IN's"),
            Choice<O>("bits", &O::bits, "16", {"16", "32"},
                      "the library's output: 16-bit samples, or 32-bit slots (stereo only: mono becomes L = R), "
                      "which hold the 16-bit sample in their upper half, the low 16 bits zero; written as 32-bit "
                      "PCM unless --encoding says otherwise"),
            Int<O>("in-gain", "G", &O::inGain, "16", AUDPROC_GAIN_MUTE, AUDPROC_GAIN_MAX,
                   "the library's input gain step, on every input (wider ones once rounded to 16 bits): 0 mutes, "
                   "1 to 15 are -15.30 to -1.01 dB, 16 is 0 dB, 17 to 31 are +0.78 to +12.04 dB; input samples "
                   "it takes past full scale are counted"),
            Int<O>("out-gain", "G", &O::outGain, "16", AUDPROC_GAIN_MUTE, AUDPROC_GAIN_MAX,
                   "the library's output gain step, the same steps"),
            Flag<O>("raw", &O::raw,
                    "the output frame by frame as a host of the library sees it: the filters' delay kept, cut at "
                    "IN's duration"),
        } +
        OutputRows<O>("OUT's extension; wav for - and devices") + InputRows<O>() + CommonRows<O>();
    return table;
}

std::vector<const OptionInfo *> Options() { return Infos(Table()); }

// The heading, then the items separated by commas in lines of at most 80
// columns (a continued line starts with a space), and a full stop.
std::string WrappedList(std::string text, const std::vector<std::string> &items) {
    // column follows the length of the line being filled, not of the whole text, so the heading
    // passed in must be a single line.
    size_t column = text.size();
    for (size_t i = 0; i < items.size(); ++i) {
        // The comma stays on the line of the item before it and is counted before the next item is
        // measured.
        if (i > 0) {
            text += ",";
            ++column;
        }
        // With column at 75, an item of 6 characters would reach 81 and moves to a new line. Items
        // are not split. After the break column is 1, for the space just added.
        if (column + items[i].size() > 80) {
            text += "\n ";
            column = 1;
        }
        text += items[i];
        column += items[i].size();
    }
    return text + ".\n";
}

// The longest frames the conversions take, from the library itself.
std::string FrameLimits() {
    std::vector<std::string> items;
    for (const ResampleRatePair &c : LibraryConversions()) {
        // The two calls differ only in the channel count, 1 or 2 on both sides; their results
        // become the two figures around the slash.
        const int mono = MaxFrameMs(ConversionParams(0, c.inRate, 16, 1, c.outRate, 16, 1));
        const int stereo = MaxFrameMs(ConversionParams(0, c.inRate, 16, 2, c.outRate, 16, 2));
        items.push_back(" " + std::to_string(c.inRate) + "->" + std::to_string(c.outRate) + " " + std::to_string(mono) +
                        "/" + std::to_string(stereo) + " ms");
    }
    return WrappedList("The longest --frame-ms of each conversion (mono/stereo):", items);
}

// The gain steps in dB, from the library itself.
std::string GainTable() {
    std::vector<std::string> items;
    for (const GainStep &g : GainSteps()) {
        std::string db = GainText(g.step);                                                       // "+0.78 dB" or "mute"
        // "+0.78 dB" becomes "+0.78", while "mute" ends in "ute" and stays. The size test comes
        // first because size() - 3 is unsigned and would wrap round for a shorter text.
        if (db.size() > 3 && db.compare(db.size() - 3, 3, " dB") == 0) db.resize(db.size() - 3); // once, in the heading
        items.push_back(" " + std::to_string(g.step) + " " + db);
    }
    return WrappedList("The gain steps (--in-gain, --out-gain) in dB:", items);
}

// The delays and rejections are fixed text, so a change to the library's filters calls for new
// measurements here, while GainTable() and FrameLimits() follow the library by themselves. The
// samples in brackets count at the output rate: 3.531 ms at 16000 Hz is 56.50 samples.
std::string MoreHelp() {
    return GainTable() + "\n" +
           "What each conversion of the library does, measured with tones 25 Hz apart (delay:\n"
           "of the raw output; flat to: every tone up to there within 0.5 dB; rejects: the\n"
           "worst ratio of a tone to all else it turns into, aliases and images, leaving out\n"
           "the tones within 10 % of the lower Nyquist frequency, whose worst is the edge\n"
           "figure):\n"
           "  8000->16000   delay  3.531 ms (56.50 samples)  flat to 3.88 kHz  rejects 46 dB, 4 dB at the edge\n"
           "  8000->32000   delay  1.766 ms (56.50 samples)  flat to 3.75 kHz  rejects 39 dB, 2 dB at the edge\n"
           "  8000->48000   delay  1.177 ms (56.50 samples)  flat to 3.45 kHz  rejects 40 dB, 2 dB at the edge\n"
           "  16000->8000   delay  3.531 ms (28.25 samples)  flat to 3.88 kHz  rejects 46 dB, 6 dB at the edge\n"
           "  16000->32000  delay  1.766 ms (56.50 samples)  flat to 7.75 kHz  rejects 46 dB, 2 dB at the edge\n"
           "  16000->48000  delay  1.177 ms (56.50 samples)  flat to 7.17 kHz  rejects 45 dB, 15 dB at the edge\n"
           "  32000->8000   delay  1.766 ms (14.12 samples)  flat to 3.75 kHz  rejects 39 dB, 7 dB at the edge\n"
           "  32000->16000  delay  1.766 ms (28.25 samples)  flat to 7.75 kHz  rejects 46 dB, 6 dB at the edge\n"
           "  32000->48000  delay  0.312 ms (15.00 samples)  flat to 14.25 kHz  rejects 20 dB, 0 dB at the edge\n"
           "  48000->8000   delay  1.177 ms (9.42 samples)  flat to 3.45 kHz  rejects 41 dB, 9 dB at the edge\n"
           "  48000->16000  delay  1.177 ms (18.83 samples)  flat to 7.17 kHz  rejects 45 dB, 38 dB at the edge\n"
           "  48000->32000  delay  0.312 ms (10.00 samples)  flat to 14.25 kHz  rejects 23 dB, 6 dB at the edge\n"
           "  44100->48000  delay  0.227 ms (10.88 samples)  flat to 19.65 kHz  rejects 20 dB, 0 dB at the edge\n"
           "  44100->8000   delay  1.404 ms (11.23 samples)  flat to 3.45 kHz  rejects 41 dB, 12 dB at the edge\n"
           "  44100->16000  delay  1.404 ms (22.46 samples)  flat to 7.17 kHz  rejects 45 dB, 38 dB at the edge\n"
           "  44100->32000  delay  0.539 ms (17.25 samples)  flat to 14.25 kHz  rejects 23 dB, 6 dB at the edge\n"
           "\n" +
           FrameLimits();
}

// Anything but 1 reads as stereo, which holds here because Run() lets only 1 or 2 channels
// through.
std::string Layout(int channels) { return channels == 1 ? "mono" : "stereo"; }

int Run(const std::vector<std::string> &args) {
    std::vector<std::string> positional;
    const ConvertOptions o = ParseOptions(Table(), args, &positional);
    ApplyCommon(o);
    NeedPositional(positional, 2, 2, "convert needs IN and OUT");
    const std::string &inPath = positional[0], &outPath = positional[1];
    ConvertSpec spec;
    spec.frameMs = static_cast<int>(*o.frameMs);
    // Kept beside the value so that a frame length the user asked for can be told from the
    // default.
    spec.frameGiven = o.frameMs.given;
    spec.outBits = *o.bits == "32" ? 32 : 16;
    spec.inGain = static_cast<int>(*o.inGain);
    spec.outGain = static_cast<int>(*o.outGain);
    spec.raw = o.raw;
    // Only an explicit --channels 1 is refused. Without the option a mono input is widened to two
    // channels further down. The true marks a usage error, so the exit status is 2.
    if (spec.outBits == 32 && o.channels.given && *o.channels != 2)
        throw CliError("--bits 32: 32-bit output is stereo only (add --channels 2)", true);
    const OutputSpec outSpec = Output(o);
    const RawSpec raw = RawInput(o);
    CheckOutputs({outPath}, {inPath}, outSpec.noClobber);
    InputFile in(inPath, raw);
    const FileInfo info = in.info();
    // Has to come before the spec is completed, since without --channels the input's count becomes
    // the output's.
    if (info.channels != 1 && info.channels != 2)
        throw CliError(inPath + ": has " + std::to_string(info.channels) +
                       " channels; convert takes mono or stereo (split takes four channels)");
    // A 44100 Hz stereo input with only --rate 16000 gives 16000 Hz stereo.
    spec.outRate = o.rate.given ? static_cast<int>(*o.rate) : info.rate;
    spec.outChannels = o.channels.given ? static_cast<int>(*o.channels) : info.channels;
    // Must precede the format, the converter and the buffer, which all take outChannels: 32-bit
    // slots exist only in pairs.
    if (spec.outBits == 32) spec.outChannels = 2; // mono in: L = R
    const OutputFormat format = ResolveOutputFormat(outPath, outSpec, spec.outBits, spec.outChannels);
    Converter converter(in, spec);
    // The output's length is known in advance when the input's is.
    const int64_t length = in.trusted() ? ConvertedLength(info.frames, info.rate, spec.outRate) : -1;
    // A length of -1 stands for an input whose frame count cannot be relied on, such as one
    // without a known end.
    OutputFile out(outPath, format, spec.outRate, spec.outChannels, length, outSpec.noClobber);
    for (const std::string &note : converter.notes())
        Note(note);
    NoteNarrowed(inPath, info);
    // Asked only for 16-bit output: a wider file then carries no more precision than the library's
    // samples. With --bits 32 a wide file is what was ordered.
    if (format.wider() && spec.outBits == 16)
        Note(out.name() + " gets " + EncodingOf(format.subtype)->text +
             " samples that hold the library's 16-bit samples");

    const int64_t chunk = 4096;
    // One buffer serves both sample sizes. It is sized for 32-bit slots, 4096 * 2 * 4 = 32768
    // bytes for stereo; 16-bit samples lie packed from its start and fill at most half of it.
    std::vector<int32_t> buffer(static_cast<size_t>(chunk) * spec.outChannels);
    // An unknown length becomes 0, which is under the 30 s limit at any rate, so the progress line
    // stays off.
    Progress progress("convert " + inPath, length > 0 ? length : 0, spec.outRate);
    // n counts frames, not samples, and the last block may be shorter than chunk, so n and not
    // chunk goes to write().
    for (int64_t n; (n = converter.pull(buffer.data(), chunk)) > 0;) {
        // The pointer type has to match what pull() stored: read as 32-bit, packed 16-bit samples
        // would merge in pairs.
        if (spec.outBits == 32)
            out.write(buffer.data(), n);
        else
            out.write(reinterpret_cast<const int16_t *>(buffer.data()), n);
        progress.update(converter.written());
    }
    // Reached only when the loop has run to its end; an exception from pull() or write() skips it,
    // and the summary with it.
    out.commit();
    progress.finish();
    // The clip counts are read after the last pull, when they cover the whole file. Gain clips are
    // input samples pushed past full scale by --in-gain; the converter's other count concerns the
    // output.
    const ClipCount &gain = converter.gainClips();
    if (gain.clipped) Warn(GainClipWarning(inPath, spec.inGain, gain.clipped, gain.first, gain.last));
    if (converter.clips().clipped) Warn(converter.clips().text(out.name()));
    // The warnings come before this return, so --quiet drops the summary but not them.
    if (gQuiet) return 0;
    std::string route = converter.route().text();
    // The first and the last arrow are the same in a direct route such as "8000 -> 16000", and
    // nothing is added, nor when there is no arrow. They differ in "44100 -> 48000 -> 16000",
    // which is then shown.
    route = route.find(" -> ") != route.rfind(" -> ") ? ", through " + route + " Hz" : "";
    char summary[1024];
    // snprintf stops at 1023 characters, so very long paths cut the end of the summary instead of
    // overrunning the array.
    std::snprintf(summary, sizeof summary, "%s (%s) -> %s (%d Hz %s, %s): %s%s%s", inPath.c_str(),
                  Describe(info).c_str(), outPath.c_str(), spec.outRate, Layout(spec.outChannels).c_str(),
                  EncodingOf(format.subtype)->text.c_str(), Count(converter.written(), "frame", "frames").c_str(),
                  route.c_str(), spec.raw ? " (raw: the filters' delay kept)" : "");
    // With the output on standard output, the summary goes to standard error.
    if (outPath == "-")
        std::fprintf(stderr, "%s\n", summary);
    else
        Out().print("%s\n", summary);
    return 0;
}

} // namespace

// The functions above have internal linkage; the rest of the program reaches them through the
// pointers in this record.
const Command kConvert = {
    "convert",
    "IN OUT",
    "Converts IN to OUT through mode-0 processors: sample rate, mono/stereo, 16-bit samples or 32-bit slots, with "
    "an input and an output gain.  OUT's type comes from its extension (wav, flac, aiff, ogg, raw and the others "
    "libsndfile writes) or --type; - writes a WAV stream to standard output.  OUT has the duration of IN, and "
    "output sample n is input time n to within one output sample: the filters' delay is taken out and their tail "
    "flushed.  The library converts 8000, 16000, 32000 and 48000 Hz into each other and 44100 Hz to 48000 Hz (to "
    "the others through 48000 Hz); an odd input rate is first brought by libsoxr to the nearest of those at or "
    "above it, and an output rate the library does not give is made by libsoxr (very high quality), said in one "
    "line on standard error.  The library works on 16-bit samples: wider input (24-bit, 32-bit, float) is rounded "
    "to 16 bits, and said so.  Samples at full scale in the output (clipping), and input samples the input gain "
    "takes past it, are counted and reported on standard error.",
    Options,
    Run,
    MoreHelp};

} // namespace cli
