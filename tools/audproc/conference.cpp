// The conference mix: a mixer instance fed frame by frame.
#include "conference.h"

#include <algorithm>

#include "audproc.h"
#include "library.h"

namespace cli {

// The converter keeps a reference to the input file. in_ is therefore declared before converter_,
// so that it is built first and destroyed last; keep that order.
FileSource::FileSource(std::unique_ptr<InputFile> in, int rate, int frameMs, bool frameGiven)
    : in_(std::move(in)), rate_(rate) {
    const FileInfo &info = in_->info();
    if (info.channels != 1 && info.channels != 2)
        throw CliError(in_->path() + ": has " + std::to_string(info.channels) +
                       " channels; only mono and stereo take part");
    // pull() passes its int16_t buffer straight to the converter, so the fields left at their
    // defaults here must mean 16-bit mono.
    ConvertSpec spec;
    spec.outRate = rate;
    spec.frameMs = frameMs;
    spec.frameGiven = frameGiven;
    converter_ = std::make_unique<Converter>(*in_, spec);
    for (const std::string &note : converter_->notes())
        Note(note);
}

int64_t FileSource::pull(int16_t *dst, int64_t n) { return converter_->pull(dst, n); }

int64_t FileSource::expected() const {
    // An untrusted frame count gives 0, meaning unknown. Otherwise 44100 frames at 44100 Hz count
    // as 16000 at 16000 Hz.
    return in_->trusted() ? ConvertedLength(in_->info().frames, in_->info().rate, rate_) : 0;
}

int64_t VectorSource::pull(int16_t *dst, int64_t n) {
    // Once at_ reaches the end, take is 0 and stays so. The vector is held by reference and must
    // outlive this source.
    const int64_t take = std::min<int64_t>(n, static_cast<int64_t>(v_.size()) - at_);
    std::copy(v_.begin() + at_, v_.begin() + at_ + take, dst);
    at_ += take;
    return take;
}

int64_t DelayedSource::pull(int16_t *dst, int64_t n) {
    // The silence may end inside a frame: with 100 samples left and n = 320, 100 zeros are
    // followed by 220 samples from the source. While the silence fills the request, the source is
    // not touched.
    const int64_t silent = std::min(n, left_);
    std::fill(dst, dst + silent, int16_t{0});
    left_ -= silent;
    return silent + (silent < n ? source_->pull(dst + silent, n - silent) : 0);
}

int64_t DelayedSource::expected() const {
    const int64_t e = source_->expected();
    // An unknown length stays unknown instead of becoming the delay alone. delay_ keeps the full
    // figure, since left_ counts down.
    return e > 0 ? e + delay_ : 0;
}

std::vector<std::string> MixOutputs(const MixPlan &plan) {
    const std::string ext = "." + plan.format.type->name;
    std::vector<std::string> outputs{plan.outDir + "/total" + ext};
    std::vector<std::string> taken;
    for (size_t i = 0; i < plan.names.size(); ++i) {
        std::string name = plan.names[i];
        // Participants count from 1, so a, a, a become a, a-2, a-3, while a, a-3, a end in a-4
        // because a-3 is taken. Output i + 1 belongs to name i, which Mix() relies on.
        for (size_t k = i + 1; std::find(taken.begin(), taken.end(), name) != taken.end(); ++k)
            name = plan.names[i] + "-" + std::to_string(k);
        taken.push_back(name);
        outputs.push_back(plan.outDir + "/minus-" + name + ext);
    }
    return outputs;
}

int MixCount(const MixPlan &plan) {
    // Mix() sizes its buffers by this count, so the limit is checked before they are allocated.
    const int count = FrameInstants(plan.rate, plan.frameMs);
    if (count > AUDMIX_MAX_COUNT)
        throw CliError("--frame-ms: " + std::to_string(plan.frameMs) + " ms is " + std::to_string(count) +
                           " samples at " + std::to_string(plan.rate) + " Hz; the mixer takes at most " +
                           std::to_string(AUDMIX_MAX_COUNT) + " per frame (" +
                           std::to_string(AUDMIX_MAX_COUNT * 1000 / plan.rate) + " ms)",
                       true);
    return count;
}

namespace {

// A mono frame into the files' layout: as it is, or twice (L = R).
template <typename T> const T *Layout(const T *mono, int64_t n, int channels, std::vector<T> &stereo) {
    // For stereo the result points into the caller's buffer, so it holds only until the next call
    // with that buffer.
    if (channels == 1) return mono;
    stereo.resize(static_cast<size_t>(n) * 2);
    for (int64_t k = 0; k < n; ++k)
        stereo[static_cast<size_t>(2 * k)] = stereo[static_cast<size_t>(2 * k + 1)] = mono[k];
    return stereo.data();
}

} // namespace

MixResult Mix(const MixPlan &plan, const std::vector<MonoSource *> &sources) {
    const size_t n = sources.size();
    // The pointer arrays below have AUDMIX_MAX_CHANNELS slots, so a larger n would write past
    // them.
    if (n == 0 || n > AUDMIX_MAX_CHANNELS)
        throw CliError("the mixer takes 1 to " + std::to_string(AUDMIX_MAX_CHANNELS) + " inputs", true);
    const int count = MixCount(plan);

    // Mode 1 takes 32-bit samples: each 16-bit sample is raised by 16 bits less
    // the headroom that n participants need, so the exact sum never clips.
    int headroom = 0;
    // The smallest power of two that covers n: 1 input needs 0 bits, 2 need 1, 3 need 2 and 5 need
    // 3.
    while ((size_t{1} << headroom) < n)
        ++headroom;

    MakeDirectory(plan.outDir);
    const int bits = plan.wide ? 32 : 16;
    MixResult result;
    result.outputs = MixOutputs(plan);
    std::vector<std::unique_ptr<OutputFile>> files;
    for (const std::string &path : result.outputs)
        files.push_back(std::make_unique<OutputFile>(path, plan.format, plan.rate, plan.channels, -1, plan.noClobber));

    std::vector<std::vector<int16_t>> in(n, std::vector<int16_t>(count));
    std::vector<std::vector<int32_t>> wide(plan.wide ? n : 0, std::vector<int32_t>(count));
    std::vector<std::vector<int32_t>> out(n + 1, std::vector<int32_t>(count)); // room for either width
    std::vector<AudMixInput> inputs(n);
    std::vector<AudMixOutput> outputs(n + 1);
    AudMixInput *inputPtrs[AUDMIX_MAX_CHANNELS] = {};
    AudMixOutput *outputPtrs[AUDMIX_MAX_CHANNELS] = {};
    // Slot 0 is the total and slot i + 1 the mix without participant i, in step with files and
    // clips. The mixer gets raw pointers into these vectors, so they must not be resized from here
    // on.
    for (size_t i = 0; i <= n; ++i)
        outputs[i].samples = out[i].data();
    for (size_t i = 0; i < n; ++i) {
        // plan.weights is read only in mode 0 and then needs an entry per source.
        inputs[i].weight = static_cast<uint16_t>(plan.wide ? AUDMIX_WEIGHT_UNITY : plan.weights[i]);
        inputs[i].samples = plan.wide ? static_cast<const void *>(wide[i].data()) : in[i].data();
        inputPtrs[i] = &inputs[i];
        outputPtrs[i] = &outputs[i + 1];
    }
    AudMixFrame frame{};
    frame.mode = plan.wide ? AUDMIX_MODE_32 : AUDMIX_MODE_16;
    frame.inputs = inputPtrs;
    frame.outputs = outputPtrs;
    frame.total = &outputs[0];
    // Shifting a 32-bit 1 by 32 is undefined, hence the separate case. Three inputs give binary
    // 111.
    frame.activeMask = n == 32 ? 0xFFFFFFFFu : (1u << n) - 1;
    frame.count = static_cast<uint32_t>(count);

    Mixer mixer;
    int64_t longest = 0;
    for (const MonoSource *source : sources)
        longest = std::max(longest, source->expected());
    Progress progress("mix", longest, plan.rate);
    std::vector<ClipCount> clips(n + 1);
    std::vector<bool> done(n, false);
    std::vector<int16_t> stereo16;
    std::vector<int32_t> stereo32;
    int64_t at = 0;
    for (;;) {
        int64_t keep = 0; // the longest input decides the length
        for (size_t i = 0; i < n; ++i) {
            // A source that has come up short is not pulled again.
            const int64_t got = done[i] ? 0 : sources[i]->pull(in[i].data(), count);
            if (got < count) done[i] = true; // the shorter ones fall silent
            // The mixer reads whole frames, so without the zeros the previous frame's samples
            // would be heard again.
            std::fill(in[i].begin() + got, in[i].end(), 0);
            keep = std::max(keep, got);
            if (plan.wide)
                for (int k = 0; k < count; ++k)
                    wide[i][k] = in[i][k] * (1 << (16 - headroom));
        }
        // Reached when the longest input ends exactly on a frame boundary: 640 samples at 320 a
        // frame make two full rounds and an empty third.
        if (keep == 0) break;
        mixer.process(frame);
        for (size_t i = 0; i <= n; ++i) {
            // Counted as written: a stereo file holds every sample twice.
            if (plan.wide) {
                const int32_t *samples = Layout(out[i].data(), keep, plan.channels, stereo32);
                files[i]->write(samples, keep);
                clips[i].count(samples, keep * plan.channels, bits, at, plan.channels, plan.rate);
            } else {
                // In mode 0 the mixer's 16-bit results lie in the 32-bit buffers, so they are read
                // back as int16_t.
                const int16_t *samples = Layout(reinterpret_cast<const int16_t *>(out[i].data()), keep, plan.channels,
                                                stereo16);
                files[i]->write(samples, keep);
                clips[i].count(samples, keep * plan.channels, bits, at, plan.channels, plan.rate);
            }
        }
        at += keep;
        progress.update(at);
        // keep is the largest count, so a short one means that every source has ended.
        if (keep < count) break;
    }
    progress.finish();
    // Committing waits until all the files are written, so an error thrown while streaming leaves
    // none of them committed.
    for (auto &file : files)
        file->commit();
    result.frames = at;
    for (size_t i = 0; i <= n; ++i)
        if (clips[i].clipped) Warn(clips[i].text(result.outputs[i]));
    return result;
}

} // namespace cli
