// audproc split: a four-channel file into four mono files (mode 3).
#include "commands.h"
#include "common_options.h"
#include "library.h"
#include "text_out.h"

namespace cli {

namespace {

// Adds nothing of its own to the shared options; the separate type is what its table's rows are
// bound to.
struct SplitOptions : CommonOptions, InputOptions, OutputOptions {};

const OptionTable<SplitOptions> &Table() {
    using O = SplitOptions;
    static const OptionTable<O> table = OutputRows<O>() + InputRows<O>() + CommonRows<O>();
    return table;
}

std::vector<const OptionInfo *> Options() { return Infos(Table()); }

// The output names and format are settled before the input is opened, and the input's channels are
// checked before any output is created.
int Run(const std::vector<std::string> &args) {
    std::vector<std::string> positional;
    const SplitOptions o = ParseOptions(Table(), args, &positional);
    ApplyCommon(o);
    NeedPositional(positional, 2, 2, "split needs IN and OUTPREFIX");
    const std::string &inPath = positional[0], &prefix = positional[1];
    if (prefix.empty()) throw CliError("OUTPREFIX is empty (the files would be named -1.wav .. -4.wav)", true);
    const int frameMs = static_cast<int>(*o.frameMs);
    OutputSpec spec = Output(o);
    if (spec.type.empty()) spec.type = "wav";
    // Gives null for a type it does not know; the text as typed then serves as extension, so that
    // the four names can still be formed.
    const FileType *type = FindFileType(spec.type);
    const std::string ext = type ? type->name : spec.type;
    std::vector<std::string> paths;
    for (int k = 1; k <= 4; ++k)
        paths.push_back(prefix + "-" + std::to_string(k) + "." + ext);
    // The four names are checked together, so a refusal for the last one comes before the first
    // file exists.
    CheckOutputs(paths, {inPath}, spec.noClobber);
    const OutputFormat format = ResolveOutputFormat(paths[0], spec, 16, 1);
    InputFile in(inPath, RawInput(o));
    const FileInfo info = in.info();
    if (info.channels != 4)
        throw CliError(inPath + ": has " + std::to_string(info.channels) + " channel(s); split takes four");
    const FrameChoice fc = ChooseFrame(info.rate, frameMs);
    if (!fc.note.empty()) Note(fc.note);
    const int instants = fc.instants;
    // The frame covers four interleaved channels of 16-bit samples.
    AudProcParams p = FrameParams(AUDPROC_MODE_SPLIT, FrameBytes(fc, 4, info.rate, frameMs), 4);
    Processor proc(p, inPath);
    std::vector<std::unique_ptr<OutputFile>> files;
    for (const std::string &path : paths)
        files.push_back(std::make_unique<OutputFile>(path, format, info.rate, 1, info.frames, spec.noClobber));
    NoteNarrowed(inPath, info);
    // frame holds the channels interleaved; planes has the same size and takes them one after
    // another.
    std::vector<int16_t> frame(static_cast<size_t>(instants) * 4), planes(frame.size());
    const int32_t bytes = static_cast<int32_t>(frame.size() * 2);
    Progress progress("split " + inPath, info.frames, info.rate);
    int64_t done = 0;
    for (;;) {
        const int64_t got = in.read(frame.data(), instants);
        if (got == 0) break;
        done += got;
        // split() returns the bytes of one plane, halved here into samples. With 320 instants,
        // bytes is 2560, a plane is 640 bytes and plane is 320, so channel k starts at k * 320.
        const int32_t plane = proc.split(frame.data(), bytes, planes.data(), bytes) / 2;
        // The library is given the full frame size even for a short last read, so the offsets stay
        // the same; only the got samples read are written.
        for (int k = 0; k < 4; ++k)
            files[k]->write(planes.data() + k * plane, got);
        progress.update(done);
    }
    // Committing waits until the whole input has been split, so an exception in the loop leaves
    // none of the four committed.
    for (auto &f : files)
        f->commit();
    progress.finish();
    if (!gQuiet)
        Out().print("%s (%s) -> %s .. %s: %s each\n", inPath.c_str(), Describe(info).c_str(), paths[0].c_str(),
                    paths[3].c_str(), Count(done, "frame", "frames").c_str());
    return 0;
}

} // namespace

// The null at the end means there is no extra help text.
const Command kSplit = {"split",
                        "IN OUTPREFIX",
                        "Splits a four-channel file into four mono files OUTPREFIX-1.wav .. OUTPREFIX-4.wav (mode 3; "
                        "another extension with --type).",
                        Options,
                        Run,
                        nullptr};

} // namespace cli
