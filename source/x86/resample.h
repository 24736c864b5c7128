// Sample-rate converter: rational L/M conversion of mono and interleaved
// stereo 16-bit frames with fixed Q15 windowed-sinc tables, zero-stuffing Fir
// kernels for the integer factors and 2/3, 3/2, and a 160-phase Poly kernel
// with carried phase for 44100 -> 48000 Hz.  ResampleOpen checks the rates
// against the list of conversions (resample_rates.h), finds the constant
// record of the pair's ratio L/M (resample_conversion.h) and chooses its
// kernels once, from the kernel tier the processor's dispatch installed
// (resample_kernels.h).  The converter and its histories live in the owner's
// arena.
//
// The process calls are the frame shell of every tier: they take the frame
// into the histories, run the conversion's kernel of the chosen tier on them
// and the tier's single-output kernel for what it leaves, carry the Poly
// phase and move the histories on.
//
// The Fir kernels give exactly the outputs of filtering the zero-stuffed
// stream with the whole table, but evaluate only the taps that meet real
// samples, and the histories keep the real samples only (resample_kernels.h).
//
// Frames: ResampleOpen refuses a negative frameSamples, and one whose samples
// per channel (frameSamples for channels 1, frameSamples / 2 for channels 2,
// and also for 0, the most lenient reading) exceed the conversion's largest
// frame: 1024, 1536, 2048, 3072 for L = 6, 4, 3, 2; 2065 and 3098 for 3/2 and
// 2/3; 6237 for 44100 -> 48000; 6144 otherwise.  The code is
// AUDPROC_RESAMPLE_ERR_FRAME and the record stays allocated in *out, as for a
// refused pair of rates.  A call in a layout whose frame does not fit the
// history (a mono call on a frame that only fits as stereo) returns
// AUDPROC_RESAMPLE_ERR_FRAME and changes nothing; ResampleMaxOutput reports
// such a frame as INT32_MAX.
#pragma once

#include <cstddef>
#include <cstdint>

#include "resample_kernels.h"

struct MemArena;

struct ResampleParams {
    int32_t frameSamples; // 16-bit samples per call, all channels counted
    int32_t inRate;
    int32_t outRate;
    int32_t channels; // 1 mono, 2 stereo; 0 when the caller does not say
};

struct ResampleBuffers {
    const int16_t *src;
    int16_t *dst;
};

// Allocated with alignment 64.  The histories start on a 16-byte boundary of
// the record (the kernels load them aligned); where pointers are 32 bits wide
// that needs no padding and the record is exactly 25076 bytes.  The fields
// after `arena` are the converter's choices at open.
struct ResampleInstance {
    int32_t ratioKey;
    int32_t frameSamples;
    int32_t produced;
    int32_t up;
    int32_t down;
    int32_t taps;
    int32_t phase;
    const int16_t *coefs;
#if UINTPTR_MAX > 0xFFFFFFFFu
    uint8_t historyPadding[8];
#endif
    int16_t history[2][kResampleHistory];
    MemArena *arena;
    const ResampleConversion *conversion; // null when open refused the rates or the frame
    const ResampleKernelSet *set;         // the tier's kernels the calls run
    ResampleKernelFn kernel[2];           // mono, stereo; null where the frame does not fit the history
};

static_assert(offsetof(ResampleInstance, history) % 16 == 0, "histories must start on a 16-byte boundary");
static_assert(sizeof(void *) != 4 || sizeof(ResampleInstance) == 25076, "record size where pointers are 32 bits");

int32_t ResampleOpen(ResampleInstance **out, const ResampleParams *params, MemArena *arena);
int32_t ResampleClose(ResampleInstance *instance);
int32_t ResampleProcMono(ResampleInstance *instance, const ResampleBuffers *buffers, int32_t *outCount);
int32_t ResampleProcSt(ResampleInstance *instance, const ResampleBuffers *buffers, int32_t *outCount);

// The largest outCount (16-bit values, all channels counted) one call of an
// opened converter can report, for a mono (channels 1) or stereo (2) stream;
// INT32_MAX for a null instance, another channel count, or a frame the
// converter cannot take in that layout.
int32_t ResampleMaxOutput(const ResampleInstance *instance, int32_t channels);

struct ResampleRatePair;

// The entry of a pair of rates in the list of conversions (resample_rates.h),
// or null: the pairs a converter opens for.
const ResampleRatePair *ResampleRatePairFor(int32_t inRate, int32_t outRate);

// The record of a ratio L/M (in lowest terms), or null.
const ResampleConversion *ResampleConversionFor(int32_t up, int32_t down);

// Largest number of samples per channel one call of a conversion can take
// without reading or writing past the history.
int32_t ResampleHistoryLimit(const ResampleConversion &conversion);

// Chooses the kernels of `set` for an opened converter: the tests and
// benchmarks do so with each tier's.  A converter that open refused keeps no
// kernel.
void ResampleSelectKernels(ResampleInstance *instance, const ResampleKernelSet &set);

// Chooses the kernels of the tier the processor's dispatch installed (the
// generic ones before it has run).  ResampleOpen does so; so does the
// processor's open after its dispatch, because the first open of a process
// configures its converter before the dispatch runs.
void ResampleSelectInstalledKernels(ResampleInstance *instance);
