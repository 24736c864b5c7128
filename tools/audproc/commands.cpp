// The subcommands of audproc, each a thin host of one part of the library.
#include "commands.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cli {

namespace {

// Hosts the audproc subcommands. Each one checks its positional arguments and options, opens its
// input, drives a library wrapper (Converter, Processor or Mixer) frame by frame, and prints a
// summary or table. Bad arguments and unusable inputs leave as CliError exceptions, so a command
// that returns does so with 0. Commands that write audio files commit them only after the
// processing loop has ended. Mix is shared by MixCommand, which feeds it files as they stream, and
// Demo, which feeds it signals held in memory; both reach it through MonoSource and a MixPlan
// whose lists run parallel to the sources.
int FrameMs(const Args &args) { return static_cast<int>(ParseInt("--frame-ms", args.get("frame-ms", "20"), 1, 1000)); }

// Both bounds are inclusive, so a command with a fixed number of arguments passes the same value
// twice. Commands call this first, which is what makes their later positional[0] and positional[1]
// valid.
void NeedPositional(const Args &args, size_t lo, size_t hi, const char *what) {
    if (args.positional.size() < lo || args.positional.size() > hi) throw CliError(what, true);
}

std::string Seconds(double s) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", s);
    return text;
}

std::string Db(double db) {
    // A silent frame has no finite level, so infinity is spelled out here and the text is the same
    // on every C library.
    if (std::isinf(db)) return "-inf";
    char text[32];
    // One decimal is enough to turn -0.04 into "-0.0", which is why the sign is dealt with on the
    // text and not on the number.
    std::snprintf(text, sizeof text, "%.1f", db);
    // A level a hair under full scale rounds to "-0.0"; it reads as 0.0.
    return std::string(text) == "-0.0" ? "0.0" : text;
}

std::string Describe(const FileInfo &info) {
    return std::to_string(info.rate) + " Hz " +
           (info.channels == 1   ? std::string("mono")
            : info.channels == 2 ? std::string("stereo")
                                 : std::to_string(info.channels) + " ch") +
           ", " + info.format;
}

