// The streaming conversion behind convert and mix: the input file, at an odd
// rate first through libsoxr to a rate of the library's, then one or two of the
// library's conversions, with the delay of their filters taken out and their
// tail flushed, so that output sample n is input time n.
#include "cli.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <soxr.h>

namespace cli {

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
        if (got < instants || frames_ >= in_.info().frames) ended_ = true;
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
// of the library's conversions, a frame at a time.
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
        instants_ = std::max(1, static_cast<int>(std::lround(static_cast<double>(up_->rate()) * frameMs / 1000.0)));
        p.frameBytes = instants_ * static_cast<int>(up_->instantBytes());
        proc_ = std::make_unique<Processor>(p, what, frameMs);
        in_.resize(static_cast<size_t>(instants_) * up_->instantBytes() / 4 + 1);
        const size_t outInstants = static_cast<size_t>(instants_) * rate / up_->rate() + 64;
        out_.resize(outInstants * instantBytes() / 4 + 1);
    }
    void pull(void *dst, int64_t instants) override {
        const size_t want = static_cast<size_t>(instants) * instantBytes();
        while (fifo_.size() < want) {
            up_->pull(in_.data(), instants_);
            const int32_t bytes = proc_->convert(in_.data(), out_.data(), inGain_, outGain_);
            std::memcpy(fifo_.append(static_cast<size_t>(bytes)), out_.data(), static_cast<size_t>(bytes));
        }
        fifo_.take(dst, want);
    }

private:
    std::unique_ptr<Block> up_;
    std::unique_ptr<Processor> proc_;
    int inGain_, outGain_, instants_ = 0;
    std::vector<int32_t> in_, out_; // 32-bit words: aligned for either sample width
    Fifo fifo_;
};

const int kLibraryInRates[] = {8000, 16000, 32000, 44100, 48000};
const int kLibraryOutRates[] = {8000, 16000, 32000, 48000};

bool IsIn(const int *begin, const int *end, int rate) { return std::find(begin, end, rate) != end; }

} // namespace

bool LibraryOutRate(int rate) { return IsIn(std::begin(kLibraryOutRates), std::end(kLibraryOutRates), rate); }
bool LibraryInRate(int rate) { return IsIn(std::begin(kLibraryInRates), std::end(kLibraryInRates), rate); }

int LibraryRateFor(int rate) {
    if (LibraryInRate(rate)) return rate;
    for (int r : kLibraryOutRates)
        if (r >= rate) return r;
    return 48000;
}

std::vector<int> LibraryRoute(int inRate, int outRate) {
    if (inRate == outRate) return {inRate};
    if (RatePairSupported(inRate, outRate)) return {inRate, outRate};
    if (inRate == 44100 && LibraryOutRate(outRate)) return {44100, 48000, outRate};
    return {};
}

double LibraryDelay(int inRate, int outRate) {
    if (inRate == outRate) return 0;
    // The filters are symmetric: their delay is half their length, at the
    // rate they run at (the higher of the two for the L/M = 2/3 and 3/2
    // pairs, L times the input rate for the others), and one sample more
    // for where the kernels take their newest sample.
    if (inRate == 44100) return 10.0 / 44100; // 20 taps
    const int lo = std::min(inRate, outRate), hi = std::max(inRate, outRate);
    if (hi * 2 == lo * 3) return 30.0 / (hi * 2.0); // 60 taps at twice the higher rate
    return 56.5 / hi;                               // 112 taps at the higher rate
}

std::string RouteText(const std::vector<int> &route) {
    std::string text;
    for (int r : route)
        text += (text.empty() ? "" : " -> ") + std::to_string(r);
    return text;
}

struct Converter::Chain {
    SourceBlock *source = nullptr;
    std::unique_ptr<Block> last;
};

