/*
 * audproc_util.h — what a host of audproc writes around the library, once:
 * the text of every status code; the conversions with their factors, group
 * delay and flush span; the output bytes of a frame, whether a frame size
 * keeps a conversion continuous, and how many frames of zeros flush it; the
 * reset and flush recipes.
 *
 * Header only: every function is static and inline and calls nothing but the
 * public functions of audproc.h, so including this file adds no export, no
 * library and no ABI of its own.  Plain C89 (C99, C11 and C++ alike).
 */
#pragma once

#include <string.h>

#include "audproc.h"

#if defined(__cplusplus) || (defined(__STDC_VERSION__) && __STDC_VERSION__ >= 199901L)
#define AUDPROC_UTIL_INLINE static inline
#elif defined(__GNUC__) || defined(_MSC_VER)
#define AUDPROC_UTIL_INLINE static __inline
#else
#define AUDPROC_UTIL_INLINE static
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* A short text for a status code of either family, the converter's and the
 * arena's included: "success" for 0 and "unknown code" for any value that no
 * call returns.  Never null; the texts are constants. */
AUDPROC_UTIL_INLINE const char *audproc_strerror(int32_t code) {
    switch (code) {
    case AUDPROC_OK: return "success";
    case AUDPROC_ERR_ARENA: return "the instance's memory could not be created or rolled back";
    case AUDPROC_ERR_MODE: return "mode not 0..3";
    case AUDPROC_ERR_NOT_CONFIGURED: return "processor not configured: bad mode, or the last AudProcSetParams failed";
    case AUDPROC_ERR_STATUS_ARG: return "AudProcGetStatus: null argument";
    case AUDPROC_ERR_VERSION_ARG: return "AudProcGetVersion: size below 128, or a null buffer or length";
    case AUDPROC_ERR_CLOSE_ARENA: return "AudProcClose: the instance's memory reported damage";
    case AUDPROC_ERR_BITS: return "mode 0: bits neither 16 nor 32";
    case AUDPROC_ERR_CHANNELS: return "mode 0: channels neither 1 nor 2";
    case AUDPROC_ERR_OPEN_ARG: return "AudProcOpen: null out or params";
    case AUDPROC_ERR_INSTANCE_ALLOC: return "AudProcOpen: no room for the instance";
    case AUDPROC_ERR_LAYOUT: return "mode 0: 32-bit mono, or 32-bit stereo on both sides";
    case AUDPROC_ERR_CONVERTER_RETURN: return "mode 0: the converter refused and its memory could not be handed back";
    case AUDPROC_ERR_NULL_ARG: return "null instance, record, inBuffer or outBuffer";
    case AUDPROC_ERR_CONVERTER_CLOSE: return "the converter could not be closed";
    case AUDPROC_ERR_SPLIT_SIZE: return "mode 3: frame larger than a buffer";
    case AUDPROC_ERR_SPLIT_MULTIPLE: return "mode 3: frameBytes not a multiple of 8";
    case AUDPROC_ERR_LEVEL_RESULT: return "mode 1: null result record";
    case AUDPROC_ERR_LEVEL_TYPE: return "mode 1: result type is not 1";
    case AUDPROC_ERR_DETECTOR_OPEN: return "mode 2: the detector could not be created";
    case AUDPROC_ERR_SPEECH_RESULT: return "mode 2: null result record";
    case AUDPROC_ERR_SPEECH_TYPE: return "mode 2: result type is not 2";
    case AUDPROC_ERR_DETECTOR_CLOSE: return "the detector could not be closed";
    case AUDPROC_ERR_GAIN: return "mode 0: outGain, or inGain of 16-bit input, not 0..31";
    case AUDPROC_ERR_FRAME_SIZE:
        return "frameBytes negative, not whole sampling instants, or beyond the 6144-value work buffers";
    case AUDPROC_RESAMPLE_ERR_ARG: return "converter: null argument at open";
    case AUDPROC_RESAMPLE_ERR_IN_RATE: return "input rate not 8000, 16000, 32000, 44100 or 48000";
    case AUDPROC_RESAMPLE_ERR_OUT_RATE: return "output rate not 8000, 16000, 32000 or 48000";
    case AUDPROC_RESAMPLE_ERR_ALLOC: return "no room for the converter";
    case AUDPROC_RESAMPLE_ERR_RATIO: return "no conversion between these two rates";
    case AUDPROC_RESAMPLE_ERR_PROC_ARG: return "converter: null argument per frame";
    case AUDPROC_RESAMPLE_ERR_FRAME: return "frame longer than the conversion's history holds";
    case AUDPROC_RESAMPLE_ERR_CLOSE: return "the converter's memory could not be handed back";
    case AUDMIX_ERR_MODE: return "mixer: mode neither 0 nor 1";
    case AUDMIX_ERR_ARENA: return "AudMixOpen: the mixer's memory could not be created";
    case AUDMIX_ERR_OPEN_ARG: return "AudMixOpen: null out or params";
    case AUDMIX_ERR_INSTANCE_ALLOC: return "AudMixOpen: no room for the mixer";
    case AUDMIX_ERR_VERSION_ARG: return "AudMixGetVersion: size below 128, or a null buffer or length";
    case AUDMIX_ERR_STATUS_ARG: return "AudMixGetStatus: null argument";
    case AUDMIX_ERR_NULL_ARG: return "AudMixProcess: null instance or frame";
    case AUDMIX_ERR_COUNT16: return "mixer, mode 0: count above 2304";
    case AUDMIX_ERR_COUNT32: return "mixer, mode 1: count above 2304";
    case AUDMIX_ERR_CLOSE_ARENA: return "AudMixClose: the mixer's memory reported damage";
    default: return "unknown code";
    }
}

