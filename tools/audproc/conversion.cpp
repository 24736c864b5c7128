// The streaming conversion behind convert and mix: the input file, at an odd
// rate through libsoxr, and one or two of the library's conversions, with the
// delay of their filters taken out and their tail flushed, so that output
// sample n is input time n.
#include "conversion.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <soxr.h>

#include "library.h"
#include "library_conversions.h"

namespace cli {

// ---- the route -------------------------------------------------------------------

namespace {

// The smallest of the library's output rates at or above rate (the highest above them all).
int OutRateAtOrAbove(int rate) {
    const std::vector<int> rates = LibraryOutRates();
    for (int r : rates)
        if (r >= rate) return r;
    return rates.back();
}

} // namespace

Route PlanRoute(int inRate, int outRate) {
    Route r;
    r.inRate = inRate;
    std::vector<int> way = LibraryWay(inRate, outRate);
    if (!way.empty()) {
        for (int rate : way)
            r.stages.push_back({rate, false});
        return r;
    }
    const int libRate = OutRateAtOrAbove(inRate);
    way = LibraryWay(libRate, outRate);
    if (!LibraryInRate(inRate) && !way.empty()) {
        r.oddInput = true;
        r.stages.push_back({libRate, true});
        for (int rate : way)
            r.stages.push_back({rate, false});
        return r;
    }
    r.stages = {{outRate, true}, {outRate, false}};
    return r;
}

std::string Route::text() const {
    std::string t = std::to_string(inRate);
    int last = inRate;
    for (const RouteStage &s : stages)
        if (s.rate != last) {
            t += " -> " + std::to_string(s.rate);
            last = s.rate;
        }
    return t;
}

std::string Route::soxrNote(const std::string &what) const {
    if (stages.empty() || !stages[0].soxr) return "";
    const std::string from = std::to_string(inRate) + " Hz";
    if (oddInput)
        return what + ": " + from + " is none of the library's rates: libsoxr (very high quality) brings it to " +
               std::to_string(stages[0].rate) + " Hz first";
    return what + ": the library has no conversion from " + from + " to " + std::to_string(stages[0].rate) +
           " Hz: libsoxr (very high quality) converts it";
}

int64_t ConvertedLength(int64_t inFrames, int inRate, int outRate) {
    if (inFrames > (INT64_MAX - inRate) / outRate) return INT64_MAX;
    return (inFrames * outRate + inRate / 2) / inRate;
}

int CommonRate(const std::vector<int> &rates) {
    int rate = 0;
    for (int r : rates)
        rate = std::max(rate, OutRateAtOrAbove(r));
    return rate;
}

// ---- clipping ------------------------------------------------------------------------

void ClipCount::add(double at) {
    if (clipped == 0) first = at;
    last = at;
    ++clipped;
}

void ClipCount::count(const void *samples, int64_t values, int bits, int64_t firstInstant, int channels, int rate) {
    for (int64_t k = 0; k < values; ++k) {
        bool full;
        if (bits == 32) { // a slot at full scale has its upper half at full scale
            const int32_t v = static_cast<const int32_t *>(samples)[k];
            full = v >= 0x7FFF0000 || v <= INT32_MIN + 0xFFFF;
        } else {
            const int16_t v = static_cast<const int16_t *>(samples)[k];
            full = v == INT16_MAX || v == INT16_MIN;
        }
        if (full) add(static_cast<double>(firstInstant + k / channels) / rate);
    }
}

std::string ClipCount::text(const std::string &what) const {
    char text[96];
    std::snprintf(text, sizeof text, " at full scale (clipped?), the first at %.3f s, the last at %.3f s", first, last);
    return Count(clipped, "sample", "samples") + " of " + what + text;
}

// ---- the blocks of a chain ------------------------------------------------------------

namespace {

// Every block of the chain hands on an endless stream: the signal, then
// silence (and with it the tail of every filter).  The top of the chain
// decides where the output ends.
class Block {
public:
    Block(int rate, int channels, int bits) : rate_(rate), channels_(channels), bits_(bits) {}
    virtual ~Block() = default;
    // Exactly instants sampling instants into dst.
    virtual void pull(void *dst, int64_t instants) = 0;
    int rate() const { return rate_; }
    int channels() const { return channels_; }
    int bits() const { return bits_; }
    size_t instantBytes() const { return static_cast<size_t>(channels_) * bits_ / 8; }

private:
    int rate_, channels_, bits_;
};

class SourceBlock : public Block {
public:
    SourceBlock(InputFile &in, int bits) : Block(in.info().rate, in.info().channels, bits), in_(in) {}
    void pull(void *dst, int64_t instants) override {
        if (ended_) {
            std::memset(dst, 0, static_cast<size_t>(instants) * instantBytes());
            return;
        }
        // read() zero-fills what the file no longer has.
        const int64_t got = bits() == 32 ? in_.read(static_cast<int32_t *>(dst), instants)
                                         : in_.read(static_cast<int16_t *>(dst), instants);
        frames_ += got;
        if (got < instants || (in_.trusted() && frames_ >= in_.info().frames)) ended_ = true;
    }
    bool ended() const { return ended_; }
    int64_t frames() const { return frames_; }

private:
    InputFile &in_;
    bool ended_ = false;
    int64_t frames_ = 0;
};

// What a block made and its reader has not taken yet.
class Fifo {
public:
    size_t size() const { return bytes_.size() - read_; }
    uint8_t *append(size_t n) {
        if (read_ > 0 && read_ >= bytes_.size() / 2) { // move the unread rest to the front now and then
            bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(read_));
            read_ = 0;
        }
        bytes_.resize(bytes_.size() + n);
        return bytes_.data() + bytes_.size() - n;
    }
    void shrink(size_t n) { bytes_.resize(bytes_.size() - n); }
    void take(void *dst, size_t n) {
        std::memcpy(dst, bytes_.data() + read_, n);
        read_ += n;
    }

private:
    std::vector<uint8_t> bytes_;
    size_t read_ = 0;
};

// libsoxr at very high quality, 16-bit in and out, no dither (the same input
// gives the same output).  Its output is aligned with its input.
class SoxrBlock : public Block {
public:
    SoxrBlock(std::unique_ptr<Block> up, int rate, const std::string &what)
        : Block(rate, up->channels(), 16), up_(std::move(up)) {
        soxr_error_t err = nullptr;
        const soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_INT16_I);
        soxr_io_spec_t ioSpec = io;
        ioSpec.flags |= SOXR_NO_DITHER;
        const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, 0);
        const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
        soxr_ = soxr_create(up_->rate(), rate, static_cast<unsigned>(channels()), &err, &ioSpec, &quality, &runtime);
        if (!soxr_ || err)
            throw CliError(what + ": libsoxr refused " + std::to_string(up_->rate()) + " Hz: " + (err ? err : "?"));
        chunk_ = std::max(64, up_->rate() / 100);
        in_.resize(static_cast<size_t>(chunk_) * channels());
    }
    ~SoxrBlock() override { soxr_delete(soxr_); }
    void pull(void *dst, int64_t instants) override {
        const size_t want = static_cast<size_t>(instants) * instantBytes();
        while (fifo_.size() < want) {
            up_->pull(in_.data(), chunk_);
            const size_t room = static_cast<size_t>(static_cast<double>(chunk_) * rate() / up_->rate()) + 64;
            uint8_t *out = fifo_.append(room * instantBytes());
            size_t used = 0, made = 0;
            soxr_error_t err = soxr_process(soxr_, in_.data(), static_cast<size_t>(chunk_), &used, out, room, &made);
            if (err) throw CliError(std::string("libsoxr: ") + err);
            fifo_.shrink((room - made) * instantBytes());
        }
        fifo_.take(dst, want);
    }

