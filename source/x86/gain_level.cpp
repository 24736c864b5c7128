// Placeholder: the gain and level kernels are being written.
#include "gain_level.h"

const int16_t GainTable[kGainSteps] = {0};
int32_t AudProcGainGeneric(int16_t *, int32_t, int32_t) { return -1; }
uint32_t AudProcPowerGeneric(const int16_t *, uint32_t *result, int32_t) { return *result = 0; }
