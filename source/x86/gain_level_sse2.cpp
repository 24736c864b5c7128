// Placeholder: the SSE2 gain and level kernels are being written.
#include "gain_level.h"

int32_t AudProcGainSse2(int16_t *, int32_t, int32_t) { return -1; }
uint32_t AudProcPowerSse2(const int16_t *, uint32_t *result, int32_t) { return *result = 0; }