/* ------------------------------------------------------------------------ */
/* Conversions                                                               */
/* ------------------------------------------------------------------------ */

/* One conversion of mode 0 between two rates.
 * Delay convention: the group delay, the time by which every frequency of the
 * pass band comes out late, in output samples and as a fraction: output
 * sample k of a stream carries input time (k - delayNum / delayDen) / outRate
 * seconds.  It is what a host adds to align a converted stream with another.
 * (An impulse's peak lands on a whole output sample near it, 56 instead of
 * 56.5 for 8000->16000, and for a decimating conversion the peak moves with
 * the impulse's input phase; the group delay does not.)  Delays of two
 * conversions in a row add up in time: 8000->48000->8000 is
 * 56.5 / 48000 + (113 / 12) / 8000 s = 2.354 ms. */
typedef struct AudProcConversion {
    /* Hz. */
    int32_t inRate, outRate;
    /* L and M in lowest terms: a frame of n input instants gives
     * ceil(n * L / M) output instants (44100->48000: that or one fewer, 160 per
     * 147 over time). */
    int32_t up, down;
    /* Frames of a multiple of this many input instants continue the stream
     * exactly: M, except 1 for 44100->48000, which carries its phase. */
    int32_t multiple;
    /* The group delay in output samples, delayNum / delayDen. */
    int32_t delayNum, delayDen;
    /* Input instants of zeros after the last sample that bring out the whole
     * of its response (the filter's span); after them the output is exactly
     * zero. */
    int32_t flushInstants;
} AudProcConversion;

/* The number of conversions between different rates. */
#define AUDPROC_UTIL_CONVERSIONS 13

/* Conversion number index (0 to AUDPROC_UTIL_CONVERSIONS - 1), in the order
 * of the host guide's table.  Returns 1 and fills *out, or 0 for any other
 * index (*out untouched). */
AUDPROC_UTIL_INLINE int audproc_conversion_at(int32_t index, AudProcConversion *out) {
    static const AudProcConversion table[AUDPROC_UTIL_CONVERSIONS] = {
        {8000, 16000, 2, 1, 1, 113, 2, 56},   {8000, 32000, 4, 1, 1, 113, 2, 28},
        {8000, 48000, 6, 1, 1, 113, 2, 19},   {16000, 8000, 1, 2, 2, 113, 4, 112},
        {16000, 32000, 2, 1, 1, 113, 2, 56},  {16000, 48000, 3, 1, 1, 113, 2, 38},
        {32000, 8000, 1, 4, 4, 113, 8, 112},  {32000, 16000, 1, 2, 2, 113, 4, 112},
        {32000, 48000, 3, 2, 2, 15, 1, 20},   {44100, 48000, 160, 147, 1, 1599, 147, 20},
        {48000, 8000, 1, 6, 6, 113, 12, 112}, {48000, 16000, 1, 3, 3, 113, 6, 112},
        {48000, 32000, 2, 3, 3, 10, 1, 30}};
    if (index < 0 || index >= AUDPROC_UTIL_CONVERSIONS) return 0;
    *out = table[index];
    return 1;
}

