// Converter set-up (open finds the conversion's record and chooses its
// kernels, close) and the two process calls that run the chosen kernel.
#include "resample.h"

#include <climits>
#include <cstring>

#include "audproc.h"
#include "dispatch.h"
#include "mem_arena.h"
#include "resample_kernels.h"

namespace {

// The allocation site the arena's debug report names for the converter.
const char kResampleSite[] = "..\\source\\x86\\resample";
constexpr int32_t kResampleOpenLine = 64;
constexpr int32_t kResampleCloseLine = 255;

bool ValidInRate(int32_t rate) {
    return rate == 8000 || rate == 16000 || rate == 32000 || rate == 44100 || rate == 48000;
}

bool ValidOutRate(int32_t rate) { return rate == 8000 || rate == 16000 || rate == 32000 || rate == 48000; }

// Samples per channel of one frame.
int32_t ChannelSamples(int32_t frameSamples, int32_t channels) {
    return channels == 2 ? frameSamples >> 1 : frameSamples;
}

// Output samples per channel of a call with n input samples per channel, at
// the largest (phase 0 for Poly).
int32_t ChannelOutputs(const ResampleConversion &conversion, int32_t n) {
    if (n <= 0) return 0;
    const int64_t d = static_cast<int64_t>(n) * conversion.up;
    return static_cast<int32_t>((d + conversion.down - 1) / conversion.down);
}

} // namespace

const ResampleConversion *ResampleConversionFor(int32_t ratioKey) {
    for (const ResampleConversion &conversion : kResampleConversions)
        if (conversion.key == ratioKey) return &conversion;
    return nullptr;
}

int32_t ResampleHistoryLimit(const ResampleConversion &conversion) {
    return kResampleHistory - conversion.carried - conversion.overread;
}

void ResampleSelectKernels(ResampleInstance *instance, const ResampleKernelSet &set) {
    const ResampleConversion *conversion = instance->conversion;
    for (int32_t layout = 0; layout < 2; ++layout) {
        const int32_t n = ChannelSamples(instance->frameSamples, layout + 1);
        const bool fits = conversion != nullptr && n <= ResampleHistoryLimit(*conversion);
        const ResampleKernelFn *kernels = layout == 0 ? set.mono : set.stereo;
        instance->kernel[layout] = fits ? kernels[conversion->kind[layout]] : nullptr;
    }
}

int32_t ResampleOpen(ResampleInstance **out, const ResampleParams *params, MemArena *arena) {
    if (out == nullptr || params == nullptr || arena == nullptr) return AUDPROC_RESAMPLE_ERR_ARG;
    if (!ValidInRate(params->inRate)) return AUDPROC_RESAMPLE_ERR_IN_RATE;
    if (!ValidOutRate(params->outRate)) return AUDPROC_RESAMPLE_ERR_OUT_RATE;

    void *block = MemArenaAlloc(arena, static_cast<int32_t>(sizeof(ResampleInstance)), kMemArenaAlignment,
                                kMemArenaAllocFill, kResampleSite, kResampleOpenLine);
    if (block == nullptr) return AUDPROC_RESAMPLE_ERR_ALLOC;
    std::memset(block, 0, sizeof(ResampleInstance));
    ResampleInstance *instance = static_cast<ResampleInstance *>(block);
    *out = instance;
    instance->frameSamples = params->frameSamples;
    instance->arena = arena;
    instance->ratioKey = (params->inRate / 1000 * 12) / (params->outRate / 1000);

    const ResampleConversion *conversion = ResampleConversionFor(instance->ratioKey);
    if (conversion == nullptr) return AUDPROC_RESAMPLE_ERR_RATIO;
    // A negative count and a frame whose samples per channel do not fit the
    // history are refused here.  A caller that does not say how many channels
    // it has gets the stereo reading, the most lenient; should such a
    // converter be run as mono on a frame that only fits as stereo, each call
    // refuses instead (ResampleProcMono).
    if (params->frameSamples < 0 || params->frameSamples > conversion->maxFrame[params->channels == 1 ? 0 : 1])
        return AUDPROC_RESAMPLE_ERR_FRAME;
    instance->up = conversion->up;
    instance->down = conversion->down;
    instance->taps = conversion->taps;
    instance->coefs = conversion->coefs;
    instance->conversion = conversion;
    ResampleSelectKernels(instance, *kAudKernelTiers[AudProcDispatchTier()].resample);
    return 0;
}

int32_t ResampleClose(ResampleInstance *instance) {
    if (instance == nullptr) return 0;
    if (MemArenaFree(instance->arena, instance, kMemArenaFreeFill, kResampleSite, kResampleCloseLine) != 0)
        return AUDPROC_RESAMPLE_ERR_CLOSE;
    return 0;
}

int32_t ResampleMaxOutput(const ResampleInstance *instance, int32_t channels) {
    if (instance == nullptr || (channels != 1 && channels != 2)) return INT32_MAX;
    if (instance->kernel[channels - 1] == nullptr) return INT32_MAX;
    return ChannelOutputs(*instance->conversion, ChannelSamples(instance->frameSamples, channels)) * channels;
}

namespace {

int32_t Process(ResampleInstance *instance, const ResampleBuffers *buffers, int32_t *outCount, int32_t channels) {
    if (instance == nullptr || buffers == nullptr || outCount == nullptr || buffers->src == nullptr ||
        buffers->dst == nullptr)
        return AUDPROC_RESAMPLE_ERR_PROC_ARG;
    // A converter that refused its rates or frame at open, or whose frame does
    // not fit this layout, has no kernel for it.
    const ResampleKernelFn kernel = instance->kernel[channels - 1];
    if (kernel == nullptr) return AUDPROC_RESAMPLE_ERR_FRAME;
    kernel(instance, buffers->src, buffers->dst);
    *outCount = instance->produced;
    return 0;
}

} // namespace

int32_t ResampleProcMono(ResampleInstance *instance, const ResampleBuffers *buffers, int32_t *outCount) {
    return Process(instance, buffers, outCount, 1);
}

int32_t ResampleProcSt(ResampleInstance *instance, const ResampleBuffers *buffers, int32_t *outCount) {
    return Process(instance, buffers, outCount, 2);
}
