// Drives the processor family through the public header with random
// configurations, frames, gains and result records: open, any number of
// set-params / process / get-status calls, close.  Nothing may crash, and
// what the library reports must stay inside the buffers it was given.
// Beside it, every variant of the gain, power and detector kernels and every
// kernel set of the converter that this processor can run (the registry)
// gets the same frames as the lowest tier's and must give the same results,
// bytes and state.  Most frames are short.
#include <audproc.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <vector>

#include "kernel_registry.h"
#include "mem_arena.h"
#include "resample.h"
#include "resample_rates.h"
#include "speech_excit.h"

namespace {

// Every frame size the fuzzer asks for fits these buffers, so whatever the
// library reads or writes for an accepted configuration lies inside them.
constexpr int32_t kMaxFrameBytes = 65536;

class Reader {
public:
    Reader(const uint8_t *data, size_t size) : data_(data), size_(size) {}
    bool empty() const { return pos_ >= size_; }
    uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    uint32_t Word() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v = v << 8 | Byte();
        return v;
    }
    int32_t Int() { return static_cast<int32_t>(Word()); }
    template <size_t N> int32_t PickOrRandom(const int32_t (&set)[N]) {
        const uint8_t choice = Byte();
        if (choice < 224) return set[choice % N];
        return Int();
    }
    int32_t Bounded(int32_t lo, int32_t hi) { // lo..hi inclusive
        return lo + static_cast<int32_t>(Word() % static_cast<uint32_t>(hi - lo + 1));
    }

private:
    const uint8_t *data_;
    size_t size_;
    size_t pos_ = 0;
};

// The converter's rates (resample_rates.h).
const auto &kInRates = kResampleInRates;
const auto &kOutRates = kResampleOutRates;
const int32_t kBits[] = {16, 32};
const int32_t kChannels[] = {1, 2};
const int32_t kModes[] = {0, 0, 0, 1, 2, 3};

AudProcParams RandomParams(Reader &r) {
    AudProcParams p{};
    p.reserved = r.Word();
    p.mode = r.PickOrRandom(kModes);
    // Mostly a few hundred bytes of any size or whole 5, 10 or 20 ms frames
    // of some layout; now and then larger frames, up to the largest.
    const uint8_t sizeKind = r.Byte();
    const int32_t frames[] = {80, 160, 320, 441, 480, 882, 960, 1764, 1920};
    if (sizeKind < 80) {
        p.frameBytes = frames[r.Byte() % 9];
    } else if (sizeKind < 244) {
        p.frameBytes = r.Bounded(-64, 512);
    } else if (sizeKind < 254) {
        p.frameBytes = frames[r.Byte() % 9] * (2 << (r.Byte() % 3));
    } else {
        p.frameBytes = r.Bounded(-64, kMaxFrameBytes);
    }
    p.inRate = r.PickOrRandom(kInRates);
    p.inBits = r.PickOrRandom(kBits);
    p.inChannels = r.PickOrRandom(kChannels);
    p.outRate = r.PickOrRandom(kOutRates);
    p.outBits = r.PickOrRandom(kBits);
    p.outChannels = r.PickOrRandom(kChannels);
    return p;
}

void Check(bool ok) {
    if (!ok) std::abort();
}

void CheckStatus(AudProcInstance *instance, const AudProcParams &p) {
    AudProcStatus s{};
    s.reserved = 0x5EEDu;
    Check(AudProcGetStatus(instance, &s) == 0);
    Check(s.reserved == 0x5EEDu && s.mode == p.mode && s.frameBytes == p.frameBytes && s.inRate == p.inRate &&
          s.inBits == p.inBits && s.inChannels == p.inChannels && s.outRate == p.outRate && s.outBits == p.outBits &&
          s.outChannels == p.outChannels);
}