private:
    std::unique_ptr<Block> up_;
    soxr_t soxr_ = nullptr;
    int chunk_;
    std::vector<int16_t> in_;
    Fifo fifo_;
};

// One processor in mode 0: layout, gains and, between different rates, one
// of the library's conversions, a frame at a time.  Counts the input samples
// that its input gain takes past full scale.
class LibraryBlock : public Block {
public:
    LibraryBlock(std::unique_ptr<Block> up, int rate, int channels, int bits, int inGain, int outGain, int frameMs,
                 bool frameGiven, const std::string &what)
        : Block(rate, channels, bits), up_(std::move(up)), inGain_(inGain), outGain_(outGain) {
        AudProcParams p = ConversionParams(0, up_->rate(), up_->bits(), up_->channels(), rate, bits, channels);
        // Frames of a length nobody asked for are the longest that fit, up to
        // the default (a very high rate takes only short ones).
        if (!frameGiven) frameMs = std::max(1, std::min(frameMs, MaxFrameMs(p)));
        // A whole number of milliseconds fits every rate of the library but
        // 44100 Hz, whose converter carries its phase and takes any length.
        const int64_t instants = std::max<int64_t>(1,
                                                   std::llround(static_cast<double>(up_->rate()) * frameMs / 1000.0));
        const int64_t bytes = instants * static_cast<int64_t>(up_->instantBytes());
        if (bytes > INT32_MAX)
            throw CliError(what + ": --frame-ms: " + std::to_string(frameMs) + " ms is more than a frame holds", true);
        instants_ = static_cast<int>(instants);
        p.frameBytes = static_cast<int32_t>(bytes);
        proc_ = std::make_unique<Processor>(p, what, frameMs);
        in_.resize(static_cast<size_t>(bytes) / 4 + 1);
        const size_t outInstants = static_cast<size_t>(static_cast<int64_t>(instants_) * rate / up_->rate()) + 64;
        out_.resize(outInstants * instantBytes() / 4 + 1);
        factor_ = GainSteps()[static_cast<size_t>(inGain)].factor;
    }
    void pull(void *dst, int64_t instants) override {
        const size_t want = static_cast<size_t>(instants) * instantBytes();
        while (fifo_.size() < want) {
            up_->pull(in_.data(), instants_);
            if (inGain_ != AUDPROC_GAIN_UNITY && up_->bits() == 16) countGainClips();
            const int32_t bytes = proc_->convert(in_.data(), out_.data(), inGain_, outGain_);
            std::memcpy(fifo_.append(static_cast<size_t>(bytes)), out_.data(), static_cast<size_t>(bytes));
            pulled_ += instants_;
        }
        fifo_.take(dst, want);
    }
    const ClipCount &gainClips() const { return gainClips_; }

private:
    void countGainClips() {
        const int16_t *x = reinterpret_cast<const int16_t *>(in_.data());
        const int channels = up_->channels();
        for (int64_t k = 0; k < static_cast<int64_t>(instants_) * channels; ++k) {
            const int32_t v = x[k] * factor_ >> 6; // floored, as the library does before it saturates
            if (v > INT16_MAX || v < INT16_MIN)
                gainClips_.add(static_cast<double>(pulled_ + k / channels) / up_->rate());
        }
    }
    std::unique_ptr<Block> up_;
    std::unique_ptr<Processor> proc_;
    int inGain_, outGain_, instants_ = 0, factor_ = 64;
    int64_t pulled_ = 0;
    std::vector<int32_t> in_, out_; // 32-bit words: aligned for either sample width
    Fifo fifo_;
    ClipCount gainClips_;
};

} // namespace

