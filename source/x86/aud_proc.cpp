#include "aud_proc.h"

#include <cstdio>
#include <cstring>

#include "dispatch.h"
#include "export.h"
#include "fixed_point.h"
#include "layout_convert.h"
#include "mem_arena.h"
#include "resample.h"
#include "speech_excit.h"

namespace {

constexpr int32_t kFormat16Bit = 1;
constexpr int32_t kFormat32Bit = 2;
constexpr int32_t kFormatMono = 4;
constexpr int32_t kFormatStereo = 8;
constexpr int32_t kFormat32Mono = kFormat32Bit | kFormatMono;
constexpr int32_t kFormat32Stereo = kFormat32Bit | kFormatStereo;

constexpr int32_t kConverterNone = 0;
constexpr int32_t kConverterMono = 1;
constexpr int32_t kConverterStereo = 2;

// Line that tags the hand-back of the instance block when an open is refused.
constexpr int32_t kAudProcInstanceReturnLine = 186;

constexpr char kVersionFormat[] = "AudProcess Version: audio.audproc_v201.004, Compile time: %s %s.\n";

inline bool ValidGain(int32_t index) { return index >= 0 && index < 32; }

// True when the `bytes` bytes at a and at b share at least one byte (compared
// as addresses: the buffers may belong to different objects).
inline bool Overlap(const void *a, const void *b, size_t bytes) {
    const uintptr_t x = reinterpret_cast<uintptr_t>(a);
    const uintptr_t y = reinterpret_cast<uintptr_t>(b);
    return bytes > 0 && x < y + bytes && y < x + bytes;
}

// Sample-count shift of an accepted layout code: frameBytes >> shift is the
// number of 16-bit values that enter the converter stage.
int32_t SampleCountShift(int32_t layoutCode) {
    switch (layoutCode) {
    case 4:
    case 1: return 2;
    case 5: return 3;
    default: return 1; // 0, -1, -4, -5
    }
}

// Hands back a converter that is not kept (ResampleOpen refused after it had
// stored a record, or its output does not fit a work buffer) and passes
// `status` on; AUDPROC_ERR_CONVERTER_RETURN when the hand-back fails.
int32_t DropConverter(AudProcInstance *instance, int32_t status) {
    ResampleInstance *converter = instance->converter;
    instance->converter = nullptr;
    if (converter != nullptr && ResampleClose(converter) != 0) return AUDPROC_ERR_CONVERTER_RETURN;
    return status;
}

int32_t ConfigureConversion(AudProcInstance *instance, const AudProcConfig &config) {
    if (config.inRate == config.outRate) {
        instance->converterKind = kConverterNone;
    } else if (config.inChannels == 2 && config.outChannels == 2) {
        instance->converterKind = kConverterStereo;
    } else {
        instance->converterKind = kConverterMono;
    }
    const int32_t inFormat = AudProcFormatCode(config.inChannels, config.inBits);
    if (inFormat > kFormat32Stereo) return inFormat;
    instance->inFormat = inFormat;
    const int32_t outFormat = AudProcFormatCode(config.outChannels, config.outBits);
    if (outFormat > kFormat32Stereo) return outFormat;
    instance->outFormat = outFormat;
    if (inFormat == kFormat32Mono || outFormat == kFormat32Mono ||
        (inFormat == kFormat32Stereo && outFormat == kFormat32Stereo)) {
        return AUDPROC_ERR_LAYOUT;
    }
    instance->layoutCode = inFormat - outFormat;
    // frameBytes is not negative here (frame-size test).
    const int32_t converterSamples = config.frameBytes >> SampleCountShift(instance->layoutCode);
    if (converterSamples > AUDPROC_WORK_SAMPLES) return AUDPROC_ERR_FRAME_SIZE;
    if (instance->converterKind == kConverterNone) return 0;

    instance->converter = nullptr;
    const int32_t channels = instance->converterKind == kConverterStereo ? 2 : 1;
    const ResampleParams resampleParams{converterSamples, config.inRate, config.outRate, channels};
    const int32_t status = ResampleOpen(&instance->converter, &resampleParams, instance->converterArena);
    if (status != 0) return DropConverter(instance, status);
    if (ResampleMaxOutput(instance->converter, channels) > AUDPROC_WORK_SAMPLES) {
        return DropConverter(instance, AUDPROC_ERR_FRAME_SIZE);
    }
    return 0;
}

int32_t ConfigureSteps(AudProcInstance *instance, const AudProcConfig &config) {
    // One input sampling instant is inChannels * inBits / 8 bytes; the mask
    // is formed in wrapping arithmetic, whatever the host passed.
    const uint32_t instantMask = static_cast<uint32_t>(
        AudWrapAdd32(AudWrapMul32(config.inChannels, AudShiftRightFloor(config.inBits, 3)), -1));
    if (config.frameBytes < 0 || (static_cast<uint32_t>(config.frameBytes) & instantMask) != 0) {
        return AUDPROC_ERR_FRAME_SIZE;
    }
    switch (config.mode) {
    case 0: return ConfigureConversion(instance, config);
    case 1:
    case 3: return 0;
    case 2: {
        SpeechExcitInstance *detector = nullptr;
        if (SpeechExcitOpen(&detector, config.frameBytes >> 1, instance->arena) != 0 || detector == nullptr) {
            return AUDPROC_ERR_DETECTOR_OPEN;
        }
        instance->detector = detector;
        return 0;
    }
    default: return AUDPROC_ERR_MODE;
    }
}

// Closes whatever converter or detector the instance holds; the first failure
// decides the code.  A converter or detector whose close failed is forgotten
// all the same only when `forget` is set (the instance is going away).
int32_t CloseHeld(AudProcInstance *instance, bool forget) {
    int32_t status = 0;
    if (instance->converter != nullptr) {
        if (ResampleClose(instance->converter) != 0) {
            status = AUDPROC_ERR_CONVERTER_CLOSE;
            if (!forget) return status;
        }
        instance->converter = nullptr;
    }
    if (instance->detector != nullptr) {
        if (SpeechExcitClose(instance->detector) != 0) {
            if (status == 0) status = AUDPROC_ERR_DETECTOR_CLOSE;
            if (!forget) return status;
        }
        instance->detector = nullptr;
    }
    return status;
}

// The frame's road in mode 0: input gain (16-bit input only), narrowing to
// 16-bit mono or stereo, the converter stage into workOut, output gain,
// widening to the output layout.  Every stage but the gains is chosen by the
// layout code and the converter kind fixed at configuration.

// The 16-bit form that enters the converter stage.
struct ConverterInput {
    const int16_t *samples;
    int32_t bytes;
};

// Narrowing: 32-bit slots to 16-bit, stereo to mono, into workIn; every other
// layout enters the converter stage as it is.
ConverterInput NarrowInput(AudProcInstance *instance, const void *inBuffer, int32_t frameBytes) {
    const int16_t *in16 = static_cast<const int16_t *>(inBuffer);
    const int32_t *in32 = static_cast<const int32_t *>(inBuffer);
    switch (instance->layoutCode) {
    case 1: Slot32ToStereo16(in32, instance->workIn, frameBytes); return {instance->workIn, frameBytes >> 1};
    case 4: StereoToMono16(in16, instance->workIn, frameBytes); return {instance->workIn, frameBytes >> 1};
    case 5: Slot32ToMono16(in32, instance->workIn, frameBytes); return {instance->workIn, frameBytes >> 2};
    default: return {in16, frameBytes}; // 0, -1, -4, -5
    }
}

// The converter stage, into workOut: a copy at equal rates, else the mono or
// stereo converter, whose failure is printed and passed on.  Stores the
// number of 16-bit values written in *count.
int32_t ConvertRate(AudProcInstance *instance, const ConverterInput &in, int32_t *count) {
    const ResampleBuffers buffers{in.samples, instance->workOut};
    switch (instance->converterKind) {
    case kConverterMono: {
        const int32_t status = ResampleProcMono(instance->converter, &buffers, count);
        if (status != 0) std::printf("ResampleProcMono errcode = %x\n", static_cast<unsigned>(status));
        return status;
    }
    case kConverterStereo: {
        const int32_t status = ResampleProcSt(instance->converter, &buffers, count);
        if (status != 0) std::printf("ResampleProcSt errcode = %x\n", static_cast<unsigned>(status));
        return status;
    }
    default:
        std::memcpy(instance->workOut, in.samples, static_cast<size_t>(in.bytes));
        *count = in.bytes >> 1;
        return 0;
    }
}

// Widening of count 16-bit values from workOut into the host's buffer;
// returns the bytes written.
int32_t WidenOutput(const AudProcInstance *instance, void *outBuffer, int32_t count) {
    const int16_t *work = instance->workOut;
    const int32_t bytes = 2 * count;
    switch (instance->layoutCode) {
    case -4: MonoToStereo16(work, static_cast<int16_t *>(outBuffer), bytes); return 2 * bytes;
    case -5: Mono16ToSlot32(work, static_cast<int32_t *>(outBuffer), bytes); return 4 * bytes;
    case -1: Stereo16ToSlot32(work, static_cast<int32_t *>(outBuffer), bytes); return 2 * bytes;
    default: std::memcpy(outBuffer, work, static_cast<size_t>(bytes)); return bytes; // 0, 1, 4, 5
    }
}

int32_t ProcessConversion(AudProcInstance *instance, const AudProcInput *input, AudProcOutput *output) {
    const AudProcConfig &config = instance->config;
    const bool inputGain = config.inBits != 32;
    // Both gains are tested before anything changes, so a refused gain leaves
    // the caller's input, the converter's history and the output untouched.
    if ((inputGain && !ValidGain(input->inGain)) || !ValidGain(input->outGain)) return AUDPROC_ERR_GAIN;

    const AudProcGainFn gain = AudProcKernels.gainKernel;
    if (inputGain && gain(static_cast<int16_t *>(input->inBuffer), config.frameBytes >> 1, input->inGain) != 0) {
        return AUDPROC_ERR_GAIN;
    }
    const ConverterInput narrowed = NarrowInput(instance, input->inBuffer, config.frameBytes);
    int32_t count = 0;
    const int32_t status = ConvertRate(instance, narrowed, &count);
    if (status != 0) return status;
    if (gain(instance->workOut, count, input->outGain) != 0) return AUDPROC_ERR_GAIN;
    output->producedBytes = WidenOutput(instance, input->outBuffer, count);
    return 0;
}

int32_t ProcessLevel(const AudProcInstance *instance, const AudProcInput *input, AudProcOutput *output) {
    AudProcLevelResult *result = static_cast<AudProcLevelResult *>(output->result);
    if (result == nullptr) return AUDPROC_ERR_LEVEL_RESULT;
    if (result->type != 1) return AUDPROC_ERR_LEVEL_TYPE;
    AudProcKernels.powerKernel(static_cast<const int16_t *>(input->inBuffer), &result->power,
                               instance->config.frameBytes);
    return 0;
}

int32_t ProcessSpeech(AudProcInstance *instance, const AudProcInput *input, AudProcOutput *output) {
    AudProcSpeechResult *result = static_cast<AudProcSpeechResult *>(output->result);
    if (result == nullptr) return AUDPROC_ERR_SPEECH_RESULT;
    if (result->type != 2) return AUDPROC_ERR_SPEECH_TYPE;
    result->speech = AudProcKernels.speechKernel(instance->detector, static_cast<const int16_t *>(input->inBuffer),
                                                 &result->power);
    return 0;
}

// Mode 3.  QuadSplit writes each value into its plane while input values it
// has not read yet may lie there, so an output that overlaps the input (the
// same buffer, or one shifted by a few bytes) would scramble the planes: such
// a frame is split from a copy in workIn.  A frame too large for workIn cannot be split in
// place and is refused with the size code; separate buffers take the direct
// path at any size.
int32_t ProcessSplit(AudProcInstance *instance, const AudProcInput *input, AudProcOutput *output) {
    const int32_t frameBytes = instance->config.frameBytes;
    const bool fits = frameBytes >= 0 && frameBytes <= input->inBufferBytes && frameBytes <= input->outBufferBytes;
    if (!fits || !Overlap(input->inBuffer, input->outBuffer, static_cast<size_t>(frameBytes))) {
        return QuadSplit(frameBytes, input, output);
    }
    if (frameBytes > static_cast<int32_t>(sizeof instance->workInData)) return AUDPROC_ERR_SPLIT_SIZE;
    std::memcpy(instance->workIn, input->inBuffer, static_cast<size_t>(frameBytes));
    AudProcInput staged = *input;
    staged.inBuffer = instance->workIn;
    return QuadSplit(frameBytes, &staged, output);
}

} // namespace

