// A deterministic load over the whole public API, shared by the API-level
// reliability tests (concurrency, real-time behaviour, soak): processor
// streams in every mode (each converter kind, gains changing every frame) and
// a mixer stream that alternates its modes, channel sets and lengths.  Each
// stream folds everything the library returns into a digest, so two runs of
// the same streams can be compared exactly.
//
// Every buffer is allocated when a stream is built; a frame is prepared
// (Prepare), run through the library (Run: one AudProcess / AudMixProcess
// call and nothing else) and folded into the digest (Absorb) in separate
// steps, so that a test can watch the library call alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "audproc.h"

namespace audwork {

// FNV-1a, 64 bits.
class Digest {
public:
    void Bytes(const void *data, size_t size) {
        const unsigned char *p = static_cast<const unsigned char *>(data);
        for (size_t i = 0; i < size; ++i)
            hash_ = (hash_ ^ p[i]) * 1099511628211ull;
    }
    void Word(uint32_t value) { Bytes(&value, sizeof value); }
    uint64_t Value() const { return hash_; }

private:
    uint64_t hash_ = 1469598103934665603ull;
};

class Random {
public:
    explicit Random(uint32_t seed) : state_(seed * 2654435761u + 0x9E3779B9u) {
        if (state_ == 0) state_ = 1;
    }
    uint32_t Next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return state_;
    }
    uint32_t Below(uint32_t n) { return Next() % n; }
    int16_t Sample(int32_t amplitude) { // uniform in -amplitude..amplitude
        return static_cast<int16_t>(static_cast<int32_t>(Below(2u * static_cast<uint32_t>(amplitude) + 1u)) -
                                    amplitude);
    }

private:
    uint32_t state_;
};

inline AudProcParams Params(int32_t mode, int32_t frameBytes, int32_t inRate, int32_t inBits, int32_t inChannels,
                            int32_t outRate, int32_t outBits, int32_t outChannels) {
    AudProcParams p;
    p.reserved = 0;
    p.mode = mode;
    p.frameBytes = frameBytes;
    p.inRate = inRate;
    p.inBits = inBits;
    p.inChannels = inChannels;
    p.outRate = outRate;
    p.outBits = outBits;
    p.outChannels = outChannels;
    return p;
}

// The processor configurations every load runs: each mode, each converter
// kind (none, mono, stereo, the 160-phase one) and each kind of narrowing and
// widening.
inline std::vector<AudProcParams> ProcessorConfigs() {
    return {
        Params(0, 3840, 48000, 16, 2, 16000, 16, 1), // stereo narrowed, mono converter 1/3
        Params(0, 1764, 44100, 16, 1, 48000, 32, 2), // 160 phases, widened to slots
        Params(0, 320, 8000, 16, 1, 16000, 16, 2),   // mono converter 2/1, widened to stereo
        Params(0, 1280, 32000, 16, 2, 48000, 16, 2), // stereo converter 3/2
        Params(0, 2560, 16000, 32, 2, 16000, 16, 1), // no converter, slots narrowed to mono
        Params(0, 640, 16000, 16, 2, 16000, 32, 2),  // no converter, widened to slots
        Params(1, 320, 8000, 16, 1, 8000, 16, 1),    Params(2, 320, 8000, 16, 1, 8000, 16, 1),
        Params(3, 1280, 8000, 16, 1, 8000, 16, 1),
    };
}

// Input loudness of frame `frame`: bursts of loud frames between quiet ones,
// so that the detector sees onsets, hangovers and a noise floor to learn.
inline int32_t Amplitude(uint32_t frame) {
    const uint32_t phase = frame % 37;
    if (phase < 12) return 12000;
    if (phase < 15) return 2500;
    return frame % 5 == 0 ? 0 : 40;
}

class ProcessorStream {
public:
    ProcessorStream(const AudProcParams &params, uint32_t seed)
        : params_(params), random_(seed), in_(kBufferBytes / 2), out_(kBufferBytes / 2) {}
    ~ProcessorStream() { Close(); }
    ProcessorStream(const ProcessorStream &) = delete;
    ProcessorStream &operator=(const ProcessorStream &) = delete;