// The recordings of the demo: AUDPROC_DATA, else those installed beside the
// program (PREFIX/share/audproc for PREFIX/bin/audproc), else the source tree's.
std::string DataDirectory() {
    const char *env = std::getenv("AUDPROC_DATA");
    // A variable that is set but empty counts as unset and the search goes on.
    if (env && *env) return env;
    char exe[4096];
    // readlink does not end the text with a zero byte, so the string below is built from the
    // returned length. A result of 0 or less skips the installed location altogether.
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n > 0) {
        std::string dir(exe, static_cast<size_t>(n));
        // The program's own name is cut at the last slash, so /opt/bin/audproc gives /opt/bin, and
        // the relative part fixed at build time is appended to that.
        const std::string installed = dir.substr(0, dir.rfind('/')) + "/" + AUDPROC_DATA_FROM_BIN;
        struct stat st;
        // Only an existing directory is accepted; a program run from its build tree normally fails
        // this test and gets the source tree's path.
        if (stat(installed.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return installed;
    }
    return AUDPROC_DATA_DIR;
}

// Gives the file name without directories and without its last extension: "in/alto-2.wav" becomes
// "alto-2" and "x.tar.gz" becomes "x.tar". A dot in first place does not start an extension, so
// ".wav" stays whole and the result is not empty for such a name.
std::string Stem(const std::string &path) {
    size_t slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    size_t dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

// Makes one level only, so the parent must exist already. A directory that is there is used as it
// is, with its contents left in place.
void MakeDirectory(const std::string &dir) {
    struct stat st;
    if (stat(dir.c_str(), &st) == 0) {
        if (!S_ISDIR(st.st_mode)) throw CliError(dir + ": exists and is not a directory");
        return;
    }
    if (mkdir(dir.c_str(), 0777) != 0) throw CliError(dir + ": cannot create the directory: " + std::strerror(errno));
}

// A mono signal at the conference's rate, frame by frame.
class MonoSource {
public:
    virtual ~MonoSource() = default;
    // Up to n samples; fewer (down to 0) only at the end.
    virtual int64_t pull(int16_t *dst, int64_t n) = 0;
    // The length it will have, for the progress line (0: not known).
    virtual int64_t expected() const = 0;
};

// An input file converted as it streams.
class FileSource : public MonoSource {
public:
    // Opens the input and sets up its conversion to the conference's rate. Since the constructor
    // throws for an unsupported channel count, a FileSource that exists always has a converter,
    // and pull needs no check for null.
    FileSource(const std::string &path, int rate, int frameMs, bool frameGiven) : in_(path), rate_(rate) {
        const FileInfo &info = in_.info();
        // The channel count is checked before the Converter is built, so the user gets a message
        // that names the file.
        if (info.channels != 1 && info.channels != 2)
            throw CliError(path + ": has " + std::to_string(info.channels) +
                           " channels; only mono and stereo take part");
        ConvertSpec spec;
        spec.outRate = rate;
        spec.frameMs = frameMs;
        // Lets the converter tell a frame length the user asked for from the default of 20 ms.
        spec.frameGiven = frameGiven;
        converter_ = std::make_unique<Converter>(in_, spec);
        for (const std::string &note : converter_->notes())
            Say(note);
    }
    int64_t pull(int16_t *dst, int64_t n) override { return converter_->pull(dst, n); }
    int64_t expected() const override {
        // The length is worked out from the header's frame count and scaled to the output rate; a
        // header that cannot be relied on gives 0, the value for not known.
        return in_.trusted() ? ConvertedLength(in_.info().frames, in_.info().rate, rate_) : 0;
    }

private:
    // Declared before converter_, which is built on it: members are destroyed in reverse order, so
    // the converter goes first while its input still exists.
    InputFile in_;
    int rate_;
    std::unique_ptr<Converter> converter_;
};

// Plays back a signal already in memory. It can be read through once, since nothing sets the
// position back.
class VectorSource : public MonoSource {
public:
    explicit VectorSource(const std::vector<int16_t> &v) : v_(v) {}
    int64_t pull(int16_t *dst, int64_t n) override {
        // The remainder limits the copy: of 1000 samples, pulls of 480 return 480, 480, 40 and
        // then 0.
        const int64_t take = std::min<int64_t>(n, static_cast<int64_t>(v_.size()) - at_);
        std::copy(v_.begin() + at_, v_.begin() + at_ + take, dst);
        at_ += take;
        return take;
    }
    int64_t expected() const override { return static_cast<int64_t>(v_.size()); }

private:
    // A reference, not a copy: the vector must outlive this source, stay at the same address and
    // keep its contents while the source is read.
    const std::vector<int16_t> &v_;
    int64_t at_ = 0;
};

// The mix itself: total and one mix-minus per participant, frame by frame.
struct MixPlan {
    std::string outDir;
    int rate = 0;
    int frameMs = 20;
    bool wide = false; // mode 1 (32-bit, unweighted) instead of mode 0
    // One name per source, in the order of the sources. It becomes part of the file name
    // minus-NAME.wav, and Mix makes repeated names distinct.
    std::vector<std::string> names;
    // One weight per source, where 256 stands for 1.0 and 192 for 0.75. Mode 1 does not read them,
    // so they matter only while wide is false.
    std::vector<int16_t> weights; // Q8, mode 0
};

// What Mix leaves behind: the paths of the files, with minus in the order of the sources, and the
// length in sampling instants, not in mixer frames.
struct MixResult {
    std::string total;
    std::vector<std::string> minus;
    int64_t frames = 0;
};

// Samples per participant in one mixer frame.
int MixCount(const MixPlan &plan) {
    // Both commands also call this before they start their main work, so a frame that is too long
    // is refused before any output directory is made. Mix calls it again for the count itself.
    const int count = FrameInstants(plan.rate, plan.frameMs);
    if (count > AUDMIX_MAX_COUNT)
        throw CliError("--frame-ms: " + std::to_string(plan.frameMs) + " ms is " + std::to_string(count) +
                           " samples at " + std::to_string(plan.rate) + " Hz; the mixer takes at most " +
                           std::to_string(AUDMIX_MAX_COUNT) + " per frame",
                       true);
    return count;
}

// Streams: every input is read a frame at a time, so the memory it takes
// does not grow with the length of the inputs.
MixResult Mix(const MixPlan &plan, const std::vector<MonoSource *> &sources) {
    const size_t n = sources.size();
    // The upper bound also protects the fixed pointer arrays below, which have AUDMIX_MAX_CHANNELS
    // entries.
    if (n == 0 || n > AUDMIX_MAX_CHANNELS)
        throw CliError("the mixer takes 1 to " + std::to_string(AUDMIX_MAX_CHANNELS) + " inputs", true);
    const int count = MixCount(plan);

    // Mode 1 takes 32-bit samples: each 16-bit sample is raised by 16 bits less
    // the headroom that n participants need, so the exact sum never clips.
    int headroom = 0;
    // Finds the smallest power of two that is not below n: 1 input needs 0 bits, 4 need 2, 5 need
    // 3 and 32 need 5.
    while ((size_t{1} << headroom) < n)
        ++headroom;

    MakeDirectory(plan.outDir);
    const int bits = plan.wide ? 32 : 16;
    MixResult result;
    std::vector<std::unique_ptr<OutputFile>> files;
    // The total is always entry 0 and participant i is entry i + 1. The buffers, the outputs and
    // the clip counts use the same numbering, and the loops from 0 to n rely on it.
    files.push_back(std::make_unique<OutputFile>(plan.outDir + "/total.wav", plan.rate, 1, bits));
    std::vector<std::string> taken;
    for (size_t i = 0; i < n; ++i) {
        // A name taken already (two inputs of one name, or one named like a
        // renamed participant) gets the participant's number, or the next free one.
        std::string name = plan.names[i];
        // The count starts at the participant's number from 1. Names a, a, a-2 become a, a-2 and
        // a-2-3: the second takes number 2, and the third finds its own name gone and adds 3.
        for (size_t k = i + 1; std::find(taken.begin(), taken.end(), name) != taken.end(); ++k)
            name = plan.names[i] + "-" + std::to_string(k);
        taken.push_back(name);
        files.push_back(std::make_unique<OutputFile>(plan.outDir + "/minus-" + name + ".wav", plan.rate, 1, bits));
    }

    std::vector<std::vector<int16_t>> in(n, std::vector<int16_t>(count));
    // Left empty in mode 0, so wide[i] may be touched only when plan.wide is set.
    std::vector<std::vector<int32_t>> wide(plan.wide ? n : 0, std::vector<int32_t>(count));
    // Each output holds count 32-bit values. In mode 0 the mixer's 16-bit samples fill just the
    // first half, and the write below reads them back as such.
    std::vector<std::vector<int32_t>> out(n + 1, std::vector<int32_t>(count)); // room for either width
    std::vector<AudMixInput> inputs(n);
    std::vector<AudMixOutput> outputs(n + 1);
    AudMixInput *inputPtrs[AUDMIX_MAX_CHANNELS] = {};
    AudMixOutput *outputPtrs[AUDMIX_MAX_CHANNELS] = {};
    // The structures from here on hold raw pointers into these vectors, so none of the vectors may
    // be resized once the pointers are taken.
    for (size_t i = 0; i <= n; ++i)
        outputs[i].samples = out[i].data();
    for (size_t i = 0; i < n; ++i) {
        // The field is unsigned, but the cast keeps the bits of a negative weight: -1.0 is -256
        // and is passed as 0xFF00. Mode 1 gets a plain 256.
        inputs[i].weight = static_cast<uint16_t>(plan.wide ? 256 : plan.weights[i]);
        inputs[i].samples = plan.wide ? static_cast<const void *>(wide[i].data()) : in[i].data();
        inputPtrs[i] = &inputs[i];
        // Output 0 is the total, so participant i's mix-minus is one place further on.
        outputPtrs[i] = &outputs[i + 1];
    }
    AudMixFrame frame{};
    frame.mode = plan.wide ? 1 : 0;
    frame.inputs = inputPtrs;
    frame.outputs = outputPtrs;
    frame.total = &outputs[0];
    // Sets the lowest n bits, so 4 inputs give 0xF. For 32 inputs the shift would be as wide as
    // the type, which C++ leaves undefined, hence the separate case.
    frame.activeMask = n == 32 ? 0xFFFFFFFFu : (1u << n) - 1;
    frame.count = static_cast<uint32_t>(count);

    Mixer mixer;
    int64_t longest = 0;
    // Sources of unknown length report 0 and drop out of the maximum; if none is known, the
    // progress line gets 0.
    for (const MonoSource *source : sources)
        longest = std::max(longest, source->expected());
    Progress progress("mix", longest, plan.rate);
    std::vector<ClipCount> clips(n + 1);
    std::vector<bool> done(n, false);
    int64_t at = 0;
    for (;;) {
        int64_t keep = 0; // the longest input decides the length
        for (size_t i = 0; i < n; ++i) {
            // A source that has once delivered less than a full frame is at its end and is not
            // pulled again.
            const int64_t got = done[i] ? 0 : sources[i]->pull(in[i].data(), count);
            if (got < count) done[i] = true; // the shorter ones fall silent
            // The buffer still holds the previous frame, so the part not filled must be cleared or
            // old samples would be mixed in again.
            std::fill(in[i].begin() + got, in[i].end(), 0);
            keep = std::max(keep, got);
            // With 4 inputs the headroom is 2 and each sample is multiplied by 16384; four samples
            // of -32768 then add up to exactly -2147483648, the lowest 32-bit value. A
            // multiplication is used because shifting a negative number left was undefined before
            // C++20.
            if (plan.wide)
                for (int k = 0; k < count; ++k)
                    wide[i][k] = in[i][k] * (1 << (16 - headroom));
        }
        // Reached when the longest input ended exactly on a frame boundary, or when all inputs are
        // empty; in the latter case the files are committed without samples.
        if (keep == 0) break;
        mixer.process(frame);
        // The mixer works on full frames, but only keep samples are written, so the padding of the
        // last frame does not lengthen the files. With frames of 960 and inputs of 2000 and 1500
        // samples, the writes are 960, 960 and 80.
        for (size_t i = 0; i <= n; ++i) {
            if (plan.wide)
                files[i]->write(out[i].data(), keep);
            else
                files[i]->write(reinterpret_cast<const int16_t *>(out[i].data()), keep);
            // Takes the position of the frame's start, so it must come before at is advanced.
            clips[i].count(out[i].data(), keep, bits, at, 1, plan.rate);
        }
        at += keep;
        progress.update(at);
        // A short frame means that even the longest input has ended, which saves a round that
        // would find nothing.
        if (keep < count) break;
    }
    progress.finish();
    // Nothing is committed until the whole mix has been written, so an exception inside the loop
    // leaves every file uncommitted.
    for (auto &file : files)
        file->commit();
    result.frames = at;
    result.total = files[0]->path();
    for (size_t i = 1; i <= n; ++i)
        result.minus.push_back(files[i]->path());
    // The clip counts share the files' numbering, so each warning names the file in which the
    // clipping occurred.
    for (size_t i = 0; i <= n; ++i)
        if (clips[i].clipped) Say(clips[i].warning(files[i]->path()));
    return result;
}

// Per-frame speech decisions and powers of a mono signal, through mode 2.
struct Detection {
    // One entry per frame, 1 for speech and 0 for none; power has its entry for the same frame at
    // the same index.
    std::vector<uint8_t> speech;
    std::vector<uint32_t> power;
};

// Cuts the signal into frames of fixed length and asks one Processor about each in order. Each
// call makes its own Processor, so one recording's detection does not carry over into the next. An
// empty signal gives two empty lists.
Detection Detect(const std::vector<int16_t> &signal, int rate, int frameMs, const std::string &what) {
    const int count = FrameInstants(rate, frameMs);
    // The frame length is given in bytes: count mono samples of 2 bytes each.
    AudProcParams p = FrameParams(2, count * 2, 1);
    Processor proc(p, what);
    Detection d;
    std::vector<int16_t> frame(count);
    for (size_t at = 0; at < signal.size(); at += count) {
        size_t take = std::min(signal.size() - at, static_cast<size_t>(count));
        // copy returns the place just after the last sample copied, and fill clears from there to
        // the end. For a full frame that range is empty; for the last one it replaces samples left
        // over from the frame before.
        std::fill(std::copy(signal.begin() + at, signal.begin() + at + take, frame.begin()), frame.end(), 0);
        uint32_t power = 0;
        d.speech.push_back(proc.speech(frame.data(), &power) ? 1 : 0);
        d.power.push_back(power);
    }
    return d;
}

// Bytes of a frame of modes 1 to 3, which the library counts in 32 bits.
int32_t FrameBytes(const FrameChoice &fc, const FileInfo &info, int frameMs) {
    // The product is formed in 64 bits so that the comparison sees the true size; in 32 bits it
    // could overflow before it was checked. A stereo frame of 960 instants takes 960 * 2 * 2 =
    // 3840 bytes.
    const int64_t bytes = static_cast<int64_t>(fc.instants) * info.channels * 2;
    if (bytes > INT32_MAX)
        throw CliError("--frame-ms: " + std::to_string(frameMs) + " ms of " + std::to_string(info.channels) +
                           " channels at " + std::to_string(info.rate) + " Hz is more than a frame holds",
                       true);
    return static_cast<int32_t>(bytes);
}

// A note when the input holds more than the library's 16 bits.
void SayNarrowed(const std::string &path, const FileInfo &info) {
    if (info.wider())
        Say("note: " + path + " holds " + info.format +
            " samples; the library works on 16-bit samples, so they are narrowed to 16 bits");
}

} // namespace

// ---- convert ---------------------------------------------------------------

int Convert(const Args &args) {
    // The options are checked as far as possible before the input is opened, and the output is
    // opened only once the converter exists, so a conversion refused up to that point does not
    // touch OUT.
    NeedPositional(args, 2, 2, "convert needs IN and OUT");
    const std::string &inPath = args.positional[0], &outPath = args.positional[1];
    ConvertSpec spec;
    spec.frameMs = FrameMs(args);
    spec.frameGiven = args.has("frame-ms");
    spec.outBits = static_cast<int>(ParseInt("--bits", args.get("bits", "16"), 16, 32));
    // The range of ParseInt also lets through 17 to 31, so the two valid widths are checked
    // separately.
    if (spec.outBits != 16 && spec.outBits != 32)
        throw CliError("--bits: " + std::to_string(spec.outBits) + " is neither 16 nor 32", true);
    spec.inGain = static_cast<int>(ParseInt("--in-gain", args.get("in-gain", "16"), 0, 31));
    spec.outGain = static_cast<int>(ParseInt("--out-gain", args.get("out-gain", "16"), 0, 31));
    spec.raw = args.has("raw");
    if (args.has("rate")) spec.outRate = static_cast<int>(ParseInt("--rate", args.get("rate"), 1, 1000000));
    if (args.has("channels")) spec.outChannels = static_cast<int>(ParseInt("--channels", args.get("channels"), 1, 2));
    // Catches an explicit --channels 1 without opening the input. Without the option the channel
    // count comes from the file, so the same rule is tested again once that is known.
    if (spec.outBits == 32 && args.has("channels") && spec.outChannels != 2)
        throw CliError("--bits 32: 32-bit output is stereo only (add --channels 2)", true);
    InputFile in(inPath);
    const FileInfo info = in.info();
    if (info.channels != 1 && info.channels != 2)
        throw CliError(inPath + ": has " + std::to_string(info.channels) +
                       " channels; convert takes mono or stereo (split takes four channels)");
    // Rate and channels that were not asked for follow the input, which leaves them unchanged.
    if (!args.has("rate")) spec.outRate = info.rate;
    if (!args.has("channels")) spec.outChannels = info.channels;
    if (spec.outBits == 32 && spec.outChannels != 2)
        throw CliError("--bits 32: 32-bit output is stereo only (add --channels 2)", true);
    Converter converter(in, spec);
    // The output's length is known in advance only for a file whose header can be trusted.
    OutputFile out(outPath, spec.outRate, spec.outChannels, spec.outBits,
                   in.trusted() ? ConvertedLength(info.frames, info.rate, spec.outRate) : -1);
    for (const std::string &note : converter.notes())
        Say(note);
    SayNarrowed(inPath, info);

    const int64_t chunk = 4096;
    // Sized for 32-bit samples of every channel, so it serves both widths: 4096 instants of stereo
    // are 8192 values, and 16-bit output fills only the first half of the memory.
    std::vector<int32_t> buffer(static_cast<size_t>(chunk) * spec.outChannels);
    Progress progress("convert " + inPath, in.trusted() ? ConvertedLength(info.frames, info.rate, spec.outRate) : 0,
                      spec.outRate);
    // The chunk is counted in sampling instants, not single samples, and so are n and the length
    // passed to write. A pull that returns 0 ends the loop.
    for (int64_t n; (n = converter.pull(buffer.data(), chunk)) > 0;) {
        if (spec.outBits == 32)
            out.write(buffer.data(), n);
        else
            out.write(reinterpret_cast<const int16_t *>(buffer.data()), n);
        progress.update(converter.written());
    }
    out.commit();
    progress.finish();
    if (converter.clips().clipped) Say(converter.clips().warning(outPath == "-" ? "standard output" : outPath));
    // With the output on standard output, the summary goes to standard error.
    std::string route = converter.route().size() > 2 ? ", through " + RouteText(converter.route()) + " Hz" : "";
    // The route is mentioned only if it has more than two entries. snprintf cuts the text at 511
    // characters, so very long paths shorten the summary instead of overrunning the buffer.
    char summary[512];
    std::snprintf(summary, sizeof summary, "%s (%s) -> %s (%d Hz %s, %d-bit): %lld frames%s%s", inPath.c_str(),
                  Describe(info).c_str(), outPath.c_str(), spec.outRate, spec.outChannels == 1 ? "mono" : "stereo",
                  spec.outBits, static_cast<long long>(converter.written()), route.c_str(),
                  spec.raw ? " (raw: the filters' delay kept)" : "");
    if (outPath == "-")
        std::fprintf(stderr, "%s\n", summary);
    else
        std::printf("%s\n", summary);
    return 0;
}

// ---- level -------------------------------------------------------------------

int Level(const Args &args) {
    NeedPositional(args, 1, 1, "level needs IN");
    const std::string &inPath = args.positional[0];
    const int frameMs = FrameMs(args);
    InputFile in(inPath);
    const FileInfo info = in.info();
    // The frame length used may differ from the one asked for; then the note says so, and
    // everything after works with instants and not with frameMs.
    const FrameChoice fc = ChooseFrame(info.rate, frameMs);
    if (!fc.note.empty()) Say(fc.note);
    const int instants = fc.instants;
    const bool csv = args.has("csv");
    // Mode 1 reads the frame as plain 16-bit samples, every channel counted.
    AudProcParams p = FrameParams(1, FrameBytes(fc, info, frameMs), 1);
    Processor proc(p, inPath);
    std::vector<int16_t> frame(static_cast<size_t>(instants) * info.channels);
    if (csv)
        std::printf("frame,start_s,power,dbfs\n");
    else
        std::printf("%s (%s), %d-sample frames\n%8s %10s %12s %8s\n", inPath.c_str(), Describe(info).c_str(), instants,
                    "frame", "start s", "power", "dBFS");
    // The sum is weighted by each frame's length, so a short last frame does not count as much as
    // a full one: power 100 over 960 instants and 500 over 240 give 216000 / 1200 = 180, not 300.
    double sum = 0, peak = 0;
    int64_t index = 0, measured = 0; // the mean is over what was read, which a stream may cut short
    Progress progress("level " + inPath, info.frames, info.rate, true);
    for (int64_t done = 0; done < info.frames; ++index) {
        int64_t got = in.read(frame.data(), instants);
        if (got == 0) break;
        // Behind the samples just read, the buffer still holds the previous frame. Shrinking the
        // frame keeps those out of the measurement: 100 instants of stereo make 400 bytes.
        if (got < instants) { // the last, shorter frame: measure only what is there
            p.frameBytes = static_cast<int32_t>(got * info.channels * 2);
            proc.reconfigure(p);
        }
        const uint32_t power = proc.level(frame.data());
        // Taken before done moves on, so it is the time at which the frame starts.
        const double start = static_cast<double>(done) / info.rate;
        done += got;
        sum += static_cast<double>(power) * got;
        measured += got;
        peak = std::max(peak, static_cast<double>(power));
        progress.update(done);
        if (csv)
            std::printf("%lld,%s,%u,%s\n", static_cast<long long>(index), Seconds(start).c_str(), power,
                        Db(PowerDb(power)).c_str());
        else
            std::printf("%8lld %10s %12u %8s\n", static_cast<long long>(index), Seconds(start).c_str(), power,
                        Db(PowerDb(power)).c_str());
    }
    if (!csv)
        std::printf("mean %s dBFS, loudest frame %s dBFS, over %lld frames\n",
                    Db(PowerDb(measured > 0 ? sum / static_cast<double>(measured) : 0)).c_str(),
                    Db(PowerDb(peak)).c_str(), static_cast<long long>(index));
    return 0;
}

// ---- vad -------------------------------------------------------------------------

namespace {

struct Segment {
    // With the end excluded, the length is to - from, and the gap between two segments is the next
    // from minus the previous to.
    int64_t from, to; // sampling instants, [from, to)
};

std::string JsonString(const std::string &s) {
    std::string out = "\"";
    // The bytes are read as unsigned; as signed values those from 0x80 up could be negative, pass
    // the test for control characters and break UTF-8 names. This way they are copied unchanged.
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", c);
            out += esc;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

} // namespace

int Vad(const Args &args) {
    NeedPositional(args, 1, 1, "vad needs IN");
    const std::string &inPath = args.positional[0];
    const bool csv = args.has("csv");
    const int frameMs = FrameMs(args);
    const std::string format = args.get("format", "table");
    if (format != "table" && format != "csv" && format != "json")
        throw CliError("--format: '" + format + "' is none of table, csv and json", true);
    // The two options ask for different outputs, one row per frame or one per segment, so naming
    // both is refused even if the format given is csv.
    if (csv && args.has("format")) throw CliError("--csv prints every frame; --format is for the segments", true);
    const long minSpeech = ParseInt("--min-speech", args.get("min-speech", "0"), 0, 3600000);
    const long minSilence = ParseInt("--min-silence", args.get("min-silence", "0"), 0, 3600000);
    InputFile in(inPath);
    const FileInfo info = in.info();
    const FrameChoice fc = ChooseFrame(info.rate, frameMs);
    if (!fc.note.empty()) Say(fc.note);
    const int instants = fc.instants;
    AudProcParams p = FrameParams(2, FrameBytes(fc, info, frameMs), 1); // the detector takes every channel's samples
    Processor proc(p, inPath);
    std::vector<int16_t> frame(static_cast<size_t>(instants) * info.channels);
    std::vector<uint8_t> speech;
    if (csv) std::printf("frame,start_s,power,speech\n");
    // The last argument is set when rows are printed during the loop; Level, which prints a row
    // per frame in both of its forms, always passes true.
    Progress progress("vad " + inPath, info.frames, info.rate, csv);
    int64_t done = 0;
    while (done < info.frames) {
        int64_t got = in.read(frame.data(), instants);
        if (got == 0) break;
        uint32_t power = 0;
        speech.push_back(proc.speech(frame.data(), &power) ? 1 : 0);
        if (csv)
            std::printf("%zu,%s,%u,%d\n", speech.size() - 1, Seconds(static_cast<double>(done) / info.rate).c_str(),
                        power, speech.back());
        done += got;
        progress.update(done);
    }
    // The frame rows are the whole output of --csv, so no segments are built and the two minimum
    // lengths have no effect.
    if (csv) return 0;
    progress.finish();

    // Runs of speech frames, the last one ending with the input; then gaps
    // shorter than --min-silence closed, then segments shorter than
    // --min-speech dropped.
    std::vector<Segment> segments;
    size_t speechFrames = 0;
    for (size_t i = 0; i < speech.size();) {
        if (!speech[i]) {
            ++i;
            continue;
        }
        // Finds the end of the run, so speech frames 5 to 9 give i = 5 and j = 10. With 320
        // instants per frame that is the segment [1600, 3200); the limit to done shortens a
        // segment whose last frame was not full.
        size_t j = i;
        while (j < speech.size() && speech[j])
            ++j;
        // Counted from the detector's decisions, so the reported share of speech does not change
        // with --min-silence or --min-speech.
        speechFrames += j - i;
        segments.push_back(
            {static_cast<int64_t>(i) * instants, std::min<int64_t>(static_cast<int64_t>(j) * instants, done)});
        i = j;
    }
    const double rate = info.rate;
    std::vector<Segment> merged;
    for (const Segment &s : segments) {
        // Both sides are multiplied out instead of dividing. At 16000 Hz a gap of 1600 instants
        // gives 1600000, which is below 200 * 16000 and is closed for a minimum of 200 ms; for 100
        // ms both sides are equal and the gap stays. The default of 0 closes nothing.
        if (!merged.empty() && (s.from - merged.back().to) * 1000.0 < minSilence * rate)
            merged.back().to = s.to;
        else
            merged.push_back(s);
    }
    std::vector<Segment> kept;
    // Runs after the merging, so short bursts that were joined are judged by their joint length,
    // with the closed gaps included. A segment of exactly the minimum length is kept.
    for (const Segment &s : merged)
        if ((s.to - s.from) * 1000.0 >= minSpeech * rate) kept.push_back(s);

    auto sec = [&](int64_t instant) { return Seconds(static_cast<double>(instant) / rate); };
    if (format == "csv") {
        std::printf("start_s,end_s,length_s\n");
        for (const Segment &s : kept)
            std::printf("%s,%s,%s\n", sec(s.from).c_str(), sec(s.to).c_str(), sec(s.to - s.from).c_str());
        return 0;
    }
    if (format == "json") {
        // The file name is the only text that comes from outside and goes through JsonString; the
        // times are printed without quotes, since three fixed decimals are a valid JSON number.
        std::printf("{\"file\": %s, \"rate\": %d, \"frame_samples\": %d, \"frames\": %zu, \"speech_frames\": %zu, "
                    "\"segments\": [",
                    JsonString(inPath).c_str(), info.rate, instants, speech.size(), speechFrames);
        for (size_t k = 0; k < kept.size(); ++k)
            std::printf("%s{\"start_s\": %s, \"end_s\": %s}", k ? ", " : "", sec(kept[k].from).c_str(),
                        sec(kept[k].to).c_str());
        std::printf("]}\n");
        return 0;
    }
    std::printf("%s (%s), %s frames\n%10s %10s %10s\n", inPath.c_str(), Describe(info).c_str(), fc.text.c_str(),
                "start s", "end s", "length s");
    for (const Segment &s : kept)
        std::printf("%10s %10s %10s\n", sec(s.from).c_str(), sec(s.to).c_str(), sec(s.to - s.from).c_str());
    // An input without frames would mean dividing by zero, so its share is given as 0.
    std::printf("speech in %zu of %zu frames (%.1f %%), %zu segments\n", speechFrames, speech.size(),
                speech.empty() ? 0.0 : 100.0 * speechFrames / speech.size(), kept.size());
    return 0;
}

// ---- split -------------------------------------------------------------------------

int Split(const Args &args) {
    NeedPositional(args, 2, 2, "split needs IN and OUTPREFIX");
    const std::string &inPath = args.positional[0], &prefix = args.positional[1];
    if (prefix.empty()) throw CliError("OUTPREFIX is empty (the files would be named -1.wav .. -4.wav)", true);
    // All checks, including the one for four channels, come before the first output file is
    // opened.
    const int frameMs = FrameMs(args);
    InputFile in(inPath);
    const FileInfo info = in.info();
    if (info.channels != 4)
        throw CliError(inPath + ": has " + std::to_string(info.channels) + " channel(s); split takes four");
    const FrameChoice fc = ChooseFrame(info.rate, frameMs);
    if (!fc.note.empty()) Say(fc.note);
    const int instants = fc.instants;
    AudProcParams p = FrameParams(3, FrameBytes(fc, info, frameMs), 4);
    Processor proc(p, inPath);
    std::vector<std::unique_ptr<OutputFile>> files;
    for (int k = 1; k <= 4; ++k)
        files.push_back(std::make_unique<OutputFile>(prefix + "-" + std::to_string(k) + ".wav", info.rate, 1, 16));
    SayNarrowed(inPath, info);
    // Both buffers hold a full frame of all four channels: frame has the channels interleaved,
    // planes has them one after another.
    std::vector<int16_t> frame(static_cast<size_t>(instants) * 4), planes(frame.size());
    const int32_t bytes = static_cast<int32_t>(frame.size() * 2);
    Progress progress("split " + inPath, info.frames, info.rate);
    int64_t done = 0;
    while (done < info.frames) {
        int64_t got = in.read(frame.data(), instants);
        if (got == 0) break;
        done += got;
        // The result is in bytes and is halved to samples, which gives the distance from one
        // channel's plane to the next.
        const int32_t plane = proc.split(frame.data(), bytes, planes.data(), bytes) / 2;
        // Only the instants really read are written, although a whole frame is always split; what
        // lies behind a short last read does not reach the files.
        for (int k = 0; k < 4; ++k)
            files[k]->write(planes.data() + k * plane, got);
        progress.update(done);
    }
    for (auto &f : files)
        f->commit();
    progress.finish();
    std::printf("%s (%s) -> %s-1.wav .. %s-4.wav: %lld frames each\n", inPath.c_str(), Describe(info).c_str(),
                prefix.c_str(), prefix.c_str(), static_cast<long long>(done));
    return 0;
}

// ---- mix -----------------------------------------------------------------------------

int MixCommand(const Args &args) {
    // The upper limit is one more than the mixer's inputs because OUTDIR is counted too.
    NeedPositional(args, 2, 1 + AUDMIX_MAX_CHANNELS, "mix needs OUTDIR and 1 to 32 inputs");
    MixPlan plan;
    plan.outDir = args.positional[0];
    plan.frameMs = FrameMs(args);
    const int bits = static_cast<int>(ParseInt("--bits", args.get("bits", "16"), 16, 32));
    if (bits != 16 && bits != 32) throw CliError("--bits: " + std::to_string(bits) + " is neither 16 nor 32", true);
    plan.wide = bits == 32;
    std::vector<std::string> paths(args.positional.begin() + 1, args.positional.end());
    const size_t n = paths.size();
    // Every input starts at 256, which is 1.0, so --weight needs to name only the inputs that
    // differ.
    plan.weights.assign(n, 256);
    auto weights = args.options.find("weight");
    if (weights != args.options.end()) {
        if (plan.wide) throw CliError("--weight: the 32-bit mix (--bits 32) has no weights", true);
        // The option may be repeated and is applied in order, so the last value given for an input
        // wins.
        for (const std::string &w : weights->second) {
            size_t eq = w.find('=');
            if (eq == std::string::npos) throw CliError("--weight: '" + w + "' is not N=W (e.g. 2=0.5)", true);
            // The limit of n keeps the index below within the list; users count inputs from 1, the
            // list from 0.
            long index = ParseInt("--weight", w.substr(0, eq), 1, static_cast<long>(n));
            // The limits are the ends of a signed 16-bit value divided by 256, so the rounded
            // product always fits. For example, 2=0.5 sets weights[1] to 128.
            double gain = ParseNumber("--weight", w.substr(eq + 1), -128.0, 32767.0 / 256.0);
            plan.weights[index - 1] = static_cast<int16_t>(std::lround(gain * 256.0));
        }
    }
    std::vector<int> rates;
    for (const std::string &path : paths) {
        // Every input is opened twice (its rate first, then the signal), which
        // standard input cannot be.
        if (path == "-") throw CliError("-: mix takes no input from standard input; name a file", true);
        // The probe is closed again at the end of each round. All rates must be known before the
        // first FileSource is made, because the common rate depends on every one of them.
        InputFile probe(path);
        rates.push_back(probe.info().rate);
        plan.names.push_back(Stem(path));
    }
    plan.rate = args.has("rate") ? static_cast<int>(ParseInt("--rate", args.get("rate"), 1, 1000000))
                                 : CommonRate(rates);
    if (!LibraryOutRate(plan.rate))
        throw CliError("--rate: " + std::to_string(plan.rate) +
                           " Hz is none of the rates the mix runs at (8000, 16000, 32000, 48000)",
                       true);
    MixCount(plan); // refuse a bad --frame-ms or rate before the work
    // sources owns the objects and ptrs only borrows them. Growing the vector moves the
    // unique_ptrs but not the objects, so the pointers taken earlier stay valid.
    std::vector<std::unique_ptr<FileSource>> sources;
    std::vector<MonoSource *> ptrs;
    for (const std::string &path : paths) {
        sources.push_back(std::make_unique<FileSource>(path, plan.rate, plan.frameMs, args.has("frame-ms")));
        ptrs.push_back(sources.back().get());
    }
    MixResult r = Mix(plan, ptrs);
    std::printf("%zu inputs mixed at %d Hz, %d-bit, %s s: %s", n, plan.rate, bits,
                Seconds(static_cast<double>(r.frames) / plan.rate).c_str(), r.total.c_str());
    for (const std::string &m : r.minus)
        std::printf(" %s", m.c_str());
    std::printf("\n");
    return 0;
}

// ---- demo --------------------------------------------------------------------------------

int Demo(const Args &args) {
    NeedPositional(args, 0, 1, "demo takes at most OUTDIR");
    const std::string dataDir = DataDirectory();
    const std::string outDir = args.positional.empty() ? "audproc-demo" : args.positional[0];
    const int frameMs = FrameMs(args);

    std::vector<std::string> paths;
    // A directory that cannot be opened just leaves the list empty and ends in the same message as
    // one without recordings.
    if (DIR *dir = opendir(dataDir.c_str())) {
        while (dirent *e = readdir(dir)) {
            std::string name = e->d_name;
            size_t dot = name.rfind('.');
            std::string ext = dot == std::string::npos ? "" : name.substr(dot);
            // The extension is compared exactly, so names ending in .WAV are passed over, as are
            // hidden files.
            if (name[0] != '.' && (ext == ".wav" || ext == ".flac")) paths.push_back(dataDir + "/" + name);
        }
        closedir(dir);
    }
    // readdir returns names in no fixed order. Sorting gives the participants the same order on
    // every run and also decides which recordings stay if there are more than the mixer takes.
    std::sort(paths.begin(), paths.end());
    if (paths.empty()) throw CliError(dataDir + ": no recordings (.wav, .flac) found; set AUDPROC_DATA");
    if (paths.size() > AUDMIX_MAX_CHANNELS) paths.resize(AUDMIX_MAX_CHANNELS);

    std::vector<FileInfo> infos;
    std::vector<int> rates;
    MixPlan plan;
    for (const std::string &path : paths) {
        InputFile probe(path);
        infos.push_back(probe.info());
        rates.push_back(probe.info().rate);
        std::string stem = Stem(path);
        // The participant is the part of the name before the first hyphen: "alto-48k.wav" gives
        // "alto". Without a hyphen the whole stem is used, and Mix separates equal names when it
        // writes the files.
        plan.names.push_back(stem.substr(0, stem.find('-')));
    }
    plan.outDir = outDir;
    plan.rate = CommonRate(rates);
    plan.frameMs = frameMs;
    // Four voices that talk over each other peak above full scale at unity
    // weight: the demo mixes each at 0.75 (-2.5 dB) so that its mix does not clip.
    plan.weights.assign(paths.size(), 192);
    MixCount(plan);

    // The shipped recordings are short: each is held whole, for the detector and the mix.
    std::vector<std::vector<int16_t>> signals;
    std::vector<Detection> detections;
    for (const std::string &path : paths) {
        FileSource source(path, plan.rate, frameMs, args.has("frame-ms"));
        std::vector<int16_t> signal, chunk(4096);
        // The source can be read only once, so the samples are collected here and used twice,
        // first by the detector and then by the mix.
        for (int64_t got; (got = source.pull(chunk.data(), 4096)) > 0;)
            signal.insert(signal.end(), chunk.begin(), chunk.begin() + got);
        // The signal is moved into the list and is empty afterwards, which is why the detector is
        // given signals.back().
        signals.push_back(std::move(signal));
        detections.push_back(Detect(signals.back(), plan.rate, frameMs, path));
    }
    // Made only after the list of signals is complete: each VectorSource refers to an element of
    // it, and further growth could move the elements and leave those references dangling.
    std::vector<std::unique_ptr<VectorSource>> sources;
    std::vector<MonoSource *> ptrs;
    for (const auto &s : signals) {
        sources.push_back(std::make_unique<VectorSource>(s));
        ptrs.push_back(sources.back().get());
    }
    MixResult mixed = Mix(plan, ptrs);

    std::printf("A conference of %zu participants at %d Hz in %d ms frames (recordings in %s):\n\n", paths.size(),
                plan.rate, frameMs, dataDir.c_str());
    std::printf("%-12s %-26s %8s %14s  %s\n", "participant", "recording", "speech", "speech level",
                "hears (mix-minus)");
    for (size_t i = 0; i < paths.size(); ++i) {
        const Detection &d = detections[i];
        // Only frames judged to be speech enter the level, so pauses do not pull it down. The
        // powers are averaged first and then turned into decibels: 100 and 300 give the level of
        // 200. The detector saw the signals before the weight of 0.75, so the level is that of the
        // recording.
        size_t speechFrames = 0;
        double speechPower = 0;
        for (size_t f = 0; f < d.speech.size(); ++f)
            if (d.speech[f]) {
                ++speechFrames;
                speechPower += d.power[f];
            }
        char share[16];
        std::snprintf(share, sizeof share, "%.0f %%", d.speech.empty() ? 0.0 : 100.0 * speechFrames / d.speech.size());
        // Without any speech frame there is nothing to average, and the dash also avoids dividing
        // by zero.
        std::string level = speechFrames ? Db(PowerDb(speechPower / speechFrames)) + " dBFS" : "-";
        // The name is the one from the plan, while the path may carry a number that Mix added to
        // tell equal names apart.
        std::printf("%-12s %-26s %8s %14s  %s\n", plan.names[i].c_str(), Describe(infos[i]).c_str(), share,
                    level.c_str(), mixed.minus[i].c_str());
    }
    std::printf("\nEveryone together: %s (%s s)\n", mixed.total.c_str(),
                Seconds(static_cast<double>(mixed.frames) / plan.rate).c_str());
    return 0;
}

// ---- version ---------------------------------------------------------------------------

int Version(const Args &args) {
    NeedPositional(args, 0, 0, "version takes no arguments");
    char text[AUDPROC_VERSION_SIZE];
    int32_t length = 0;
    // The call reports how many bytes it wrote, and exactly that many are printed, so nothing here
    // relies on an ending zero. The second call reuses both the buffer and the length, so the
    // first text has to be written out before it.
    int32_t rc = AudProcGetVersion(text, sizeof text, &length);
    if (rc != 0) throw CliError("AudProcGetVersion refused: " + StatusText(rc));
    std::fwrite(text, 1, static_cast<size_t>(length), stdout);
    rc = AudMixGetVersion(text, sizeof text, &length);
    if (rc != 0) throw CliError("AudMixGetVersion refused: " + StatusText(rc));
    std::fwrite(text, 1, static_cast<size_t>(length), stdout);
    return 0;
}

} // namespace cli
