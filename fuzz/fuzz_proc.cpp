// Drives the processor family through the public header with random
// configurations, frames, gains and result records: open, any number of
// set-params / process / get-status calls, close.  Nothing may crash, and
// what the library reports must stay inside the buffers it was given.
#include <audproc.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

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
        for (int i = 0; i < 4; ++i) v = v << 8 | Byte();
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

const int32_t kInRates[] = {8000, 16000, 32000, 44100, 48000};
const int32_t kOutRates[] = {8000, 16000, 32000, 48000};
const int32_t kBits[] = {16, 32};
const int32_t kChannels[] = {1, 2};
const int32_t kModes[] = {0, 0, 0, 1, 2, 3};

AudProcParams RandomParams(Reader &r) {
    AudProcParams p{};
    p.reserved = r.Word();
    p.mode = r.PickOrRandom(kModes);
    // Mostly whole 10 ms or 20 ms frames of some layout, sometimes any size.
    const uint8_t sizeKind = r.Byte();
    if (sizeKind < 128) {
        const int32_t frames[] = {80, 160, 320, 441, 480, 882, 960, 1764, 1920};
        p.frameBytes = frames[r.Byte() % 9] * (1 << (r.Byte() % 4));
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

void Process(Reader &r, AudProcInstance *instance, std::vector<int32_t> &in, std::vector<int32_t> &out) {
    // Fresh values at a random place; the rest keeps what earlier calls left.
    const size_t at = r.Word() % (in.size() - 16);
    for (size_t i = 0; i < 16; ++i) in[at + i] = r.Int();
    AudProcInput input{};
    input.inBuffer = in.data();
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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Reader r(data, size);
    std::vector<int32_t> in(kMaxFrameBytes / 4 + 16);
    std::vector<int32_t> out(kMaxFrameBytes / 4 + 16);
    uint8_t *bytes = reinterpret_cast<uint8_t *>(in.data());
    for (size_t i = 0; i < in.size() * 4 && size > 0; ++i) bytes[i] = data[i % size];
    AudProcParams params = RandomParams(r);
    AudProcInstance *instance = nullptr;
    if (AudProcOpen(&instance, &params) != 0) {
        Check(instance == nullptr);
        return 0;
    }
    Check(instance != nullptr);
    CheckStatus(instance, params);
    for (int step = 0; step < 64 && !r.empty(); ++step) {
        switch (r.Byte() % 4) {
        case 0:
            params = RandomParams(r);
            AudProcSetParams(instance, &params);
            CheckStatus(instance, params);
            break;
        default: Process(r, instance, in, out); break;
        }
    }
    Check(AudProcClose(instance) == 0);
    return 0;
}
