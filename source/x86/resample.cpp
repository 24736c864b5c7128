// Converter set-up (ratio table, open, close) and the two process calls that
// pick a kernel by ratio key.
#include "resample.h"

#include <climits>
#include <cstring>

#include "audproc.h"
#include "mem_arena.h"
#include "resample_kernels.h"

namespace {

// The allocation site the arena's debug report names for the converter.
const char kResampleSite[] = "..\\source\\x86\\resample";
constexpr int32_t kResampleOpenLine = 64;
constexpr int32_t kResampleCloseLine = 255;

struct RatioEntry {
    int32_t key;
    int32_t up;
    int32_t down;
    int32_t taps;
    const int16_t *coefs;
    int32_t capacity; // samples per channel of the largest frame accepted
};

const RatioEntry kRatioTable[] = {
    {2, 6, 1, 112, coefUp6, 1024},      {3, 4, 1, 112, coefUp4, 1536},     {4, 3, 1, 112, coefUp3, 2048},
    {6, 2, 1, 112, coefUp2, 3072},      {8, 3, 2, 60, coefUp3Down2, 2065}, {11, 160, 147, 20, coefUp160Down147, 6237},
    {18, 2, 3, 60, coefUp2Down3, 3098}, {24, 1, 2, 112, coefDown2, 6144},  {36, 1, 3, 112, coefDown3, 6144},
    {48, 1, 4, 112, coefDown4, 6144},   {72, 1, 6, 112, coefDown6, 6144},
};

const RatioEntry *FindRatio(int32_t key) {
    for (const RatioEntry &entry : kRatioTable)
        if (entry.key == key)
            return &entry;
    return nullptr;
}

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
int32_t ChannelOutputs(const ResampleInstance *instance, int32_t n) {
    if (n <= 0 || instance->down <= 0)
        return 0;
    const int64_t d = static_cast<int64_t>(n) * instance->up;
    return static_cast<int32_t>((d + instance->down - 1) / instance->down);
}

bool FrameFits(const ResampleInstance *instance, int32_t n) {
    return n >= 0 && n <= ResampleKernelCapacity(instance->ratioKey);
}

} // namespace

const ResampleFirPlan *ResampleFirPlanFor(int32_t ratioKey) {
    switch (ratioKey) {
    case 2: return &kResamplePlan2;
    case 3: return &kResamplePlan3;
    case 4: return &kResamplePlan4;
    case 6: return &kResamplePlan6;
    case 8: return &kResamplePlan8;
    case 18: return &kResamplePlan18;
    case 24: return &kResamplePlan24;
    case 36: return &kResamplePlan36;
    case 48: return &kResamplePlan48;
    case 72: return &kResamplePlan72;
    default: return nullptr;
    }
}

int32_t ResampleKernelCapacity(int32_t ratioKey) {
    if (ratioKey == kResamplePolyKey)
        return kResampleHistory - kResamplePolyCarried;
    const ResampleFirPlan *plan = ResampleFirPlanFor(ratioKey);
    if (plan == nullptr)
        return 0;
    // The padding of the last vector of a slot may read up to seven samples
    // past the frame (times zero coefficients); with L = 1 the slots have no
    // padding and the history ends exactly after the largest frame.
    const int32_t slack = plan->up == 1 ? 0 : 7;
    return kResampleHistory - plan->carried - slack;
}

int32_t ResampleOpen(ResampleInstance **out, const ResampleParams *params, MemArena *arena) {
    if (out == nullptr || params == nullptr || arena == nullptr)
        return AUDPROC_RESAMPLE_ERR_ARG;
    if (!ValidInRate(params->inRate))
        return AUDPROC_RESAMPLE_ERR_IN_RATE;
    if (!ValidOutRate(params->outRate))
        return AUDPROC_RESAMPLE_ERR_OUT_RATE;

    void *block = MemArenaAlloc(arena, static_cast<int32_t>(sizeof(ResampleInstance)), kMemArenaAlignment,
                                kMemArenaAllocFill, kResampleSite, kResampleOpenLine);
    if (block == nullptr)
        return AUDPROC_RESAMPLE_ERR_ALLOC;
    std::memset(block, 0, sizeof(ResampleInstance));
    ResampleInstance *instance = static_cast<ResampleInstance *>(block);
    *out = instance;
    instance->frameSamples = params->frameSamples;
    instance->arena = arena;
    instance->ratioKey = (params->inRate / 1000 * 12) / (params->outRate / 1000);

    const RatioEntry *entry = FindRatio(instance->ratioKey);
    if (entry == nullptr)
        return AUDPROC_RESAMPLE_ERR_RATIO;
    // A negative count and a frame whose samples per channel do not fit the
    // history are refused here.  A caller that does not say how many channels
    // it has gets the stereo reading, the most lenient; should such a
    // converter be run as mono on a frame that only fits as stereo, each call
    // refuses instead (ResampleProcMono).
    const int32_t perChannel = ChannelSamples(params->frameSamples, params->channels == 1 ? 1 : 2);
    if (params->frameSamples < 0 || perChannel > entry->capacity)
        return AUDPROC_RESAMPLE_ERR_FRAME;
    instance->up = entry->up;
    instance->down = entry->down;
    instance->taps = entry->taps;
    instance->coefs = entry->coefs;
    return 0;
}

int32_t ResampleClose(ResampleInstance *instance) {
    if (instance == nullptr)
        return 0;
    if (MemArenaFree(instance->arena, instance, kMemArenaFreeFill, kResampleSite, kResampleCloseLine) != 0)
        return AUDPROC_RESAMPLE_ERR_CLOSE;
    return 0;
}

int32_t ResampleMaxOutput(const ResampleInstance *instance, int32_t channels) {
    if (instance == nullptr || (channels != 1 && channels != 2))
        return INT32_MAX;
    const int32_t n = ChannelSamples(instance->frameSamples, channels);
    if (!FrameFits(instance, n))
        return INT32_MAX;
    return ChannelOutputs(instance, n) * channels;
}

namespace {

int32_t Process(ResampleInstance *instance, const ResampleBuffers *buffers, int32_t *outCount, int32_t channels) {
    if (instance == nullptr || buffers == nullptr || outCount == nullptr || buffers->src == nullptr ||
        buffers->dst == nullptr)
        return AUDPROC_RESAMPLE_ERR_PROC_ARG;
    // A converter that refused its rates or frame at open has no kernel.
    if (instance->up == 0 || !FrameFits(instance, ChannelSamples(instance->frameSamples, channels)))
        return AUDPROC_RESAMPLE_ERR_FRAME;
    const bool poly = instance->ratioKey == kResamplePolyKey;
    if (channels == 2) {
        (poly ? ResamplePolySt : ResampleFirSt)(instance, buffers->src, buffers->dst);
    } else {
        (poly ? ResamplePolyMono : ResampleFirMono)(instance, buffers->src, buffers->dst);
    }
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
