/*
 * audproc — real-time voice processing for x86 hosts.
 *
 * Two families of functions, each working on opaque instances:
 *
 *   processor  AudProcOpen, AudProcSetParams, AudProcess, AudProcGetStatus,
 *              AudProcGetVersion, AudProcClose
 *              mode 0  sample-rate and layout conversion with input/output gain
 *              mode 1  mean power of a frame
 *              mode 2  speech detection
 *              mode 3  split of a four-channel frame into four planes
 *
 *   mixer      AudMixOpen, AudMixProcess, AudMixGetStatus, AudMixGetVersion,
 *              AudMixClose
 *              up to 32 channels into a total mix and one mix-minus per channel
 *
 * Every function returns a 32-bit status code, 0 for success (codes below).
 * Samples are signed 16-bit PCM in native byte order; a 32-bit slot carries its
 * 16-bit sample in the upper half.  Stereo is interleaved, left first.
 *
 * Threads: an instance must be used by one thread at a time (its calls may
 * move between threads); different instances may be used from different
 * threads concurrently.  Per-frame calls (AudProcess, AudMixProcess) allocate
 * nothing, lock nothing and print nothing except the converter failure line
 * described at AudProcess, so they may run on a real-time thread; open,
 * set-params and close take heap memory.
 *
 * Memory: all of an instance's memory is taken at open, in two heap blocks,
 * about 50 KiB for a processor of any mode and about 18 KiB for a mixer;
 * nothing more is taken until close gives both back.
 *
 * docs/host-guide.md gathers what a host needs with measured tables: frame
 * sizes and output counts per conversion, buffer sizes, delays, the gain
 * steps in dB, the detector's range, and every code per call.
 * audproc_util.h, installed beside this header, gives the same as header-only
 * code: the text of every code, each conversion's figures, a frame's output
 * bytes, and the reset and flush recipes.
 *
 * Every record below is a sequence of 32-bit words and pointers, declared in
 * exactly the order the library reads it.  Each processor record begins with a
 * reserved word that the library neither reads nor writes.
 *
 * Debugging: an instance opened with ZRT_VaruvOrazov_MODE=1 in the
 * environment keeps guard zones around the pieces of its memory and prints what
 * it finds on standard output (damaged zones, frees of unknown addresses, and
 * at close the pieces still in use).  Every correct close lists one piece,
 * the instance's own block, which goes with the instance's memory rather than
 * being handed back first: "alloc at ..\source\x86\aud_proc line:260" (about
 * 24 KiB) or "alloc at ..\source\x86\mixer line:56" (18456 bytes), with
 * "$leaking: 1".  That is no leak; anything more in the list is.  An address
 * is printed whole after "0x", never cut to 32 bits on a 64-bit target; a dump
 * of a damaged zone never reads outside the instance's memory block and shows
 * a byte beyond it as 0.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

/* The platform macros and the tables of codes and limits keep their hand
 * alignment. */
/* clang-format off */
#if defined(_WIN32)
#  if defined(AUDPROC_BUILDING)
#    define AUDPROC_API __declspec(dllexport)
#  else
#    define AUDPROC_API
#  endif
#  define AUDPROC_CALL __cdecl
#else
#  if defined(AUDPROC_BUILDING)
#    define AUDPROC_API __attribute__((visibility("default")))
#  else
#    define AUDPROC_API
#  endif
#  define AUDPROC_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------------ */
/* Status codes                                                              */
/* ------------------------------------------------------------------------ */

#define AUDPROC_OK 0

/* Arena failure (creating an instance's memory), passed through unchanged. */
#define AUDPROC_ERR_ARENA (-1)

/* Processor family. */
#define AUDPROC_ERR_MODE              0x6000000D /* open/set-params: mode not 0..3 */
#define AUDPROC_ERR_NOT_CONFIGURED    0x60000010 /* process: mode not 0..3, or the last
                                                    AudProcSetParams failed */
#define AUDPROC_ERR_STATUS_ARG        0x60000011 /* get-status: null argument */
#define AUDPROC_ERR_VERSION_ARG       0x60000012 /* get-version: size < 128, or a null
                                                    buffer or length */
