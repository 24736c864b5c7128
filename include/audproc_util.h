/*
 * audproc_util.h — what a host of audproc writes around the library, once:
 * the text of every status code.
 *
 * Header only: every function is static and inline and calls nothing but the
 * public functions of audproc.h, so including this file adds no export, no
 * library and no ABI of its own.  Plain C89 (C99, C11 and C++ alike).
 */
#pragma once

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
    case AUDPROC_ERR_GAIN: return "mode 0: inGain or outGain not 0..31";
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

#ifdef __cplusplus
} /* extern "C" */
#endif