int32_t AudProcFormatCode(int32_t channels, int32_t bits) {
    int32_t code;
    if (bits == 16) {
        code = kFormat16Bit;
    } else if (bits == 32) {
        code = kFormat32Bit;
    } else {
        return AUDPROC_ERR_BITS;
    }
    if (channels == 1) return code | kFormatMono;
    if (channels == 2) return code | kFormatStereo;
    return AUDPROC_ERR_CHANNELS;
}

int32_t AudProcConfigure(AudProcInstance *instance, const AudProcParams *params) {
    AudProcConfig &config = instance->config;
    config.mode = params->mode;
    config.frameBytes = params->frameBytes;
    config.inRate = params->inRate;
    config.inBits = params->inBits;
    config.inChannels = params->inChannels;
    config.outRate = params->outRate;
    config.outBits = params->outBits;
    config.outChannels = params->outChannels;
    const int32_t status = ConfigureSteps(instance, config);
    instance->configured = status == 0 ? 1 : 0;
    return status;
}

AUDPROC_ENTRY int32_t AudProcOpen(AudProcInstance **out, const AudProcParams *params) {
    if (out == nullptr || params == nullptr) return AUDPROC_ERR_OPEN_ARG;
    MemArena *arena = nullptr;
    const MemArenaConfig arenaConfig{kAudProcArenaBytes};
    int32_t status = MemArenaCreate(&arena, &arenaConfig);
    if (status != 0) return status;
    auto *instance = static_cast<AudProcInstance *>(MemArenaAlloc(arena, sizeof(AudProcInstance), kMemArenaAlignment,
                                                                  kMemArenaAllocFill, kAudProcModulePath,
                                                                  kAudProcInstanceLine));
    if (instance == nullptr) {
        MemArenaDestroy(arena);
        return AUDPROC_ERR_INSTANCE_ALLOC;
    }
    std::memset(static_cast<void *>(instance), 0, sizeof(AudProcInstance));
    instance->arena = arena;
    instance->converterArena = arena;
    instance->workIn = instance->workInData;
    instance->workOut = instance->workOutData;
    status = MemArenaMark(arena, &instance->arenaMark);
    if (status == 0) status = AudProcConfigure(instance, params);
    if (status != 0) {
        // A refused configuration holds no converter or detector.  The
        // instance block is handed back first, so that in debug mode the
        // destroy has nothing to list for an open the host never saw succeed.
        MemArenaFree(arena, instance, kMemArenaFreeFill, kAudProcModulePath, kAudProcInstanceReturnLine);
        MemArenaDestroy(arena);
        return status;
    }
    *out = instance;
    AudProcDispatchInit();
    // The first open of a process configured its converter before the
    // dispatch had installed a tier: it chooses its kernels again, so that
    // every converter runs the installed tier's from its first frame (later
    // configurations find the tier final).
    if (instance->converter != nullptr) ResampleSelectInstalledKernels(instance->converter);
    return 0;
}