    int32_t Open() { return AudProcOpen(&instance_, &params_); }
    int32_t SetParams(const AudProcParams &params) {
        params_ = params;
        return AudProcSetParams(instance_, &params_);
    }
    int32_t Close() {
        const int32_t status = AudProcClose(instance_);
        instance_ = nullptr;
        return status;
    }
    bool IsOpen() const { return instance_ != nullptr; }

    void Prepare() {
        const int32_t amplitude = Amplitude(frame_);
        for (int32_t i = 0; i < params_.frameBytes / 2; ++i)
            in_[static_cast<size_t>(i)] = random_.Sample(amplitude);
        // Every gain step, extremes included; 32-bit input ignores inGain.
        input_ = AudProcInput{0,
                              in_.data(),
                              out_.data(),
                              kBufferBytes,
                              kBufferBytes,
                              static_cast<int32_t>(random_.Below(32)),
                              static_cast<int32_t>(random_.Below(32))};
        level_ = AudProcLevelResult{0, 1, 0};
        speech_ = AudProcSpeechResult{0, 2, 0, 0};
        output_ = AudProcOutput{0, -1, 0, nullptr};
        if (params_.mode == 1) output_.result = &level_;
        if (params_.mode == 2) output_.result = &speech_;
        ++frame_;
    }
    int32_t Run() { return status_ = AudProcess(instance_, &input_, &output_); }
    void Absorb(Digest &digest) const {
        digest.Word(static_cast<uint32_t>(status_));
        if (status_ != 0) return;
        switch (params_.mode) {
        case 0:
            digest.Word(static_cast<uint32_t>(output_.producedBytes));
            digest.Bytes(out_.data(), static_cast<size_t>(output_.producedBytes));
            break;
        case 1: digest.Word(level_.power); break;
        case 2:
            digest.Word(static_cast<uint32_t>(speech_.speech));
            digest.Word(speech_.power);
            break;
        default:
            digest.Word(static_cast<uint32_t>(output_.producedBytes));
            digest.Bytes(out_.data(), 4u * static_cast<size_t>(output_.producedBytes));
            break;
        }
    }

private:
    static constexpr int32_t kBufferBytes = 32768;
    AudProcParams params_;
    Random random_;
    std::vector<int16_t> in_;
    std::vector<int16_t> out_;
    AudProcInstance *instance_ = nullptr;
    AudProcInput input_{};
    AudProcOutput output_{};
    AudProcLevelResult level_{};
    AudProcSpeechResult speech_{};
    int32_t status_ = 0;
    uint32_t frame_ = 0;
};

class MixerStream {
public:
    explicit MixerStream(uint32_t seed) : random_(seed) {
        for (int c = 0; c < AUDMIX_MAX_CHANNELS; ++c) {
            in16_[c].resize(AUDMIX_MAX_COUNT);
            in32_[c].resize(AUDMIX_MAX_COUNT);
            out16_[c].resize(AUDMIX_MAX_COUNT);
            out32_[c].resize(AUDMIX_MAX_COUNT);
            inputList_[c] = &inputs_[c];
            outputList_[c] = &outputs_[c];
        }
        total16_.resize(AUDMIX_MAX_COUNT);
        total32_.resize(AUDMIX_MAX_COUNT);
    }
    ~MixerStream() { Close(); }
    MixerStream(const MixerStream &) = delete;
    MixerStream &operator=(const MixerStream &) = delete;

    int32_t Open() {
        static const int params = 0;
        return AudMixOpen(&instance_, &params);
    }
    int32_t Close() {
        const int32_t status = AudMixClose(instance_);
        instance_ = nullptr;
        return status;
    }