#define AUDPROC_ERR_CLOSE_ARENA       0x60000013 /* close: arena destroy failed */
#define AUDPROC_ERR_BITS              0x60000014 /* mode 0: bits neither 16 nor 32 */
#define AUDPROC_ERR_CHANNELS          0x60000015 /* mode 0: channels neither 1 nor 2 */
#define AUDPROC_ERR_OPEN_ARG          0x60000016 /* open: null out or params */
#define AUDPROC_ERR_INSTANCE_ALLOC    0x60000017 /* open: instance allocation failed */
#define AUDPROC_ERR_LAYOUT            0x60000018 /* mode 0: 32-bit mono, or 32-bit
                                                    stereo on both sides */
#define AUDPROC_ERR_CONVERTER_RETURN  0x6000001A /* mode 0: converter refused and
                                                    handing its record back failed */
#define AUDPROC_ERR_NULL_ARG          0x6000001B /* set-params/process: null argument */
#define AUDPROC_ERR_CONVERTER_CLOSE   0x6000001C /* closing the converter failed */
#define AUDPROC_ERR_SPLIT_SIZE        0x6000001D /* mode 3: frame larger than a buffer */
#define AUDPROC_ERR_SPLIT_MULTIPLE    0x6000001E /* mode 3: frameBytes not a multiple of 8 */
#define AUDPROC_ERR_LEVEL_RESULT      0x6000001F /* mode 1: null result record */
#define AUDPROC_ERR_LEVEL_TYPE        0x60000020 /* mode 1: result type is not 1 */
#define AUDPROC_ERR_DETECTOR_OPEN     0x60000021 /* mode 2: detector cannot be created */
#define AUDPROC_ERR_SPEECH_RESULT     0x60000022 /* mode 2: null result record */
#define AUDPROC_ERR_SPEECH_TYPE       0x60000023 /* mode 2: result type is not 2 */
#define AUDPROC_ERR_DETECTOR_CLOSE    0x60000024 /* closing the detector failed */
#define AUDPROC_ERR_GAIN              0x60000025 /* mode 0: outGain, or inGain of 16-bit
                                                    input, not 0..31 (with 32-bit input
                                                    inGain is not tested) */
#define AUDPROC_ERR_FRAME_SIZE        0x60000026 /* open/set-params: frameBytes not a
                                                    whole number of input sampling
                                                    instants, negative, or (mode 0) a
                                                    16-bit form, before or after the
                                                    conversion, beyond
                                                    AUDPROC_WORK_SAMPLES values */

/* Sample-rate converter, passed through by the processor unchanged. */
#define AUDPROC_RESAMPLE_ERR_ARG      0x08600001 /* internal: null argument at open
                                                    (never reaches the host) */
#define AUDPROC_RESAMPLE_ERR_IN_RATE  0x08600002 /* rates that differ: inRate not
                                                    8000/16000/32000/44100/48000 */
#define AUDPROC_RESAMPLE_ERR_OUT_RATE 0x08600003 /* rates that differ: outRate not
                                                    8000/16000/32000/48000 (equal rates
                                                    test neither, 44100 passes) */
#define AUDPROC_RESAMPLE_ERR_ALLOC    0x08600004 /* no room for the converter */
#define AUDPROC_RESAMPLE_ERR_RATIO    0x08600005 /* no conversion for this pair of rates */
#define AUDPROC_RESAMPLE_ERR_PROC_ARG 0x08600006 /* internal: null argument per frame
                                                    (never on a configured instance) */
#define AUDPROC_RESAMPLE_ERR_FRAME    0x08600007 /* open/set-params, mode 0: more
                                                    samples per channel than the
                                                    conversion's history holds (e.g.
                                                    1024 for 8000->48000); see
                                                    AudProcOpen for the order */
#define AUDPROC_RESAMPLE_ERR_CLOSE    0x08600008 /* converter record not handed back
                                                    (reported as CONVERTER_CLOSE or
                                                    CONVERTER_RETURN) */

/* Mixer family. */
#define AUDMIX_ERR_MODE               0x08400001 /* process: mode neither 0 nor 1 */
#define AUDMIX_ERR_ARENA              0x08400002 /* open: arena cannot be created */
#define AUDMIX_ERR_OPEN_ARG           0x08400003 /* open: null out or params */
#define AUDMIX_ERR_INSTANCE_ALLOC     0x08400004 /* open: instance allocation failed */
#define AUDMIX_ERR_VERSION_ARG        0x08400005 /* get-version: size < 128, or a null
                                                    buffer or length */
