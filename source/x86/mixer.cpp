// Conference mixer: the five AudMix exports and the instance in its arena.
// The kernels are in mixer_kernels.cpp and its SIMD twins.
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

// Whether every pointer that a frame of an accepted mode and count is read
// or written through is there: the total record, and for each active channel
// the two arrays and its entries in them; the sample pointers of those
// records only when the frame has samples.
bool FramePointersPresent(const AudMixFrame &frame) {
    const bool samples = frame.count > 0;
    if (frame.total == nullptr || (samples && frame.total->samples == nullptr)) return false;
    if (frame.activeMask == 0) return true;
    if (frame.inputs == nullptr || frame.outputs == nullptr) return false;
    for (int32_t c = 0; c < kAudMixMaxChannels; ++c) {
        if ((frame.activeMask >> c & 1u) == 0) continue;
        const AudMixInput *input = frame.inputs[c];
        const AudMixOutput *output = frame.outputs[c];
        if (input == nullptr || output == nullptr) return false;
        if (samples && (input->samples == nullptr || output->samples == nullptr)) return false;
    }
    return true;
}

} // namespace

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
    (void)reserved; // the kernels do not read it
    // The kernels check the count, so a bad mode is reported before it, and
    // a bad count before a missing pointer.
    if (frame->mode <= 1 && frame->count <= kAudMixMaxCount && !FramePointersPresent(*frame)) {
        return AUDMIX_ERR_NULL_ARG;
    }
    switch (frame->mode) {
    case 0: return AudMixProc16(instance, frame, AudMixKernels.proc16);
    case 1: return AudMixProc32(instance, frame, AudMixKernels.proc32);
    default: return AUDMIX_ERR_MODE;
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
