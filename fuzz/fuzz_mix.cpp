// libFuzzer target for the mixer family.  The input describes one frame
// (mode, mask, count, weights, a set of channels that mix in place, buffer
// offsets and the samples); the frame goes through AudMixProcess (the tier
// the dispatch installed) and through the generic variant of its mode's
// kernel and one more variant of the registry that this processor can run,
// chosen by the input, each with separate buffers and in place.  Every result
// must agree with the generic variant's: the same status, the same outputs,
// and the in-place channels the same as with separate buffers.  Guard bytes
// around every buffer must stay as they were.
//
// Most frames are short: 15 in 16 have at most 71 samples, every length
// around the kernels' blocks, the others any count up to 2399 (2304 is the
// largest accepted).  Only the active channels get buffers.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "audproc.h"
#include "kernel_registry.h"
#include "mixer_kernels.h"

namespace {

constexpr size_t kGuard = 16;
constexpr uint8_t kGuardByte = 0xE7;

class Reader {
public:
    Reader(const uint8_t *data, size_t size) : data_(data), size_(size) {}
    uint32_t Take(size_t bytes) {
        uint32_t v = 0;
        for (size_t i = 0; i < bytes; ++i)
            v = v << 8 | (pos_ < size_ ? data_[pos_++] : 0u);
        return v;
    }
    const uint8_t *rest() const { return data_ + pos_; }
    size_t left() const { return size_ - pos_; }

private:
    const uint8_t *data_;
    size_t size_;
    size_t pos_ = 0;
};

void Check(bool ok) {
    if (!ok) std::abort();
}

struct Description {
    uint32_t mode, mask, inPlace, count, misalign;
    uint32_t weights[32];
    std::vector<uint8_t> samples; // pattern repeated over every input
};

// One frame on buffers of its own: each active channel's input and output
// and the total in one block, with guard bytes around each of them.  Offsets
// count from the block's start, which is shifted by 0 to 3 bytes.
struct Run {
    std::vector<uint8_t> block;
    size_t in[32] = {}, out[32] = {}, total = 0, bytes = 0;
    int32_t status = 0;

    Run(const Description &d, bool useInPlace) {
        bytes = (d.mode == 0 ? 2u : 4u) * (d.count > 2304 ? 8u : d.count);
        const size_t slot = bytes + 2 * kGuard;
        const size_t shift = d.misalign % 4;
        size_t slots = 0;
        for (int c = 0; c < 32; ++c) {
            if (!(d.mask >> c & 1u)) continue;
            in[c] = shift + kGuard + slots++ * slot;
            out[c] = useInPlace && (d.inPlace >> c & 1u) ? in[c] : shift + kGuard + slots++ * slot;
        }
        total = shift + kGuard + slots++ * slot;
        block.assign(slots * slot + 4, kGuardByte);
        if (d.samples.empty()) return;
        // Channel c's input is the samples repeated, from byte 7c on.
        std::vector<uint8_t> pattern(bytes + 7 * 32);
        for (size_t i = 0; i < pattern.size(); ++i)
            pattern[i] = d.samples[i % d.samples.size()];
        for (int c = 0; c < 32; ++c) {
            if (d.mask >> c & 1u) std::memcpy(&block[in[c]], &pattern[7 * static_cast<size_t>(c)], bytes);
        }
    }

    // Mixes with the mode's frame function and these loops, or through
    // AudMixProcess when loops is null.
    void Mix(const Description &d, AudMixLoopsFn loops, AudMixInstance *instance) {
        AudMixInput inputs[32];
        AudMixOutput outputs[32];
        AudMixInput *inputPtrs[32] = {};
        AudMixOutput *outputPtrs[32] = {};
        for (int c = 0; c < 32; ++c) {
            if (!(d.mask >> c & 1u)) continue;
            inputs[c] = {block.data() + in[c], d.weights[c]};
            outputs[c] = {block.data() + out[c]};
            inputPtrs[c] = &inputs[c];
            outputPtrs[c] = &outputs[c];
        }
        AudMixOutput totalOut = {block.data() + total};
        const AudMixFrame frame = {d.mode, inputPtrs, d.mask, outputPtrs, &totalOut, d.count};
        if (loops == nullptr) {
            status = AudMixProcess(instance, &frame, nullptr);
        } else {
            status = d.mode == 0 ? AudMixProc16(instance, &frame, loops) : AudMixProc32(instance, &frame, loops);
        }
    }

