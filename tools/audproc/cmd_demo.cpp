// audproc demo: a small conference on the recordings shipped with audproc.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include "commands.h"
#include "common_options.h"
#include "conference.h"
#include "library.h"
#include "text_out.h"

namespace cli {

namespace {

// Stages a conference from a folder of recordings: Run() finds the files, brings each to a common
// rate in memory, detects speech in it, mixes all of them and prints a table. Its lists run in
// parallel, so index i means the same participant in paths, infos, names, signals and detections,
// while the mix's outputs hold the total at 0 and participant i at i + 1. The paths are therefore
// sorted and cut before any other list is built. The version command at the end is separate and
// prints two library texts.
struct DemoOptions : CommonOptions {};

const OptionTable<DemoOptions> &Table() {
    static const OptionTable<DemoOptions> table = CommonRows<DemoOptions>();
    return table;
}

std::vector<const OptionInfo *> Options() { return Infos(Table()); }

// The recordings of the demo: AUDPROC_DATA, else those installed beside the
// program (PREFIX/share/audproc for PREFIX/bin/audproc), else the source tree's.
std::string DataDirectory() {
    const char *env = std::getenv("AUDPROC_DATA");
    // An empty AUDPROC_DATA counts as unset. A folder named there is returned untested; Run()
    // reports it if it cannot be opened.
    if (env && *env) return env;
    char exe[4096];
    // readlink adds no terminating zero, so the string is built from the returned length. Where
    // /proc is missing it returns -1 and the source tree's folder is used.
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n > 0) {
        std::string dir(exe, static_cast<size_t>(n));
        const std::string installed = dir.substr(0, dir.rfind('/')) + "/" + AUDPROC_DATA_FROM_BIN;
        struct stat st;
        // A program run from a build folder has no such neighbour and falls through to
        // AUDPROC_DATA_DIR.
        if (stat(installed.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return installed;
    }
    return AUDPROC_DATA_DIR;
}

// A participant's name: the recording's name up to a part that gives its rate
// ("alice" of alice-16000hz-mono), unless two recordings then share a name.
std::vector<std::string> Names(const std::vector<std::string> &paths) {
    std::vector<std::string> names;
    for (const std::string &path : paths) {
        const std::string stem = Stem(path);
        std::string name = stem;
        // Each hyphen is tried in turn, so a name may hold hyphens itself:
        // "north-room-8000hz-mono" fails at "room", matches at "8000hz" and gives "north-room".
        for (size_t at = stem.find('-'); at != std::string::npos; at = stem.find('-', at + 1)) {
            size_t k = at + 1;
            while (k < stem.size() && std::isdigit(static_cast<unsigned char>(stem[k])))
                ++k;
            // At least one digit is required, so "-hz" alone does not match. k may equal the
            // length of stem, which compare() accepts as an empty rest.
            if (k > at + 1 && stem.compare(k, 2, "hz") == 0) {
                name = stem.substr(0, at);
                break;
            }
        }
        names.push_back(name);
    }
    for (size_t i = 0; i < names.size(); ++i)
        if (std::count(names.begin(), names.end(), names[i]) > 1) {
            // One clash sends every name back to its full stem, not just the pair: "alice-8000hz"
            // and "alice-16000hz" would both be "alice". Nothing is left to compare after that,
            // hence the break.
            for (size_t k = 0; k < names.size(); ++k)
                names[k] = Stem(paths[k]);
            break;
        }
    return names;
}

// Per-frame speech decisions and powers of a mono signal, through mode 2.
struct Detection {
    std::vector<uint8_t> speech;
    std::vector<uint32_t> power;
};

Detection Detect(const std::vector<int16_t> &signal, int rate, int frameMs, const std::string &what) {
    const int count = FrameInstants(rate, frameMs);
    // The frame size is given in bytes, two for each mono 16-bit sample: 320 samples make 640. One
    // processor takes the whole signal in order.
    Processor proc(FrameParams(AUDPROC_MODE_SPEECH, count * 2, 1), what);
    Detection d;
    std::vector<int16_t> frame(static_cast<size_t>(count));
    for (size_t at = 0; at < signal.size(); at += static_cast<size_t>(count)) {
        // The last frame may be short. With 320 samples a frame, a signal of 1000 ends in a fourth
        // frame of 40 samples and 280 zeros; the zeros also wipe what the frame before left in the
        // buffer.
        const size_t take = std::min(signal.size() - at, static_cast<size_t>(count));
        std::fill(std::copy(signal.begin() + static_cast<std::ptrdiff_t>(at),
                            signal.begin() + static_cast<std::ptrdiff_t>(at + take), frame.begin()),
                  frame.end(), 0);
        uint32_t power = 0;
        // Both lists grow by one entry per frame, so Run() can use one index for the two.
        d.speech.push_back(proc.speech(frame.data(), &power) ? 1 : 0);
        d.power.push_back(power);
    }
    return d;
}

int Run(const std::vector<std::string> &args) {
    std::vector<std::string> positional;
    const DemoOptions o = ParseOptions(Table(), args, &positional);
    ApplyCommon(o);
    NeedPositional(positional, 0, 1, "demo takes at most OUTDIR");
    const std::string dataDir = DataDirectory();
    const std::string outDir = positional.empty() ? "audproc-demo" : positional[0];
    const int frameMs = static_cast<int>(*o.frameMs);

    // Every file of a type libsndfile reads by itself (raw PCM says nothing of itself).
    std::vector<std::string> paths;
    DIR *dir = opendir(dataDir.c_str());
    if (!dir)
        throw CliError(dataDir + ": cannot open the folder of recordings: " + std::strerror(errno) +
                       " (AUDPROC_DATA names another)");
    while (dirent *e = readdir(dir)) {
        const std::string name = e->d_name;
        const FileType *type = FileTypeOfPath(name);
        // The dot test drops ".", ".." and hidden files. type is null for a name of no known type
        // and must be tested before type->major.
        if (name[0] != '.' && type && type->major != SF_FORMAT_RAW) paths.push_back(dataDir + "/" + name);
    }
    closedir(dir);
    // readdir gives no fixed order; sorting makes the participants and their numbers the same on
    // each run.
    std::sort(paths.begin(), paths.end());
    if (paths.empty()) throw CliError(dataDir + ": no recordings found in the folder (AUDPROC_DATA names another)");
    // Cut after sorting, so the first names in order are the ones that stay.
    if (paths.size() > AUDMIX_MAX_CHANNELS) paths.resize(AUDMIX_MAX_CHANNELS);

    std::vector<FileInfo> infos;
    std::vector<std::unique_ptr<InputFile>> inputs;
    std::vector<int> rates;
    MixPlan plan;
    // All files are opened before any is converted, because the common rate depends on every one
    // of them.
    for (const std::string &path : paths) {
        inputs.push_back(std::make_unique<InputFile>(path));
        infos.push_back(inputs.back()->info());
        rates.push_back(infos.back().rate);
    }
    plan.names = Names(paths);
    plan.outDir = outDir;
    plan.rate = CommonRate(rates);
    plan.frameMs = frameMs;
    plan.format = ResolveOutputFormat(outDir + "/total.wav", OutputSpec{}, 16, 1);
    // Four voices that talk over each other peak above full scale at unity
    // weight: the demo mixes each at 0.75 (-2.5 dB) so that its mix does not clip.
    plan.weights.assign(paths.size(), AUDMIX_WEIGHT_UNITY * 3 / 4);
    MixCount(plan);
    // Done before the recordings are decoded, so a clash between an output and a recording stops
    // the run early.
    CheckOutputs(MixOutputs(plan), paths, false);

    // The shipped recordings are short: each is held whole, for the detector and the mix.
    std::vector<std::vector<int16_t>> signals;
    std::vector<Detection> detections;
    for (size_t i = 0; i < paths.size(); ++i) {
        // The open file is handed over here and inputs[i] must not be used afterwards; the table
        // below relies on the copy in infos.
        FileSource source(std::move(inputs[i]), plan.rate, frameMs, o.frameMs.given);
        std::vector<int16_t> signal, chunk(4096);
        // Only the got samples are appended, since the rest of chunk may be left from an earlier
        // pull.
        for (int64_t got; (got = source.pull(chunk.data(), 4096)) > 0;)
            signal.insert(signal.end(), chunk.begin(), chunk.begin() + got);
        // signal is given away by the move, so the detector reads signals.back() instead.
        signals.push_back(std::move(signal));
        detections.push_back(Detect(signals.back(), plan.rate, frameMs, paths[i]));
    }
    // sources owns the objects and ptrs only points to them, so sources must outlive the call of
    // Mix().
    std::vector<std::unique_ptr<VectorSource>> sources;
    std::vector<MonoSource *> ptrs;
    for (const auto &s : signals) {
        sources.push_back(std::make_unique<VectorSource>(s));
        ptrs.push_back(sources.back().get());
    }
    const MixResult mixed = Mix(plan, ptrs);

    TextOut &out = Out();
    out.print("A conference of %zu participants at %d Hz in %d ms frames (recordings in %s):\n\n", paths.size(),
              plan.rate, frameMs, dataDir.c_str());
    out.print("%-12s %-26s %8s %14s  %s\n", "participant", "recording", "speech", "speech level", "hears (mix-minus)");
    for (size_t i = 0; i < paths.size(); ++i) {
        const Detection &d = detections[i];
        size_t speechFrames = 0;
        double speechPower = 0;
        for (size_t f = 0; f < d.speech.size(); ++f)
            if (d.speech[f]) {
                ++speechFrames;
                // Powers are averaged over the speech frames and only then turned into dB. Two
                // frames of 2^30 and 2^28 give -2.0 dBFS, where averaging their levels would give
                // -3.0.
                speechPower += d.power[f];
            }
        char share[16];
        // A recording without samples has no frames, and the test avoids dividing 0 by 0. The
        // factor 100.0 makes the division a floating-point one.
        std::snprintf(share, sizeof share, "%.0f %%", d.speech.empty() ? 0.0 : 100.0 * speechFrames / d.speech.size());
        // Without speech frames there is no mean to take, and the column shows "-".
        const std::string level = speechFrames ? Db(PowerDb(speechPower / speechFrames)) + " dBFS" : "-";
        out.print("%-12s %-26s %8s %14s  %s\n", plan.names[i].c_str(), Describe(infos[i]).c_str(), share, level.c_str(),
                  mixed.outputs[i + 1].c_str());
    }
    out.print("\nEveryone together: %s (%s s)\n", mixed.outputs[0].c_str(),
              Seconds(static_cast<double>(mixed.frames) / plan.rate).c_str());
    return 0;
}

} // namespace

const Command kDemo = {"demo",
                       "[OUTDIR]",
                       "Runs a small conference on the recordings shipped with audproc (AUDPROC_DATA names another "
                       "folder): converts each to a common rate, detects speech, mixes the total and every "
                       "participant's mix-minus into OUTDIR (default audproc-demo) and prints a summary.",
                       Options,
                       Run,
                       nullptr};

// ---- version ---------------------------------------------------------------------

namespace {

// Both texts share one buffer, so the first is copied out and printed before the second call
// overwrites it. Each string is cut to the length the library reports. If the mixer's call fails,
// the processor's text has already been put out.
int Version(const std::vector<std::string> &args) {
    if (!args.empty()) throw CliError("version takes no arguments", true);
    char text[AUDPROC_VERSION_SIZE];
    int32_t length = 0;
    int32_t rc = AudProcGetVersion(text, sizeof text, &length);
    if (rc != 0) throw CliError("AudProcGetVersion refused: " + StatusText(rc));
    Out().put(std::string(text, static_cast<size_t>(length)));
    rc = AudMixGetVersion(text, sizeof text, &length);
    if (rc != 0) throw CliError("AudMixGetVersion refused: " + StatusText(rc));
    Out().put(std::string(text, static_cast<size_t>(length)));
    return 0;
}

// A command record takes a function for its options, so a command without any supplies an empty
// list.
std::vector<const OptionInfo *> NoOptions() { return {}; }

} // namespace

const Command kVersion = {"version", "",      "Prints the version texts of the processor and of the mixer.",
                          NoOptions, Version, nullptr};

} // namespace cli
