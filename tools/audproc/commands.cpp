// The subcommands of audproc, each a thin host of one part of the library.
#include "commands.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>

namespace cli {

namespace {

int FrameMs(const Args &args) {
    return static_cast<int>(ParseInt("--frame-ms", args.get("frame-ms", "20"), 1, 1000));
}

void NeedPositional(const Args &args, size_t lo, size_t hi, const char *what) {
    if (args.positional.size() < lo || args.positional.size() > hi) throw CliError(what, true);
}

std::string Seconds(double s) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", s);
    return text;
}

std::string Db(double db) {
    if (std::isinf(db)) return "-inf";
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", db);
    // A level a hair under full scale rounds to "-0.0"; it reads as 0.0.
    return std::string(text) == "-0.0" ? "0.0" : text;
}

std::string Describe(const FileInfo &info) {
    return std::to_string(info.rate) + " Hz " +
           (info.channels == 1 ? std::string("mono") :
            info.channels == 2 ? std::string("stereo") : std::to_string(info.channels) + " ch");
}

std::string Stem(const std::string &path) {
    size_t slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    size_t dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

void MakeDirectory(const std::string &dir) {
    struct stat st;
    if (stat(dir.c_str(), &st) == 0) {
        if (!S_ISDIR(st.st_mode)) throw CliError(dir + ": exists and is not a directory");
        return;
    }
    if (mkdir(dir.c_str(), 0777) != 0) throw CliError(dir + ": cannot create the directory: " + std::strerror(errno));
}

// Per-frame speech decisions and powers of a mono signal, through mode 2.
struct Detection {
    std::vector<uint8_t> speech;
    std::vector<uint32_t> power;
};

// The mix itself: total and one mix-minus per participant, frame by frame.
struct MixPlan {
    std::string outDir;
    int rate = 0;
    int frameMs = 20;
    bool wide = false;             // mode 1 (32-bit, unweighted) instead of mode 0
    std::vector<std::string> names;
    std::vector<int16_t> weights;  // Q8, mode 0
};

struct MixResult {
    std::string total;
    std::vector<std::string> minus;
    int64_t frames = 0;
};

// Samples per participant in one mixer frame.
int MixCount(const MixPlan &plan) {
    const int count = FrameInstants(plan.rate, plan.frameMs);
    if (count > AUDMIX_MAX_COUNT)
        throw CliError("--frame-ms: " + std::to_string(plan.frameMs) + " ms is " + std::to_string(count) +
                           " samples at " + std::to_string(plan.rate) + " Hz; the mixer takes at most " +
                           std::to_string(AUDMIX_MAX_COUNT) + " per frame",
                       true);
    return count;
}

MixResult Mix(const MixPlan &plan, std::vector<std::vector<int16_t>> signals) {
    const size_t n = signals.size();
    if (n == 0 || n > AUDMIX_MAX_CHANNELS)
        throw CliError("the mixer takes 1 to " + std::to_string(AUDMIX_MAX_CHANNELS) + " inputs", true);
    const int count = MixCount(plan);
    size_t length = 0;
    for (const auto &s : signals) length = std::max(length, s.size());
    const size_t frames = (length + count - 1) / count;
    for (auto &s : signals) s.resize(frames * count, 0);  // the shorter ones fall silent

    // Mode 1 takes 32-bit samples: each 16-bit sample is raised by 16 bits less
    // the headroom that n participants need, so the exact sum never clips.
    int headroom = 0;
    while ((size_t{1} << headroom) < n) ++headroom;
    std::vector<std::vector<int32_t>> wide(plan.wide ? n : 0);
    for (size_t i = 0; i < wide.size(); ++i) {
        wide[i].resize(signals[i].size());
        for (size_t k = 0; k < signals[i].size(); ++k) wide[i][k] = signals[i][k] * (1 << (16 - headroom));
    }

    MakeDirectory(plan.outDir);
    const int bits = plan.wide ? 32 : 16;
    MixResult result;
    result.frames = static_cast<int64_t>(length);
    std::vector<std::unique_ptr<OutputFile>> files;
    files.push_back(std::make_unique<OutputFile>(plan.outDir + "/total.wav", plan.rate, 1, bits));
    std::vector<std::string> taken;
    for (size_t i = 0; i < n; ++i) {
        // A name taken already (two inputs of one name, or one named like a
        // renamed participant) gets the participant's number, or the next free one.
        std::string name = plan.names[i];
        for (size_t k = i + 1; std::find(taken.begin(), taken.end(), name) != taken.end(); ++k)
            name = plan.names[i] + "-" + std::to_string(k);
        taken.push_back(name);
        files.push_back(std::make_unique<OutputFile>(plan.outDir + "/minus-" + name + ".wav", plan.rate, 1, bits));
    }

    std::vector<std::vector<int32_t>> out(n + 1, std::vector<int32_t>(count));  // room for either width
    std::vector<AudMixInput> inputs(n);
    std::vector<AudMixOutput> outputs(n + 1);
    AudMixInput *inputPtrs[AUDMIX_MAX_CHANNELS] = {};
    AudMixOutput *outputPtrs[AUDMIX_MAX_CHANNELS] = {};
    for (size_t i = 0; i <= n; ++i) outputs[i].samples = out[i].data();
    for (size_t i = 0; i < n; ++i) {
        inputs[i].weight = static_cast<uint16_t>(plan.wide ? 256 : plan.weights[i]);
        inputPtrs[i] = &inputs[i];
        outputPtrs[i] = &outputs[i + 1];
    }
    AudMixFrame frame{};
    frame.mode = plan.wide ? 1 : 0;
    frame.inputs = inputPtrs;
    frame.outputs = outputPtrs;
    frame.total = &outputs[0];
    frame.activeMask = n == 32 ? 0xFFFFFFFFu : (1u << n) - 1;
    frame.count = static_cast<uint32_t>(count);

    Mixer mixer;
    Progress progress("mix", static_cast<int64_t>(length), plan.rate);
    for (size_t f = 0; f < frames; ++f) {
        const size_t at = f * count;
        for (size_t i = 0; i < n; ++i)
            inputs[i].samples = plan.wide ? static_cast<const void *>(wide[i].data() + at) : signals[i].data() + at;
        mixer.process(frame);
        const int64_t keep = std::min<int64_t>(count, static_cast<int64_t>(length - at));
        for (size_t i = 0; i <= n; ++i) {
            if (plan.wide)
                files[i]->write(out[i].data(), keep);
            else
                files[i]->write(reinterpret_cast<const int16_t *>(out[i].data()), keep);
        }
        progress.update(static_cast<int64_t>(at) + keep);
    }
    for (auto &file : files) file->commit();
    result.total = files[0]->path();
    for (size_t i = 1; i <= n; ++i) result.minus.push_back(files[i]->path());
    return result;
}

Detection Detect(const std::vector<int16_t> &signal, int rate, int frameMs, const std::string &what) {
    const int count = FrameInstants(rate, frameMs);
    AudProcParams p = FrameParams(2, count * 2, 1);
    Processor proc(p, what);
    Detection d;
    std::vector<int16_t> frame(count);
    for (size_t at = 0; at < signal.size(); at += count) {
        size_t take = std::min(signal.size() - at, static_cast<size_t>(count));
        std::fill(std::copy(signal.begin() + at, signal.begin() + at + take, frame.begin()), frame.end(), 0);
        uint32_t power = 0;
        d.speech.push_back(proc.speech(frame.data(), &power) ? 1 : 0);
        d.power.push_back(power);
    }
    return d;
}

}  // namespace

// ---- convert ---------------------------------------------------------------

int Convert(const Args &args) {
    NeedPositional(args, 2, 2, "convert needs IN and OUT");
    const std::string &inPath = args.positional[0], &outPath = args.positional[1];
    InputFile in(inPath);
    const FileInfo info = in.info();
    if (info.channels != 1 && info.channels != 2)
        throw CliError(inPath + ": has " + std::to_string(info.channels) +
                       " channels; convert takes mono or stereo (split takes four channels)");
    const int frameMs = FrameMs(args);
    const int outRate = static_cast<int>(ParseInt("--rate", args.get("rate", std::to_string(info.rate)), 1, 1000000));
    const int outChannels =
        static_cast<int>(ParseInt("--channels", args.get("channels", std::to_string(info.channels)), 1, 2));
    const int outBits = static_cast<int>(ParseInt("--bits", args.get("bits", "16"), 16, 32));
    if (outBits != 16 && outBits != 32) throw CliError("--bits: " + std::to_string(outBits) + " is neither 16 nor 32", true);
    if (outBits == 32 && outChannels != 2)
        throw CliError("--bits 32: 32-bit output is stereo only (add --channels 2)", true);
    // An unsupported rate pair is the problem to report, before a frame length
    // that does not divide an odd rate (11025 Hz at 20 ms) is.
    if (!RatePairSupported(info.rate, outRate))
        throw CliError(inPath + ": no conversion from " + std::to_string(info.rate) + " Hz to " +
                       std::to_string(outRate) + " Hz; supported pairs: " + SupportedRatePairs());
    const int inGain = static_cast<int>(ParseInt("--in-gain", args.get("in-gain", "16"), 0, 31));
    const int outGain = static_cast<int>(ParseInt("--out-gain", args.get("out-gain", "16"), 0, 31));
    // 32-bit stereo files enter as 32-bit slots, except when the output is
    // 32-bit stereo too (a pair the library does not convert): then as 16 bits.
    const int inBits = info.pcm32 && info.channels == 2 && !(outBits == 32) ? 32 : 16;
    const int instants = FrameInstants(info.rate, frameMs);

    Processor proc(ConversionParams(instants * info.channels * inBits / 8, info.rate, inBits, info.channels, outRate,
                                    outBits, outChannels),
                   inPath);
    OutputFile out(outPath, outRate, outChannels, outBits);
    std::vector<int32_t> inBuf(static_cast<size_t>(instants) * info.channels);
    const size_t outInstants = static_cast<size_t>(instants) * outRate / info.rate + 64;
    std::vector<int32_t> outBuf(outInstants * outChannels);
    const int outInstantBytes = outChannels * outBits / 8;
    // The output covers what was read, at the new rate.  That is the header's
    // length for a file; a stream (standard input) may give a length it does
    // not have, up to "unknown" as the largest value, and ends where it ends.
    int64_t done = 0, written = 0;
    Progress progress("convert " + inPath, info.frames, info.rate);
    while (done < info.frames) {
        int16_t *in16 = reinterpret_cast<int16_t *>(inBuf.data());
        int64_t got = inBits == 32 ? in.read(inBuf.data(), instants) : in.read(in16, instants);
        if (got == 0) break;
        done += got;
        int64_t produced = proc.convert(inBuf.data(), outBuf.data(), inGain, outGain) / outInstantBytes;
        produced = std::min(produced, ConvertedLength(done, info.rate, outRate) - written);
        if (outBits == 32)
            out.write(outBuf.data(), produced);
        else
            out.write(reinterpret_cast<const int16_t *>(outBuf.data()), produced);
        written += produced;
        progress.update(done);
    }
    const int64_t wanted = ConvertedLength(done, info.rate, outRate);
    if (written < wanted) {  // keep the length the rates promise
        std::vector<int32_t> zeros(static_cast<size_t>(wanted - written) * outChannels, 0);
        if (outBits == 32)
            out.write(zeros.data(), wanted - written);
        else
            out.write(reinterpret_cast<const int16_t *>(zeros.data()), wanted - written);
    }
    out.commit();
    progress.finish();
    std::printf("%s (%s, %d-bit) -> %s (%d Hz %s, %d-bit): %lld frames\n", inPath.c_str(), Describe(info).c_str(),
                inBits, outPath.c_str(), outRate, outChannels == 1 ? "mono" : "stereo", outBits,
                static_cast<long long>(wanted));
    return 0;
}

// ---- level -------------------------------------------------------------------

int Level(const Args &args) {
    NeedPositional(args, 1, 1, "level needs IN");
    const std::string &inPath = args.positional[0];
    InputFile in(inPath);
    const FileInfo info = in.info();
    const int instants = FrameInstants(info.rate, FrameMs(args));
    const bool csv = args.has("csv");
    // Mode 1 reads the frame as plain 16-bit samples, every channel counted.
    AudProcParams p = FrameParams(1, instants * info.channels * 2, 1);
    Processor proc(p, inPath);
    std::vector<int16_t> frame(static_cast<size_t>(instants) * info.channels);
    if (csv)
        std::printf("frame,start_s,power,dbfs\n");
    else
        std::printf("%s (%s), %d-sample frames\n%8s %10s %12s %8s\n", inPath.c_str(), Describe(info).c_str(),
                    instants, "frame", "start s", "power", "dBFS");
    double sum = 0, peak = 0;
    int64_t index = 0, measured = 0;  // the mean is over what was read, which a stream may cut short
    Progress progress("level " + inPath, info.frames, info.rate, true);
    for (int64_t done = 0; done < info.frames; ++index) {
        int64_t got = in.read(frame.data(), instants);
        if (got == 0) break;
        if (got < instants) {  // the last, shorter frame: measure only what is there
            p.frameBytes = static_cast<int32_t>(got * info.channels * 2);
            proc.reconfigure(p);
        }
        const uint32_t power = proc.level(frame.data());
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

int Vad(const Args &args) {
    NeedPositional(args, 1, 1, "vad needs IN");
    const std::string &inPath = args.positional[0];
    const bool csv = args.has("csv");
    InputFile in(inPath);
    const FileInfo info = in.info();
    const int frameMs = FrameMs(args);
    const int instants = FrameInstants(info.rate, frameMs);
    AudProcParams p = FrameParams(2, instants * info.channels * 2, 1);  // the detector takes every channel's samples
    Processor proc(p, inPath);
    std::vector<int16_t> frame(static_cast<size_t>(instants) * info.channels);
    std::vector<uint8_t> speech;
    if (csv) std::printf("frame,start_s,power,speech\n");
    Progress progress("vad " + inPath, info.frames, info.rate, csv);
    for (int64_t done = 0; done < info.frames;) {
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
    if (csv) return 0;
    progress.finish();
    std::printf("%s (%s), %d ms frames\n%10s %10s %10s\n", inPath.c_str(), Describe(info).c_str(), frameMs,
                "start s", "end s", "length s");
    const double frameS = frameMs / 1000.0, totalS = static_cast<double>(info.frames) / info.rate;
    size_t speechFrames = 0;
    for (size_t i = 0; i < speech.size();) {
        if (!speech[i]) {
            ++i;
            continue;
        }
        size_t j = i;
        while (j < speech.size() && speech[j]) ++j;
        speechFrames += j - i;
        const double start = i * frameS, end = std::min(j * frameS, totalS);
        std::printf("%10s %10s %10s\n", Seconds(start).c_str(), Seconds(end).c_str(), Seconds(end - start).c_str());
        i = j;
    }
    std::printf("speech in %zu of %zu frames (%.1f %%)\n", speechFrames, speech.size(),
                speech.empty() ? 0.0 : 100.0 * speechFrames / speech.size());
    return 0;
}

// ---- split -------------------------------------------------------------------------

int Split(const Args &args) {
    NeedPositional(args, 2, 2, "split needs IN and OUTPREFIX");
    const std::string &inPath = args.positional[0], &prefix = args.positional[1];
    if (prefix.empty()) throw CliError("split: OUTPREFIX is empty (the files would be named -1.wav .. -4.wav)", true);
    InputFile in(inPath);
    const FileInfo info = in.info();
    if (info.channels != 4)
        throw CliError(inPath + ": has " + std::to_string(info.channels) + " channel(s); split takes four");
    const int instants = FrameInstants(info.rate, FrameMs(args));
    AudProcParams p = FrameParams(3, instants * 8, 4);
    Processor proc(p, inPath);
    std::vector<std::unique_ptr<OutputFile>> files;
    for (int k = 1; k <= 4; ++k)
        files.push_back(std::make_unique<OutputFile>(prefix + "-" + std::to_string(k) + ".wav", info.rate, 1, 16));
    std::vector<int16_t> frame(static_cast<size_t>(instants) * 4), planes(frame.size());
    const int32_t bytes = static_cast<int32_t>(frame.size() * 2);
    Progress progress("split " + inPath, info.frames, info.rate);
    for (int64_t done = 0; done < info.frames;) {
        int64_t got = in.read(frame.data(), instants);
        if (got == 0) break;
        done += got;
        const int32_t plane = proc.split(frame.data(), bytes, planes.data(), bytes) / 2;
        for (int k = 0; k < 4; ++k) files[k]->write(planes.data() + k * plane, got);
        progress.update(done);
    }
    for (auto &f : files) f->commit();
    progress.finish();
    std::printf("%s (%s) -> %s-1.wav .. %s-4.wav: %lld frames each\n", inPath.c_str(), Describe(info).c_str(),
                prefix.c_str(), prefix.c_str(), static_cast<long long>(info.frames));
    return 0;
}

// ---- mix -----------------------------------------------------------------------------

int MixCommand(const Args &args) {
    NeedPositional(args, 2, 1 + AUDMIX_MAX_CHANNELS, "mix needs OUTDIR and 1 to 32 inputs");
    MixPlan plan;
    plan.outDir = args.positional[0];
    plan.frameMs = FrameMs(args);
    const int bits = static_cast<int>(ParseInt("--bits", args.get("bits", "16"), 16, 32));
    if (bits != 16 && bits != 32) throw CliError("--bits: " + std::to_string(bits) + " is neither 16 nor 32", true);
    plan.wide = bits == 32;
    std::vector<std::string> paths(args.positional.begin() + 1, args.positional.end());
    const size_t n = paths.size();
    plan.weights.assign(n, 256);
    auto weights = args.options.find("weight");
    if (weights != args.options.end()) {
        if (plan.wide) throw CliError("--weight: the 32-bit mix (--bits 32) has no weights", true);
        for (const std::string &w : weights->second) {
            size_t eq = w.find('=');
            if (eq == std::string::npos) throw CliError("--weight: '" + w + "' is not N=W (e.g. 2=0.5)", true);
            long index = ParseInt("--weight", w.substr(0, eq), 1, static_cast<long>(n));
            double gain = ParseNumber("--weight", w.substr(eq + 1), -128.0, 32767.0 / 256.0);
            plan.weights[index - 1] = static_cast<int16_t>(std::lround(gain * 256.0));
        }
    }
    std::vector<int> rates;
    for (const std::string &path : paths) {
        // Every input is opened twice (its rate first, then the signal), which
        // standard input cannot be.
        if (path == "-") throw CliError("-: mix takes no input from standard input; name a file", true);
        InputFile probe(path);
        rates.push_back(probe.info().rate);
        plan.names.push_back(Stem(path));
    }
    plan.rate = args.has("rate") ? static_cast<int>(ParseInt("--rate", args.get("rate"), 1, 1000000)) : CommonRate(rates);
    MixCount(plan);  // refuse a bad --frame-ms or rate before the work
    for (size_t i = 0; i < n; ++i)
        if (!RatePairSupported(rates[i], plan.rate))
            throw CliError(paths[i] + ": no conversion from " + std::to_string(rates[i]) + " Hz to the common rate " +
                           std::to_string(plan.rate) + " Hz (choose another with --rate); supported pairs: " +
                           SupportedRatePairs());
    std::vector<std::vector<int16_t>> signals;
    for (const std::string &path : paths) signals.push_back(LoadMono(path, plan.rate, plan.frameMs));
    MixResult r = Mix(plan, std::move(signals));
    std::printf("%zu inputs mixed at %d Hz, %d-bit, %s s: %s", n, plan.rate, bits,
                Seconds(static_cast<double>(r.frames) / plan.rate).c_str(), r.total.c_str());
    for (const std::string &m : r.minus) std::printf(" %s", m.c_str());
    std::printf("\n");
    return 0;
}

// ---- demo --------------------------------------------------------------------------------

int Demo(const Args &args) {
    NeedPositional(args, 0, 1, "demo takes at most OUTDIR");
    const char *env = std::getenv("AUDPROC_DATA");
    const std::string dataDir = env && *env ? env : AUDPROC_DATA_DIR;
    const std::string outDir = args.positional.empty() ? "audproc-demo" : args.positional[0];
    const int frameMs = FrameMs(args);

    std::vector<std::string> paths;
    if (DIR *dir = opendir(dataDir.c_str())) {
        while (dirent *e = readdir(dir)) {
            std::string name = e->d_name;
            size_t dot = name.rfind('.');
            std::string ext = dot == std::string::npos ? "" : name.substr(dot);
            if (name[0] != '.' && (ext == ".wav" || ext == ".flac")) paths.push_back(dataDir + "/" + name);
        }
        closedir(dir);
    }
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
        plan.names.push_back(stem.substr(0, stem.find('-')));
    }
    plan.outDir = outDir;
    plan.rate = CommonRate(rates);
    plan.frameMs = frameMs;
    plan.weights.assign(paths.size(), 256);
    MixCount(plan);

    std::vector<std::vector<int16_t>> signals;
    std::vector<Detection> detections;
    for (const std::string &path : paths) {
        signals.push_back(LoadMono(path, plan.rate, frameMs));
        detections.push_back(Detect(signals.back(), plan.rate, frameMs, path));
    }
    MixResult mixed = Mix(plan, signals);

    std::printf("A conference of %zu participants at %d Hz in %d ms frames (recordings in %s):\n\n", paths.size(),
                plan.rate, frameMs, dataDir.c_str());
    std::printf("%-12s %-18s %8s %14s  %s\n", "participant", "recording", "speech", "speech level", "hears (mix-minus)");
    for (size_t i = 0; i < paths.size(); ++i) {
        const Detection &d = detections[i];
        size_t speechFrames = 0;
        double speechPower = 0;
        for (size_t f = 0; f < d.speech.size(); ++f)
            if (d.speech[f]) {
                ++speechFrames;
                speechPower += d.power[f];
            }
        char share[16];
        std::snprintf(share, sizeof share, "%.0f %%", d.speech.empty() ? 0.0 : 100.0 * speechFrames / d.speech.size());
        std::string level = speechFrames ? Db(PowerDb(speechPower / speechFrames)) + " dBFS" : "-";
        std::printf("%-12s %-18s %8s %14s  %s\n", plan.names[i].c_str(), Describe(infos[i]).c_str(), share,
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
    int32_t rc = AudProcGetVersion(text, sizeof text, &length);
    if (rc != 0) throw CliError("AudProcGetVersion refused: " + StatusText(rc));
    std::fwrite(text, 1, static_cast<size_t>(length), stdout);
    rc = AudMixGetVersion(text, sizeof text, &length);
    if (rc != 0) throw CliError("AudMixGetVersion refused: " + StatusText(rc));
    std::fwrite(text, 1, static_cast<size_t>(length), stdout);
    return 0;
}

}  // namespace cli