AUDPROC_ENTRY int32_t AudProcSetParams(AudProcInstance *instance, const AudProcParams *params) {
    if (instance == nullptr || params == nullptr) return AUDPROC_ERR_NULL_ARG;
    // A failed close leaves the old configuration in place and working.
    const int32_t closed = CloseHeld(instance, false);
    if (closed != 0) return closed;
    instance->configured = 0;
    const int32_t status = MemArenaRelease(instance->arena, &instance->arenaMark);
    if (status != 0) return status;
    return AudProcConfigure(instance, params);
}

AUDPROC_ENTRY int32_t AudProcess(AudProcInstance *instance, const AudProcInput *input, AudProcOutput *output) {
    if (instance == nullptr || input == nullptr || output == nullptr || input->inBuffer == nullptr ||
        input->outBuffer == nullptr) {
        return AUDPROC_ERR_NULL_ARG;
    }
    if (instance->configured == 0) return AUDPROC_ERR_NOT_CONFIGURED;
    switch (instance->config.mode) {
    case 0: return ProcessConversion(instance, input, output);
    case 1: return ProcessLevel(instance, input, output);
    case 2: return ProcessSpeech(instance, input, output);
    case 3: return ProcessSplit(instance, input, output);
    default: return AUDPROC_ERR_NOT_CONFIGURED;
    }
}