Converter::Converter(InputFile &in, const ConvertSpec &spec) : spec_(spec), chain_(new Chain) {
    const FileInfo &info = in.info();
    inRate_ = info.rate;
    const std::string &what = in.path();
    // 32-bit (and wider-than-16-bit) stereo input enters as 32-bit slots,
    // except where the output is 32-bit stereo too (a pair the library does
    // not convert) or libsoxr comes first.
    const int libRate = spec.outRate == info.rate ? info.rate : LibraryRateFor(info.rate);
    const bool soxr = libRate != info.rate;
    const bool slots = info.bits > 16 && !info.isFloat && info.channels == 2 && spec.outBits != 32 && !soxr;
    inBits_ = slots ? 32 : 16;
    auto source = std::make_unique<SourceBlock>(in, inBits_);
    chain_->source = source.get();
    std::unique_ptr<Block> block = std::move(source);
    if (soxr) {
        block = std::make_unique<SoxrBlock>(std::move(block), libRate, what);
        notes_.push_back(what + ": " + std::to_string(info.rate) +
                         " Hz is none of the library's rates: libsoxr (very high quality) brings it to " +
                         std::to_string(libRate) + " Hz first");
    }
    std::vector<int> lib = LibraryRoute(libRate, spec.outRate);
    if (lib.empty())
        throw CliError(what + ": no conversion from " + std::to_string(info.rate) + " Hz to " +
                       std::to_string(spec.outRate) +
                       " Hz; the output rate is the input's or one of 8000, 16000, 32000 and 48000 Hz");
    route_ = lib;
    if (soxr) route_.insert(route_.begin(), info.rate);
    if (lib.size() == 1) lib.push_back(lib[0]); // one processor for layout and gains
    double delay = 0;
    for (size_t k = 1; k < lib.size(); ++k) {
        const bool firstStage = k == 1, lastStage = k + 1 == lib.size();
        // Mono as early as it can be; the output's layout at the end.
        const int channels = lastStage ? spec.outChannels : std::min(block->channels(), spec.outChannels);
        const int bits = lastStage ? spec.outBits : 16;
        delay += LibraryDelay(block->rate(), lib[k]);
        block = std::make_unique<LibraryBlock>(std::move(block), lib[k], channels, bits, firstStage ? spec.inGain : 16,
                                               lastStage ? spec.outGain : 16, spec.frameMs, spec.frameGiven, what);
    }
    chain_->last = std::move(block);
    skip_ = spec.raw ? 0 : std::llround(delay * spec.outRate);
    instantBytes_ = static_cast<size_t>(spec.outChannels) * spec.outBits / 8;
}

Converter::~Converter() = default;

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

void ClipCount::count(const void *samples, int64_t values, int bits, int64_t firstInstant, int channels, int rate) {
    for (int64_t k = 0; k < values; ++k) {
        bool full;
        if (bits == 32) {
            const int32_t v = static_cast<const int32_t *>(samples)[k];
            full = v >= 0x7FFF0000 || v <= INT32_MIN + 0xFFFF;
        } else {
            const int16_t v = static_cast<const int16_t *>(samples)[k];
            full = v == INT16_MAX || v == INT16_MIN;
        }
        if (!full) continue;
        const double at = static_cast<double>(firstInstant + k / channels) / rate;
        if (clipped == 0) first = at;
        last = at;
        ++clipped;
    }
}

std::string ClipCount::warning(const std::string &path) const {
    char text[160];
    std::snprintf(text, sizeof text,
                  "warning: %lld samples of %s at full scale (clipped?), the first at %.3f s, the last at %.3f s",
                  static_cast<long long>(clipped), path.c_str(), first, last);
    return text;
}

int MaxFrameMs(const AudProcParams &params) {
    const int instantBytes = params.inChannels * params.inBits / 8;
    auto opens = [&](int ms) {
        AudProcParams p = params;
        p.frameBytes = static_cast<int>(std::lround(static_cast<double>(p.inRate) * ms / 1000.0)) * instantBytes;
        AudProcInstance *instance = nullptr;
        if (AudProcOpen(&instance, &p) != 0) return false;
        AudProcClose(instance);
        return true;
    };
    int lo = 0, hi = 1000; // opens(lo) (or lo 0), and not above hi
    if (opens(hi)) return hi;
    while (hi - lo > 1) {
        const int mid = (lo + hi) / 2;
        (opens(mid) ? lo : hi) = mid;
    }
    return lo;
}

} // namespace cli