// The input buffer of one fuzz input: the input's bytes repeated, filled
// only as far as the frames reach (a whole buffer per input would cost more
// than most frames).  The memory is the same for every input.
class InputBuffer {
public:
    InputBuffer(const uint8_t *data, size_t size) : data_(data), size_(size), words_(Memory()) {}
    // The first `bytes` bytes (at most the whole buffer) hold their values.
    int32_t *Ready(size_t bytes) {
        uint8_t *b = reinterpret_cast<uint8_t *>(words_.data());
        const size_t upTo = bytes < words_.size() * 4 ? bytes : words_.size() * 4;
        if (size_ == 0 && filled_ < upTo) std::memset(b + filled_, 0, upTo - filled_), filled_ = upTo;
        if (filled_ < size_ && filled_ < upTo) {
            const size_t n = (size_ < upTo ? size_ : upTo) - filled_;
            std::memcpy(b + filled_, data_ + filled_, n);
            filled_ += n;
        }
        // Byte i is byte i - k * size_ for any k: copy whole periods already
        // in place, twice as many each time.
        while (filled_ < upTo) {
            const size_t period = filled_ / size_ * size_;
            const size_t n = period < upTo - filled_ ? period : upTo - filled_;
            std::memcpy(b + filled_, b + filled_ - period, n);
            filled_ += n;
        }
        return words_.data();
    }
    size_t words() const { return words_.size(); }

private:
    static std::vector<int32_t> &Memory() {
        static std::vector<int32_t> memory(kMaxFrameBytes / 4 + 16);
        return memory;
    }
    const uint8_t *data_;
    size_t size_;
    std::vector<int32_t> &words_;
    size_t filled_ = 0;
};

void Process(Reader &r, AudProcInstance *instance, int32_t frameBytes, InputBuffer &inBuffer,
             std::vector<int32_t> &out) {
    // The library reads no more than the configured frame.  Fresh values at
    // a random place of it; the rest keeps what earlier calls left.
    const size_t reach = (frameBytes > 256 ? static_cast<size_t>(frameBytes) : 256) + 64;
    int32_t *in = inBuffer.Ready(reach);
    const size_t words = reach / 4 < inBuffer.words() ? reach / 4 : inBuffer.words();
    const size_t at = r.Word() % (words - 16);
    for (size_t i = 0; i < 16; ++i)
        in[at + i] = r.Int();
    AudProcInput input{};
    input.inBuffer = in;
    input.outBuffer = out.data();
    input.inBufferBytes = r.Byte() < 200 ? kMaxFrameBytes : r.Int();
    input.outBufferBytes = r.Byte() < 200 ? kMaxFrameBytes : r.Int();
    input.inGain = r.Byte() < 220 ? r.Bounded(0, 31) : r.Int();
    input.outGain = r.Byte() < 220 ? r.Bounded(0, 31) : r.Int();
    AudProcLevelResult level{0, r.Byte() < 200 ? 1 : r.Int(), 0};
    AudProcSpeechResult speech{0, r.Byte() < 200 ? 2 : r.Int(), 0, 0};
    AudProcOutput output{};
    output.producedBytes = -1;
    const uint8_t result = r.Byte() % 4;
    output.result = result == 0 ? nullptr : result == 1 ? static_cast<void *>(&level) : static_cast<void *>(&speech);
    if (r.Byte() == 0) input.outBuffer = nullptr;
    const int32_t code = AudProcess(instance, &input, &output);
    if (code == 0) {
        Check(output.producedBytes == -1 ||
              (output.producedBytes >= 0 && output.producedBytes <= static_cast<int32_t>(out.size() * 4)));
        if (output.result == &speech && speech.type == 2) Check(speech.speech == 0 || speech.speech == 1);
    } else {
        Check(output.producedBytes == -1);
    }
}

template <typename Fn> std::vector<AudKernelVariant<Fn>> Runnable(Fn (*select)(const AudKernelTierRow &)) {
    std::vector<AudKernelVariant<Fn>> list;
    for (const auto &v : AudKernelVariants(select))
        if (AudKernelRunsHere(v)) list.push_back(v);
    return list;
}

// The kernels of every tier on the same frames.  The detectors of all
// variants live through one fuzz input and see the same sequence of frames.
class TierCompare {
public:
    TierCompare() : gains_(Gains()), powers_(Powers()), speech_(Detectors()) {}
    ~TierCompare() {
        for (SpeechExcitInstance *d : detectors_)
            SpeechExcitClose(d);
        if (arena_ != nullptr) MemArenaDestroy(arena_);
        for (Converter &c : converters_) {
            ResampleClose(c.instance);
            MemArenaDestroy(c.arena);
        }
    }
    TierCompare(const TierCompare &) = delete;
    TierCompare &operator=(const TierCompare &) = delete;

    // One frame of the input buffer, at a random offset (any byte, so also
    // misaligned for 16-bit values) and of a random length.
    void Frame(Reader &r, InputBuffer &buffer) {
        const size_t offset = r.Byte() % 64;
        const int32_t maxSamples = 4096;
        const int32_t n = r.Byte() < 224 ? static_cast<int32_t>(r.Byte() % 100) : r.Bounded(0, maxSamples);
        const uint8_t kind = r.Byte() % 4;
        if (kind == 3) {
            Convert(r, buffer, offset & ~size_t{1});
            return;
        }
        // A detector's frame has up to maxSamples samples.
        const size_t reach = offset + 2 * static_cast<size_t>(kind == 2 ? maxSamples : n) + kGuardBytes;
        const uint8_t *base = reinterpret_cast<const uint8_t *>(buffer.Ready(reach));
        if (kind == 0) Gain(r, base + offset, n);
        if (kind == 1) Power(r, base + offset, n);
        if (kind == 2) Speech(r, base + offset);
    }

private:
    static constexpr size_t kGuardBytes = 64;

