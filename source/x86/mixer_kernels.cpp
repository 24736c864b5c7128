// The mixing kernels' frame functions, which every tier shares, and the
// generic loops.
#include "mixer_kernels.h"

namespace {

void AudMixBegin(const AudMixFrame *frame, bool withWeights, AudMixActive *active) {
    int32_t n = 0;
    for (int32_t c = 0; c < kAudMixMaxChannels; ++c) {
        if ((frame->activeMask >> c & 1u) == 0) {
            continue;
        }
        const AudMixInput *input = frame->inputs[c];
        active->list[n].in = static_cast<const uint8_t *>(input->samples);
        active->list[n].weight = withWeights ? static_cast<int16_t>(input->weight & 0xFFFFu) : 0;
        active->list[n].out = static_cast<uint8_t *>(frame->outputs[c]->samples);
        ++n;
    }
    active->n = n;
    active->total = static_cast<uint8_t *>(frame->total->samples);
}

// A mode's frame: the count check with the mode's code, then the list.
int32_t AudMixFrameWith(AudMixInstance *instance, const AudMixFrame *frame, AudMixLoopsFn loops, bool withWeights,
                        int32_t countError) {
    if (frame->count > kAudMixMaxCount) {
        return countError;
    }
    AudMixActive active;
    AudMixBegin(frame, withWeights, &active);
    loops(instance, active, frame->count);
    return 0;
}

} // namespace

int32_t AudMixProc16(AudMixInstance *instance, const AudMixFrame *frame, AudMixLoopsFn loops) {
    return AudMixFrameWith(instance, frame, loops, true, AUDMIX_ERR_COUNT16);
}

int32_t AudMixProc32(AudMixInstance *instance, const AudMixFrame *frame, AudMixLoopsFn loops) {
    return AudMixFrameWith(instance, frame, loops, false, AUDMIX_ERR_COUNT32);
}

// The generic loops keep their accumulator at the start of work and take
// the steps one after another over the whole frame, channel by channel.

void AudMixProc16Generic(AudMixInstance *instance, const AudMixActive &a, uint32_t count) {
    uint32_t *acc = reinterpret_cast<uint32_t *>(instance->work);
    for (uint32_t k = 0; k < count; ++k) {
        acc[k] = 0;
    }
    for (int32_t i = 0; i < a.n; ++i) {
        const AudMixChannel ch = a.list[i]; // a copy: the stores to acc may alias the list
        for (uint32_t k = 0; k < count; ++k) {
            acc[k] += AudMixTerm16(ch.weight, AudMixLoad16(ch.in, k));
        }
    }
    AudMixTotal16(acc, a.total, 0, count);
    const int32_t n = a.n;
    for (int32_t i = 0; i < n; ++i) {
        AudMixOwn16(a.list[i], acc, 0, count);
    }
}

void AudMixProc32Generic(AudMixInstance *instance, const AudMixActive &a, uint32_t count) {
    int64_t *acc = reinterpret_cast<int64_t *>(instance->work);
    for (uint32_t k = 0; k < count; ++k) {
        acc[k] = 0;
    }
    for (int32_t i = 0; i < a.n; ++i) {
        const uint8_t *in = a.list[i].in;
        for (uint32_t k = 0; k < count; ++k) {
            acc[k] += AudMixLoad32(in, k);
        }
    }
    AudMixTotal32(acc, a.total, 0, count);
    const int32_t n = a.n;
    for (int32_t i = 0; i < n; ++i) {
        AudMixOwn32(a.list[i], acc, 0, count);
    }
}
