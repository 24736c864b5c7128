// The streaming conversion behind convert and mix: an input file to any rate,
// layout and width, through the library where it has the conversion and
// libsoxr for the rest, with the delay of the library's filters taken out.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sound_file.h"

namespace cli {

// How a rate is reached: each stage from the rate before it to its own.
struct RouteStage {
    int rate;
    bool soxr; // libsoxr (very high quality) rather than the library
};
struct Route {
    int inRate = 0;
    bool oddInput = false;          // libsoxr first, to a rate the library goes on from
    std::vector<RouteStage> stages; // at least one library stage (layout and gains)
    std::string text() const;       // "22050 -> 32000 -> 16000", "16000 -(libsoxr)-> 44100"
    // A line saying what libsoxr does, or "" when the library does it all.
    std::string soxrNote(const std::string &what) const;
};
// The library where it reaches outRate (directly, or through one rate of its
// own, as 44100 Hz reaches 16000 Hz through 48000 Hz); an odd input rate
// brought by libsoxr to the nearest of the library's rates at or above it
// (48000 Hz above that) where the library goes on from there; else libsoxr
// all the way and the library at the output rate for layout and gains.
Route PlanRoute(int inRate, int outRate);

// Samples at full scale, with the times of the first and the last.
struct ClipCount {
    int64_t clipped = 0;
    double first = 0, last = 0;
    void add(double at);
    // Counts the full-scale samples of an interleaved block of 16-bit samples or 32-bit slots.
    void count(const void *samples, int64_t values, int bits, int64_t firstInstant, int channels, int rate);
    // "N samples of OUT at full scale (clipped?), the first at ..."
    std::string text(const std::string &what) const;
};

struct ConvertSpec {
    int outRate = 0, outChannels = 1, outBits = 16;
    int inGain = 16, outGain = 16;
    int frameMs = 20;
    bool frameGiven = true; // false: shorter frames where a conversion needs them
    bool raw = false;       // the frame-by-frame output as it comes, its delay kept
};

// A whole input file converted as it streams: pull() hands out the output
// (interleaved, 16-bit samples or 32-bit slots) until it has the input's
// length at the new rate.  Unless raw, the filters' delay is taken out and
// their tail flushed: output sample n is input time n to within one sample.
class Converter {
public:
    Converter(InputFile &in, const ConvertSpec &spec);
    ~Converter();
    Converter(const Converter &) = delete;
    Converter &operator=(const Converter &) = delete;
    // Up to maxInstants output instants into out; 0 at the end.
    int64_t pull(void *out, int64_t maxInstants);
    int64_t written() const { return written_; }
    int inBits() const { return inBits_; } // the width the library is given
    const Route &route() const { return route_; }
    const std::vector<std::string> &notes() const { return notes_; }
    const ClipCount &clips() const { return clips_; }
    // Input samples the input gain took past full scale.
    const ClipCount &gainClips() const;

private:
    int64_t length() const;
    struct Chain;
    ConvertSpec spec_;
    std::unique_ptr<Chain> chain_;
    int inRate_ = 0, inBits_ = 16;
    int64_t skip_ = 0, written_ = 0;
    size_t instantBytes_ = 0;
    Route route_;
    std::vector<std::string> notes_;
    ClipCount clips_;
};

// Number of sampling instants at outRate that cover inFrames at inRate.
int64_t ConvertedLength(int64_t inFrames, int inRate, int outRate);

// The rate a conference of inputs at these rates runs at: the highest of the
// library's output rates they are brought to.
int CommonRate(const std::vector<int> &rates);

} // namespace cli