    void Gain(Reader &r, const uint8_t *frame, int32_t n) {
        const uint8_t pick = r.Byte();
        const int32_t index = pick < 240 ? pick % 32 : r.Int();
        const size_t bytes = 2 * static_cast<size_t>(n) + kGuardBytes;
        // 16-bit aligned at a random 16-bit offset within a 32-byte line.
        const size_t shift = 2 * (r.Byte() % 16);
        std::vector<uint8_t> want(bytes + 32), got(bytes + 32);
        std::memcpy(want.data() + shift, frame, bytes);
        const int32_t code = gains_[0].fn(reinterpret_cast<int16_t *>(want.data() + shift), n, index);
        for (size_t k = 1; k < gains_.size(); ++k) {
            std::fill(got.begin(), got.end(), 0);
            std::memcpy(got.data() + shift, frame, bytes);
            Check(gains_[k].fn(reinterpret_cast<int16_t *>(got.data() + shift), n, index) == code);
            Check(std::memcmp(got.data() + shift, want.data() + shift, bytes) == 0);
        }
    }

    void Power(Reader &r, const uint8_t *frame, int32_t n) {
        const int32_t bytes = r.Byte() < 200 ? 2 * n + (r.Byte() & 1) : r.Bounded(-16, 2 * n + 1);
        const int16_t *samples = reinterpret_cast<const int16_t *>(frame);
        uint32_t want = 0xDEADBEEFu;
        const uint32_t result = powers_[0].fn(samples, &want, bytes);
        Check(result == want);
        for (size_t k = 1; k < powers_.size(); ++k) {
            uint32_t got = 0x5EEDu;
            Check(powers_[k].fn(samples, &got, bytes) == result && got == result);
        }
    }

    void Speech(Reader &r, const uint8_t *frame) {
        if (detectors_.empty()) {
            const MemArenaConfig config{static_cast<int32_t>(512 * (speech_.size() + 1))};
            if (MemArenaCreate(&arena_, &config) != 0) return;
            const int32_t samples = r.Byte() < 200 ? r.Bounded(0, 2048) : r.Bounded(-8, 4096);
            for (size_t k = 0; k < speech_.size(); ++k) {
                SpeechExcitInstance *d = nullptr;
                Check(SpeechExcitOpen(&d, samples, arena_) == 0);
                detectors_.push_back(d);
            }
        }
        const int16_t *samples = reinterpret_cast<const int16_t *>(frame);
        uint32_t want = 0;
        const int32_t decision = speech_[0].fn(detectors_[0], samples, &want);
        const SpeechExcitInstance &ref = *detectors_[0];
        for (size_t k = 1; k < speech_.size(); ++k) {
            uint32_t got = 0;
            Check(speech_[k].fn(detectors_[k], samples, &got) == decision && got == want);
            const SpeechExcitInstance &d = *detectors_[k];
            Check(d.startupFrames == ref.startupFrames && d.onsetCount == ref.onsetCount &&
                  d.noiseFloor == ref.noiseFloor && d.lastDecision == ref.lastDecision &&
                  d.quietFrames == ref.quietFrames &&
                  std::memcmp(d.floorHistory, ref.floorHistory, sizeof d.floorHistory) == 0);
        }
    }

    // The converter with the kernels of two tiers: the lowest tier's set and
    // one more, chosen by the input (over many inputs, every set meets every
    // kind of frame).  Both converters are opened alike when the input first
    // converts and get every frame; the outputs, their count, the bytes after
    // them and the carried state must be the lowest set's.
    struct Converter {
        MemArena *arena = nullptr;
        ResampleInstance *instance = nullptr;
        std::vector<int16_t> dst;
    };