/* The conversion from inRate to outRate.  Returns 1 and fills *out when mode 0
 * takes the pair, 0 otherwise (*out untouched).  Equal rates need no
 * converter and the library tests neither of them (any value passes, 44100
 * and 11025 included): they give 1 with L = M = 1, no delay and no flush. */
AUDPROC_UTIL_INLINE int audproc_conversion(int32_t inRate, int32_t outRate, AudProcConversion *out) {
    AudProcConversion c;
    int32_t i;
    if (inRate == outRate) {
        c.inRate = inRate, c.outRate = outRate;
        c.up = c.down = c.multiple = 1;
        c.delayNum = 0, c.delayDen = 1;
        c.flushInstants = 0;
        *out = c;
        return 1;
    }
    for (i = 0; audproc_conversion_at(i, &c); ++i) {
        if (c.inRate == inRate && c.outRate == outRate) {
            *out = c;
            return 1;
        }
    }
    return 0;
}

/* ------------------------------------------------------------------------ */
/* Frames                                                                    */
/* ------------------------------------------------------------------------ */

/* Bytes of one sampling instant of a mode-0 layout (2, 4 or 8), or 0 for a
 * layout mode 0 refuses on that side (32-bit mono, or bits and channels
 * outside 16/32 and 1/2). */
AUDPROC_UTIL_INLINE int32_t audproc_instant_bytes(int32_t bits, int32_t channels) {
    if ((bits != 16 && bits != 32) || (channels != 1 && channels != 2)) return 0;
    if (bits == 32 && channels == 1) return 0;
    return bits / 8 * channels;
}

/* Input sampling instants of one mode-0 frame, or -1 when mode 0 refuses the
 * configuration for its layout or rates or frameBytes is negative or not
 * whole instants.  Frames above AUDPROC_WORK_SAMPLES instants, which mode 0
 * never takes, give -1 too; smaller frames may still be too long for a
 * conversion (AudProcOpen says so, with AUDPROC_ERR_FRAME_SIZE or
 * AUDPROC_RESAMPLE_ERR_FRAME). */
AUDPROC_UTIL_INLINE int32_t audproc_frame_instants(const AudProcParams *params) {
    AudProcConversion c;
    const int32_t in = audproc_instant_bytes(params->inBits, params->inChannels);
    const int32_t out = audproc_instant_bytes(params->outBits, params->outChannels);
    if (params->mode != AUDPROC_MODE_CONVERT || in == 0 || out == 0 || (in == 8 && out == 8)) return -1;
    if (!audproc_conversion(params->inRate, params->outRate, &c)) return -1;
    if (params->frameBytes < 0 || params->frameBytes % in != 0) return -1;
    if (params->frameBytes / in > AUDPROC_WORK_SAMPLES) return -1;
    return params->frameBytes / in;
}

/* The most bytes one AudProcess call writes into outBuffer: the size of the
 * output buffer.  Mode 0: ceil(n * L / M) * outChannels * outBits / 8 for a
 * frame of n input instants (L / M = 1 at equal rates); mode 3: frameBytes
 * (four planes of frameBytes / 4; producedBytes reports one); modes 1 and 2:
 * 0, they write nothing.  -1 for a mode-0 configuration that
 * audproc_frame_instants refuses, and for a mode outside 0..3. */
AUDPROC_UTIL_INLINE int32_t audproc_frame_out_bytes(const AudProcParams *params) {
    AudProcConversion c;
    int32_t n;
    switch (params->mode) {
    case AUDPROC_MODE_CONVERT:
        n = audproc_frame_instants(params);
        if (n < 0 || !audproc_conversion(params->inRate, params->outRate, &c)) return -1;
        return (n * c.up + c.down - 1) / c.down * audproc_instant_bytes(params->outBits, params->outChannels);
    case AUDPROC_MODE_LEVEL:
    case AUDPROC_MODE_SPEECH: return 0;
    case AUDPROC_MODE_SPLIT: return params->frameBytes;
    default: return -1;
    }
}

/* Whether frames of this configuration continue the stream exactly, as one
 * long conversion would: 1 when the frame's instants are a multiple of the
 * conversion's `multiple` (and in modes 1 to 3, which convert nothing), 0
 * when they are not (the library accepts such a frame, but its output grid
 * restarts at every frame and the signal is distorted), -1 for a mode-0
 * configuration that audproc_frame_instants refuses. */
