// Converter set-up (open finds the conversion's record and chooses its
// kernels, close) and the two process calls: the frame shell around the
// chosen tier's kernels.
#include "resample.h"

#include <climits>
#include <cstring>

#include "audproc.h"
#include "dispatch.h"
#include "mem_arena.h"
#include "resample_kernels.h"
#include "resample_rates.h"

namespace {

// The allocation site the arena's debug report names for the converter.
const char kResampleSite[] = "..\\source\\x86\\resample";
constexpr int32_t kResampleOpenLine = 64;
constexpr int32_t kResampleCloseLine = 255;

// The rates of the list of conversions (resample_rates.h).
template <size_t N> bool Listed(const int32_t (&rates)[N], int32_t rate) {
    for (int32_t r : rates)
        if (r == rate) return true;
    return false;
}

bool ValidInRate(int32_t rate) { return Listed(kResampleInRates, rate); }
bool ValidOutRate(int32_t rate) { return Listed(kResampleOutRates, rate); }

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

const ResampleRatePair *ResampleRatePairFor(int32_t inRate, int32_t outRate) {
    for (const ResampleRatePair &pair : kResampleRatePairs)
        if (pair.inRate == inRate && pair.outRate == outRate) return &pair;
    return nullptr;
}

const ResampleConversion *ResampleConversionFor(int32_t up, int32_t down) {
    for (const ResampleConversion &conversion : kResampleConversions)
        if (conversion.up == up && conversion.down == down) return &conversion;
    return nullptr;
}

int32_t ResampleHistoryLimit(const ResampleConversion &conversion) {
    return kResampleHistory - conversion.carried - conversion.overread;
}

void ResampleSelectKernels(ResampleInstance *instance, const ResampleKernelSet &set) {
    const ResampleConversion *conversion = instance->conversion;
    instance->set = conversion != nullptr ? &set : nullptr;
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
    // The ratio key keeps the value the converter's state has always shown
    // (12 for equal rates, also when refused); nothing is looked up by it.
    // A listed pair of rates gets the record of its ratio L/M.
    instance->ratioKey = (params->inRate / 1000 * 12) / (params->outRate / 1000);

    const ResampleRatePair *pair = ResampleRatePairFor(params->inRate, params->outRate);
    const ResampleConversion *conversion = pair != nullptr ? ResampleConversionFor(pair->up, pair->down) : nullptr;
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
    ResampleSelectInstalledKernels(instance);
    return 0;
}

void ResampleSelectInstalledKernels(ResampleInstance *instance) {
    ResampleSelectKernels(instance, *kAudKernelTiers[AudProcDispatchTier()].resample);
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

// One frame of C channels, for every tier: the frame into the histories
// after the carried samples, the outputs of the tier's kernel and, one by
// one, those it left before and after its run, the Poly phase carried on,
// the histories' last samples kept for the next call.
template <int C> void Frame(ResampleInstance *instance, ResampleKernelFn kernel, const int16_t *src, int16_t *dst) {
    const ResampleConversion &plan = *instance->conversion;
    const ResampleKernelSet &set = *instance->set;
    const int32_t n = ChannelSamples(instance->frameSamples, C);
    int16_t *const x[2] = {instance->history[0], instance->history[1]};
    if constexpr (C == 1)
        std::memcpy(x[0] + plan.carried, src, static_cast<size_t>(n) * sizeof(int16_t));
    else
        set.deinterleave(src, x[0] + plan.carried, x[1] + plan.carried, n);
    // ceil((L n - phase) / M) outputs; the phase is 0 for Fir, whose output
    // grid starts afresh with every call.
    const int32_t span = plan.up * n - instance->phase;
    const int32_t count = span > 0 ? (span + plan.down - 1) / plan.down : 0;
    static_assert(sizeof instance->history[0] == kResampleHistory * sizeof(int16_t), "the right history follows");
    const ResampleWork work{&plan, x[0], instance->phase, count};
    const ResampleRun run = count > 0 ? kernel(work, dst) : ResampleRun{0, 0};
    if (run.begin > 0) set.single[C - 1](work, dst, 0, run.begin);
    if (run.end < count) set.single[C - 1](work, dst, run.end, count);
    if (plan.slots == 0) instance->phase += plan.down * count - plan.up * n;
    instance->produced = C * count;
    for (int ch = 0; ch < C; ++ch)
        std::memmove(x[ch], x[ch] + n, static_cast<size_t>(plan.carried) * sizeof(int16_t));
}

int32_t Process(ResampleInstance *instance, const ResampleBuffers *buffers, int32_t *outCount, int32_t channels) {
    if (instance == nullptr || buffers == nullptr || outCount == nullptr || buffers->src == nullptr ||
        buffers->dst == nullptr)
        return AUDPROC_RESAMPLE_ERR_PROC_ARG;
    // A converter that refused its rates or frame at open, or whose frame does
    // not fit this layout, has no kernel for it.
    const ResampleKernelFn kernel = instance->kernel[channels - 1];
    if (kernel == nullptr) return AUDPROC_RESAMPLE_ERR_FRAME;
    if (channels == 2)
        Frame<2>(instance, kernel, buffers->src, buffers->dst);
    else
        Frame<1>(instance, kernel, buffers->src, buffers->dst);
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