    void Convert(Reader &r, InputBuffer &buffer, size_t offset) {
        if (converters_.empty()) {
            channels_ = 1 + r.Byte() % 2;
            const int32_t inRate = kInRates[r.Byte() % std::size(kInRates)];
            const int32_t outRate = kOutRates[r.Byte() % std::size(kOutRates)];
            // Mostly a few samples or 5 to 20 ms, now and then any length up
            // to past the largest frame.
            const uint8_t size = r.Byte();
            int32_t samples = size < 208   ? r.Bounded(0, 48)
                              : size < 248 ? inRate / (50 << (r.Byte() % 3))
                                           : r.Bounded(0, 6300);
            const ResampleParams params{samples * channels_, inRate, outRate, channels_};
            std::vector<size_t> sets = {0};
            if (resample_.size() > 1) sets.push_back(1 + r.Byte() % (resample_.size() - 1));
            int32_t first = 0;
            for (size_t k : sets) {
                Converter c;
                const MemArenaConfig config{40000};
                Check(MemArenaCreate(&c.arena, &config) == 0);
                const int32_t code = ResampleOpen(&c.instance, &params, c.arena);
                Check(converters_.empty() || code == first);
                first = code;
                if (code == 0) {
                    ResampleSelectKernels(c.instance, *resample_[k].fn);
                    const int32_t most = ResampleMaxOutput(c.instance, channels_);
                    c.dst.assign(static_cast<size_t>(most < 65536 ? most : 0) + kGuardBytes, 0x5A5A);
                }
                converters_.push_back(std::move(c));
            }
            converting_ = first == 0;
        }
        if (!converting_) return;
        const size_t reach = offset + 2 * static_cast<size_t>(converters_[0].instance->frameSamples);
        const uint8_t *frame = reinterpret_cast<const uint8_t *>(buffer.Ready(reach)) + offset;
        const ResampleBuffers buffers{reinterpret_cast<const int16_t *>(frame), nullptr};
        int32_t firstCode = 0, firstCount = 0;
        for (size_t k = 0; k < converters_.size(); ++k) {
            Converter &c = converters_[k];
            ResampleBuffers b = buffers;
            b.dst = c.dst.data();
            int32_t count = -1;
            const int32_t code = channels_ == 1 ? ResampleProcMono(c.instance, &b, &count)
                                                : ResampleProcSt(c.instance, &b, &count);
            if (k == 0) {
                firstCode = code, firstCount = count;
                continue;
            }
            const Converter &ref = converters_[0];
            Check(code == firstCode && count == firstCount && c.dst == ref.dst);
            Check(c.instance->phase == ref.instance->phase && c.instance->produced == ref.instance->produced &&
                  std::memcmp(c.instance->history, ref.instance->history, sizeof c.instance->history) == 0);
        }
    }

    // The registry's lists, made once.
    static const std::vector<AudKernelVariant<AudProcGainFn>> &Gains() {
        static const auto list = Runnable(AudKernelGain);
        return list;
    }
    static const std::vector<AudKernelVariant<AudProcPowerFn>> &Powers() {
        static const auto list = Runnable(AudKernelPower);
        return list;
    }
    static const std::vector<AudKernelVariant<SpeechExcitProcFn>> &Detectors() {
        static const auto list = Runnable(AudKernelSpeech);
        return list;
    }
    static const std::vector<AudKernelVariant<const ResampleKernelSet *>> &ResampleSets() {
        static const auto list = Runnable(AudKernelResample);
        return list;
    }

    const std::vector<AudKernelVariant<AudProcGainFn>> &gains_;
    const std::vector<AudKernelVariant<AudProcPowerFn>> &powers_;
    const std::vector<AudKernelVariant<SpeechExcitProcFn>> &speech_;
    const std::vector<AudKernelVariant<const ResampleKernelSet *>> &resample_ = ResampleSets();
    MemArena *arena_ = nullptr;
    std::vector<SpeechExcitInstance *> detectors_;
    std::vector<Converter> converters_;
    int32_t channels_ = 1;
    bool converting_ = false;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Reader r(data, size);
    InputBuffer in(data, size);
    static std::vector<int32_t> out(kMaxFrameBytes / 4 + 16); // only written
    AudProcParams params = RandomParams(r);
    AudProcInstance *instance = nullptr;
    if (AudProcOpen(&instance, &params) != 0) {
        Check(instance == nullptr);
        return 0;
    }
    Check(instance != nullptr);
    CheckStatus(instance, params);
    TierCompare tiers;
    for (int step = 0; step < 32 && !r.empty(); ++step) {
        switch (r.Byte() % 5) {
        case 0:
            params = RandomParams(r);
            AudProcSetParams(instance, &params);
            CheckStatus(instance, params);
            break;
        case 1: tiers.Frame(r, in); break;
        default: Process(r, instance, params.frameBytes, in, out); break;
        }
    }
    Check(AudProcClose(instance) == 0);
    return 0;
}