AUDPROC_ENTRY int32_t AudProcGetStatus(AudProcInstance *instance, AudProcStatus *status) {
    if (instance == nullptr || status == nullptr) return AUDPROC_ERR_STATUS_ARG;
    const AudProcConfig &config = instance->config;
    status->mode = config.mode;
    status->frameBytes = config.frameBytes;
    status->inRate = config.inRate;
    status->inBits = config.inBits;
    status->inChannels = config.inChannels;
    status->outRate = config.outRate;
    status->outBits = config.outBits;
    status->outChannels = config.outChannels;
    return 0;
}

AUDPROC_ENTRY int32_t AudProcGetVersion(char *buffer, int32_t size, int32_t *length) {
    if (buffer == nullptr || length == nullptr || size < AUDPROC_VERSION_SIZE) return AUDPROC_ERR_VERSION_ARG;
    const int written = std::snprintf(buffer, static_cast<size_t>(size), kVersionFormat, __DATE__, __TIME__);
    *length = written;
    return 0;
}

AUDPROC_ENTRY int32_t AudProcClose(AudProcInstance *instance) {
    if (instance == nullptr) return 0;
    // The arena goes in any case; the first failure decides the code.
    int32_t status = CloseHeld(instance, true);
    if (MemArenaDestroy(instance->arena) != 0 && status == 0) status = AUDPROC_ERR_CLOSE_ARENA;
    return status;
}