AUDPROC_UTIL_INLINE int audproc_frame_is_continuous(const AudProcParams *params) {
    AudProcConversion c;
    int32_t n;
    if (params->mode != AUDPROC_MODE_CONVERT) return 1;
    n = audproc_frame_instants(params);
    if (n < 0 || !audproc_conversion(params->inRate, params->outRate, &c)) return -1;
    return n % c.multiple == 0;
}

/* How many configured frames of zeros flush the converter at the end of a
 * stream (bring out what it holds of the last real samples):
 * ceil(flushInstants / n), one frame for any frame of 10 ms or more; 0 where
 * nothing is held (equal rates, modes 1 to 3, frames of no instants); -1 for a
 * mode-0 configuration that audproc_frame_instants refuses. */
AUDPROC_UTIL_INLINE int32_t audproc_flush_frames(const AudProcParams *params) {
    AudProcConversion c;
    int32_t n;
    if (params->mode != AUDPROC_MODE_CONVERT) return 0;
    n = audproc_frame_instants(params);
    if (n < 0 || !audproc_conversion(params->inRate, params->outRate, &c)) return -1;
    return n == 0 ? 0 : (c.flushInstants + n - 1) / n;
}

/* ------------------------------------------------------------------------ */
/* Recipes                                                                   */
/* ------------------------------------------------------------------------ */

/* The configuration last given to an instance, as the record AudProcOpen
 * takes (reserved 0).  Returns AudProcGetStatus's code. */
AUDPROC_UTIL_INLINE int32_t audproc_params_of(AudProcInstance *instance, AudProcParams *params) {
    AudProcStatus s;
    int32_t status;
    memset(&s, 0, sizeof s);
    status = AudProcGetStatus(instance, &s);
    if (status != AUDPROC_OK) return status;
    params->reserved = 0;
    params->mode = s.mode, params->frameBytes = s.frameBytes;
    params->inRate = s.inRate, params->inBits = s.inBits, params->inChannels = s.inChannels;
    params->outRate = s.outRate, params->outBits = s.outBits, params->outChannels = s.outChannels;
    return AUDPROC_OK;
}

/* Reset for a new stream on the same instance: the configuration last given,
 * again (AudProcSetParams).  Converter and detector start afresh, nothing is
 * taken from the heap, and the next frames are those of a new instance.
 * After a refused configuration it is refused again, with the same code. */
AUDPROC_UTIL_INLINE int32_t audproc_reset(AudProcInstance *instance) {
    AudProcParams params;
    const int32_t status = audproc_params_of(instance, &params);
    return status != AUDPROC_OK ? status : AudProcSetParams(instance, &params);
}

/* One frame of the flush at the end of a stream: fills the frameBytes of
 * input->inBuffer with zeros and processes them as a frame of the stream
 * (input's outBuffer and gains, output's producedBytes), so the output is the
 * stream's tail with the stream's output gain.  Call it audproc_flush_frames()
 * times after the last real frame; afterwards the converter's output is
 * exactly zero.  A host with frames of 10 ms or more needs one such frame.
 * Returns AudProcess's code.  The input is written only on an instance whose
 * mode-0 configuration is in force (found by a frame with a refused gain,
 * which changes nothing): after a refused AudProcSetParams the call returns
 * AUDPROC_ERR_NOT_CONFIGURED and touches no buffer.  In modes 1 to 3 there is
 * nothing to flush: it returns 0 with producedBytes 0 and touches no buffer. */
AUDPROC_UTIL_INLINE int32_t audproc_flush_frame(AudProcInstance *instance, const AudProcInput *input,
                                                AudProcOutput *output) {
    AudProcParams params;
    AudProcInput probe;
    int32_t status = audproc_params_of(instance, &params);
    if (status != AUDPROC_OK) return status;
    if (input == NULL || output == NULL || input->inBuffer == NULL) return AUDPROC_ERR_NULL_ARG;
    if (params.mode != AUDPROC_MODE_CONVERT) {
        output->producedBytes = 0;
        return AUDPROC_OK;
    }
    probe = *input;
    probe.outGain = -1;
    status = AudProcess(instance, &probe, output);
    if (status != AUDPROC_ERR_GAIN) return status;
    if (params.frameBytes > 0) memset(input->inBuffer, 0, (size_t)params.frameBytes);
    return AudProcess(instance, input, output);
}

#ifdef __cplusplus
} /* extern "C" */
#endif