    // What the block must hold after a call on `before`: its bytes, with the
    // total and the active outputs of this run where the call succeeded.
    std::vector<uint8_t> Expected(const Description &d, const Run &before) const {
        std::vector<uint8_t> expected = before.block;
        if (status != 0) return expected;
        std::memcpy(&expected[total], &block[total], bytes);
        for (int c = 0; c < 32; ++c) {
            if (d.mask >> c & 1u) std::memcpy(&expected[out[c]], &block[out[c]], bytes);
        }
        return expected;
    }
};

std::vector<AudMixLoopsFn> Runnable(AudMixLoopsFn (*select)(const AudKernelTierRow &)) {
    std::vector<AudMixLoopsFn> list;
    for (const auto &v : AudKernelVariants(select)) {
        if (AudKernelRunsHere(v)) list.push_back(v.fn);
    }
    return list;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static AudMixInstance *instance = [] {
        AudMixInstance *h = nullptr;
        const int params = 0;
        if (AudMixOpen(&h, &params) != 0) std::abort();
        return h;
    }();
    Reader r(data, size);
    Description d;
    const uint32_t head = r.Take(1);
    d.mode = head & 1u;
    d.misalign = head >> 1 & 3u;
    const uint32_t pick = head >> 3 & 7u; // which variant besides the generic one
    if (head & 0x80u) d.mode = head;      // now and then a mode that is refused
    d.mask = r.Take(4);
    d.inPlace = r.Take(4);
    const uint32_t count = r.Take(2);
    d.count = count >= 0xF000u ? count % 2400 : count % 72;
    for (uint32_t &w : d.weights)
        w = r.Take(4);
    d.samples.assign(r.rest(), r.rest() + r.left());

    // The variants of both kernels this processor can run, generic first.
    static const std::vector<AudMixLoopsFn> kernels[2] = {Runnable(AudKernelMix16), Runnable(AudKernelMix32)};
    // Every run starts from a copy of one of the two layouts.
    const Run before(d, false);
    Run viaApi = before;
    viaApi.Mix(d, nullptr, instance);
    if (d.mode > 1) {
        Check(viaApi.status == static_cast<int32_t>(AUDMIX_ERR_MODE) && viaApi.block == before.block);
        return 0;
    }
    const Run inPlaceBefore(d, true);
    const std::vector<AudMixLoopsFn> &variants = kernels[d.mode];
    Run separate = before, inPlaceGeneric = inPlaceBefore;
    separate.Mix(d, variants[0], instance);
    inPlaceGeneric.Mix(d, variants[0], instance);
    Check(separate.status == viaApi.status && inPlaceGeneric.status == viaApi.status);
    Check(separate.block == viaApi.block);
    if (variants.size() > 1) {
        // Over many inputs, every variant meets every kind of frame.
        const size_t v = 1 + pick % (variants.size() - 1);
        Run vectorRun = before, inPlaceVector = inPlaceBefore;
        vectorRun.Mix(d, variants[v], instance);
        inPlaceVector.Mix(d, variants[v], instance);
        Check(vectorRun.status == viaApi.status && inPlaceVector.status == viaApi.status);
        Check(vectorRun.block == separate.block && inPlaceVector.block == inPlaceGeneric.block);
    }
    // Nothing but the outputs changed (nothing at all when the frame was refused).
    Check(separate.block == separate.Expected(d, before));
    if (separate.status != 0) return 0;
    // In-place channels end with what separate buffers received.
    for (int c = 0; c < 32; ++c) {
        if (!(d.mask >> c & 1u) || !(d.inPlace >> c & 1u)) continue;
        Check(std::memcmp(&inPlaceGeneric.block[inPlaceGeneric.out[c]], &separate.block[separate.out[c]],
                          separate.bytes) == 0);
    }
    Check(std::memcmp(&inPlaceGeneric.block[inPlaceGeneric.total], &separate.block[separate.total], separate.bytes) ==
          0);
    return 0;
}