struct Converter::Chain {
    SourceBlock *source = nullptr;
    LibraryBlock *gain = nullptr; // the stage that applies the input gain
    std::unique_ptr<Block> last;
};

Converter::Converter(InputFile &in, const ConvertSpec &spec) : spec_(spec), chain_(new Chain) {
    const FileInfo &info = in.info();
    inRate_ = info.rate;
    const std::string &what = in.path();
    route_ = PlanRoute(info.rate, spec.outRate);
    // Wider-than-16-bit integer stereo enters the library as 32-bit slots,
    // unless the output is 32-bit stereo too (a pair the library does not
    // convert), libsoxr comes first, or an input gain is asked for (which the
    // library applies to 16-bit input only).
    const bool slots = info.bits > 16 && !info.isFloat && info.channels == 2 && spec.outBits != 32 &&
                       !route_.stages[0].soxr && spec.inGain == AUDPROC_GAIN_UNITY;
    inBits_ = slots ? 32 : 16;
    auto source = std::make_unique<SourceBlock>(in, inBits_);
    chain_->source = source.get();
    std::unique_ptr<Block> block = std::move(source);
    const std::string note = route_.soxrNote(what);
    if (!note.empty()) notes_.push_back(note);
    size_t lastLibrary = 0;
    for (size_t k = 0; k < route_.stages.size(); ++k)
        if (!route_.stages[k].soxr) lastLibrary = k;
    double delay = 0;
    bool gainApplied = false;
    for (size_t k = 0; k < route_.stages.size(); ++k) {
        const RouteStage &stage = route_.stages[k];
        if (stage.soxr) {
            block = std::make_unique<SoxrBlock>(std::move(block), stage.rate, what);
            continue;
        }
        const bool lastStage = k == lastLibrary;
        // Mono as early as it can be; the output's layout at the end.
        const int channels = lastStage ? spec.outChannels : std::min(block->channels(), spec.outChannels);
        const int bits = lastStage ? spec.outBits : 16;
        delay += LibraryDelay(block->rate(), stage.rate);
        auto lib = std::make_unique<LibraryBlock>(
            std::move(block), stage.rate, channels, bits, gainApplied ? AUDPROC_GAIN_UNITY : spec.inGain,
            lastStage ? spec.outGain : AUDPROC_GAIN_UNITY, spec.frameMs, spec.frameGiven, what);
        if (!gainApplied) chain_->gain = lib.get();
        gainApplied = true;
        block = std::move(lib);
    }
    chain_->last = std::move(block);
    skip_ = spec.raw ? 0 : std::llround(delay * spec.outRate);
    instantBytes_ = static_cast<size_t>(spec.outChannels) * spec.outBits / 8;
}

Converter::~Converter() = default;

const ClipCount &Converter::gainClips() const { return chain_->gain->gainClips(); }

int64_t Converter::pull(void *out, int64_t maxInstants) {
    while (skip_ > 0) { // the filters' delay, once
        std::vector<uint8_t> drop(static_cast<size_t>(std::min<int64_t>(skip_, 4096)) * instantBytes_);
        const int64_t n = static_cast<int64_t>(drop.size() / instantBytes_);
        chain_->last->pull(drop.data(), n);
        skip_ -= n;
    }
    if (chain_->source->ended() && written_ >= length()) return 0;
    chain_->last->pull(out, maxInstants);
    int64_t n = maxInstants;
    // Whatever comes after the input's end at the new rate is not the input's.
    if (chain_->source->ended()) n = std::min(n, length() - written_);
    const int64_t from = written_;
    written_ += n;
    clips_.count(out, n * spec_.outChannels, spec_.outBits, from, spec_.outChannels, spec_.outRate);
    return n;
}

int64_t Converter::length() const { return ConvertedLength(chain_->source->frames(), inRate_, spec_.outRate); }

} // namespace cli