#define AUDMIX_ERR_STATUS_ARG         0x08400006 /* get-status: null argument */
#define AUDMIX_ERR_NULL_ARG           0x08400007 /* process: null instance, frame or frame pointer */
#define AUDMIX_ERR_COUNT16            0x08400008 /* process, mode 0: count > 2304 */
#define AUDMIX_ERR_COUNT32            0x08400009 /* process, mode 1: count > 2304 */
#define AUDMIX_ERR_CLOSE_ARENA        0x0840000A /* close: arena destroy failed */

/* Modes (AudProcParams.mode) and the result records' types. */
#define AUDPROC_MODE_CONVERT   0    /* sample-rate and layout conversion */
#define AUDPROC_MODE_LEVEL     1    /* mean power of a frame */
#define AUDPROC_MODE_SPEECH    2    /* speech detection */
#define AUDPROC_MODE_SPLIT     3    /* four-channel frame into four planes */
#define AUDPROC_RESULT_LEVEL   1    /* AudProcLevelResult.type */
#define AUDPROC_RESULT_SPEECH  2    /* AudProcSpeechResult.type */

/* Gains (AudProcInput.inGain, outGain): steps 0..31, 16 is unity (0 dB). */
#define AUDPROC_GAIN_MUTE      0
#define AUDPROC_GAIN_UNITY     16
#define AUDPROC_GAIN_MAX       31

/* Mixer modes (AudMixFrame.mode) and the unity weight of mode 0. */
#define AUDMIX_MODE_16         0    /* 16-bit samples, Q8 weight per channel */
#define AUDMIX_MODE_32         1    /* 32-bit samples, no weights */
#define AUDMIX_WEIGHT_UNITY    256

/* Limits. */
#define AUDPROC_WORK_SAMPLES   6144 /* 16-bit values a mode-0 frame may hold at any stage */
#define AUDPROC_VERSION_SIZE   128  /* smallest buffer the version calls accept */
#define AUDMIX_MAX_CHANNELS    32
#define AUDMIX_MAX_COUNT       2304 /* samples per channel in one mixer frame */
/* clang-format on */

/* ------------------------------------------------------------------------ */
/* Processor records                                                         */
/* ------------------------------------------------------------------------ */

typedef struct AudProcInstance AudProcInstance; /* opaque handle */

/* Configuration given to AudProcOpen and AudProcSetParams.
 * mode 0 uses every field but reserved; modes 1, 2 and 3 use mode and
 * frameBytes, and inBits/inChannels only to test that frameBytes is a whole
 * number of input sampling instants: frameBytes AND (inChannels * inBits / 8
 * - 1) must be 0, and any values pass that do, negative ones included (-16
 * bits with -1 channels tests as 16-bit mono); mode 0 then refuses them.
 * Mode-0 layouts: 16-bit mono (2 bytes per sampling instant), 16-bit stereo
 * (4), 32-bit stereo slots (8); the pairs accepted are 16m->16m, 16s->16s,
 * 16m->16s, 16m->32s, 16s->32s, 16s->16m, 32s->16s, 32s->16m.  Stereo to mono
 * is (L >> 1) + (R >> 1), each channel halved rounding toward minus infinity
 * ((1, 1) gives 0); mono to stereo copies the sample to both channels.
 * Rates: in 8000/16000/32000/44100/48000, out 8000/16000/32000/48000 (44100
 * is an input rate only); the pairs of different rates supported are
 * 8000->16000/32000/48000, 16000->8000/32000/48000, 32000->8000/16000/48000,
 * 48000->8000/16000/32000 and 44100->48000.  Equal rates need no converter
 * and neither rate is tested: any value passes (44100, 11025, -8000).
 * Frames: the converter restarts its output grid at every frame, so a frame
 * continues the stream exactly only when its n sampling instants are a
 * multiple of M for the conversion L/M in lowest terms (2 for 16000->8000,
 * 32000->16000 and 32000->48000; 3 for 48000->16000 and 48000->32000; 4 for
 * 32000->8000; 6 for 48000->8000; 1 otherwise); other sizes are accepted but
 * distort.  Whole milliseconds always
 * continue it, and 44100->48000 carries its phase, so every size does.  A frame
 * of n instants gives ceil(n * L / M) output instants (44100->48000, 160/147:
 * that or one fewer; 441 give 480 in every frame, 440 give 479 or 478).
 * Delay, as group delay (the delay of every frequency of the pass band, a
 * fraction of an output sample; the one convention for aligning streams):
 * 3.531 ms for 8000<->16000 (56.5 output samples at 16000, 28.25 at 8000),
 * 1.766 ms for 8000<->32000 and 16000<->32000, 1.177 ms for 8000<->48000 and
 * 16000<->48000, 0.3125 ms for 32000<->48000, 0.227 ms for 44100->48000
 * (1599/147 samples).  Delays in a row add up: 8000->48000->8000 is
 * 2.354 ms.  audproc_util.h has every figure as a fraction of output samples. */
