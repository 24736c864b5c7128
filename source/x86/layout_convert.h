// Sample layout converters of the processor: the six mode-0 narrowing and
// widening converters and the four-channel split of mode 3.  Pure loops over
// the caller's buffers; no scaling beyond the arithmetic shifts they document.
#pragma once

#include <cstdint>

#include "audproc.h"

// (source, destination, byte count of the source); they cannot fail.
void MonoToStereo16(const int16_t *src, int16_t *dst, int32_t bytes);
void StereoToMono16(const int16_t *src, int16_t *dst, int32_t bytes);
void Stereo16ToSlot32(const int16_t *src, int32_t *dst, int32_t bytes);
void Slot32ToStereo16(const int32_t *src, int16_t *dst, int32_t bytes);
void Mono16ToSlot32(const int16_t *src, int32_t *dst, int32_t bytes);
void Slot32ToMono16(const int32_t *src, int16_t *dst, int32_t bytes);

// Splits frameBytes of four interleaved 16-bit channels into four planes.
int32_t QuadSplit(int32_t frameBytes, const AudProcInput *input, AudProcOutput *output);
