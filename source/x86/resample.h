// Sample-rate converter: rational L/M conversion of mono and interleaved
// stereo 16-bit frames with fixed Q15 windowed-sinc tables (ratio table and
// tables in resample.cpp / resample_coefs.cpp), zero-stuffing Fir kernels for
// the integer factors and 2/3, 3/2, and a 160-phase Poly kernel with carried
// phase for 44100 -> 48000 Hz (resample_kernels*.cpp).  The record and its
// histories live in the owner's arena.
#pragma once

#include <cstdint>

struct MemArena;

struct ResampleParams {
    int32_t frameSamples; // 16-bit samples per call, all channels counted
    int32_t inRate;
    int32_t outRate;
};

struct ResampleBuffers {
    const int16_t *src;
    int16_t *dst;
};

constexpr int32_t kResampleHistory = 6256; // samples per channel

struct alignas(64) ResampleInstance {
    int32_t ratioKey;
    int32_t frameSamples;
    int32_t produced;
    int32_t up;
    int32_t down;
    int32_t taps;
    int32_t phase;
    const int16_t *coefs;
    alignas(16) int16_t history[2][kResampleHistory];
    MemArena *arena;
};

int32_t ResampleOpen(ResampleInstance **out, const ResampleParams *params, MemArena *arena);
int32_t ResampleClose(ResampleInstance *instance);
int32_t ResampleProcMono(ResampleInstance *instance, const ResampleBuffers *buffers, int32_t *outCount);
int32_t ResampleProcSt(ResampleInstance *instance, const ResampleBuffers *buffers, int32_t *outCount);

// The largest outCount (16-bit values, all channels counted) one call of an
// opened converter can report, for a mono (channels 1) or stereo (2) stream.
int32_t ResampleMaxOutput(const ResampleInstance *instance, int32_t channels);