typedef struct AudProcParams {
    uint32_t reserved;   /* not read */
    int32_t mode;        /* 0 conversion, 1 level, 2 speech detection, 3 split */
    int32_t frameBytes;  /* bytes of one input frame, the same in every call */
    int32_t inRate;      /* Hz (mode 0) */
    int32_t inBits;      /* 16 or 32 */
    int32_t inChannels;  /* 1 or 2 */
    int32_t outRate;     /* Hz (mode 0) */
    int32_t outBits;     /* 16 or 32 */
    int32_t outChannels; /* 1 or 2 */
} AudProcParams;

/* Filled by AudProcGetStatus: the configuration last given, refused or not.
 * reserved is left as the caller set it. */
typedef struct AudProcStatus {
    uint32_t reserved;
    int32_t mode;
    int32_t frameBytes;
    int32_t inRate;
    int32_t inBits;
    int32_t inChannels;
    int32_t outRate;
    int32_t outBits;
    int32_t outChannels;
} AudProcStatus;

/* Second argument of AudProcess.  The processor reads and writes the host's
 * frames as 16-bit values and 32-bit slots: buffers must be aligned to their
 * sample width (any malloc'd or array buffer is).
 * Output buffer size, n being the frame's input sampling instants: mode 0
 * ceil(n * L / M) * outChannels * outBits / 8 bytes (L/M = 1 at equal rates);
 * mode 3 frameBytes; modes 1 and 2 write nothing.  Only mode 3 reads the two
 * buffer sizes, so nothing else guards the host's buffers.
 * Overlap: in mode 0 outBuffer may be inBuffer or overlap it in any way (the
 * frame passes through the instance's work buffers); modes 1 and 2 read
 * inBuffer only; in mode 3 outBuffer may be inBuffer or overlap it: such a
 * frame is split from a copy in the instance's 12288-byte work buffer, and
 * an overlapping frame larger than that is refused with
 * AUDPROC_ERR_SPLIT_SIZE (separate buffers take any size). */
typedef struct AudProcInput {
    uint32_t reserved;      /* not read */
    void *inBuffer;         /* frameBytes bytes of input; in mode 0 with 16-bit input
                               the input gain scales it in place, so the caller's
                               samples change (keep a copy, or leave inGain at 16) */
    void *outBuffer;        /* output; must be non-null in every mode, written in
                               modes 0 and 3 only (modes 1 and 2 take any valid
                               pointer and never write it) */
    int32_t inBufferBytes;  /* read in mode 3 only */
    int32_t outBufferBytes; /* read in mode 3 only */
    int32_t inGain;         /* 0..31, 16 is unity; mode 0 with 16-bit input (with
                               32-bit input neither applied nor tested) */
    int32_t outGain;        /* 0..31, 16 is unity; mode 0, on the converted 16-bit
                               signal before any widening */
    /* Gain steps, factor/64: 0 mutes; 1..15 are 11 13 14 16 18 20 23 25 28 32
     * 36 40 45 51 57 (-15.3 dB at 1, -6.0 at 10, -1.0 at 15); 17..31 are 70 77
     * 84 93 102 111 122 134 147 161 177 194 213 233 256 (about +0.8 dB a step,
     * +12.04 dB at 31).  Products are floored and saturated to 16 bits. */
} AudProcInput;

/* Third argument of AudProcess. */
typedef struct AudProcOutput {
    uint32_t reserved;     /* neither read nor written */
    int32_t producedBytes; /* written on success in modes 0 and 3 (mode 3: one plane);
                              left as it was in modes 1 and 2 and on failure */
    uint32_t reserved2;    /* neither read nor written */
    void *result;          /* AudProcLevelResult (mode 1) or AudProcSpeechResult (mode 2) */
} AudProcOutput;

typedef struct AudProcLevelResult {
    uint32_t reserved; /* neither read nor written */
    int32_t type;      /* must be 1 */
    uint32_t power;    /* written: mean of the squared samples, rounded down;
                          0 for a frame of fewer than one sample */
} AudProcLevelResult;

