// The mix behind mix and demo: mono sources at one rate into a total and one
// mix-minus per participant, frame by frame through a mixer instance.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "conversion.h"
#include "sound_file.h"

namespace cli {

// A mono signal at the conference's rate, frame by frame.
class MonoSource {
public:
    virtual ~MonoSource() = default;
    // Up to n samples; fewer (down to 0) only at the end.
    virtual int64_t pull(int16_t *dst, int64_t n) = 0;
    // The length it will have, for the progress line (0: not known).
    virtual int64_t expected() const = 0;
};

// An input file converted to mono at rate as it streams.
class FileSource : public MonoSource {
public:
    FileSource(std::unique_ptr<InputFile> in, int rate, int frameMs, bool frameGiven);
    int64_t pull(int16_t *dst, int64_t n) override;
    int64_t expected() const override;

private:
    std::unique_ptr<InputFile> in_;
    int rate_;
    std::unique_ptr<Converter> converter_;
};

// A signal held whole.
class VectorSource : public MonoSource {
public:
    explicit VectorSource(const std::vector<int16_t> &v) : v_(v) {}
    int64_t pull(int16_t *dst, int64_t n) override;
    int64_t expected() const override { return static_cast<int64_t>(v_.size()); }

private:
    const std::vector<int16_t> &v_;
    int64_t at_ = 0;
};

// Another source after delay samples of silence.
class DelayedSource : public MonoSource {
public:
    DelayedSource(std::unique_ptr<MonoSource> source, int64_t delay) : source_(std::move(source)), left_(delay) {}
    int64_t pull(int16_t *dst, int64_t n) override;
    int64_t expected() const override;

private:
    std::unique_ptr<MonoSource> source_;
    int64_t left_, delay_ = left_;
};

struct MixPlan {
    std::string outDir;
    int rate = 0;
    int frameMs = 20;
    bool wide = false; // mode 1 (32-bit, unweighted) instead of mode 0
    int channels = 1;  // of the files written: 2 holds the mix in both
    OutputFormat format;
    bool noClobber = false;
    std::vector<std::string> names;
    std::vector<int16_t> weights; // Q8, mode 0
};

// The names a plan's outputs get: OUTDIR/total.EXT, then OUTDIR/minus-NAME.EXT
// per participant, a name taken already getting the participant's number or
// the next free one.
std::vector<std::string> MixOutputs(const MixPlan &plan);

// Samples per participant in one mixer frame; refuses what the mixer does not take.
int MixCount(const MixPlan &plan);

struct MixResult {
    std::vector<std::string> outputs; // total first
    int64_t frames = 0;
};

// Streams: every source is read a frame at a time, so the memory it takes
// does not grow with the length of the inputs.  Clipping is reported per file.
MixResult Mix(const MixPlan &plan, const std::vector<MonoSource *> &sources);

} // namespace cli
