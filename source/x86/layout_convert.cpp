// Placeholder: the layout converters are being written.
#include "layout_convert.h"

void MonoToStereo16(const int16_t *, int16_t *, int32_t) {}
void StereoToMono16(const int16_t *, int16_t *, int32_t) {}
void Stereo16ToSlot32(const int16_t *, int32_t *, int32_t) {}
void Slot32ToStereo16(const int32_t *, int16_t *, int32_t) {}
void Mono16ToSlot32(const int16_t *, int32_t *, int32_t) {}
void Slot32ToMono16(const int32_t *, int16_t *, int32_t) {}
int32_t QuadSplit(int32_t, const AudProcInput *, AudProcOutput *) { return AUDPROC_ERR_SPLIT_SIZE; }