/* Mode 2 compares each frame's mean power P with a noise floor F that follows
 * every frame for the first 50 frames and afterwards only non-speech frames,
 * by 1/512 a frame; F never exceeds 1073741 (-30 dBFS of mean power, 0 dBFS
 * being a full-scale square wave).  P above 10 F is speech; between 5 F and
 * 10 F it continues speech, and after a non-speech frame the fourth such frame
 * starts it; between 2 F and 5 F the last decision holds; at 2 F or below it
 * is not speech.  P of 33954 (-45 dBFS) or less is never speech, and after ten
 * non-speech frames in a row speech needs P at least 1073741 above the lowest
 * recent floor.  Hence: after a pause a talker must reach about -30 dBFS to be
 * found; a steady signal above -27 dBFS, or a background that steps up past
 * that test, is speech for ever; every time constant counts frames, not
 * milliseconds.  AudProcSetParams restarts the detector. */
typedef struct AudProcSpeechResult {
    uint32_t reserved; /* neither read nor written */
    int32_t type;      /* must be 2 */
    int32_t speech;    /* written: 1 speech, 0 otherwise */
    uint32_t power;    /* written: mean power of the frame; a frame of no
                          samples has power 0 and decision 0 */
} AudProcSpeechResult;

/* ------------------------------------------------------------------------ */
/* Mixer records                                                             */
/* ------------------------------------------------------------------------ */

typedef struct AudMixInstance AudMixInstance; /* opaque handle */

typedef struct AudMixInput {
    const void *samples; /* count samples: int16_t in mode 0, int32_t in mode 1 */
    uint32_t weight;     /* mode 0: low 16 bits, signed, gain in 1/256 (256 = unity);
                            the upper 16 bits are ignored; mode 1 ignores it */
} AudMixInput;

typedef struct AudMixOutput {
    void *samples; /* room for count samples: int16_t in mode 0, int32_t in mode 1 */
} AudMixOutput;

/* One frame for AudMixProcess.  Only the entries of inputs and outputs whose
 * bit is set in activeMask are read.
 * Overlap: a channel's output may be exactly its own input buffer (the same
 * address), and one input buffer may serve several channels.  No other overlap
 * is allowed: not a partial overlap of a channel's output with its own input
 * (e.g. output = input + 2 bytes gives wrong results, different per kernel
 * variant), not the total over an active input, not a channel's output over
 * another active channel's input or output. */
typedef struct AudMixFrame {
    uint32_t mode;          /* 0: 16-bit weighted mix; 1: 32-bit unweighted mix */
    AudMixInput **inputs;   /* 32 entries, entry n for channel n */
    uint32_t activeMask;    /* bit n set: channel n takes part */
    AudMixOutput **outputs; /* 32 entries: channel n's mix without channel n */
    AudMixOutput *total;    /* the mix of all active channels */
    uint32_t count;         /* samples per channel, at most 2304 */
} AudMixFrame;

/* ------------------------------------------------------------------------ */
/* Processor functions                                                       */
/* ------------------------------------------------------------------------ */

/* Creates and configures a processor; on success stores the handle in *out.
 * On failure *out is untouched and everything the call created is released.
 * The frame is tested in this order: a whole number of sampling instants and
 * not negative (AUDPROC_ERR_FRAME_SIZE, every mode), the mode and the layout,
 * the 16-bit form entering the converter within AUDPROC_WORK_SAMPLES values
 * (AUDPROC_ERR_FRAME_SIZE), the rates (AUDPROC_RESAMPLE_ERR_*), the samples
 * per channel within the conversion's history (AUDPROC_RESAMPLE_ERR_FRAME),
 * and last the converter's output within AUDPROC_WORK_SAMPLES values
 * (AUDPROC_ERR_FRAME_SIZE).  So a mode-0 frame that is too large is refused
 * here with one of those two codes, never per frame.  frameBytes 0 is accepted;
 * modes 1 to 3 have no upper limit.
 * When the converter refuses a mode-0 configuration, what it may have left
 * behind is handed back to it (never the instance's own block, which stays in
 * use) and its code is returned; AUDPROC_ERR_CONVERTER_RETURN means that this
 * hand-back failed. */
AUDPROC_API int32_t AUDPROC_CALL AudProcOpen(AudProcInstance **out, const AudProcParams *params);

