// Conference mixer: the five AudMix exports, the instance in its arena, and
// the generic mixing kernels.
#include "mixer.h"

#include <cstdio>
#include <new>

#include "dispatch.h"
#include "export.h"
#include "mem_arena.h"

namespace {

const char kMixerSite[] = "..\\source\\x86\\mixer";
constexpr int32_t kMixerAllocLine = 56;
const char kMixerVersionFormat[] = "Mixer Version: audio.mixer_v101.001, Compile time: %s %s.\n";

} // namespace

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

// The generic kernels keep their accumulator at the start of work and take
// the steps one after another over the whole frame, channel by channel.

int32_t AudMixProc16Generic(AudMixInstance *instance, const AudMixFrame *frame, void *) {
    const uint32_t count = frame->count;
    if (count > kAudMixMaxCount) {
        return AUDMIX_ERR_COUNT16;
    }
    AudMixActive a;
    AudMixBegin(frame, true, &a);
    uint32_t *acc = reinterpret_cast<uint32_t *>(instance->work);
    for (uint32_t k = 0; k < count; ++k) {
        acc[k] = 0;
    }
    for (int32_t i = 0; i < a.n; ++i) {
        for (uint32_t k = 0; k < count; ++k) {
            acc[k] += AudMixTerm16(a.list[i].weight, AudMixLoad16(a.list[i].in, k));
        }
    }
    AudMixTotal16(acc, a.total, 0, count);
    for (int32_t i = 0; i < a.n; ++i) {
        AudMixOwn16(a.list[i], acc, 0, count);
    }
    return 0;
}

int32_t AudMixProc32Generic(AudMixInstance *instance, const AudMixFrame *frame, void *) {
    const uint32_t count = frame->count;
    if (count > kAudMixMaxCount) {
        return AUDMIX_ERR_COUNT32;
    }
    AudMixActive a;
    AudMixBegin(frame, false, &a);
    int64_t *acc = reinterpret_cast<int64_t *>(instance->work);
    for (uint32_t k = 0; k < count; ++k) {
        acc[k] = 0;
    }
    for (int32_t i = 0; i < a.n; ++i) {
        for (uint32_t k = 0; k < count; ++k) {
            acc[k] += AudMixLoad32(a.list[i].in, k);
        }
    }
    AudMixTotal32(acc, a.total, 0, count);
    for (int32_t i = 0; i < a.n; ++i) {
        AudMixOwn32(a.list[i], acc, 0, count);
    }
    return 0;
}

AUDPROC_ENTRY int32_t AudMixOpen(AudMixInstance **out, const void *params) {
    if (out == nullptr || params == nullptr) {
        return AUDMIX_ERR_OPEN_ARG;
    }
    MemArenaConfig config{kAudMixArenaBytes};
    MemArena *arena = nullptr;
    if (MemArenaCreate(&arena, &config) != 0) {
        return AUDMIX_ERR_ARENA;
    }
    void *block = MemArenaAlloc(arena, kAudMixInstanceBytes, kMemArenaAlignment, kMemArenaAllocFill, kMixerSite,
                                kMixerAllocLine);
    if (block == nullptr) {
        MemArenaDestroy(arena); // nothing of a failed open stays allocated
        return AUDMIX_ERR_INSTANCE_ALLOC;
    }
    // Default-initialised: the work area is left as the arena gives it.
    AudMixInstance *instance = new (block) AudMixInstance;
    instance->arena = arena;
    *out = instance;
    AudMixDispatchInit();
    return 0;
}

AUDPROC_ENTRY int32_t AudMixProcess(AudMixInstance *instance, const AudMixFrame *frame, void *reserved) {
    if (instance == nullptr || frame == nullptr) {
        return AUDMIX_ERR_NULL_ARG;
    }
    // The kernels check the count, so a bad mode is reported before it.
    switch (frame->mode) {
    case 0:
        return AudMixKernels.proc16(instance, frame, reserved);
    case 1:
        return AudMixKernels.proc32(instance, frame, reserved);
    default:
        return AUDMIX_ERR_MODE;
    }
}

AUDPROC_ENTRY int32_t AudMixGetStatus(AudMixInstance *instance, void *status) {
    return instance == nullptr || status == nullptr ? AUDMIX_ERR_STATUS_ARG : 0;
}

AUDPROC_ENTRY int32_t AudMixGetVersion(char *buffer, int32_t size, int32_t *length) {
    if (buffer == nullptr || length == nullptr || size < AUDPROC_VERSION_SIZE) {
        return AUDMIX_ERR_VERSION_ARG;
    }
    *length = std::snprintf(buffer, static_cast<size_t>(size), kMixerVersionFormat, __DATE__, __TIME__);
    return 0;
}

AUDPROC_ENTRY int32_t AudMixClose(AudMixInstance *instance) {
    if (instance == nullptr) {
        return 0;
    }
    // The instance lives in its arena: it goes with it (no MemArenaFree first,
    // so a debug arena lists it in its report).
    return MemArenaDestroy(instance->arena) != 0 ? AUDMIX_ERR_CLOSE_ARENA : 0;
}
