// audproc mix: a conference of files, its total and every mix-minus.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sndfile.h>

#include "audproc.h"
#include "commands.h"
#include "common_options.h"
#include "conference.h"
#include "library_conversions.h"
#include "text_out.h"

namespace cli {

namespace {

// Holds the options as typed. Run() turns them into a MixPlan, which is what Mix() works from.
struct MixOptions : CommonOptions, InputOptions, OutputOptions {
    // One entry for each time the option was given, with the input's number counted from 1.
    std::vector<Indexed> weight, gain, delay;
    Value<std::string> bits;
    Value<long> rate, channels;
};

// The limits given here keep the later conversions in range: -128 to 32767/256 times 256 is
// exactly the span of a 16-bit weight.
const OptionTable<MixOptions> &Table() {
    using O = MixOptions;
    static const OptionTable<O> table =
        OptionTable<O>{
            IndexedOption<O>("weight", "N=W", &O::weight, -128.0, 32767.0 / 256,
                             "the mixer's weight of the N-th input (1 = first), W from -128 to 127.99 in steps of "
                             "1/256 (default 1); repeatable; 16-bit mix only"),
            IndexedOption<O>("gain", "N=DB", &O::gain, -60.0, 42.1,
                             "the same in dB: the nearest of the mixer's weights (a note says which); repeatable"),
            IndexedOption<O>("delay", "N=MS", &O::delay, 0.0, 3600000.0,
                             "start the N-th input MS milliseconds late (the nearest whole sample); repeatable"),
            Choice<O>("bits", &O::bits, "16", {"16", "32"},
                      "16: the weighted 16-bit mix; 32: the unweighted 32-bit mix, written as 32-bit samples "
                      "holding the exact sum, scaled down by the headroom the number of inputs needs (1/2 for two, "
                      "1/4 for up to four, ...), so that it never clips"),
            Int<O>("rate", "R", &O::rate, nullptr, 1, kMaxFileRate,
                   "the common rate, one of the library's output rates", "the highest the inputs reach"),
            Int<O>("channels", "C", &O::channels, "1", 1, 2, "1: mono files; 2: stereo files, the mix in both"),
        } +
        OutputRows<O>() + InputRows<O>() + CommonRows<O>();
    return table;
}

std::vector<const OptionInfo *> Options() { return Infos(Table()); }

// The mixer's limit on a frame at each of its rates.
std::string MoreHelp() {
    // Built at run time because the limit depends on the library's rates. The division rounds
    // down, so the milliseconds shown stay within the mixer's limit.
    std::string text = "The mixer takes at most " + std::to_string(AUDMIX_MAX_COUNT) +
                       " samples a frame: --frame-ms up to";
    const std::vector<int> rates = LibraryOutRates();
    // Two rates a line: an even k starts a new line, an odd one follows after a blank, and a comma
    // precedes each but the first.
    for (size_t k = 0; k < rates.size(); ++k)
        text += std::string(k ? "," : "") + (k % 2 ? " " : "\n  ") +
                std::to_string(AUDMIX_MAX_COUNT * 1000 / rates[k]) + " ms at " + std::to_string(rates[k]) + " Hz";
    return text + ".\n";
}

// Checks options, inputs, rate, format and output names first, then chains the sources and calls
// Mix(). A refusal therefore comes before any mixing is done.
int Run(const std::vector<std::string> &args) {
    std::vector<std::string> positional;
    const MixOptions o = ParseOptions(Table(), args, &positional);
    ApplyCommon(o);
    // The upper limit is one more than the mixer's channels because OUTDIR is counted too.
    NeedPositional(positional, 2, 1 + AUDMIX_MAX_CHANNELS, "mix needs OUTDIR and 1 to 32 inputs");
    MixPlan plan;
    plan.outDir = positional[0];
    plan.frameMs = static_cast<int>(*o.frameMs);
    plan.wide = *o.bits == "32";
    plan.channels = static_cast<int>(*o.channels);
    const std::vector<std::string> paths(positional.begin() + 1, positional.end());
    const size_t n = paths.size();
    // Standard input can be read through only once, so two inputs cannot share it.
    if (std::count(paths.begin(), paths.end(), "-") > 1)
        throw CliError("-: standard input is one input; name the others", true);
    plan.weights.assign(n, AUDMIX_WEIGHT_UNITY);
    // Marks the inputs whose weight was set, so that --gain does not silently replace a --weight.
    std::vector<bool> weighted(n, false);
    // Turns an input's number into a position in the vectors, refusing numbers beyond the last
    // input. It reads plan.wide, which must be set before the first call. --delay is let through
    // in the 32-bit mix because it shifts samples and does not scale them.
    auto index = [&](const char *option, const Indexed &v) {
        if (v.index > static_cast<long>(n))
            throw CliError(std::string(option) + ": there is no input " + std::to_string(v.index) + " (of " +
                               std::to_string(n) + ")",
                           true);
        if (plan.wide && std::string(option) != "--delay")
            throw CliError(std::string(option) + ": the 32-bit mix (--bits 32) has no weights", true);
        return static_cast<size_t>(v.index - 1);
    };
    for (const Indexed &w : o.weight) {
        const size_t i = index("--weight", w);
        // Weights are in steps of 1/256: 0.5 becomes 128. When an input is named twice, the later
        // value stands.
        plan.weights[i] = static_cast<int16_t>(std::lround(w.value * AUDMIX_WEIGHT_UNITY));
        weighted[i] = true;
    }
    // Runs after all the weights are in, so a clash is found whatever the order on the command
    // line.
    for (const Indexed &g : o.gain) {
        const size_t i = index("--gain", g);
        if (weighted[i]) throw CliError("--gain: input " + std::to_string(g.index) + " has a --weight already", true);
        // +6 dB is a factor of 1.99526, times 256 is 510.79, so the weight is 511.
        const long w = std::lround(AUDMIX_WEIGHT_UNITY * std::pow(10.0, g.value / 20.0));
        plan.weights[i] = static_cast<int16_t>(std::min<long>(w, INT16_MAX));
        const int w16 = plan.weights[i];
        char db[32], text[160];
        // Gains below about -54.2 dB round to weight 0. The logarithm is skipped for those, and
        // the note says mute.
        std::snprintf(db, sizeof db, "%+.2f dB", w16 > 0 ? 20.0 * std::log10(w16 / 256.0) : 0.0);
        std::snprintf(text, sizeof text, "--gain %ld=%g: weight %d/%d (%s)", g.index, g.value, w16, AUDMIX_WEIGHT_UNITY,
                      w16 > 0 ? db : "mute");
        Note(text);
        weighted[i] = true;
    }
    std::vector<double> delays(n, 0);
    for (const Indexed &d : o.delay)
        delays[index("--delay", d)] = d.value;

    const RawSpec raw = RawInput(o);
    OutputSpec spec = Output(o);
    if (spec.type.empty()) spec.type = "wav";
    // The exact sum needs 32-bit integers, so they become the default in the wide mix; an encoding
    // named by the user is kept and tested below.
    if (plan.wide && spec.encoding.empty()) spec.encoding = "s32";
    // The inputs are opened together before anything else because the common rate depends on the
    // rates of all of them.
    std::vector<std::unique_ptr<InputFile>> inputs;
    std::vector<int> rates;
    for (const std::string &path : paths) {
        inputs.push_back(std::make_unique<InputFile>(path, raw));
        rates.push_back(inputs.back()->info().rate);
        plan.names.push_back(Stem(path));
    }
    plan.rate = o.rate.given ? static_cast<int>(*o.rate) : CommonRate(rates);
    // Tests a rate given by the user and one found by CommonRate alike.
    if (!LibraryOutRate(plan.rate))
        throw CliError("--rate: " + std::to_string(plan.rate) + " Hz is none of the rates the mix runs at (" +
                           RateList(LibraryOutRates()) + ")",
                       true);
    plan.format = ResolveOutputFormat(plan.outDir + "/total." + spec.type, spec, plan.wide ? 32 : 16, plan.channels);
    // A double has a 53-bit significand and holds any 32-bit integer exactly; a float, with 24
    // bits, would round the sum.
    if (plan.wide && plan.format.subtype != SF_FORMAT_PCM_32 && plan.format.subtype != SF_FORMAT_DOUBLE)
        throw CliError(
            "--bits 32: the exact 32-bit sum needs s32 (or f64) samples, which " + plan.format.type->name +
                (TypeTakes(plan.format.type->major, SF_FORMAT_PCM_32, plan.channels) ? " takes" : " does not hold"),
            true);
    plan.noClobber = spec.noClobber;
    MixCount(plan); // refuse a bad --frame-ms or rate before the work
    CheckOutputs(MixOutputs(plan), paths, spec.noClobber);
    std::vector<std::unique_ptr<MonoSource>> sources;
    // sources owns the chain for each input and ptrs only borrows it for Mix(), so sources must
    // outlive that call. The order is that of plan.names and plan.weights.
    std::vector<MonoSource *> ptrs;
    // FileSource takes the opened file over, which leaves inputs[i] null; nothing may use it after
    // this.
    for (size_t i = 0; i < n; ++i) {
        std::unique_ptr<MonoSource> s = std::make_unique<FileSource>(std::move(inputs[i]), plan.rate, plan.frameMs,
                                                                     o.frameMs.given);
        // The delay is wrapped around the source after conversion, so it counts samples at the
        // common rate: 12.5 ms at 16000 Hz is 200 samples. Without a delay there is no wrapper.
        if (delays[i] > 0)
            s = std::make_unique<DelayedSource>(std::move(s), std::llround(delays[i] * plan.rate / 1000.0));
        sources.push_back(std::move(s));
        ptrs.push_back(sources.back().get());
    }
    const MixResult r = Mix(plan, ptrs);
    // Quiet drops only the closing line; the mix is already done.
    if (gQuiet) return 0;
    Out().print("%s mixed at %d Hz, %d-bit, %s s:", Count(static_cast<long long>(n), "input", "inputs").c_str(),
                plan.rate, plan.wide ? 32 : 16, Seconds(static_cast<double>(r.frames) / plan.rate).c_str());
    for (const std::string &m : r.outputs)
        Out().print(" %s", m.c_str());
    Out().print("\n");
    return 0;
}

} // namespace

// Passes MoreHelp as a function, since that text is computed from the library's rates.
const Command kMix = {
    "mix",
    "OUTDIR IN...",
    "Mixes up to 32 inputs as a conference: OUTDIR/total.wav holds everyone, and OUTDIR/minus-NAME.wav what "
    "participant NAME hears (everyone else).  Inputs are first turned into mono at a common rate as convert does "
    "(delay taken out; the highest of the library's rates they reach, 44100 Hz taken up to 48000 Hz); shorter "
    "inputs fall silent at their end.  One input may be - (standard input, named stdin).  The inputs stream: the "
    "memory taken does not grow with their length.  Output samples at full scale (clipping) are reported on "
    "standard error, per file.",
    Options,
    Run,
    MoreHelp};

} // namespace cli