/* Configures an instance anew (the mode may change); converter and detector
 * start afresh.  With the same parameters this is the reset for a new stream:
 * it takes no memory, and the next frames are exactly those of a new instance.  After a failure GetStatus reports the refused values,
 * AudProcess returns AUDPROC_ERR_NOT_CONFIGURED until a later AudProcSetParams
 * succeeds, and AudProcClose still releases everything.  Only when the old
 * converter or detector cannot be handed back (AUDPROC_ERR_CONVERTER_CLOSE,
 * AUDPROC_ERR_DETECTOR_CLOSE) is nothing changed: the old configuration stays
 * in force. */
AUDPROC_API int32_t AUDPROC_CALL AudProcSetParams(AudProcInstance *instance, const AudProcParams *params);

/* Processes one frame.  Codes: every mode AUDPROC_ERR_NULL_ARG (a null
 * instance, record, inBuffer or outBuffer) and AUDPROC_ERR_NOT_CONFIGURED;
 * mode 0 AUDPROC_ERR_GAIN; mode 1 AUDPROC_ERR_LEVEL_RESULT/_TYPE; mode 2
 * AUDPROC_ERR_SPEECH_RESULT/_TYPE; mode 3 AUDPROC_ERR_SPLIT_SIZE/_MULTIPLE.
 * Mode 0 tests both gains before it changes anything, so a refused gain leaves
 * the input, the converter state and the output as they were.  When the rate
 * converter fails it prints one line on standard output, "ResampleProcMono
 * errcode = %x" or "ResampleProcSt errcode = %x", and returns its code; on an
 * instance whose last configuration succeeded that cannot happen.
 * End of a stream: the converter holds the last instants; one configured
 * frame of zeros of at least 10 ms brings them all out (shorter frames need
 * audproc_flush_frames of audproc_util.h), after which its output is exactly
 * zero.  A lost frame: feed a frame of zeros, which keeps the stream's time.
 * Modes 1 and 2 read the frame as 16-bit values whatever the layout (the
 * lower halves of 32-bit slots count as samples): measure the 16-bit form. */
AUDPROC_API int32_t AUDPROC_CALL AudProcess(AudProcInstance *instance, const AudProcInput *input,
                                            AudProcOutput *output);

/* Copies the configuration last given into status (all fields but reserved). */
AUDPROC_API int32_t AUDPROC_CALL AudProcGetStatus(AudProcInstance *instance, AudProcStatus *status);

/* Writes "AudProcess Version: audio.audproc_v201.004, Compile time: <date> <time>.\n"
 * (80 characters, NUL-terminated) and stores 80 in *length.  A size below 128
 * or a null buffer or length is refused with AUDPROC_ERR_VERSION_ARG and
 * nothing is written. */
AUDPROC_API int32_t AUDPROC_CALL AudProcGetVersion(char *buffer, int32_t size, int32_t *length);

/* Releases the instance and everything it holds; a null handle returns 0. */
AUDPROC_API int32_t AUDPROC_CALL AudProcClose(AudProcInstance *instance);

/* ------------------------------------------------------------------------ */
/* Mixer functions                                                           */
/* ------------------------------------------------------------------------ */

/* Creates a mixer.  params must be non-null (AUDMIX_ERR_OPEN_ARG otherwise)
 * though its contents are not read: pass the address of any object.
 * On failure *out is untouched and nothing stays allocated. */
AUDPROC_API int32_t AUDPROC_CALL AudMixOpen(AudMixInstance **out, const void *params);

/* Mixes one frame: total = sum of w_i x_i (mode 0: >> 8, saturated to 16 bits;
 * mode 1: saturated to 32 bits), and for every active channel the same sum
 * without its own term.  reserved is not read and may be null.
 * Codes, in this order: AUDMIX_ERR_NULL_ARG for a null instance or frame,
 * AUDMIX_ERR_MODE, AUDMIX_ERR_COUNT16/_COUNT32, then AUDMIX_ERR_NULL_ARG for a
 * null pointer the frame is read through: total, and for an active channel
 * the inputs or outputs array or its entry there; when count is above 0 also
 * the samples pointer of those records.  Nothing is written on a refusal.  The
 * entries of inactive channels are not read: a frame with no active channel
 * may have null arrays. */
AUDPROC_API int32_t AUDPROC_CALL AudMixProcess(AudMixInstance *instance, const AudMixFrame *frame, void *reserved);