    void Prepare() {
        static const uint32_t kCounts[] = {0, 1, 7, 8, 9, 15, 160, 161, 320, 959, 960, 2303, 2304};
        frame_.mode = frameIndex_ % 2;
        frame_.count = kCounts[random_.Below(sizeof kCounts / sizeof kCounts[0])];
        // A few channels anywhere among the 32, now and then all of them.
        uint32_t mask = 0;
        const uint32_t wanted = frameIndex_ % 29 == 0 ? 32 : random_.Below(6);
        for (uint32_t n = 0; n < wanted; ++n)
            mask |= 1u << random_.Below(32);
        if (wanted == 32) mask = 0xFFFFFFFFu;
        frame_.activeMask = mask;
        frame_.inputs = inputList_;
        frame_.outputs = outputList_;
        frame_.total = &total_;
        const bool narrow = frame_.mode == 0;
        total_.samples = narrow ? static_cast<void *>(total16_.data()) : static_cast<void *>(total32_.data());
        const int32_t amplitude = Amplitude(frameIndex_) * 2;
        for (int c = 0; c < AUDMIX_MAX_CHANNELS; ++c) {
            if (((mask >> c) & 1u) == 0) continue;
            inputs_[c].weight = random_.Next(); // the upper half is ignored
            if (narrow) {
                inputs_[c].samples = in16_[c].data();
                outputs_[c].samples = out16_[c].data();
                for (uint32_t k = 0; k < frame_.count; ++k)
                    in16_[c][k] = random_.Sample(amplitude);
            } else {
                inputs_[c].samples = in32_[c].data();
                outputs_[c].samples = out32_[c].data();
                for (uint32_t k = 0; k < frame_.count; ++k) {
                    // Full-range values now and then, to reach the saturation.
                    in32_[c][k] = random_.Below(4) == 0 ? static_cast<int32_t>(random_.Next())
                                                        : static_cast<int32_t>(random_.Below(16777217u)) - 8388608;
                }
            }
        }
        ++frameIndex_;
    }
    int32_t Run() { return status_ = AudMixProcess(instance_, &frame_, nullptr); }
    void Absorb(Digest &digest) const {
        digest.Word(static_cast<uint32_t>(status_));
        if (status_ != 0) return;
        const bool narrow = frame_.mode == 0;
        const size_t bytes = frame_.count * (narrow ? 2u : 4u);
        digest.Bytes(total_.samples, bytes);
        for (int c = 0; c < AUDMIX_MAX_CHANNELS; ++c) {
            if (((frame_.activeMask >> c) & 1u) != 0) {
                digest.Bytes(narrow ? static_cast<const void *>(out16_[c].data()) : out32_[c].data(), bytes);
            }
        }
    }

private:
    Random random_;
    std::vector<int16_t> in16_[AUDMIX_MAX_CHANNELS];
    std::vector<int32_t> in32_[AUDMIX_MAX_CHANNELS];
    std::vector<int16_t> out16_[AUDMIX_MAX_CHANNELS];
    std::vector<int32_t> out32_[AUDMIX_MAX_CHANNELS];
    std::vector<int16_t> total16_;
    std::vector<int32_t> total32_;
    AudMixInput inputs_[AUDMIX_MAX_CHANNELS] = {};
    AudMixOutput outputs_[AUDMIX_MAX_CHANNELS] = {};
    AudMixInput *inputList_[AUDMIX_MAX_CHANNELS];
    AudMixOutput *outputList_[AUDMIX_MAX_CHANNELS];
    AudMixOutput total_{};
    AudMixFrame frame_{};
    AudMixInstance *instance_ = nullptr;
    int32_t status_ = 0;
    uint32_t frameIndex_ = 0;
};

// One worker's load: every processor configuration and one mixer, each on
// its own instance, `rounds` frames each.  `mixerFirst` picks which family
// the worker opens first.  Returns the digest of everything, or 0 when an
// open or close failed.
inline uint64_t RunLoad(uint32_t seed, uint32_t rounds, bool mixerFirst) {
    Digest digest;
    const std::vector<AudProcParams> configs = ProcessorConfigs();
    std::vector<ProcessorStream *> processors;
    MixerStream mixer(seed * 97u + 1u);
    bool opened = true;
    if (mixerFirst) opened = mixer.Open() == 0;
    for (size_t i = 0; i < configs.size(); ++i) {
        processors.push_back(new ProcessorStream(configs[i], seed * 131u + static_cast<uint32_t>(i)));
        opened = processors.back()->Open() == 0 && opened;
    }
    if (!mixerFirst) opened = mixer.Open() == 0 && opened;
    for (uint32_t round = 0; opened && round < rounds; ++round) {
        for (ProcessorStream *p : processors) {
            p->Prepare();
            p->Run();
            p->Absorb(digest);
        }
        mixer.Prepare();
        mixer.Run();
        mixer.Absorb(digest);
    }
    bool closed = mixer.Close() == 0;
    for (ProcessorStream *p : processors) {
        closed = p->Close() == 0 && closed;
        delete p;
    }
    return opened && closed ? digest.Value() : 0;
}

} // namespace audwork