/* The mixer keeps no status: returns 0 for two non-null arguments and writes nothing. */
AUDPROC_API int32_t AUDPROC_CALL AudMixGetStatus(AudMixInstance *instance, void *status);

/* Writes "Mixer Version: audio.mixer_v101.001, Compile time: <date> <time>.\n"
 * (73 characters, NUL-terminated) and stores 73 in *length.  A size below 128
 * or a null buffer or length is refused with AUDMIX_ERR_VERSION_ARG and
 * nothing is written. */
AUDPROC_API int32_t AUDPROC_CALL AudMixGetVersion(char *buffer, int32_t size, int32_t *length);

/* Releases the mixer; a null handle returns 0. */
AUDPROC_API int32_t AUDPROC_CALL AudMixClose(AudMixInstance *instance);

#ifdef __cplusplus
} /* extern "C" */
#endif

/* ------------------------------------------------------------------------ */
/* Layout checks: the records are the same on every compiler and target.     */
/* ------------------------------------------------------------------------ */

#define AUDPROC_CHECK_(cond, name)    typedef char audproc_layout_check_##name[(cond) ? 1 : -1]
#define AUDPROC_P_                    (sizeof(void *))
#define AUDPROC_PTR_AT_(off32, off64) (AUDPROC_P_ == 4 ? (off32) : (off64))

AUDPROC_CHECK_(sizeof(AudProcParams) == 36, params_size);
AUDPROC_CHECK_(offsetof(AudProcParams, outChannels) == 32, params_last);
AUDPROC_CHECK_(sizeof(AudProcStatus) == 36, status_size);
AUDPROC_CHECK_(offsetof(AudProcInput, inBuffer) == AUDPROC_PTR_AT_(4, 8), input_in);
AUDPROC_CHECK_(offsetof(AudProcInput, outBuffer) == AUDPROC_PTR_AT_(8, 16), input_out);
AUDPROC_CHECK_(offsetof(AudProcInput, inBufferBytes) == AUDPROC_PTR_AT_(12, 24), input_inbytes);
AUDPROC_CHECK_(offsetof(AudProcInput, outGain) == AUDPROC_PTR_AT_(24, 36), input_outgain);
AUDPROC_CHECK_(sizeof(AudProcInput) == AUDPROC_PTR_AT_(28, 40), input_size);
AUDPROC_CHECK_(offsetof(AudProcOutput, producedBytes) == 4, output_produced);
AUDPROC_CHECK_(offsetof(AudProcOutput, result) == AUDPROC_PTR_AT_(12, 16), output_result);
AUDPROC_CHECK_(sizeof(AudProcOutput) == AUDPROC_PTR_AT_(16, 24), output_size);
AUDPROC_CHECK_(sizeof(AudProcLevelResult) == 12 && offsetof(AudProcLevelResult, power) == 8, level);
AUDPROC_CHECK_(sizeof(AudProcSpeechResult) == 16 && offsetof(AudProcSpeechResult, power) == 12, speech);
AUDPROC_CHECK_(sizeof(AudMixInput) == AUDPROC_PTR_AT_(8, 16), mix_input);
AUDPROC_CHECK_(offsetof(AudMixInput, weight) == AUDPROC_PTR_AT_(4, 8), mix_weight);
AUDPROC_CHECK_(sizeof(AudMixOutput) == AUDPROC_P_, mix_output);
AUDPROC_CHECK_(offsetof(AudMixFrame, inputs) == AUDPROC_PTR_AT_(4, 8), mix_inputs);
AUDPROC_CHECK_(offsetof(AudMixFrame, activeMask) == AUDPROC_PTR_AT_(8, 16), mix_mask);
AUDPROC_CHECK_(offsetof(AudMixFrame, outputs) == AUDPROC_PTR_AT_(12, 24), mix_outputs);
AUDPROC_CHECK_(offsetof(AudMixFrame, total) == AUDPROC_PTR_AT_(16, 32), mix_total);
AUDPROC_CHECK_(offsetof(AudMixFrame, count) == AUDPROC_PTR_AT_(20, 40), mix_count);
AUDPROC_CHECK_(sizeof(AudMixFrame) == AUDPROC_PTR_AT_(24, 48), mix_frame);

#undef AUDPROC_CHECK_
#undef AUDPROC_P_
#undef AUDPROC_PTR_AT_
